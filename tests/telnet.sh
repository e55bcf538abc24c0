#!/usr/bin/env bash
# Serves bbsad-telnet on a loopback port, as a board would, and calls it
# with every kind of caller of callers.sh; with socket-activate,
# with real telnet clients too, PuTTY's plink and Debian's telnet.
#
#   telnet.sh socket-activate BBSAD-TELNET CALLER REFERENCE
#       by systemd-socket-activate, one process for each connection
#   telnet.sh inetd BBSAD-TELNET CALLER REFERENCE
#       by openbsd-inetd, as it comes, in the foreground, with a
#       configuration of the test's own
#
# REFERENCE is the program that writes the screen's bytes.
set -euo pipefail
how=$1 program=$2 caller=$3 reference=$4
source "$(dirname "$0")/checks.sh"
source "$(dirname "$0")/callers.sh"
"$reference" >"$work/expected"

server=
trap 'kill $server 2>/dev/null || true; rm -rf "$work"' EXIT
port=$("$caller" --free-port)
case $how in
socket-activate)
  systemd-socket-activate -l "127.0.0.1:$port" -a --inetd "$program" 2>"$work/server.log" &
  server=$!
  ;;
inetd)
  # The line of the manual, on a loopback port, as the user who runs the test.
  echo "127.0.0.1:$port stream tcp nowait $(id -un) $program bbsad-telnet" >"$work/inetd.conf"
  /usr/sbin/inetd -d "$work/inetd.conf" >"$work/server.log" 2>&1 &
  server=$!
  ;;
*)
  echo "usage: telnet.sh socket-activate|inetd BBSAD-TELNET CALLER REFERENCE" >&2
  exit 2
  ;;
esac
for _ in $(seq 50); do
  "$caller" 127.0.0.1 "$port" closes 2>/dev/null && break
  sleep 0.1
done

call_every_kind 127.0.0.1 "$port" "pgrep -a -P $server"

if [ "$how" = socket-activate ]; then
  plink_gets_the_screen "$port"

  # Debian's telnet: its own three lines, the screen with each CR LF of the
  # network's text as a line feed, and the end.
  status=0
  sleep 5 | timeout 20 telnet 127.0.0.1 "$port" >"$work/telnet.out" 2>&1 || status=$?
  [ $status -eq 0 ] || failed "telnet: status $status"
  { printf 'Trying 127.0.0.1...\nConnected to 127.0.0.1.\nEscape character is '"'^]'"'.\n'
    sed 's/\r$//' "$work/expected"
    printf 'Connection closed by foreign host.\n'; } >"$work/telnet.expected"
  cmp -s "$work/telnet.out" "$work/telnet.expected" ||
    failed "telnet did not show the screen and a clean end: $(tail -c 200 "$work/telnet.out" | od -c | tail -5)"
fi

kill "$server"
wait "$server" 2>/dev/null || true
server=
[ $fail -eq 0 ] && echo "bbsad-telnet by $how: every kind of caller got the screen and a clean end, and nothing was left running"
exit $fail
