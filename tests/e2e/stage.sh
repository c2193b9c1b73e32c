#!/bin/sh
# Runs the whole-attendance test inside the namespaces `unshare --net --mount` gave it: loopback
# up (the local services and both tunnel addresses live there; nothing reaches the machine's real
# network), and private mounts: /opt/kivo, where the test mounts its temporary Windows root for
# the editions to find at its fixed place, /sys/bus, where it links its USB devices, and
# /run/kivo-tests, where the temporary roots live, so that they go with the namespace.
#
# However the test ends (a failure, a crash, a timeout's signal), every process still in this
# network namespace is ended afterwards: nothing the run started outlives it.
set -eu
ip link set lo up
mkdir -p /opt/kivo /run/kivo-tests
mount -t tmpfs -o mode=0755 kivo-e2e /opt/kivo
mount -t tmpfs -o mode=0755 kivo-e2e-bus /sys/bus
mount -t tmpfs -o mode=0755 kivo-e2e-roots /run/kivo-tests

sweep() {
  own=$(readlink /proc/$$/ns/net)
  for entry in /proc/[0-9]*; do
    pid=${entry#/proc/}
    [ "$pid" = "$$" ] && continue
    [ "$(readlink "$entry/ns/net" 2>/dev/null)" = "$own" ] && kill -9 "$pid" 2>/dev/null
  done
  return 0
}

"$@" &
test_pid=$!
trap 'kill -TERM "$test_pid" 2>/dev/null; sleep 5; sweep; exit 143' TERM INT
status=0
wait "$test_pid" || status=$?
sweep
exit "$status"
