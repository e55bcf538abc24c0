# Sourced by the tests that serve the screen on a port: the table of
# callers, run against whatever serves it. Needs checks.sh, $caller and
# $work/expected, the screen's bytes.

# PuTTY's command-line client, as a caller types it, its input open until
# it has ended: status 0, nothing said, exactly the screen.
plink_gets_the_screen() { # PORT
  local status=0
  sleep 5 | timeout 20 plink -telnet -batch -P "$1" 127.0.0.1 >"$work/plink.out" 2>"$work/plink.err" ||
    status=$?
  [ $status -eq 0 ] || failed "plink: status $status: $(cat "$work/plink.err")"
  [ ! -s "$work/plink.err" ] || failed "plink said: $(cat "$work/plink.err")"
  cmp -s "$work/plink.out" "$work/expected" || failed "plink did not get the screen, byte for byte"
}

# Every kind of caller at once: one that only reads; one that sends a
# telnet negotiation at once and reads half a second later; one that
# half-closes at once; one that closes at once without reading; one that
# sends nothing and never closes; one that sends without end. Each that
# reads must get exactly the screen, then a clean end of the data (a read
# that returns 0, never a reset). Within 10 seconds of the first call the
# server must have ended every connection: STILL-RUNNING is a command that
# prints what of the server's programs is still running.
call_every_kind() { # HOST PORT STILL-RUNNING
  local host=$1 port=$2 still=$3 kind pids=() left
  local kinds=(reads negotiates half-closes closes silent floods)
  for kind in "${kinds[@]}"; do
    "$caller" "$host" "$port" "$kind" >"$work/$kind.out" 2>"$work/$kind.end" &
    pids+=($!)
  done
  sleep 10
  left=$($still || true)
  [ -z "$left" ] || failed "10 seconds after the callers came, still running: $left"
  wait "${pids[@]}" || failed "a caller could not call"
  for kind in "${kinds[@]}"; do
    if [ "$kind" = closes ]; then
      grep -q '^end=closed' "$work/$kind.end" || failed "$kind: $(cat "$work/$kind.end")"
      continue
    fi
    cmp -s "$work/$kind.out" "$work/expected" ||
      failed "the caller that $kind got $(wc -c <"$work/$kind.out") bytes, not the screen"
    grep -q '^end=eof ' "$work/$kind.end" ||
      failed "the caller that $kind saw no clean end: $(cat "$work/$kind.end")"
  done
}
