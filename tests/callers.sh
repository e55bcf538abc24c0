# Sourced by the tests that serve the screen on a port: the table of
# callers, run against whatever serves it. Needs checks.sh, $caller and
# $tools (bench/'s built tools, the caller among them), $work/expected (the bytes that a caller is shown who does not answer the
# question) and the telnet facts of the build; call_every_kind,
# BBSAD_UTF8_PATH too. $in_net, if set, is the command that runs a caller in the
# server's network (nsenter and its options).
in_net=("${in_net[@]}")

# PuTTY's command-line client, as a caller types it: status 0, nothing
# said, exactly the screen. plink ends once the connection has ended and
# its input too, which ends a second in: with a key there, the end comes
# at once; with none, when the server lets the line go.
plink_gets_the_screen() { # PORT HOLD [key]
  local status=0 start ms keys=""
  [ "${3:-}" = key ] && keys=x
  start=$(date +%s%N)
  { sleep 1; printf "$keys"; } |
    timeout 40 "${in_net[@]}" plink -telnet -batch -P "$1" 127.0.0.1 >"$work/plink.out" 2>"$work/plink.err" ||
    status=$?
  ms=$((($(date +%s%N) - start) / 1000000))
  [ $status -eq 0 ] || failed "plink: status $status: $(cat "$work/plink.err")"
  [ ! -s "$work/plink.err" ] || failed "plink said: $(cat "$work/plink.err")"
  cmp -s "$work/plink.out" "$work/expected" || failed "plink did not get the screen, byte for byte"
  if [ -n "$keys" ]; then
    [ $ms -lt 4000 ] || failed "plink ended ${ms} ms after connecting, with a key pressed at 1000 ms"
  else
    [ $ms -ge $(($2 * 1000)) ] || failed "plink, with no key, ended ${ms} ms after connecting, before the hold time"
  fi
}

# Every kind of caller of the tests' caller, against a server that holds
# the screen HOLD seconds, each as the table below says: what it must be
# shown, exactly, then a clean end of the data (a read that returns 0,
# never a reset), and when. What a caller that does not answer the
# question is shown is $work/expected; a UTF-8 terminal is shown that, then
# the redraw: the clear and bbsad-utf8's screen. A line ends at the hold
# time when the caller sends no key (an answer is none, nor half of one);
# at once after a key (junk for an answer is keys) or a half-close; and a
# flooder, which is read no more, is let go a linger after its end of the
# data, by the deadline. They call at once, as many as one address may
# have (where a way of serving shows the server one address for every
# caller, as a container's port does), and the rest in a round after them.
# Two seconds after a round's deadline, the server must have ended every
# connection: STILL-RUNNING is a command that prints what of them it still
# holds.
call_every_kind() { # HOST PORT HOLD STILL-RUNNING
  local host=$1 port=$2 hold=$3 still=$4 row kind shown ends pids pid left end ms
  local linger=${BBSAD_TELNET_LINGER_SECONDS:?the build facts}
  local per_address=${BBSAD_TELNET_CALLERS_PER_ADDRESS:?the build facts}
  local utf8=${BBSAD_UTF8_PATH:?the path of bbsad-utf8, from tests/CMakeLists.txt}
  local deadline_ms=$(((hold + linger) * 1000))
  # KIND, what it is shown (a file of $work, or nothing for a caller that
  # closes first), when its line ends.
  local table=(
    "reads expected hold" "negotiates expected hold" "silent expected hold"
    "key expected key" "half-closes expected at-once"
    "closes - closed" "resets - closed"
    "never-reads expected any" "floods expected let-go"
    "answers-utf-8 redrawn hold" "answers-cp437 expected hold"
    "answers-junk expected key" "answers-half expected hold"
    "answers-floods redrawn let-go"
  )
  { cat "$work/expected"; redraw "$utf8"; } >"$work/redrawn"
  local first round
  for ((first = 0; first < ${#table[@]}; first += per_address)); do
    round=("${table[@]:first:per_address}")
    pids=()
    for row in "${round[@]}"; do
      read -r kind _ <<<"$row"
      "${in_net[@]}" "$caller" "$host" "$port" "$kind" >"$work/$kind.out" 2>"$work/$kind.end" &
      pids+=($!)
    done
    sleep $((hold + linger + 2))
    left=$($still || true)
    [ -z "$left" ] || failed "two seconds after the deadline, still held: $left"
    for pid in "${pids[@]}"; do
      wait "$pid" || failed "a caller could not call (status $?)"
    done
  done
  for row in "${table[@]}"; do
    read -r kind shown ends <<<"$row"
    end=$(cat "$work/$kind.end")
    if [ "$ends" = closed ]; then
      [[ $end == end=closed* ]] || failed "$kind: $end"
      continue
    fi
    cmp -s "$work/$kind.out" "$work/$shown" ||
      failed "the caller that $kind was shown $(wc -c <"$work/$kind.out") bytes, not the $(wc -c <"$work/$shown") that it should ($shown)"
    [[ $end =~ ^end=eof\ ms=([0-9]+) ]] || { failed "the caller that $kind saw no clean end: $end"; continue; }
    ms=${BASH_REMATCH[1]}
    case $ends in
    hold)
      [ "$ms" -ge $((hold * 1000 - 100)) ] && [ "$ms" -le $((hold * 1000 + 2000)) ] ||
        failed "the caller that $kind, with no key, saw the end at $ms ms, not at the hold time, ${hold} s" ;;
    key) [ "$ms" -le 2500 ] || failed "the caller that $kind sent a key by 500 ms, and saw the end at $ms ms" ;;
    at-once) [ "$ms" -le 2000 ] || failed "the caller that $kind saw the end at $ms ms" ;;
    let-go)
      # Let go by the deadline, and not before the linger past its end
      # of the data.
      [[ $end =~ let_go_ms=([0-9]+) ]] && [ "${BASH_REMATCH[1]}" -le $((deadline_ms + 2000)) ] &&
        [ "${BASH_REMATCH[1]}" -ge $((ms + linger * 1000 - 500)) ] ||
        failed "the caller that $kind was not let go between the linger past its end of the data, at $ms ms, and the deadline, $deadline_ms ms: $end" ;;
    esac
  done
}

