#!/bin/sh
# Runs the whole-attendance test inside the namespaces `unshare --net --mount` gave it: loopback
# up (the local services and both tunnel addresses live there; nothing reaches the machine's real
# network), and two private mounts the editions read at their fixed places: /opt/kivo, where the
# test mounts its temporary Windows root, and /sys/bus, where it links its USB devices.
set -eu
ip link set lo up
mkdir -p /opt/kivo
mount -t tmpfs -o mode=0755 kivo-e2e /opt/kivo
mount -t tmpfs -o mode=0755 kivo-e2e-bus /sys/bus
exec "$@"
