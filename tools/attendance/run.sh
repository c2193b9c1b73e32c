#!/usr/bin/env bash
# scripts/run attendance: both editions side by side on this machine, on the whole-attendance
# test's stage (tests/e2e/stage.sh): process, network and mount namespaces of their own, a temporary
# Windows root with the fake outside programs, tunnels loaded into wireguard-go, a phone in EDL
# mode in sysfs, the local services, and a home for each edition.
#
# With a display (DISPLAY set) both windows open there for a person to drive; closing both, or
# Ctrl+C, ends everything. Without one, one USB and one remote attendance are played through the
# windows on virtual displays and a picture of each step is saved under
# build/screenshots/attendance/, then everything ends.
#
# It builds the `run` preset and uses build/run; KIVO_ATTENDANCE_BUILD names another build folder
# with the same programs (configured with KIVO_AUTOMATION) and builds nothing.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "$#" -ne 0 ]; then
  echo "usage: scripts/run attendance" >&2
  exit 2
fi
source_dir=$PWD

build="${KIVO_ATTENDANCE_BUILD:-}"
if [ -z "$build" ]; then
  scripts/setup
  cmake --preset run >/dev/null
  cmake --build --preset run --target kivo-attendance
  build=build/run
fi
build=$(cd "$build" && pwd)
driver="$build/tools/attendance/kivo-attendance"
if [ ! -x "$driver" ]; then
  echo "scripts/run attendance: $driver is missing (a build configured with KIVO_AUTOMATION has it)" >&2
  exit 1
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "scripts/run attendance: not root: the machine's folders belong to a root the namespaces" \
    "do not map, so the program refuses the tunnel program and the attendance stops at the" \
    "tunnel step; run it as root for a whole attendance" >&2
fi

# tests/e2e/stage.sh enters the namespaces (as another user than root, that user is root inside
# them) and ends everything the driver started when it ends.
status=0
if [ -n "${DISPLAY:-}" ]; then
  # The stage keeps the machine's display sockets for a display of the machine.
  KIVO_E2E_DISPLAY="$DISPLAY" sh tests/e2e/stage.sh "$driver" || status=$?
  # Ctrl+C is how a person may end it.
  case "$status" in 130 | 143) status=0 ;; esac
else
  pictures="$source_dir/build/screenshots/attendance"
  rm -rf "$pictures" "$build/attendance/play"
  mkdir -p "$pictures"
  # Every step waits a bounded time; this bounds the whole run as well. Ctrl+C reaches the stage,
  # which ends the attendance and then everything left in its namespaces.
  env -u KIVO_E2E_DISPLAY timeout --foreground --kill-after=30 900 \
    sh tests/e2e/stage.sh "$driver" --play || status=$?
  # Each step's two pictures become one, the technician's display on the left, also of a run
  # that failed or was interrupted.
  for technician in "$build"/attendance/play/[0-9]*-technician.png; do
    step=${technician%-technician.png}
    [ -e "$technician" ] && [ -e "$step-customer.png" ] || continue
    convert "$technician" "$step-customer.png" -background black +append \
      "$pictures/${step##*/}.png" || echo "scripts/run attendance: no picture of ${step##*/}" >&2
  done
  echo "Pictures of each step: $pictures/"
fi
if [ "$status" -ne 0 ]; then
  echo "scripts/run attendance: ended with status $status; logs and both editions' journals in" \
    "$build/attendance/" >&2
fi
exit "$status"
