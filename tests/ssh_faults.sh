#!/usr/bin/env bash
# bbsad-ssh where the callers a public board meets would stop it, each on a
# loopback port of the test's own, with a host key made in its folder:
# - the first call: OpenSSH's ssh in a terminal of its own (a pty), with
#   no known host, which asks whether the host key is to be trusted; the
#   question is answered after longer than the hold and the linger
#   together, and the caller must be shown the screen all the same, since
#   the hold counts from the screen and the handshake has its own time
#   (the server's default, which must be as long as a person takes);
# - a flood: silent connections from as many addresses as the table and
#   more (127.1.x.y), held open; a real ssh -T must be shown the screen
#   while they are, not refused nor kept waiting until their grace time;
# - a stalled log: standard error a FIFO that nobody reads, of one page;
#   callers shown the screen while it stays full, and SIGTERM must end the
#   server within the linger, status 0;
# - a caller that never reads, its pty and shell asked for: another
#   shown the screen meanwhile, and SIGTERM must end the server within
#   the linger, status 0, the deaf caller's line ended by the stop;
# - a caller that never logs in and sends message after message, each of
#   them asking for nothing: let go within the wakes that the handshake is
#   given (each key exchange taking one at least), not at its grace time.
#
#   ssh_faults.sh BBSAD-SSH REFERENCE TOOLS SSH-CALLER
#
# TOOLS is the folder of the tests' tools (free-port, wait-port);
# SSH-CALLER plays the callers that OpenSSH's client cannot
# (ssh_caller.cpp). Every process that the test starts is gone when it
# ends.
set -euo pipefail
for tool in ssh ssh-keygen python3; do
  command -v $tool >/dev/null || {
    echo "ssh-faults: skipped, this machine has no $tool (script/bootstrap installs it)"
    exit 77
  }
done
program=$1 reference=$2 tools=$3 ssh_caller=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/checks.sh"
source "$here/callers.sh" # unstamp
linger=${BBSAD_TELNET_LINGER_SECONDS:?the build facts}
capacity=${BBSAD_TELNET_CALLERS:?the build facts}
grace=${BBSAD_SSH_GRACE_SECONDS:?the build facts}
in_handshake=${BBSAD_SSH_MOST_IN_HANDSHAKE:?the build facts}
handshake_wakes=${BBSAD_SSH_HANDSHAKE_WAKES:?the build facts}
"$reference" >"$work/screen"
key=$work/host_key

server=
stop_server() {
  if [ -n "$server" ]; then
    kill -KILL "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=
  fi
}
trap 'stop_server; clean_up' EXIT

port=$("$tools/free-port")
# A server on $port whose log goes to LOG (a file or a FIFO).
start_server() { # LOG [OPTION...]
  local log=$1
  shift
  "$program" --host-key "$key" --listen "127.0.0.1:$port" "$@" 2>"$log" &
  server=$!
  "$tools/wait-port" 127.0.0.1 "$port"
}
# SIGTERM: the server's end within the linger, with status 0.
stops() { # WHAT
  kill -TERM "$server"
  local status=0
  timeout $((linger + 2)) tail -s 0.1 --pid="$server" -f /dev/null ||
    failed "$1: after SIGTERM the server did not end within the linger"
  wait "$server" || status=$?
  server=
  [ $status -eq 0 ] || failed "$1: after SIGTERM, status $status"
}
ssh_=(ssh -F /dev/null -o UserKnownHostsFile="$work/known_hosts" -o StrictHostKeyChecking=yes
  -o BatchMode=yes -o ControlPath=none -p "$port")
# ssh -T to the server: the screen's bytes exactly, status 0.
served() { # WHAT
  local status=0
  timeout 20 "${ssh_[@]}" -T anyone@127.0.0.1 </dev/null >"$work/served.out" 2>"$work/served.err" || status=$?
  [ $status -eq 0 ] && cmp -s "$work/served.out" "$work/screen" ||
    failed "$1: ssh -T was not shown the screen: status $status, $(wc -c <"$work/served.out") bytes, $(head -2 "$work/served.err")"
}

# The first call, on a server with a hold of a second: the question
# answered after 30 s, as a person who reads it may, long after the hold
# and the linger from the connection have passed.
hold=1
answer=30
[ $answer -gt $((hold + linger)) ] || failed "the answer, after $answer s, comes within the hold and the linger"
[ "$grace" -ge 30 ] || failed "the grace time, $grace s, is shorter than a person takes to read a question"
start_server "$work/first.log" --hold $hold
asking=(ssh -F /dev/null -o UserKnownHostsFile="$work/first_known_hosts" -o StrictHostKeyChecking=ask
  -o ControlPath=none -p "$port")
python3 - "$work/first.out" "$answer" "${asking[@]}" -T anyone@127.0.0.1 <<'PYTHON' ||
import os, pty, select, sys, time

