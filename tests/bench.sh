#!/usr/bin/env bash
# The benchmark's own checks, on a small load: bench/serve measures the
# server as script/bench does, with callers that answer the question as
# each kind of terminal and not at all, and the unasked server, told the
# charset, which asks nothing; bench/write.js writes the page from what it
# measured, its counts taken from the load that was sent, and refuses,
# writing nothing, a row with a caller not shown the screen, a row missing
# or a figure missing.
# Times that differ are told from times that do not by whether their
# ranges, as the page shows them, overlap.
#
#   bench.sh SOURCE-DIR TOOLS-DIR TELNET REFERENCE UTF8
set -euo pipefail
source=$1 tools=$2 telnet=$3 reference=$4 utf8=$5
source "$(dirname "$0")/checks.sh"
# At the soft limit of open files that a login gives (su -, pam_limits, a
# desktop session): each tool that needs more raises its own.
ulimit -Sn 1024
"$reference" >"$work/screen"
printf '%b' "${BBSAD_TELNET_QUESTION:?the build facts}" >"$work/question"
{ cat "$work/question"; redraw "$utf8"; } >"$work/redrawn"
# A screen, and a redraw, that differ from the server's in their first
# byte alone.
{ printf X; tail -c +2 "$work/screen"; } >"$work/other"
{ cat "$work/question"; printf X; printf '%b' "$BBSAD_TELNET_CLEAR" | tail -c +2; "$utf8"; } >"$work/other-redrawn"

# serve ROLE EXPECTED [--load TOOL] [--answer ANSWER AFTER] [OPTION...]: one row of
# bbsad-telnet --listen with OPTIONs, $rounds rounds (2 unless told) of 15
# callers, 3 at a time, figures unlike the benchmark's own; from so many
# addresses that none has more callers in all than one address may have at
# once, so that no caller is turned away, however slowly the server reads
# the hang-ups.
per_address=${BBSAD_TELNET_CALLERS_PER_ADDRESS:?the build facts}
table=${BBSAD_TELNET_CALLERS:?the build facts}
sources=$(((30 + per_address - 1) / per_address))
serve() {
  local port role=$1 expected=$2 answer=() load=()
  shift 2
  [ "${1:-}" != --load ] || { load=("$1" "$2"); shift 2; }
  [ "${1:-}" != --answer ] || { answer=("$1" "$2" "$3"); shift 3; }
  port=$("$tools/free-port")
  "$source/bench/serve" "${load[@]}" "${answer[@]}" "$tools" "bbsad-telnet --listen" "$role" "$port" "$expected" "${rounds:-2}" 15 3 \
    "$sources" "$telnet" "$@" --listen "127.0.0.1:$port"
}
echo "fact	screen_bytes=$(wc -c <"$work/screen")" >"$work/right"
serve listen "$work/screen" --answer none "$work/question" >>"$work/right"
# The second load finds every caller shown the screen too; each row's CPU,
# the server's and the load's, in nanoseconds, a figure a round.
serve quiet-dial "$work/screen" --load dial --answer none "$work/question" --quiet >>"$work/right"
row=$(grep $'^serving\t.*role=quiet-dial' "$work/right")
grep -q $'\twrong=0,0\t' <<<"$row" && grep -q $'\tns=[1-9][0-9]*,[1-9][0-9]*\t' <<<"$row" &&
  grep -q $'\tload_ns=[1-9][0-9]*,[1-9][0-9]*\t' <<<"$row" ||
  failed "the second load's row: $row"
# The least server that holds its callers, beside it: every caller shown
# what bbsad-telnet shows it.
port=$("$tools/free-port")
"$source/bench/serve" --answer none "$work/question" "$tools" holding holding "$port" "$work/screen" 2 15 3 \
  "$sources" "$tools/holding" "$port" >>"$work/right"
grep -q $'^serving\t.*role=holding.*\twrong=0,0\t' "$work/right" ||
  failed "the holding server's row: $(grep role=holding "$work/right")"
