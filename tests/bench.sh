#!/usr/bin/env bash
# The benchmark's own checks, on a small load: bench/serve measures the
# server as script/bench does, and bench/write.js writes the page from what
# it measured, its counts taken from the load that was sent, and refuses,
# writing nothing, a row with a caller not shown the screen, a row missing
# or a figure missing. Times that differ are told from times that do not
# by whether their ranges, as the page shows them, overlap.
#
#   bench.sh SOURCE-DIR TOOLS-DIR TELNET REFERENCE
set -euo pipefail
source=$1 tools=$2 telnet=$3 reference=$4
source "$(dirname "$0")/checks.sh"
shown_unanswered "$reference" >"$work/screen"
# A screen that differs from the server's in its first byte alone.
{ printf X; tail -c +2 "$work/screen"; } >"$work/other"

# serve EXPECTED: one row of bbsad-telnet --listen, 2 rounds of 15 callers,
# 3 at a time, figures unlike the benchmark's own; from so many addresses
# that none has more callers in all than one address may have at once, so
# that no caller is turned away, however slowly the server reads the
# hang-ups.
per_address=${BBSAD_TELNET_CALLERS_PER_ADDRESS:?the build facts}
table=${BBSAD_TELNET_CALLERS:?the build facts}
sources=$(((30 + per_address - 1) / per_address))
serve() {
  local port
  port=$("$tools/caller" --free-port)
  "$source/bench/serve" "$tools" "bbsad-telnet --listen" listen "$port" "$1" 2 15 3 "$sources" \
    "$telnet" --listen "127.0.0.1:$port"
}
echo "fact	screen_bytes=$("$reference" | wc -c)" >"$work/right"
serve "$work/screen" >>"$work/right"
# write FIGURES: the page into $work/page, its complaint into $work/err.
write() { node "$source/bench/write.js" "$1" >"$work/page" 2>"$work/err"; }

if write "$work/right"; then
  grep -q '^| bbsad-telnet --listen | [0-9][0-9]* ± [0-9]* | [0-9]* + [0-9]* µs | ' "$work/page" ||
    failed "the served row is not on the page: $(cat "$work/page")"
  tr '\n' ' ' <"$work/page" |
    grep -q "2 rounds of 15 callers for each, who read the screen and hang up, 3 at a time from $sources loopback addresses" || failed "the page does not say the load that was sent: $(cat "$work/page")"
else
  failed "a load whose callers were all shown the screen was refused: $(cat "$work/err")"
fi

# Each of these, added to the figures, makes the page refused, with the
# reason named.
cases=(
  "a wrong screen|$(serve "$work/other")|bbsad-telnet --listen: 30 callers were not shown the screen"
  "a row not measured|missing	what=no build/bbsad|no build/bbsad"
  "a figure missing|$(sed -n 's/\tuser=[^\t]*//p' "$work/right")|no figure for user"
  "a table not all held|$(printf 'held\tcallers=%s\ttable=%s\taddresses=%s\tper_address=%s\tpeak_kib=64' \
    $((table - per_address)) "$table" $((table / per_address)) "$per_address")|$((table - per_address)) callers were held"
)
for c in "${cases[@]}"; do
  IFS='|' read -r what line reason <<<"$c"
  { cat "$work/right"; echo "$line"; } >"$work/figures"
  if write "$work/figures"; then
    failed "$what: the page was written"
  else
    grep -qF "$reason" "$work/err" || failed "$what: not said why: $(cat "$work/err")"
    [ ! -s "$work/page" ] || failed "$what: a page was written all the same"
  fi
done

# The ranges, mean ± standard deviation, as shown: 580 ± 40 µs overlaps
# 500 ± 50, though the means are more than either deviation apart, and
# 620 ± 20 lies above it; 209.9 ± 15 ms lies above 176.6 ± 16.
program() { printf 'program\tname=%s\trole=%s\tsyscalls=1\tinstructions=3\tpeak_kib=8\tsize=400\tmean=%s\tsd=%s\n' "$@"; }
wasm() { printf 'wasm\tname=%s\trole=%s\tsize=1124\truns=100\tmean=%s\tsd=%s\n' "$@"; }
{ echo "fact	runs=100"
  program near program 0.000580 0.000040
  program far program 0.000620 0.000020
  program floor floor 0.000500 0.000050
  wasm bbsad.wasm program 0.2099 0.0150
  wasm "node -e 0" floor 0.1766 0.0160; } >"$work/times"
if write "$work/times"; then
  grep -q "^| near | .* | 580 ± 40 µs | " "$work/page" || failed "no spread beside the time: $(cat "$work/page")"
  tr '\n' ' ' <"$work/page" | grep -q "the range of near overlaps the floor's and that of far lies above it" ||
    failed "the programs' ranges are not told apart: $(cat "$work/page")"
  tr '\n' ' ' <"$work/page" | grep -q "The range of bbsad.wasm lies above that of node -e 0: 33.3 ms more" ||
    failed "the WebAssembly ranges are not told apart: $(cat "$work/page")"
else
  failed "the times were refused: $(cat "$work/err")"
fi
exit $fail