out, answer, command = sys.argv[1], float(sys.argv[2]), sys.argv[3:]
pid, fd = pty.fork()
if pid == 0:
    os.execvp(command[0], command)
seen = b""
asked_at = answered_at = None
by = time.monotonic() + answer + 30
while time.monotonic() < by:
    if asked_at is None and b"continue connecting" in seen:
        asked_at = time.monotonic()
    if asked_at is not None and answered_at is None and time.monotonic() - asked_at >= answer:
        os.write(fd, b"yes\n")
        answered_at = len(seen)
    ready, _, _ = select.select([fd], [], [], 0.2)
    if ready:
        try:
            got = os.read(fd, 4096)
        except OSError:
            got = b""
        if not got:
            break
        seen += got
done, status = os.waitpid(pid, os.WNOHANG)
if done == 0:
    os.kill(pid, 9)
    os.waitpid(pid, 0)
open(out, "wb").write(seen)
shown = answered_at is not None and b"Quillanmoorcot" in seen[answered_at:]
sys.exit(0 if shown and done != 0 and os.waitstatus_to_exitcode(status) == 0 else 1)
PYTHON
  failed "the first call, answered after $answer s: $(tail -c 300 "$work/first.out" | tr -d '\000' | tr '\r\n' '  ')"
sleep 1.2
cp "$work/first.log" "$work/first.read"
unstamp "$work/first.read"
grep -q "; $in_handshake in their handshake at once, [0-9]* from one address, each for $grace s" "$work/first.read" ||
  failed "the server's grace time is not the build's $grace s: $(head -1 "$work/first.read")"
took=$(sed -En 's/^127\.0\.0\.1:[0-9]+ SSH connected ([0-9]+)\.[0-9]{3} s, ended by hold time, shown the screen, no pty$/\1/p' "$work/first.read")
[ -n "$took" ] && [ "$took" -ge "$answer" ] ||
  failed "no first caller shown the screen after $answer s in the log: $(tail -2 "$work/first.read")"
# The host key, known from here on.
echo "[127.0.0.1]:$port $(ssh-keygen -yf "$key")" >"$work/known_hosts"

# A flood of silent connections, each from an address of its own, more
# than the table: a real caller served while they are held.
flood=$((capacity * 2))
python3 "$here/ssh_callers.py" silent $flood 127.1.0.1 127.0.0.1 "$port" 120 >"$work/silent" &
silent=$!
by=$((SECONDS + 60))
until grep -q connected "$work/silent" || [ $SECONDS -ge $by ] || ! kill -0 $silent 2>/dev/null; do sleep 0.2; done
[ "$(cat "$work/silent")" = "connected $flood" ] || failed "the flood: $(cat "$work/silent")"
served "with $flood silent connections held"
kill $silent
wait $silent 2>/dev/null || true

# A caller that sends without end before it logs in.
sent=$("$ssh_caller" 127.0.0.1 "$port" chatters)
[ "$sent" -lt "$handshake_wakes" ] ||
  failed "a caller that never logged in sent $sent messages, each in a wake of its own, and was not let go"
stops "the first call and the flood"

# A log that nobody reads, its pipe of a page, and full.
mkfifo "$work/log"
python3 -c '
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY)
fcntl.fcntl(fd, 1031, 4096)  # F_SETPIPE_SZ
time.sleep(300)' "$work/log" &
stalled=$!
start_server "$work/log" --hold 300
"$ssh_caller" 127.0.0.1 "$port" holds 60 127.0.3.1 1 0 >"$work/held"
[ "$(cat "$work/held")" = "$(printf 'held 60\nrefused 0')" ] ||
  failed "callers while the log stalled: $(tr '\n' ' ' <"$work/held")"
# The log's next write, due within a second, finds its pipe full.
sleep 1.5
served "with the log stalled"
stops "the log stalled"
kill $stalled
wait $stalled 2>/dev/null || true

# A caller that never reads.
start_server "$work/deaf.log" --hold 300
"$ssh_caller" 127.0.0.1 "$port" deaf 120 >"$work/deaf" &
deaf=$!
by=$((SECONDS + 20))
until [ -s "$work/deaf" ] || [ $SECONDS -ge $by ]; do sleep 0.1; done
[ "$(cat "$work/deaf")" = deaf ] || failed "the caller that never reads did not reach its shell"
served "with a caller that never reads"
stops "a caller that never reads"
kill $deaf
wait $deaf 2>/dev/null || true
unstamp "$work/deaf.log"
grep -Eq "^127\.0\.0\.1:[0-9]+ SSH connected [0-9.]+ s, ended by stop, shown the screen, pty " "$work/deaf.log" ||
  failed "the caller that never reads was not let go at the stop: $(grep -v '^listening' "$work/deaf.log" | head -3)"

[ $fail -eq 0 ] && echo "bbsad-ssh: a first caller who answered after $answer s was shown the screen; a caller served through $flood silent connections, a stalled log and a caller that never reads; each stop within the linger"
exit $fail
