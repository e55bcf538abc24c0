#!/usr/bin/env bash
# Checks the WASI modules as WebAssembly's own tools read them, then runs
# them under a host of the tests' own that takes at most 100 bytes a write,
# and under one whose write fails.
#
#   wasi.sh WASI-BUILD-DIR REFERENCE-BBSAD REFERENCE-BBSAD-UTF8
set -euo pipefail
dir=$1 reference=$2 reference_utf8=$3
host=$(dirname "$0")/wasi_host.js
source "$(dirname "$0")/checks.sh"

size=$(stat -c %s "$dir/bbsad.wasm")
most=$((BBSAD_BANNER_LENGTH + BBSAD_BUDGET_WASM_BESIDE_SCREEN))
[ "$size" -le $most ] || failed "bbsad.wasm is $size bytes, more than $most"

for name in bbsad bbsad-utf8; do
  module=$dir/$name.wasm
  wasm-validate "$module" || failed "$name.wasm is not valid"
  wasm-objdump -x "$module" >"$work/x"
  section() { # the lines of one section of wasm-objdump -x, without counts
    sed -n "/^$1\[/,/^[A-Z]/p" "$work/x" | sed '1d;/^[A-Z]/d'
  }
  [ "$(section Import | sed 's/.*<- //')" = "wasi_snapshot_preview1.fd_write
wasi_snapshot_preview1.proc_exit" ] || failed "$name.wasm imports: $(section Import)"
  [ "$(section Export | sed 's/.*-> //')" = '"memory"
"_start"' ] || failed "$name.wasm exports: $(section Export)"
  [ "$(section Memory)" = " - memory[0] pages: initial=1 max=1" ] ||
    failed "$name.wasm memory: $(section Memory)"
  grep -q '^Data\[1\]:$' "$work/x" || failed "$name.wasm has not one data segment"
done

# At most 100 bytes a call: all of it arrives, in order, in the fewest calls.
check() { # NAME REFERENCE LENGTH
  local status=0
  node "$host" "$dir/$1.wasm" short $((($3 + 99) / 100)) >"$work/out" 2>"$work/err" || status=$?
  [ $status -eq 0 ] || failed "$1.wasm, 100 bytes a write: status $status: $(cat "$work/err")"
  cmp -s "$work/out" <("$2") || failed "$1.wasm, 100 bytes a write: not the screen"
  [ ! -s "$work/err" ] || failed "$1.wasm, 100 bytes a write: wrote to standard error"

  status=0
  node "$host" "$dir/$1.wasm" errno 2 >"$work/out" 2>"$work/err" || status=$?
  reported_write_error "$1.wasm, a failing write" $status "$work/err"
  [ ! -s "$work/out" ] || failed "$1.wasm, a failing write: wrote to standard output"
}
check bbsad "$reference" "$BBSAD_BANNER_LENGTH"
check bbsad-utf8 "$reference_utf8" "$BBSAD_BANNER_UTF8_LENGTH"

[ $fail -eq 0 ] && echo "bbsad.wasm ($size bytes) and bbsad-utf8.wasm: valid, two imports, two exports, and they write through a host's short and failing writes"
exit $fail
