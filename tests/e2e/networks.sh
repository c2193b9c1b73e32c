#!/bin/sh
# The three networks of the whole-attendance stage: the namespace this runs in is the service's
# (the local services and the tunnels' hub), and each edition gets a namespace of its own,
# "kivo-technician" and "kivo-customer", joined to the service's by a veth pair:
#   service "to-technician" 10.99.1.1/30 <-> "uplink" 10.99.1.2/30 of kivo-technician
#   service "to-customer"   10.99.2.1/30 <-> "uplink" 10.99.2.2/30 of kivo-customer
# The build's programs know the services and the tunnel endpoint on 127.0.0.1 (8443, 8444, and
# 51829 over UDP): each edition's own loopback sends those on to the service's end of its pair,
# and the service's namespace hands its two services' ports to its loopback, where they listen.
# Nothing else is routed: no default route, nothing leaves the stage.
# On the customer's side a counter per port (USB/IP 3240, the remote desktop's 3241 to 3243)
# counts what arrives through its tunnel interfaces (kivo<n>).
#   networks.sh up               makes them
#   networks.sh hub <key file>   sets up the hub's interface (kivohub, its wireguard-go running)
#   networks.sh down             removes them
set -eu
in_side() {
  side=$1
  shift
  nsenter --net="/run/netns/kivo-$side" -- "$@"
}

up() {
  echo 1 >/proc/sys/net/ipv4/ip_forward
  n=0
  for side in technician customer; do
    n=$((n + 1))
    ip netns add "kivo-$side"
    ip link add "to-$side" type veth peer name uplink netns "kivo-$side"
    ip addr add "10.99.$n.1/30" dev "to-$side"
    ip link set "to-$side" up
    # Packets for the loopback arrive here, handed on to the services.
    echo 1 >"/proc/sys/net/ipv4/conf/to-$side/route_localnet"
    in_side "$side" ip link set lo up
    in_side "$side" ip addr add "10.99.$n.2/30" dev uplink
    in_side "$side" ip link set uplink up
    # Packets for 127.0.0.1 may leave the loopback once redirected.
    in_side "$side" sh -c 'echo 1 >/proc/sys/net/ipv4/conf/all/route_localnet'
    in_side "$side" nft -f - <<EOF
table ip kivo-stage {
  chain output {
    type nat hook output priority -100;
    ip daddr 127.0.0.1 tcp dport { 8443, 8444 } dnat to 10.99.$n.1
    ip daddr 127.0.0.1 udp dport 51829 dnat to 10.99.$n.1
  }
  chain postrouting {
    type nat hook postrouting priority 100;
    oifname "uplink" masquerade
  }
}
EOF
  done
  nft -f - <<EOF
table ip kivo-stage {
  chain prerouting {
    type nat hook prerouting priority -100;
    iifname { "to-technician", "to-customer" } tcp dport { 8443, 8444 } dnat to 127.0.0.1
  }
}
EOF
  in_side customer nft -f - <<EOF
table inet kivo-count {
  chain input {
    type filter hook input priority 0;
    iifname "kivo*" tcp dport 3240 counter
    iifname "kivo*" tcp dport 3241 counter
    iifname "kivo*" tcp dport 3242 counter
    iifname "kivo*" tcp dport 3243 counter
  }
}
EOF
}

# The hub's interface: the service's key, on the endpoint's port, the tunnels' network routed
# through it. It forwards between two peers on the same interface: no redirects for that.
hub() {
  wg set kivohub private-key "$1" listen-port 51829
  ip addr add 10.78.0.1/16 dev kivohub
  ip link set kivohub mtu 1280 up
  echo 0 >/proc/sys/net/ipv4/conf/all/send_redirects
  echo 0 >/proc/sys/net/ipv4/conf/kivohub/send_redirects
}

down() {
  for side in technician customer; do
    # The veth pair goes now: a deleted namespace takes its end with it only once the kernel has
    # finished tearing it down, which on a busy machine comes after the next test's "up".
    ip link del "to-$side" 2>/dev/null || true
    ip netns del "kivo-$side" 2>/dev/null || true
  done
  nft delete table ip kivo-stage 2>/dev/null || true
}

case "${1:-}" in
  up) up ;;
  hub) hub "$2" ;;
  down) down ;;
  *) echo "usage: networks.sh up|hub <key file>|down" >&2; exit 2 ;;
esac