# It holds as many lines as bbsad-telnet's table: with one left, every
# caller, one at a time, is shown what bbsad-telnet shows it; with none
# left, each is shown the screen alone.
port=$("$tools/free-port")
row=$("$source/bench/serve" --held $((table - 1)) --no-plink --answer none "$work/question" "$tools" holding \
  holding-held "$port" "$work/screen" 2 15 1 "$sources" "$tools/holding" "$port")
grep -q $'\tto_hold='$((table - 1))$'\theld='$((table - 1))$'\t.*\twrong=0,0\t' <<<"$row" ||
  failed "the holding server with one line of its table left: $row"
port=$("$tools/free-port")
"$tools/holding" "$port" & holding=$!
"$tools/wait-port" 127.0.0.1 "$port"
cat "$work/screen" "$work/question" >"$work/shown"
"$tools/hold-callers" "$table" 60 127.0.0.1 "$port" 127.0.9.1 "$work/shown" >"$work/table" 2>&1 & holder=$!
for _ in $(seq 200); do grep -q '^held' "$work/table" && break; sleep 0.05; done
grep -qx "held $table" "$work/table" || failed "the holding server did not hold a table's callers: $(cat "$work/table")"
"$tools/load" 15 3 "$sources" 127.0.0.1 "$port" "$work/screen" >"$work/past" 2>&1 ||
  failed "the holding server past its table did not show the screen alone: $(cat "$work/past")"
kill "$holder" "$holding" 2>/dev/null || true
wait "$holder" "$holding" 2>/dev/null || true
# Callers held through the load, the last address with fewer than the
# others: every one held, and every caller of the load shown the screen.
held=$((per_address * 2 + 1))
port=$("$tools/free-port")
"$source/bench/serve" --held "$held" --answer none "$work/question" "$tools" "bbsad-telnet --listen, held" quiet-held \
  "$port" "$work/screen" 2 15 3 "$sources" "$telnet" --quiet --listen "127.0.0.1:$port" >>"$work/right"
grep -q $'^serving\t.*role=quiet-held.*\tto_hold='"$held"$'\theld='"$held"$'\t.*\twrong=0,0\t' "$work/right" ||
  failed "the row with callers held: $(grep role=quiet-held "$work/right")"
# The time to the right picture: the unasked server, and callers that answer
# as each kind of terminal, a round of each in turn, then each row's two
# rounds joined into one row, as script/bench takes them.
for round in 1 2; do
  rounds=1 serve unasked "$work/screen" --charset cp437 >>"$work/unasked"
  rounds=1 serve picture "$work/screen" --answer utf-8 "$work/redrawn" >>"$work/utf-8"
  rounds=1 serve picture "$work/screen" --answer cp437 "$work/question" >>"$work/cp437"
  rounds=1 serve picture "$work/screen" --answer none "$work/question" >>"$work/none"
done
for row in unasked utf-8 cp437 none; do "$source/bench/serve" --join "$work/$row" >>"$work/right"; done
# write FIGURES: the page into $work/page, its complaint into $work/err.
write() { node "$source/bench/write.js" "$1" >"$work/page" 2>"$work/err"; }

if write "$work/right"; then
  grep -q '^| bbsad-telnet --listen | [0-9][0-9]* ± [0-9]* | [0-9.]* ([0-9.]*–[0-9.]*) | [0-9.]* ([0-9.]*–[0-9.]*) | ' "$work/page" ||
    failed "the served row is not on the page: $(cat "$work/page")"
  tr '\n' ' ' <"$work/page" |
    grep -q "2 rounds of 15 callers for each, who read the screen and hang up, 3 at a time from $sources loopback addresses" || failed "the page does not say the load that was sent: $(cat "$work/page")"
  tr '\n' ' ' <"$work/page" |
    grep -q "2 rounds of 15 callers for each, 3 at a time from $sources loopback addresses (build/bench/load), a round of each row in turn" ||
    failed "the page does not say the load of the time to the right picture: $(cat "$work/page")"
  for row in "not asked" "as a UTF-8 terminal" "as a code page 437 terminal" "not at all"; do
    [ "$(grep -c "^| bbsad-telnet --listen | 3 | $row | the [^|]* | [0-9]* ± [0-9]* | [0-9.]* ms | [0-9.]* ms | [0-9.]* ± [0-9.]* ms |\$" "$work/page")" = 1 ] ||
      failed "no one row of the time to the right picture for callers that answered $row: $(cat "$work/page")"
  done
