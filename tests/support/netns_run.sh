#!/bin/sh
# Runs a test program inside the network namespace that `unshare --net` gave it: loopback up,
# carrying the tunnel addresses the tests use, and a link whose peer never answers.
#   10.78.5.1/32, 10.78.5.2/32  the two ends of one session (/30 10.78.5.0)
#   10.78.5.5/32               a third address of the namespace, foreign to that session
#   10.78.6.1/30 on kivo-void   a local end whose peer 10.78.6.2 lies behind a link that drops
#                               every packet (a tun device nobody reads: the kernel here may
#                               lack the dummy link type)
# Nothing here reaches the machine's real network.
set -eu
ip link set lo up
ip addr add 10.78.5.1/32 dev lo
ip addr add 10.78.5.2/32 dev lo
ip addr add 10.78.5.5/32 dev lo
# A machine without the tun device may still have the dummy link type; either drops every packet.
ip tuntap add kivo-void mode tun 2>/dev/null || ip link add kivo-void type dummy
ip addr add 10.78.6.1/30 dev kivo-void
ip link set kivo-void up
exec "$@"
