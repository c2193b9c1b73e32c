# The time of each step of scripts/test and .ci/run (sourced by both). Every step's line goes to
# the file KIVO_STEP_TIMES names, so the report of .ci/run also holds the steps of the
# scripts/test it calls; the outermost script made the file and prints it at its end.
kivo_times_owner=0
if [ -z "${KIVO_STEP_TIMES:-}" ]; then
  KIVO_STEP_TIMES=$(mktemp)
  export KIVO_STEP_TIMES
  kivo_times_owner=1
fi

# timed <name> <command...>: runs the command and notes how long it took and whether it failed.
timed() {
  local name="$1" start=$SECONDS status=0
  shift
  "$@" || status=$?
  local result=""
  ((status == 0)) || result="  failed (exit $status)"
  printf '%-18s %5d s%s\n' "$name" $((SECONDS - start)) "$result" >>"$KIVO_STEP_TIMES"
  return "$status"
}

# A line of its own in the report (a step left out and why).
note_step() { printf '%s\n' "$*" >>"$KIVO_STEP_TIMES"; }

# Prints the report when this script made the file.
print_step_times() {
  ((kivo_times_owner)) || return 0
  echo "== Times"
  cat "$KIVO_STEP_TIMES"
  printf '%-18s %5d s\n' "total" "$SECONDS"
  rm -f "$KIVO_STEP_TIMES"
}