else
  failed "a load whose callers were all shown the screen was refused: $(cat "$work/err")"
fi

# Each of these, added to the figures, makes the page refused, with the
# reason named.
picture_row() { grep "^serving.*role=picture.*answer=$1" "$work/right"; }
cases=(
  "a wrong screen|$(serve listen "$work/other" --answer none "$work/question")|bbsad-telnet --listen: 30 callers were not shown the screen"
  "a wrong redraw|$(serve picture "$work/screen" --answer utf-8 "$work/other-redrawn")|bbsad-telnet --listen: 30 callers were not shown the screen"
  "a row not measured|missing	what=no build/bbsad|no build/bbsad"
  "a figure missing|$(sed -n 's/\tload_ns=[^\t]*//p' "$work/right")|no figure for load_ns"
  "a wrong screen by the second load|$(serve quiet-dial "$work/other" --load dial --answer none "$work/question")|bbsad-telnet --listen: 30 callers were not shown the screen"
  "a table not all held|$(printf 'held\tcallers=%s\ttable=%s\taddresses=%s\tper_address=%s\tpeak_kib=64' \
    $((table - per_address)) "$table" $((table / per_address)) "$per_address")|$((table - per_address)) callers were held"
  "callers not all held through the load|$(grep role=quiet-held "$work/right" | sed "s/\theld=$held/\theld=$((held - 1))/")|$((held - 1)) callers were held through the load, not $held"
  "a time to the right picture missing|-$(picture_row utf-8)|3 at a time: no row of callers that answer as a UTF-8 terminal"
  "a mean missing|$(picture_row cp437 | sed 's/\tmean_ms=[^\t]*//')|no figure for mean_ms"
)
# Each case's line is added to the figures, or with a "-" before it taken
# out of them.
for c in "${cases[@]}"; do
  IFS='|' read -r what line reason <<<"$c"
  if [[ $line == -* ]]; then
    grep -vxF -- "${line#-}" "$work/right" >"$work/figures"
  else
    { cat "$work/right"; echo "$line"; } >"$work/figures"
  fi
  if write "$work/figures"; then
    failed "$what: the page was written"
  else
    grep -qF "$reason" "$work/err" || failed "$what: not said why: $(cat "$work/err")"
    [ ! -s "$work/page" ] || failed "$what: a page was written all the same"
  fi
done

