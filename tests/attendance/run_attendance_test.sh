#!/usr/bin/env bash
# scripts/run attendance without a display, on an existing build (KIVO_ATTENDANCE_BUILD): it must
# end well, save a picture of every step of its USB and remote attendance with both windows
# painted on it, leave nothing in its namespaces (its own record, taken after everything it started
# was ended) and nothing on the machine: no process in its namespaces, the machine's network
# interfaces and mounts as they were, and neither the stage's folder in /opt nor tunnel sockets
# in the machine's /run.
#   run_attendance_test.sh <source folder> <build folder>
set -euo pipefail
source_dir=$1
build=$2
pictures="$source_dir/build/screenshots/attendance"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

interfaces() { ip -o link show | sed -E 's/^[0-9]+: ([^:@ ]+).*/\1/' | sort; }
mounts() { cut -d' ' -f5 /proc/self/mountinfo | sort; }
stage_paths() {
  local path
  for path in /opt/kivo /run/wireguard/kivo*.sock; do
    [ -e "$path" ] && echo "$path"
  done
  return 0
}
interfaces_before=$(interfaces)
mounts_before=$(mounts)
paths_before=$(stage_paths)

status=0
KIVO_ATTENDANCE_BUILD="$build" env -u DISPLAY "$source_dir/scripts/run" attendance || status=$?
[ "$status" -eq 0 ] || fail "scripts/run attendance ended with $status"

# A picture of every step, each showing both windows painted: the technician's display
# (1600 x 900) on the left, the customer's (1920 x 1080) on the right. A page's drawing has many
# edges; an empty display or a window not yet painted next to none.
steps=(start sign-in usb-code usb-customer-types-the-code usb-tunnels-connected
  usb-customer-shares-the-phone usb-technician-attaches-it usb-technician-detaches-it
  usb-customer-ends usb-technician-ends remote-code remote-customer-types-the-code
  remote-viewer-shows-the-customer remote-viewer-closed)
edges() {
  convert "$1" -crop "$2" +repage -colorspace Gray -morphology EdgeOut Diamond \
    -format '%[fx:mean*1000]' info:
}
number=0
for step in "${steps[@]}"; do
  number=$((number + 1))
  picture=$(printf '%s/%02d-%s.png' "$pictures" "$number" "$step")
  if [ ! -f "$picture" ]; then
    fail "no picture of the step $step ($picture)"
    continue
  fi
  for side in "technician 1600x900+0+0" "customer 1920x1080+1600+0"; do
    set -- $side
    value=$(edges "$picture" "$2")
    awk -v edges="$value" 'BEGIN {exit !(edges > 2.5)}' ||
      fail "the $1's window is not painted in $picture (edges $value per mille)"
  done
done
extra=$(find "$pictures" -name '*.png' | wc -l)
[ "$extra" -eq "${#steps[@]}" ] || fail "$extra pictures for ${#steps[@]} steps in $pictures"

# Nothing left in the namespaces, as the run recorded it after ending everything.
run_record="$build/attendance/play"
if [ ! -f "$run_record/left-behind.txt" ]; then
  fail "no record of what was left in the namespace ($run_record/left-behind.txt)"
elif [ -s "$run_record/left-behind.txt" ]; then
  fail "left in the namespace: $(cat "$run_record/left-behind.txt")"
fi

# Nothing left on the machine.
if [ -s "$run_record/namespaces.txt" ]; then
  while read -r namespace; do
    for entry in /proc/[0-9]*/ns/pid /proc/[0-9]*/ns/net /proc/[0-9]*/ns/mnt; do
      if [ "$(readlink "$entry" 2>/dev/null)" = "$namespace" ]; then
        fail "process ${entry#/proc/} is still in the run's namespace $namespace"
      fi
    done
  done <"$run_record/namespaces.txt"
else
  fail "no record of the run's namespaces ($run_record/namespaces.txt)"
fi
[ "$(interfaces)" = "$interfaces_before" ] || fail "the machine's network interfaces changed: $(interfaces)"
[ "$(mounts)" = "$mounts_before" ] || fail "the machine's mounts changed: $(diff <(echo "$mounts_before") <(mounts))"
[ "$(stage_paths)" = "$paths_before" ] || fail "left on the machine: $(stage_paths)"

((failures == 0)) || exit 1
echo "scripts/run attendance: ${#steps[@]} steps pictured with both windows painted, nothing left behind"
