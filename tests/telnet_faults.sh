#!/usr/bin/env bash
# bbsad-telnet's server where its start or its files go wrong, and at its
# stop: every fault of the start ends it with a message and a status, at
# once; a listening socket handed in as systemd hands it is served, with
# no hold too; out of files it pauses and serves again, without a spin; SIGTERM
# and SIGINT end every hold within the linger; a caller who keeps the line
# after its key is let go a linger later; each caller's line in the log,
# and a reader of the log that has gone costs nothing but its lines;
# and, in a network namespace of the test's own, IPv6: one /64 is one
# address, and a port of every address serves both families; a greeting
# taken in part by a small send buffer.
#
#   telnet_faults.sh BBSAD-TELNET TOOLS REFERENCE
#
# Every process that the test starts is gone when it ends. As a user, the
# network namespace is made in a user namespace that maps the user to
# root. Where this machine makes neither, or has no IPv6, the checks that
# need them are not run, and the test ends with status 77, skipped, once
# the rest has passed.
set -euo pipefail
program=$1 tools=$2 reference=$3
caller=$tools/caller
for command in ip unshare strace prlimit systemd-socket-activate nc; do
  command -v $command >/dev/null ||
    { echo "telnet_faults: $command is not installed" >&2; exit 1; }
done
source "$(dirname "$0")/lacks.sh"
if [ -z "${BBSAD_FAULTS_NETWORK:-}" ]; then
  own=(--net)
  [ "$(id -u)" -eq 0 ] || own=(--user --map-root-user --net)
  export BBSAD_FAULTS_LACK
  BBSAD_FAULTS_LACK=$(lacks $([ "$(id -u)" -eq 0 ] || echo user) net net-settings)
  if [ -n "$BBSAD_FAULTS_LACK" ]; then
    export BBSAD_FAULTS_NETWORK=none
  else
    # All of it in a network namespace of its own, whose loopback has IPv6
    # addresses of two /64s, where this system has IPv6 at all.
    exec unshare "${own[@]}" -- bash -c '
      ip link set lo up || { echo "telnet_faults: cannot bring up the loopback" >&2; exit 1; }
      export BBSAD_FAULTS_NETWORK=ipv6
      if [ ! -d /proc/sys/net/ipv6 ]; then
        BBSAD_FAULTS_NETWORK=ipv4 BBSAD_FAULTS_LACK="this machine has no IPv6"
      else
        for a in 2001:db8:1::1 2001:db8:1::2 2001:db8:1::3 2001:db8:2::1; do
          ip -6 addr add $a/64 dev lo nodad ||
            { echo "telnet_faults: cannot give the loopback $a" >&2; exit 1; }
        done
      fi
      exec "$0" "$@"' "$0" "$@"
  fi
fi

# Only standard input, output and error, whatever the test was handed, so
# that the limits of open files below leave what they say.
for fd in $(ls /proc/$$/fd); do
  [ "$fd" -le 2 ] || [ "$fd" -eq 255 ] || eval "exec $fd>&-"
done
source "$(dirname "$0")/checks.sh"
source "$(dirname "$0")/callers.sh"
shown_unanswered "$reference" >"$work/expected"
linger=${BBSAD_TELNET_LINGER_SECONDS:?the build facts}
per_address=${BBSAD_TELNET_CALLERS_PER_ADDRESS:?the build facts}
most_hold=${BBSAD_TELNET_MOST_HOLD_SECONDS:?the build facts}
most_listeners=${BBSAD_TELNET_MOST_LISTENERS:?the build facts}
callers=${BBSAD_TELNET_CALLERS:?the build facts}
"$reference" >"$work/screen"

# The processor time, in clock ticks, that process PID has used.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# SIGNAL to the server PID: it ends within the linger (and two seconds
# more, for a busy machine), with status 0; killed otherwise.
stops() { # SIGNAL PID
  local status=0
  kill -"$1" "$2"
  timeout $((linger + 2)) tail -s 0.1 --pid="$2" -f /dev/null ||
    { failed "$1: not ended within the linger, ${linger} s"; kill -KILL "$2" 2>/dev/null || true; }
  wait "$2" || status=$?
  [ $status -eq 0 ] || failed "$1: status $status"
}