# The ranges, mean ± standard deviation, as shown: 580 ± 40 µs overlaps
# 500 ± 50, though the means are more than either deviation apart, and
# 620 ± 20 lies above it; 209.9 ± 15 ms lies above 176.6 ± 16. The time to
# the right picture is every caller's mean ± sd, from each round's: two
# rounds of two callers, at 1 ms and at 3 ms, each round with no spread,
# are 2.00 ± 1.15 ms (the rounds' deviations alone would say ± 0); 5 ms
# lies above that, 2 ms within it.
program() { printf 'program\tname=%s\trole=%s\tsyscalls=1\tinstructions=3\tpeak_kib=8\tsize=400\tmean=%s\tsd=%s\n' "$@"; }
wasm() { printf 'wasm\tname=%s\trole=%s\tsize=1124\truns=100\tmean=%s\tsd=%s\n' "$@"; }
picture() {
  printf 'serving\tname=s\trole=%s\tanswer=%s\trounds=2\tcallers=2\tparallel=1\tsources=1\tconnections=2,2\twrong=0,0\tper_second=%s\tmedian_ms=1,1\tp99_ms=1,1\tmean_ms=%s\tsd_ms=%s\tns=0,0\tload_ns=0,0\tplink=clean\n' "$@"
}
# Rows that took their rounds in turn, each round one caller: ROLE, the
# server's nanoseconds and the load's, a list a round.
turn() {
  printf 'serving\tname=%s\trole=%s\trounds=2\tcallers=1\tparallel=1\tsources=1\tanswer=none\tto_hold=2\theld=2,2\tconnections=1,1\twrong=0,0\tper_second=9,9\tmedian_ms=1,1\tp99_ms=1,1\tns=%s\tload_ns=%s\tplink=clean\n' "$1" "$@"
}
# SSH rows: ROLE NAME KEX, each round's nanoseconds of 2 sessions.
ssh_row() {
  printf 'ssh\trounds=2\tname=%s\trole=%s\tkex=%s\tcallers=2\tparallel=10\twrong=0,0\tper_second=9,9\tmedian_ms=1,1\tp99_ms=1,1\tns=%s\tload_ns=1,1\n' "$2" "$1" "$3" "$4"
}
{ echo "fact	runs=100	cores=4"
  program near program 0.000580 0.000040
  program far program 0.000620 0.000020
  program floor floor 0.000500 0.000050
  wasm bbsad.wasm program 0.2099 0.0150
  wasm "node -e 0" floor 0.1766 0.0160
  picture unasked none 100,100 1,3 0,0
  picture picture utf-8 90,90 5,5 0.1,0.1
  picture picture cp437 95,95 2,2 0,0
  picture picture none 50,50 2,2 0,0
  # Above 1 in every round; on both sides of it, server side and with both
  # ends; above 1 on the server's side alone.
  turn quiet 1100,1200 100,100
  turn holding 1000,1000 100,100
  turn quiet-held 950,1100 100,100
  turn holding-held 1000,1000 100,100
  turn nginx 1000,1000 400,400
  printf 'turns\troles=quiet,holding,quiet-held,holding-held,nginx\trounds=2\tnetns=own\tserver_cpus=3\tload_cpus=1,2\tseconds=10000e-3\tmachine_cpu_s=4000e-2\town_cpu_s=20.00\n'
  # 1.0 and 1.2 ms a session, beside 10 and 13.2, and 15 and 19.8 by the
  # post-quantum exchange; the screen 60 and 80 ms after the connect; 32
  # KiB a held caller.
  ssh_row bbsad-ssh "bbsad-ssh --listen --quiet" curve25519-sha256 2000000,2400000
  ssh_row sshd "sshd, ForceCommand" curve25519-sha256 20000000,26400000
  ssh_row sshd "sshd, ForceCommand" sntrup761x25519-sha512@openssh.com 30000000,39600000
  printf 'ssh_time\trounds=2\tname=bbsad-ssh\trole=bbsad-ssh\tkex=curve25519-sha256\tcallers=5\twrong=0,0\tmedian_ms=60,80\tp99_ms=90,95\n'
  printf 'ssh_held\trole=bbsad-ssh\tto_hold=100\theld=100\twrong=0\tidle_kib=1000\tidle_processes=1\tpss_kib=4200\tprocesses=101\n'
} >"$work/times"
if write "$work/times"; then
  grep -q "^| near | .* | 580 ± 40 µs | " "$work/page" || failed "no spread beside the time: $(cat "$work/page")"
  tr '\n' ' ' <"$work/page" >"$work/prose"
  grep -q "the range of near overlaps the floor's and that of far lies above it" "$work/prose" ||
    failed "the programs' ranges are not told apart: $(cat "$work/page")"
  grep -q "The range of bbsad.wasm lies above that of node -e 0: 33.3 ms more" "$work/prose" ||
    failed "the WebAssembly ranges are not told apart: $(cat "$work/page")"
  grep -qxF '| s | 1 | not asked | the screen | 100 ± 0 | 1.00 ms | 1.00 ms | 2.00 ± 1.15 ms |' "$work/page" ||
    failed "not every caller's mean ± sd: $(cat "$work/page")"
  grep -q "1 at a time, the ranges of the time for a code page 437 answer and no answer overlap the unasked server's and that for a UTF-8 answer lies above it, 3.00 ms more on average" "$work/prose" ||
    failed "the times to the right picture are not told apart: $(cat "$work/page")"
  grep -q "Callers that do not answer were served 50 ± 0 a second, 50% of the unasked server's 100 ± 0; the ranges do not overlap" "$work/prose" ||
    failed "the rates are not told apart: $(cat "$work/page")"
  for said in \
    "bbsad-telnet --listen --quiet spends 1.15 (1.10–1.20) times the CPU per caller of the holding server, more in every round, above 1.05 in 2 of the 2 rounds; both ends together, 1.14 (1.09–1.18), more in every round." \
    "bbsad-telnet spends 1.02 (0.95–1.10) times the CPU per caller of the holding server with as many held, within the noise: the rounds lie on both sides of 1, above 1.05 in 1 of the 2 rounds; both ends together, 1.02 (0.95–1.09), within the noise" \
    "bbsad-telnet --listen --quiet spends 1.15 (1.10–1.20) times the CPU per caller of nginx, more in every round; both ends together, 0.89 (0.86–0.93), less in every round." \
    "the server on processor 3 and the load on 1,2" \
    "the machine's 4 cores were busy for 40 s of processor time, 20 s of it the benchmark's own: the machine was shared, other work taking 2.0 cores on average." \
    "With curve25519-sha256, sshd spends 10.50 (10.00–11.00) times bbsad-ssh's CPU per session, more in every round." \
    "is taken by sshd, not by bbsad-ssh, so no row sets two servers beside each other with it. With it, sshd spends 1.50 times its CPU per session with curve25519-sha256" \
    "bbsad-ssh, as measured: CPU per session 1.10 ms (1.00–1.20), its rounds on both sides of its goal of 1.0 ms, the screen 70.0 ms (60.0–80.0) after the connect in the median, its rounds on both sides of its goal of 70 ms and 32.0 KiB a caller with 100 held, within its goal of 32 KiB."; do
    grep -qF "$said" "$work/prose" || failed "the rounds' ratios are not what they resolve, not said: $said: $(cat "$work/page")"
  done