# A caller from SOURCE, past a limit: closed at once, shown nothing.
closed_at_once() { # WHAT PORT SOURCE
  "${in_net[@]}" "$caller" 127.0.0.1 "$2" reads "$3" >"$work/past" 2>"$work/past.end" || true
  [ ! -s "$work/past" ] && grep -Eq '^end=(eof|reset) ms=([0-9]{1,2}|[1-9][0-9]{2})$' "$work/past.end" ||
    failed "$1: $(wc -c <"$work/past") bytes, $(cat "$work/past.end")"
}

# The limit of one address: PER-ADDRESS callers from 127.0.0.2 hold their
# lines; the next one from there is closed at once, and a caller from
# another address is still shown the screen.
limit_of_an_address() { # PORT PER-ADDRESS
  local holders
  "${in_net[@]}" "$tools/hold-callers" "$2" 4 127.0.0.1 "$1" 127.0.0.2 "$work/expected" >"$work/held" &
  holders=$!
  for _ in $(seq 100); do grep -q '^held' "$work/held" && break; sleep 0.05; done
  grep -q '^held' "$work/held" || failed "the holding callers were not shown the screen"
  closed_at_once "one past the limit of an address" "$1" 127.0.0.2
  "${in_net[@]}" "$caller" 127.0.0.1 "$1" key 127.0.0.3 >"$work/within" 2>/dev/null || true
  cmp -s "$work/within" "$work/expected" || failed "a caller from another address was not shown the screen"
  wait $holders || failed "the holding callers failed"
}

# The callers' log in FILE, each line's time taken off, in place: every
# line of a log to a file or a pipe begins with its time, UTC in ISO 8601
# to the millisecond, and a space.
unstamp() { # FILE
  local stamp='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z '
  ! grep -Eqv "$stamp" "$1" || failed "a line of the callers' log without its time: $(grep -Ev "$stamp" "$1" | head -1)"
  sed -Ei "s/$stamp//" "$1"
}
