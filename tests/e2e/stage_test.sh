#!/bin/sh
# The stage keeps to itself:
# - started in a process namespace of its own and nothing else, it still enters namespaces of its
#   own: the caller's mounts and loopback stay as they were;
# - the machine's /tmp as other users leave it covers nothing: a folder named "--target=<link>"
#   beside a link to a folder, another user's link (left out, never re-created as root's), a name
#   with a space and quotes;
# - a tunnel named as one a killed run left in the machine's /run/wireguard (its wireguard-go
#   still answering on kivo0.sock) comes up on the stage all the same, the machine's socket is
#   untouched, and killing the stage as a time-out does (SIGKILL to the unshare it runs under)
#   ends every process it had and lets its networks go.
# The stage runs from a folder whose name has a space and quotes.
#   unshare --net --mount sh stage_test.sh <stage.sh> <work folder>
# The namespaces around this script stand for the machine: its /run and /tmp are tmpfs of their
# own, so the real machine's folders and the runs other people make on it meet nothing of this
# test, and what it plants there goes with it.
set -eu
work=$2
rm -rf "$work"
mkdir -p "$work"
scripts="$work/the stage's \"copy\""
mkdir "$scripts"
cp -- "$1" "$(dirname -- "$1")/networks.sh" "$scripts"
stage="$scripts/stage.sh"
mount -t tmpfs -o mode=0755 machine-run /run
# A build or a clone under /tmp keeps its work folder, with the stage's copy in it, where it was:
# held aside while the machine's /tmp becomes the test's own, then bound back at the same path.
held=/run/kivo-stage-test-work
mkdir "$held"
mount --bind -- "$work" "$held"
mount -t tmpfs -o mode=1777 machine-tmp /tmp
mkdir -p -- "$work"
mount --bind -- "$held" "$work"
umount -- "$held"
rmdir -- "$held"
# The stage comes back to the folder it started in, by its name: one that is there.
cd -- "$work"

fail() {
  echo "FAILED: $*" >&2
  for log in "$work"/*.log; do [ -f "$log" ] && { echo "--- $log"; cat "$log"; } >&2; done
  exit 1
}

# Waits at most the seconds for the command to succeed.
wait_for() {
  seconds=$1
  shift
  i=0
  until "$@" >/dev/null 2>&1; do
    i=$((i + 1))
    [ "$i" -gt $((seconds * 10)) ] && return 1
    sleep 0.1
  done
}


# What the caller has: its mounts and its loopback (down until the machine's tunnel below).
callers() {
  cat /proc/self/mountinfo
  ip -o link show lo
}

# Started in a process namespace of its own alone.
before=$(callers)
unshare --pid --fork sh "$stage" sh -c ': >"$1"' sh "$work/ran" >"$work/pid-only.log" 2>&1 ||
  fail "the stage started in a process namespace alone failed"
[ -e "$work/ran" ] || fail "the stage started in a process namespace alone did not run its program"
after=$(callers)
[ "$after" = "$before" ] || {
  printf '%s\n' "$before" >"$work/caller-before"
  printf '%s\n' "$after" >"$work/caller-after"
  diff "$work/caller-before" "$work/caller-after" >&2 || true
  fail "the stage started in a process namespace alone changed the caller's mounts or loopback"
}

# The machine's /tmp as another user (nobody) leaves it.
victim="$work/victim"
mkdir "$victim"
: >"$victim/kept"
mkdir /tmp/--target=kivo-victim
chown 65534:65534 /tmp/--target=kivo-victim
ln -s "$victim" /tmp/kivo-victim
ln -s "$victim" /tmp/kivo-theirs
chown -h 65534:65534 /tmp/kivo-theirs
: >"/tmp/it's a \"file\""
cat >"$scripts/in-tmp.sh" <<'EOF'
victim=$1
wrong() {
  echo "$*" >&2
  failed=1
}
failed=
[ -e "$victim/kept" ] || wrong "$victim was covered"
[ "$(stat -c %u /tmp/--target=kivo-victim)" = 65534 ] ||
  wrong "the other user's folder /tmp/--target=kivo-victim is not there as theirs"
[ -L /tmp/kivo-victim ] && [ "$(stat -c %u /tmp/kivo-victim)" = 0 ] ||
  wrong "the machine's own link /tmp/kivo-victim is missing"
if [ -L /tmp/kivo-theirs ] && [ "$(stat -c %u /tmp/kivo-theirs)" != 65534 ]; then
  wrong "the other user's link /tmp/kivo-theirs became $(stat -c %U /tmp/kivo-theirs)'s"
fi
[ -e "/tmp/it's a \"file\"" ] || wrong "the machine's /tmp/it's a \"file\" is missing"
[ -z "$failed" ]
EOF
sh "$stage" sh "$scripts/in-tmp.sh" "$victim" >"$work/tmp.log" 2>&1 ||
  fail "the machine's /tmp as another user left it reached the stage"
[ "$(callers)" = "$before" ] || fail "the stage changed the caller's mounts or loopback"

# The killed run's tunnel, still running on the machine.
ip link set lo up
WG_PROCESS_FOREGROUND=1 wireguard-go kivo0 >"$work/machine-wireguard.log" 2>&1 &
machine_wireguard=$!
wait_for 30 wg show kivo0 || fail "the machine's kivo0 did not come up"
planted=$(stat -c '%i %Y' /run/wireguard/kivo0.sock)

# On the stage: its networks, the same name, then wait to be killed.
cat >"$scripts/on-stage.sh" <<'EOF'
work=$1
readlink /proc/self/ns/net >"$work/stage-network"
sh "$2" up || exit 1
nsenter --net=/run/netns/kivo-customer readlink /proc/self/ns/net >"$work/customer-network"
WG_PROCESS_FOREGROUND=1 wireguard-go kivo0 >"$work/stage-wireguard.log" 2>&1 &
i=0
until ip link show kivo0 >/dev/null 2>&1 && wg show kivo0 >/dev/null 2>&1; do
  i=$((i + 1))
  [ "$i" -gt 300 ] && exit 1
  sleep 0.1
done
: >"$work/stage-tunnel-up"
sleep 600
EOF
sh "$stage" sh "$scripts/on-stage.sh" "$work" "$scripts/networks.sh" >"$work/stage.log" 2>&1 &
stage_pid=$!
wait_for 60 test -e "$work/stage-tunnel-up" ||
  fail "the stage's kivo0 did not come up beside the machine's"
network=$(cat "$work/stage-network")
customer_network=$(cat "$work/customer-network")

[ "$(stat -c '%i %Y' /run/wireguard/kivo0.sock)" = "$planted" ] ||
  fail "the machine's kivo0.sock was replaced"
wg show kivo0 >/dev/null || fail "the machine's kivo0 no longer answers"
[ "$(ls /run/wireguard)" = kivo0.sock ] || fail "the stage wrote to the machine's /run/wireguard"

# Killed as a time-out kills it: nothing of the stage is left.
kill -KILL "$stage_pid"
stage_left() {
  ls -l /proc/[0-9]*/ns/net 2>/dev/null | grep -qF -e "-> $network" -e "-> $customer_network" ||
    cat /proc/[0-9]*/mountinfo 2>/dev/null | grep -qF " $customer_network "
}
i=0
while stage_left; do
  i=$((i + 1))
  [ "$i" -gt 300 ] && fail "processes of the stage outlived it"
  sleep 0.1
done

kill "$machine_wireguard"
wait "$machine_wireguard" 2>/dev/null || true
echo "The stage kept to itself."