else
  failed "the times were refused: $(cat "$work/err")"
fi
# The telnet ratios beside those of a run before: 1.15 and 1.02 beside
# the same, and beside 1.30 with none held.
sed 's/^\(serving\tname=quiet\t.*\tns=\)1100,1200/\11300,1300/' "$work/times" >"$work/times-before"
for c in "times|the two runs agree within 0.03 (0.00 at most)" "times-before|0.15 apart, more than 0.03"; do
  IFS='|' read -r before said <<<"$c"
  node "$source/bench/write.js" "$work/times" "$work/$before" >"$work/page" 2>"$work/err" ||
    failed "the times beside a run before were refused: $(cat "$work/err")"
  tr '\n' ' ' <"$work/page" | grep -qF "$said" || failed "beside the run before, not said: $said: $(cat "$work/page")"
done
# SSH callers not all held: the page refused.
{ cat "$work/times"; printf 'ssh_held\trole=bbsad-ssh\tto_hold=1000\theld=999\twrong=1\tidle_kib=1000\tidle_processes=1\tpss_kib=9000\tprocesses=1000\n'; } >"$work/figures"
if write "$work/figures"; then
  failed "SSH callers not all held: the page was written"
else
  grep -qF "bbsad-ssh, 1000 held: 999 were held" "$work/err" || failed "SSH callers not all held: not said why: $(cat "$work/err")"
fi
exit $fail
