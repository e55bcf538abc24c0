# Sourced by the test scripts that make many checks: $work, a temporary
# folder removed at the end, and failed, which reports one failure and lets
# the checks go on; the script exits with $fail. Also checks that more than
# one script makes.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
failed() {
  echo "FAIL: $*" >&2
  fail=1
}

# A run that could not write: status 1, and the one line "bbsad: write
# error" on standard error.
reported_write_error() { # WHAT STATUS STANDARD-ERROR-FILE
  [ "$2" -eq 1 ] || failed "$1: status $2"
  [ "$(cat "$3")" = "bbsad: write error" ] && [ "$(wc -l <"$3")" -eq 1 ] ||
    failed "$1: standard error: $(cat "$3")"
}
