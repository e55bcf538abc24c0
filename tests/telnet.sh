#!/usr/bin/env bash
# Serves bbsad-telnet on a loopback port, as a board would, and calls it
# with every kind of caller of callers.sh, then with real telnet clients,
# PuTTY's plink (with a key and without) and Debian's telnet, and with
# clients that send no telnet command, plink -raw and nc.
#
#   telnet.sh listen BBSAD-TELNET TOOLS REFERENCE
#       one server for every caller (--listen), with the hold it has
#       unless told otherwise
#   telnet.sh socket-activate BBSAD-TELNET TOOLS REFERENCE
#       by systemd-socket-activate, one process for each connection, with
#       a hold of 3 seconds
#   telnet.sh inetd BBSAD-TELNET TOOLS REFERENCE
#       by openbsd-inetd, in the foreground, with the manual's inetd.conf
#       service, on a loopback port and as the user who runs the test
#
# TOOLS is the folder of the built tools of bench/ (the caller, and those
# that wait for a port, find one free, hold callers and load the server),
# REFERENCE the program that writes the screen's bytes. Every process
# that the test starts is gone when it ends, whatever happens.
set -euo pipefail
how=$1 program=$2 tools=$3 reference=$4
caller=$tools/caller
here=$(dirname "$0")
source "$here/checks.sh"
source "$here/callers.sh"
shown_unanswered "$reference" >"$work/expected"
hold=${BBSAD_TELNET_HOLD_SECONDS:?the build facts}
linger=${BBSAD_TELNET_LINGER_SECONDS:?the build facts}

server=
stop_server() {
  if [ -n "$server" ]; then
    pkill -KILL -P "$server" 2>/dev/null || true
    kill -KILL "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  clean_up
}
trap stop_server EXIT
port=$("$tools/free-port")
case $how in
listen)
  "$program" --listen "127.0.0.1:$port" 2>"$work/server.log" &
  server=$!
  server_pid=$server # a caller it holds adds an open file
  ;;
socket-activate)
  hold=3
  systemd-socket-activate -l "127.0.0.1:$port" -a --inetd "$program" --hold $hold 2>"$work/server.log" &
  server=$!
  still() { pgrep -a -P "$server" || true; }
  ;;
inetd)
  # The manual's inetd service, with the address, the user and the path
  # of the test.
  served=${BBSAD_TELNET_PORT:?the build facts}
  service=$(sed -n "s/^\($served stream tcp nowait\) nobody \/usr\/bin\/bbsad-telnet \(.*\)$/\1 USER PROGRAM \2/p" \
    "$here/../docs/bbsad.1")
  [ -n "$service" ] || { echo "FAIL: no inetd service on port $served in the manual" >&2; exit 1; }
  service=${service/#$served/127.0.0.1:$port}
  service=${service/USER/$(id -un)}
  echo "${service/PROGRAM/$program}" >"$work/inetd.conf"
  /usr/sbin/inetd -d "$work/inetd.conf" >"$work/server.log" 2>&1 &
  server=$!
  still() { pgrep -a -P "$server" || true; }
  ;;
*)
  echo "usage: telnet.sh listen|socket-activate|inetd BBSAD-TELNET TOOLS REFERENCE" >&2
  exit 2
  ;;
esac
"$tools/wait-port" 127.0.0.1 "$port"
sleep 0.2
[ "$how" != listen ] || idle_files=$(open_files "$server")

call_every_kind 127.0.0.1 "$port" $hold still

# Clients that send nothing, with no terminal to answer the question:
# plink -raw, its input empty, which it ends at once, and nc, which reads
# until the server lets the line go, at the hold time. Each is shown the
# screen's bytes first and whole; what follows them is telnet's commands
# and the question alone.
timeout 40 nc 127.0.0.1 "$port" </dev/null >"$work/nc.out" 2>"$work/nc.err" &
nc=$!
shown_the_screen_then_the_question() { # WHAT STATUS OUTPUT STANDARD-ERROR
  local n=${BBSAD_BANNER_LENGTH:?the build facts}
  [ "$2" -eq 0 ] && [ ! -s "$4" ] || failed "$1: status $2: $(cat "$4")"
  cmp -s -n "$n" "$3" "$work/expected" || failed "$1 was not shown the screen's $n bytes first and whole"
  perl -0777 -pe 's/\xff(?:[\xfb-\xfe].|\xfa.*?\xff\xf0|[^\xff])//gs' "$3" | cmp -s - "$work/expected" ||
    failed "$1: after the screen, more than telnet's commands and the question: $(tail -c +$((n + 1)) "$3" | od -An -tx1 | head -3)"
}
status=0
timeout 40 plink -raw -batch -P "$port" 127.0.0.1 </dev/null >"$work/raw.out" 2>"$work/raw.err" || status=$?
shown_the_screen_then_the_question "plink -raw" $status "$work/raw.out" "$work/raw.err"

plink_gets_the_screen "$port" $hold key
plink_gets_the_screen "$port" $hold

status=0
wait $nc || status=$?
shown_the_screen_then_the_question nc $status "$work/nc.out" "$work/nc.err"

# Debian's telnet: its own three lines, the screen with each CR LF of the
# network's text as a line feed, and the end, which a key brings at once.
status=0
{ sleep 1; printf x; sleep 5; } | timeout 40 telnet 127.0.0.1 "$port" >"$work/telnet.out" 2>&1 || status=$?
[ $status -eq 0 ] || failed "telnet: status $status"
{ printf 'Trying 127.0.0.1...\nConnected to 127.0.0.1.\nEscape character is '"'^]'"'.\n'
  sed 's/\r$//' "$work/expected"
  printf 'Connection closed by foreign host.\n'; } >"$work/telnet.expected"
cmp -s "$work/telnet.out" "$work/telnet.expected" ||
  failed "telnet did not show the screen and a clean end: $(tail -c 200 "$work/telnet.out" | od -c | tail -5)"

# A caller who hung up, or reset, is no failure: nothing said.
! grep '^bbsad' "$work/server.log" || failed "the server said the above"

if [ "$how" = listen ]; then
  # Each kind of caller left its line in the callers' log, with how its
  # line ended.
  unstamp "$work/server.log"
  for ended in key 'hold time' hang-up deadline; do
    grep -Eq "^127\.0\.0\.1:[0-9]+ connected [0-9]+\.[0-9]{3} s, ended by $ended, shown the screen\$" "$work/server.log" ||
      failed "no caller ended by $ended in the callers' log: $(grep -v '^listening' "$work/server.log" | head -3)"
  done
  # SIGTERM: no more callers, those held are let go within the linger,
  # status 0.
  "$caller" 127.0.0.1 "$port" silent >/dev/null 2>&1 &
  sleep 0.5
  kill -TERM "$server"
  sleep 0.2
  "$caller" 127.0.0.1 "$port" closes 2>/dev/null && failed "after SIGTERM, the server still takes callers"
  status=0
  timeout $((linger + 2)) tail -s 0.1 --pid="$server" -f /dev/null || failed "after SIGTERM the server did not end within the linger"
  wait "$server" || status=$?
  [ $status -eq 0 ] || failed "after SIGTERM: status $status"
  server=
fi

[ $fail -eq 0 ] && echo "bbsad-telnet by $how: every kind of caller was shown the screen and let go as it should, plink and telnet too"
exit $fail
