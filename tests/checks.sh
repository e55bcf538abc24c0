# Sourced by the test scripts that make many checks: $work, a temporary
# folder removed at the end, and failed, which reports one failure and lets
# the checks go on; the script exits with $fail.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
failed() {
  echo "FAIL: $*" >&2
  fail=1
}
