#!/usr/bin/env bash
# Runs script/bootstrap, from a copy of it, with stand-ins for the package
# managers first on PATH, each failing as a real one can: the step that
# failed must be named, with the tool's own error, and the status be 1.
# Nothing is installed.
#
#   bootstrap.sh SOURCE-DIR
set -euo pipefail
source=$1
source "$(dirname "$0")/checks.sh"

tree=$work/tree bin=$work/bin
mkdir -p "$tree/script" "$tree/bench/browser" "$bin"
cp "$source/script/bootstrap" "$tree/script/"
cp "$source/bench/browser/package.json" "$source/bench/browser/package-lock.json" "$tree/bench/browser/"

stand_in() { # NAME BODY
  printf '#!/bin/sh\n%s\n' "$2" >"$bin/$1"
  chmod +x "$bin/$1"
}
stand_in sudo 'exec "$@"'
stand_in node 'exit 0'
stand_in npm 'echo "npm error code UNABLE_TO_VERIFY_LEAF_SIGNATURE" >&2; exit 1'
stand_in apt-get 'echo "E: Could not get lock /var/lib/dpkg/lock-frontend" >&2; exit 100'

# RUN WHAT GROUP DPKG-STATUS STEP ERROR: bootstrap GROUP, where dpkg-query
# says every package is DPKG-STATUS, fails at STEP with ERROR.
check() {
  local what=$1 group=$2 status=0
  stand_in dpkg-query "printf '$3'"
  PATH=$bin:$PATH "$tree/script/bootstrap" "$group" >"$work/out" 2>"$work/err" || status=$?
  [ $status -eq 1 ] || failed "$what: status $status, not 1"
  grep -q "^bootstrap: FAILED (status [0-9]*): .*$4" "$work/err" ||
    failed "$what: the failed step is not named: $(cat "$work/err")"
  # The tool's error goes into the log, whose end is shown.
  grep -qF "$5" "$tree/build/bootstrap.log" || failed "$what: the tool's error is not in the log"
  grep -q "^  | .*$5" "$work/err" || failed "$what: the tool's error is not shown from the log: $(cat "$work/err")"
  [ "$(wc -l <"$work/err")" -le 30 ] || failed "$what: $(wc -l <"$work/err") lines on standard error"
}
check "a failed npm ci" all installed "(npm ci)" UNABLE_TO_VERIFY_LEAF_SIGNATURE
check "a failed apt-get" build not-installed "(apt-get update)" "Could not get lock"
[ $fail -eq 0 ] && echo "bootstrap names the step that failed, with npm's and apt-get's own errors"
exit $fail