# COMMAND, given 5 seconds: its status (124 when it did not end), its
# standard error in $work/err.
ended() { # COMMAND...
  local status=0
  timeout 5 "$@" >/dev/null 2>"$work/err" </dev/null || status=$?
  echo $status
}

# A fault of the start: status STATUS at once, and a message that says
# WHAT.
refused() { # WHAT STATUS PATTERN COMMAND...
  local what=$1 want=$2 pattern=$3 status
  shift 3
  status=$(ended "$@")
  [ "$status" = "$want" ] || failed "$what: status $status, not $want: $(head -c 300 "$work/err")"
  grep -Eq "$pattern" "$work/err" || failed "$what: it said $(head -c 300 "$work/err")"
}

port=$("$tools/free-port")
# Handed a connection where a listening socket belongs, as a socket unit
# with Accept=yes does: systemd-socket-activate -a.
systemd-socket-activate -a -l "127.0.0.1:$port" "$program" 2>"$work/accept.err" &
activator=$!
"$tools/wait-port" 127.0.0.1 "$port" 2>/dev/null || true
"$caller" 127.0.0.1 "$port" reads >"$work/accept.out" 2>/dev/null || true
sleep 0.5
grep -q '^bbsad-telnet: not a listening TCP socket: file 3$' "$work/accept.err" ||
  failed "handed a connection: it said $(head -c 300 "$work/accept.err")"
[ -z "$(pgrep -P $activator)" ] || failed "handed a connection, it still runs"
kill $activator 2>/dev/null || true
wait $activator 2>/dev/null || true

refused "/dev/null as file 3" 1 '^bbsad-telnet: not a listening TCP socket: file 3$' \
  bash -c 'exec 3<>/dev/null; LISTEN_FDS=1 LISTEN_PID=$$ exec "$0"' "$program"
refused "LISTEN_FDS past the most" 1 "^bbsad-telnet: too many sockets to listen on; the most is $most_listeners\$" \
  bash -c 'LISTEN_FDS=$1 LISTEN_PID=$$ exec "$0"' "$program" $((most_listeners + 1))
listens=()
for ((i = 0; i <= most_listeners; i++)); do listens+=(--listen "127.0.0.$((i + 2)):$port"); done
refused "a listener past the most" 2 "^bbsad-telnet: too many sockets to listen on; the most is $most_listeners\$" \
  "$program" "${listens[@]}"
refused "--hold past the most" 2 '^usage: ' "$program" --hold $((most_hold + 1)) --listen "127.0.0.1:$port"

# Handed its listening socket as systemd does (LISTEN_FDS, no root
# needed), and held no time: the screen, then the end of the data at once.
systemd-socket-activate -l "127.0.0.1:$port" "$program" --hold 0 2>"$work/handed.log" &
activator=$!
"$tools/wait-port" 127.0.0.1 "$port"
"$caller" 127.0.0.1 "$port" reads >"$work/handed" 2>"$work/handed.end" || true
cmp -s "$work/handed" "$work/expected" && grep -Eq '^end=eof ms=[0-9]{1,3}$' "$work/handed.end" ||
  failed "handed its socket, with no hold: $(wc -c <"$work/handed") bytes, $(cat "$work/handed.end")"
stops TERM $activator
# What systemd-socket-activate says of itself, then the callers' log.
sed -Ei '/^(Listening on|Communication attempt|Execing) /d' "$work/handed.log"
unstamp "$work/handed.log"
grep -q "^listening on 127\.0\.0\.1:$port; hold 0 s, " "$work/handed.log" ||
  failed "handed its socket: the log began $(head -1 "$work/handed.log")"

