#!/usr/bin/env bash
# bbsad-telnet as one server (--listen) on a loopback port, under load and
# at its limits: 20,000 callers, 100 at a time, from 250 addresses; as
# many held at once as its table holds, all let go by the deadline, the
# last of its room taken by callers who call again at once, and one more
# shown the screen at once; one past the limit of an address closed at
# once while another address is served; its open files back to where they
# started; SIGTERM while it holds callers.
#
#   server.sh BBSAD-TELNET TOOLS REFERENCE
#   server.sh RUNNER BBSAD-TELNET TOOLS REFERENCE
#       another CPU's server under qemu-user (RUNNER): it serves a caller
#
# Every process that the test starts is gone when it ends.
set -euo pipefail
runner=()
[ $# -eq 4 ] && { runner=("$1"); shift; }
program=$1 tools=$2 reference=$3
caller=$tools/caller
source "$(dirname "$0")/checks.sh"
source "$(dirname "$0")/callers.sh"
shown_unanswered "$reference" >"$work/expected"
"$reference" >"$work/screen"
callers=${BBSAD_TELNET_CALLERS:?the build facts}
per_address=${BBSAD_TELNET_CALLERS_PER_ADDRESS:?the build facts}
linger=${BBSAD_TELNET_LINGER_SECONDS:?the build facts}
hold=2

server=
port=$("$tools/free-port")
"${runner[@]}" "$program" --hold $hold --listen "127.0.0.1:$port" 2>"$work/server.log" &
server=$!
"$tools/wait-port" 127.0.0.1 "$port"

if [ ${#runner[@]} -gt 0 ]; then
  "$caller" 127.0.0.1 "$port" key >"$work/one" 2>"$work/one.end" || true
  cmp -s "$work/one" "$work/expected" && grep -q '^end=eof' "$work/one.end" ||
    failed "under ${runner[0]}: a caller was shown $(wc -c <"$work/one") bytes, $(cat "$work/one.end")"
  kill -TERM $server
  wait $server || failed "under ${runner[0]}: status $? after SIGTERM"
  [ $fail -eq 0 ] && echo "bbsad-telnet --listen under ${runner[0]}: a caller was shown the screen"
  exit $fail
fi

sleep 0.2
files=$(ls /proc/$server/fd | wc -l)
held() { echo $(($(ls /proc/$server/fd | wc -l) - files)); }

# 20,000 callers who read the screen and hang up.
"$tools/load" 20000 100 250 127.0.0.1 "$port" "$work/expected" >"$work/load" 2>"$work/load.err" ||
  failed "under load: $(cat "$work/load") $(head -3 "$work/load.err")"
sleep 0.5
[ "$(held)" -eq 0 ] || failed "after the load, $(held) callers still held"
# Callers who hang up and call again at once, from two addresses, no more
# at a time than the limit of one: none is past its address's limit, so
# each is shown the screen, though the server takes them faster than the
# wait tells it of their hang-ups.
"$tools/load" 2000 "$per_address" 2 127.0.0.1 "$port" "$work/expected" >"$work/redial" 2>"$work/redial.err" ||
  failed "callers who call again at once: $(cat "$work/redial") $(head -3 "$work/redial.err")"
sleep 0.5

# The table full: 8 callers from each of enough addresses, holding their
# lines longer than the deadline; first all but one address's.
holders=()
hold_from() { # FIRST COUNT: the limit of callers from each of COUNT addresses
  local i
  for ((i = $1; i < $1 + $2; i++)); do
    "$tools/hold-callers" "$per_address" 30 127.0.0.1 "$port" "127.$((i / 250 + 1)).$((i % 250 + 1)).1" \
      "$work/expected" >"$work/held.$i" 2>&1 &
    holders+=($!)
  done
}
# until COUNT: waits until COUNT addresses' holders were shown the screen.
until_held() { # COUNT
  for _ in $(seq 200); do
    [ "$(cat "$work"/held.* | grep -c '^held')" -eq "$1" ] && break
    sleep 0.05
  done
  [ "$(cat "$work"/held.* | grep -c '^held')" -eq "$1" ] ||
    failed "of $(($1 * per_address)) callers at once, not all were shown the screen: $(grep -hv '^held' "$work"/held.* | sort | uniq -c | head -3)"
}
addresses=$((callers / per_address))
start=$(date +%s%N)
hold_from 0 $((addresses - 1))
until_held $((addresses - 1))
# The room left taken by callers who hang up and call again at once, as
# many at a time as it holds, each from another address than its last:
# each is shown the screen, since the lines that have ended make room for
# a caller, whether or not a wait has reported their hang-ups yet.
"$tools/load" 500 "$per_address" "$per_address" 127.0.0.1 "$port" "$work/expected" >"$work/churn" 2>"$work/churn.err" ||
  failed "the table all but full, callers who call again at once: $(cat "$work/churn") $(head -3 "$work/churn.err")"
hold_from $((addresses - 1)) 1
until_held $addresses
[ "$(held)" -eq "$callers" ] || failed "$(held) callers held, not $callers"
# Past the table, a caller is shown the screen at once, and the end.
"$caller" 127.0.0.1 "$port" reads 127.0.0.250 >"$work/past" 2>"$work/past.end" || true
cmp -s "$work/past" "$work/screen" && grep -Eq '^end=eof ms=([0-9]{1,2}|[1-9][0-9]{2})$' "$work/past.end" ||
  failed "one past $callers callers: $(wc -c <"$work/past") bytes, $(cat "$work/past.end")"
# Let go by the deadline, though they would hold on.
until [ "$(held)" -eq 0 ] || [ $((($(date +%s%N) - start) / 1000000)) -gt $(((hold + linger + 2) * 1000)) ]; do
  sleep 0.1
done
[ "$(held)" -eq 0 ] || failed "$(held) callers still held after the deadline"
kill -KILL "${holders[@]}" 2>/dev/null || true
wait "${holders[@]}" 2>/dev/null || true
kill -0 $server 2>/dev/null || failed "the server ended"

limit_of_an_address "$port" "$per_address"
sleep $((hold + linger))
[ "$(held)" -eq 0 ] || failed "$(held) callers still held at the end"

# SIGTERM while it holds callers: no more callers, status 0 within the
# linger.
"$tools/hold-callers" "$per_address" 30 127.0.0.1 "$port" 127.0.0.4 "$work/expected" >"$work/held.b" 2>&1 &
for _ in $(seq 100); do grep -q '^held' "$work/held.b" && break; sleep 0.05; done
start=$(date +%s)
kill -TERM $server
status=0
wait $server || status=$?
[ $status -eq 0 ] || failed "after SIGTERM: status $status"
[ $(($(date +%s) - start)) -le $((linger + 1)) ] || failed "after SIGTERM, it ended only after the linger"
! grep '^bbsad-telnet:' "$work/server.log" || failed "the server said the above"

[ $fail -eq 0 ] && echo "bbsad-telnet --listen: 20,000 callers shown the screen ($(sed -n 's/.*per_second=\([0-9]*\).*/\1/p' "$work/load") a second); $callers held and let go by the deadline, one more shown the screen at once; the limit of an address; SIGTERM"
exit $fail