# systemd-socket-activate ARGS..., which starts what it runs once a
# caller comes to TARGET (HOST PORT, or a Unix socket's path): the status
# once it has ended, within 5 s (124 when it did not), with its standard
# output in $work/out and its error in $work/err.
activated() { # TARGET ARGS...
  local target=$1 pid status=0
  shift
  systemd-socket-activate "$@" >"$work/out" 2>"$work/err" </dev/null &
  pid=$!
  if [[ $target == /* ]]; then
    for _ in $(seq 100); do [ -S "$target" ] && break; sleep 0.05; done
    timeout 2 nc -U "$target" </dev/null >/dev/null 2>&1 || true
  else
    "$tools/wait-port" $target 2>/dev/null || true
  fi
  timeout 5 tail -s 0.1 --pid=$pid -f /dev/null || { kill -KILL $pid 2>/dev/null || true; }
  wait $pid 2>/dev/null || status=$?
  [ $status -ne 137 ] || status=124
  echo $status
}

# What systemd hands in: a Unix socket is refused, never served as if it
# had an address; sockets for another process (LISTEN_PID) are not its
# own, and it is bbsad; as many TCP sockets as a server takes are all
# served, and one more with --listen is refused with a word.
status=$(activated "$work/unix.sock" -l "$work/unix.sock" "$program")
[ "$status" = 1 ] && grep -q '^bbsad-telnet: not a listening TCP socket: file 3$' "$work/err" ||
  failed "a Unix socket handed in: status $status: $(grep -v '^[A-Z]' "$work/err" | head -c 300)"
status=$(activated "127.0.0.1 $port" -l "127.0.0.1:$port" env LISTEN_PID=1 "$program")
[ "$status" = 0 ] && cmp -s "$work/out" "$work/screen" ||
  failed "a socket handed in for another process: status $status, $(wc -c <"$work/out") bytes written"
handed=()
for ((i = 0; i < most_listeners; i++)); do handed+=(-l "127.0.0.$((i + 2)):$port"); done
status=$(activated "127.0.0.2 $port" "${handed[@]}" "$program" --listen "127.0.0.$((most_listeners + 2)):$port")
[ "$status" = 1 ] && grep -q "^bbsad-telnet: too many sockets to listen on; the most is $most_listeners\$" "$work/err" ||
  failed "$most_listeners sockets handed in and one --listen: status $status: $(grep -v '^[A-Z]' "$work/err" | head -c 300)"
systemd-socket-activate "${handed[@]}" "$program" 2>"$work/handed.log" </dev/null &
activator=$!
"$tools/wait-port" 127.0.0.2 "$port"
for ((i = 2; i < most_listeners + 2; i++)); do
  "$caller" "127.0.0.$i" "$port" key >"$work/handed" 2>"$work/handed.end" || true
  cmp -s "$work/handed" "$work/expected" ||
    failed "$most_listeners sockets handed in: a caller to 127.0.0.$i was shown $(wc -c <"$work/handed") bytes, $(cat "$work/handed.end")"
done
stops TERM $activator
grep -Eq "[0-9]Z listening on( 127\.0\.0\.[0-9]+:$port){$most_listeners}; " "$work/handed.log" ||
  failed "$most_listeners sockets handed in: the log began $(grep -v '^[A-Z]' "$work/handed.log" | head -1)"

# A caller who floods, read no more past the input limit, costs no
# processor while its line waits for its deadline.
"$program" --hold 1 --listen "127.0.0.1:$port" 2>/dev/null &
server=$!
"$tools/wait-port" 127.0.0.1 "$port"
before=$(ticks $server)
"$caller" 127.0.0.1 "$port" floods >/dev/null 2>"$work/flood.end" || true
spent=$(($(ticks $server) - before))
[ $spent -le 50 ] || failed "a flooder: $spent ticks of processor until it was let go, $(cat "$work/flood.end")"
stops TERM $server

# A soft limit of open files below the table, with a hard limit above:
# the soft limit raised, and the whole table served. The start line names
# the charset, and a caller's line says that it was shown UTF-8.
if prlimit --nofile=1024:4096 true 2>/dev/null; then
  prlimit --nofile=1024:4096 "$program" --charset utf-8 --listen "127.0.0.1:$port" 2>"$work/raised.log" &
  server=$!
  "$tools/wait-port" 127.0.0.1 "$port"
  "$caller" 127.0.0.1 "$port" key >/dev/null 2>&1 || true
  stops TERM $server
  unstamp "$work/raised.log"
  grep -Eq "^listening on 127\.0\.0\.1:$port; hold [0-9]+ s, linger $linger s, charset utf-8, $callers callers at once, " "$work/raised.log" ||
    failed "a soft limit of 1024 files, a hard one of 4096: the log began $(head -1 "$work/raised.log")"
  grep -Eq "^127\.0\.0\.1:[0-9]+ connected [0-9.]+ s, ended by key, shown the screen in UTF-8\$" "$work/raised.log" ||
    failed "--charset utf-8: the log says $(grep connected "$work/raised.log" | head -2)"
else
  echo "telnet_faults: no hard limit of 4096 open files to be had here; the raise of the soft limit not checked"
fi

# A port in use.
"$program" --listen "127.0.0.1:$port" 2>/dev/null &
holder=$!
"$tools/wait-port" 127.0.0.1 "$port"
refused "a port in use" 1 '^bbsad-telnet: cannot listen on that address: address already in use$' \
  "$program" --listen "127.0.0.1:$port"
stops TERM $holder

# Too few files: for the epoll, for the signals, for one caller, each a
# message and status 1, never a wait that serves nobody.
for files in 4 5 6; do
  refused "an open-file limit of $files" 1 '^bbsad-telnet: (cannot make an epoll|cannot take SIGTERM and SIGINT|the limit of open files leaves none for a caller: 6)' \
    prlimit --nofile=$files:$files "$program" --listen "127.0.0.1:$port"
done

# Files for one caller: a table of one. The second caller waits while the
# first is held, costing no processor, and is served once it has gone.
prlimit --nofile=7:7 "$program" --hold 2 --listen "127.0.0.1:$port" 2>"$work/one.log" &
server=$!
"$tools/wait-port" 127.0.0.1 "$port"
# It listens before it writes its start line: a second at most for that.
for _ in $(seq 20); do grep -q ', 1 callers at once ' "$work/one.log" && break; sleep 0.05; done
grep -q '[0-9]Z listening on .*, 1 callers at once (the limit of open files allows no more), ' "$work/one.log" ||
  failed "a table of one: the log says $(head -1 "$work/one.log")"
"$caller" 127.0.0.1 "$port" silent >"$work/first" 2>/dev/null &
first=$!
sleep 0.3
before=$(ticks $server) start=$(date +%s%N)
"$caller" 127.0.0.1 "$port" key >"$work/second" 2>"$work/second.end" || true
ms=$((($(date +%s%N) - start) / 1000000))
spent=$(($(ticks $server) - before))
cmp -s "$work/second" "$work/expected" || failed "a table of one: the second caller was shown $(wc -c <"$work/second") bytes, $(cat "$work/second.end")"
[ $ms -ge 1500 ] || failed "a table of one: the second caller was served after $ms ms, while the first was held"
[ $spent -le 50 ] || failed "a table of one: $spent ticks of processor while a caller waited for a file"
wait $first || true

# Out of files while idle (the system's file table full, say): once files
# are there again, it serves within a short time.
prlimit --pid $server --nofile=5:
before=$(ticks $server)
"$caller" 127.0.0.1 "$port" key >"$work/queued" 2>"$work/queued.end" &
queued=$!
sleep 2
spent=$(($(ticks $server) - before))
[ $spent -le 50 ] || failed "out of files: $spent ticks of processor in 2 s"
[ ! -s "$work/queued" ] || failed "out of files, a caller was still served"
prlimit --pid $server --nofile=7:
wait $queued || true
cmp -s "$work/queued" "$work/expected" || failed "files again, the waiting caller was shown $(wc -c <"$work/queued") bytes, $(cat "$work/queued.end")"
# Out of files for a moment: a caller who came then is served a moment
# after, not seconds later.
prlimit --pid $server --nofile=5:
"$caller" 127.0.0.1 "$port" key >"$work/soon" 2>"$work/soon.end" &
soon=$!
sleep 0.3
prlimit --pid $server --nofile=7:
wait $soon || true
cmp -s "$work/soon" "$work/expected" && [[ $(cat "$work/soon.end") =~ ^end=eof\ ms=([0-9]+) ]] && [ "${BASH_REMATCH[1]}" -le 1500 ] ||
  failed "out of files for 0.3 s: a caller who came then was shown $(wc -c <"$work/soon") bytes, $(cat "$work/soon.end")"
stops INT $server
unstamp "$work/one.log"
grep -q "^SIGINT: no more callers; " "$work/one.log" || failed "SIGINT: the log says $(grep -i sig "$work/one.log")"

# Stopped while it waits for a file, with a line that lingers: no spin
# while it does.
prlimit --nofile=7:7 "$program" --listen "127.0.0.1:$port" 2>/dev/null &
server=$!
"$tools/wait-port" 127.0.0.1 "$port"
"$caller" 127.0.0.1 "$port" silent >/dev/null 2>&1 &
sleep 0.3
"$caller" 127.0.0.1 "$port" closes 2>/dev/null || true
sleep 0.5
before=$(ticks $server)
kill -TERM $server
sleep $((linger - 2))
spent=$(($(ticks $server) - before))
[ $spent -le 50 ] || failed "stopped while it waited for a file: $spent ticks of processor in $((linger - 2)) s"
timeout 4 tail -s 0.1 --pid=$server -f /dev/null ||
  { failed "stopped while it waited for a file, it did not end within the linger"; kill -KILL $server 2>/dev/null || true; }
wait $server || failed "stopped while it waited for a file: status $?"

# SIGTERM with callers held for an hour: every hold ends at once, the
# screen is out, and it ends with status 0 once the lines have lingered,
# not at once: a caller that keeps its line holds it until then.
"$program" --hold $most_hold --listen "127.0.0.1:$port" 2>"$work/stop.log" &
server=$!
"$tools/wait-port" 127.0.0.1 "$port"
# Callers who have come and gone, more at once than are held: the stop
# counts only those held.
gone=()
for _ in 1 2 3; do
  "$caller" 127.0.0.1 "$port" key >/dev/null 2>&1 &
  gone+=($!)
done
wait "${gone[@]}" || true
for kind in reads silent; do
  "$caller" 127.0.0.1 "$port" $kind >"$work/stop.$kind" 2>"$work/stop.$kind.end" &
done
sleep 0.5
start=$(date +%s%N)
(sleep 1; kill -0 $server 2>/dev/null) &
alive=$!
stops TERM $server
wait $alive || failed "SIGTERM ended it at once, while a caller still had its line"
ms=$((($(date +%s%N) - start) / 1000000))
[ $ms -ge $((linger * 1000 - 200)) ] || failed "SIGTERM: ended after $ms ms, before the linger of a caller that kept its line"
wait
unstamp "$work/stop.log"
for kind in reads silent; do
  cmp -s "$work/stop.$kind" "$work/expected" && grep -Eq '^end=eof ms=1?[0-9]{1,3}$' "$work/stop.$kind.end" ||
    failed "SIGTERM: the caller that $kind was shown $(wc -c <"$work/stop.$kind") bytes, $(cat "$work/stop.$kind.end")"
done
# Both ended by the stop: the one that read to the end at once, the one
# that kept its line when the linger ran out.
grep -Eq '^127\.0\.0\.1:[0-9]+ connected 0\.[0-9]{3} s, ended by stop, shown the screen$' "$work/stop.log" &&
  grep -Eq "^127\.0\.0\.1:[0-9]+ connected $linger\.[0-9]{3} s, ended by stop, shown the screen\$" "$work/stop.log" &&
  grep -q '^SIGTERM: no more callers; 2 connected, ' "$work/stop.log" && [ "$(tail -1 "$work/stop.log")" = stopped ] ||
  failed "SIGTERM: the log says $(cat "$work/stop.log")"

# The port that this shell's connection on file FD has on its side, from
# the kernel's table of TCP sockets.
local_port() { # FD
  local inode hex
  inode=$(readlink "/proc/$$/fd/$1")
  inode=${inode//[^0-9]/}
  hex=$(awk -v inode="$inode" '$10 == inode { split($2, a, ":"); print a[2] }' /proc/net/tcp /proc/net/tcp6)
  [ -n "$hex" ] || { failed "no TCP socket of inode $inode on file $1"; echo 0; return; }
  echo $((16#$hex))
}

# A caller who presses a key and keeps its line is let go a linger later,
# not at the deadline of a long hold; the log says that a key ended it,
# the log's line of that caller by its port, and nothing with --quiet.
for quiet in "" --quiet; do
  "$program" $quiet --hold 60 --listen "127.0.0.1:$port" 2>"$work/key.log" &
  server=$!
  "$tools/wait-port" 127.0.0.1 "$port"
  exec 5<>"/dev/tcp/127.0.0.1/$port"
  mine=$(local_port 5)
  printf x >&5
  start=$(date +%s%N)
  timeout $((linger + 3)) cat <&5 >/dev/null || true
  ms=$((($(date +%s%N) - start) / 1000000))
  [ $ms -lt $((linger * 1000)) ] || failed "a key: the end of the data came after $ms ms, not at once"
  if [ -z "$quiet" ]; then
    for _ in $(seq 100); do grep -q ":$mine connected" "$work/key.log" && break; sleep 0.1; done
    grep -Eq "[0-9]Z 127\.0\.0\.1:$mine connected $linger\.[0-9]{3} s, ended by key, shown the screen\$" "$work/key.log" ||
      failed "a key, then the line kept: the log says $(grep -v ' listening on ' "$work/key.log" | tail -3)"
  fi
  exec 5<&-
  stops TERM $server
  if [ -n "$quiet" ]; then
    [ ! -s "$work/key.log" ] || failed "--quiet: it wrote $(head -2 "$work/key.log")"
  fi
done

# A reader of the log that has gone: each write fails, and the server
# serves on and stops as ever, not ended by SIGPIPE.
"$program" --listen "127.0.0.1:$port" 2> >(head -c 0) &
server=$!
"$tools/wait-port" 127.0.0.1 "$port"
"$caller" 127.0.0.1 "$port" key >"$work/gone" 2>"$work/gone.end" || true
sleep 1.5
"$caller" 127.0.0.1 "$port" key >"$work/gone" 2>"$work/gone.end" || true
cmp -s "$work/gone" "$work/expected" && kill -0 $server 2>/dev/null ||
  failed "its log's reader gone: a caller was shown $(wc -c <"$work/gone") bytes, $(cat "$work/gone.end"), and the server $(kill -0 $server 2>/dev/null && echo runs || echo "ended")"
if kill -0 $server 2>/dev/null; then stops TERM $server; else wait $server || true; fi

# The time of each line of the log: there to a file, with the time of
# day; not there when standard error is the journal's stream, which
# JOURNAL_STREAM names by its device and inode, and which has its own.
for stream in journal other; do
  : >"$work/journal.log" >"$work/other.log"
  JOURNAL_STREAM=$(stat -c %d:%i "$work/$stream.log") \
    "$program" --listen "127.0.0.1:$port" 2>>"$work/journal.log" &
  server=$!
  "$tools/wait-port" 127.0.0.1 "$port"
  before=$(date -u +%s)
  stops TERM $server
  first=$(head -1 "$work/journal.log")
  if [ $stream = journal ]; then
    [[ $first == "listening on 127.0.0.1:$port; "* ]] && [ "$(tail -1 "$work/journal.log")" = stopped ] ||
      failed "to the journal's stream, the log says $(head -c 300 "$work/journal.log")"
  else
    stamped=$(date -u -d "$(cut -c 1-23 <<<"$first")" +%s 2>/dev/null || echo 0)
    [ $((stamped - before)) -le 1 ] && [ $((before - stamped)) -le 2 ] &&
      [[ $first == *"Z listening on 127.0.0.1:$port; "* ]] ||
      failed "to a file, at $before, the log's first line is $first"
    unstamp "$work/journal.log"
  fi
done

if [ "$BBSAD_FAULTS_NETWORK" != none ]; then
  # A greeting taken in part: in a network of its own whose send buffers
  # are small, to a caller whose window is small too, the server's first
  # send takes part of it (strace shows it), and the rest goes out as the
  # caller reads, not at the hold time: the caller, who presses a key once
  # it has been shown the question, sees the end well before it.
  unshare --net -- bash -c '
    program=$1 tools=$2 work=$3
    ip link set lo up && sysctl -qw net.ipv4.tcp_wmem="1024 1024 1024" || exit 1
    strace -qq -e trace=sendmsg -o "$work/sips.trace" "$program" --hold 10 --listen 127.0.0.1:2323 2>/dev/null &
    traced=$!
    "$tools/wait-port" 127.0.0.1 2323 || exit 1
    "$tools/caller" 127.0.0.1 2323 sips >"$work/sips" 2>"$work/sips.end"
    kill -KILL $(cat /proc/$traced/task/$traced/children) $traced; wait $traced
    exit 0' bash "$program" "$tools" "$work" 2>"$work/sips.err" ||
    failed "a greeting taken in part: no network of its own whose send buffers are 1024 bytes, or no server there: $(head -c 300 "$work/sips.err")"
  sed -nE 's/.*iov_len=([0-9]+)\}.*\) = ([0-9]+)$/\1 \2/p' "$work/sips.trace" | awk '$2 < $1 { part = 1 } END { exit !part }' ||
    failed "a greeting taken in part: no send was taken in part: $(grep -c sendmsg "$work/sips.trace") sends"
  cmp -s "$work/sips" "$work/expected" && [[ $(cat "$work/sips.end") =~ ^end=eof\ ms=([0-9]+) ]] && [ "${BASH_REMATCH[1]}" -le 5000 ] ||
    failed "a greeting taken in part: the caller was shown $(wc -c <"$work/sips") bytes, $(cat "$work/sips.end")"
fi

if [ "$BBSAD_FAULTS_NETWORK" = ipv6 ]; then
  # One /64 is one address: the limit from two addresses of it, one more
  # closed at once, while another /64 is served. IPv6 alone, and a port of
  # every address, served on both families.
  "$program" --hold 3 --listen "[2001:db8:1::1]:$port" --listen "$((port + 1))" 2>"$work/v6.log" &
  server=$!
  "$tools/wait-port" 2001:db8:1::1 "$port"
  half=$((per_address / 2))
  "$tools/hold-callers" $half 10 2001:db8:1::1 "$port" 2001:db8:1::1 "$work/expected" >"$work/held.1" &
  "$tools/hold-callers" $((per_address - half)) 10 2001:db8:1::1 "$port" 2001:db8:1::2 "$work/expected" >"$work/held.2" &
  for _ in $(seq 100); do grep -qs '^held' "$work/held.1" && grep -qs '^held' "$work/held.2" && break; sleep 0.05; done
  grep -q '^held' "$work/held.1" && grep -q '^held' "$work/held.2" || failed "IPv6: the holding callers were not shown the screen"
  "$caller" 2001:db8:1::1 "$port" reads 2001:db8:1::3 >"$work/past" 2>"$work/past.end" || true
  [ ! -s "$work/past" ] || failed "IPv6: one past the limit of a /64 was shown $(wc -c <"$work/past") bytes"
  for at in "2001:db8:1::1 2001:db8:2::1" "::1" "127.0.0.1"; do
    set -- $at
    target=$1 from=${2:-}
    p=$port
    [ -n "$from" ] || p=$((port + 1))
    "$caller" "$target" "$p" key $from >"$work/within" 2>"$work/within.end" || true
    cmp -s "$work/within" "$work/expected" || failed "IPv6: a caller to $target from ${from:-$target} was shown $(wc -c <"$work/within") bytes, $(cat "$work/within.end")"
  done
  stops TERM $server
  unstamp "$work/v6.log"
  grep -q "^listening on \[2001:db8:1::1\]:$port \[::\]:$((port + 1)); " "$work/v6.log" ||
    failed "IPv6: the log began $(head -1 "$work/v6.log")"
  grep -Eq '^\[2001:db8:1::3\]:[0-9]+ connected 0\.000 s, ended by per-address limit, shown 0 of ' "$work/v6.log" ||
    failed "IPv6: the log has no caller past the limit of a /64: $(grep -v '^listening' "$work/v6.log" | head -3)"
fi

[ $fail -eq 0 ] || exit 1
echo "bbsad-telnet: every fault of its start refused at once; out of files it waited without a spin and served again; SIGTERM and SIGINT within the linger; a kept line let go a linger after its key$([ "$BBSAD_FAULTS_NETWORK" = none ] || echo "; a greeting taken in part")$([ "$BBSAD_FAULTS_NETWORK" != ipv6 ] || echo "; IPv6 /64s and both families")"
if [ "$BBSAD_FAULTS_NETWORK" != ipv6 ]; then
  echo "telnet_faults: skipped, since $BBSAD_FAULTS_LACK: the IPv6 checks$([ "$BBSAD_FAULTS_NETWORK" != none ] || echo " and the greeting taken in part") not run"
  exit 77
fi
