#!/usr/bin/env bash
# Serves bbsad-ssh on a loopback port, as a board would, with a host key
# that it makes in the test's folder, and calls it with real clients and
# hostile ones:
# - OpenSSH's ssh in a UTF-8 tmux pane, which must show every row of
#   bbsad-utf8's screen and nothing else, and end at a key with status 0;
#   ssh -T and plink -ssh -batch -T, with no pty, which must be shown the
#   screen's bytes exactly; plink at its defaults, which asks for a pty,
#   the screen first and whole, then the question alone; ssh -T with a
#   flood of keys, the screen and the end at once;
# - refused: a command (ssh board ls), sftp, scp (its SFTP and its
#   legacy protocol), -R, a second session channel (through a control
#   master and libssh's client), and -L and -D forwarding, whose target must get no
#   connection; with -L, -D and -A the caller is still shown the screen;
#   -X with -A, and -Y, on a display that is not there: the X11 request
#   refused, as the client says, no X11 or agent channel opened to the
#   client, and the screen shown;
# - refused after the shell: a pty, and the subsystem sftp, on the same
#   channel;
# - bounded: a caller that stops mid-handshake, one that sends lines
#   without end, and one that never authenticates, each let go at the
#   grace time (a short one, given by --grace, measured by the caller);
#   nine from one address, the ninth closed at once; the table filled
#   with callers shown the screen (as many as the build's facts say), the
#   next caller closed at once, and served again once the table has room;
# - the host key the same at a restart, and SIGTERM with ssh -T held:
#   the end within the linger, status 0 for both.
#
#   ssh.sh [--under QEMU] BBSAD-SSH REFERENCE BBSAD-UTF8 TOOLS SSH-CALLER
#
# TOOLS is the folder of the tests' tools, of which it takes free-port and
# wait-port; SSH-CALLER plays the callers that OpenSSH's client cannot
# (ssh_caller.cpp). With --under, BBSAD-SSH is another CPU's, run by its
# qemu-user QEMU with that CPU's loader and libraries (Debian's multiarch):
# its host key, the callers with no pty and with one, the refusals but
# that of forwarding, a restart and SIGTERM; the forwardings, the second
# channel, the terminal and the hostile callers are this CPU's alone to
# call.
#
# Every process that the test starts is gone when it ends.
set -euo pipefail
missing=()
for tool in ssh sftp scp ssh-keygen ssh-agent plink tmux nc python3 ss; do
  command -v $tool >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "ssh: skipped, this machine has no ${missing[*]} (script/bootstrap installs them)"
  exit 77
fi
runner=()
if [ "$1" = --under ]; then
  runner=("$2")
  shift 2
fi
program=$1 reference=$2 utf8=$3 tools=$4 ssh_caller=$5
here=$(cd "$(dirname "$0")" && pwd)
source "$here/checks.sh"
source "$here/callers.sh" # unstamp
hold=${BBSAD_TELNET_HOLD_SECONDS:?the build facts}
linger=${BBSAD_TELNET_LINGER_SECONDS:?the build facts}
per_address=${BBSAD_TELNET_CALLERS_PER_ADDRESS:?the build facts}
capacity=${BBSAD_TELNET_CALLERS:?the build facts}
in_handshake_per_address=${BBSAD_SSH_MOST_IN_HANDSHAKE_PER_ADDRESS:?the build facts}
# A grace time short enough to wait for.
grace=4
question=${BBSAD_TELNET_QUESTION:?the build facts}
grace_ms=$((grace * 1000))
"$reference" >"$work/screen"
"$utf8" >"$work/screen-utf8"
raw() { python3 "$here/ssh_callers.py" "$@"; }

server=
stop_server() {
  if [ -n "$server" ]; then
    kill -KILL "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=
  fi
}
stop() {
  tmux_ kill-server 2>/dev/null || true
  stop_server
  clean_up
}
trap stop EXIT

port=$("$tools/free-port")
key=$work/host_key
# The callers' log goes to LOG.stamped, each line begun with its time;
# read_log LOG makes LOG of it, the times taken off.
start_server() { # LOG [OPTION...]
  local log=$1
  shift
  "${runner[@]}" "$program" --host-key "$key" --grace $grace --listen "127.0.0.1:$port" "$@" 2>"$log.stamped" &
  server=$!
  "$tools/wait-port" 127.0.0.1 "$port"
  local by=$((SECONDS + 10))
  until grep -q ' listening' "$log.stamped" || [ $SECONDS -ge $by ]; do sleep 0.1; done
  grep -q ' listening' "$log.stamped" || failed "the server did not start: $(head -3 "$log.stamped")"
  read_log "$log"
}
read_log() { # LOG
  cp "$1.stamped" "$1"
  unstamp "$1"
}
# SIGTERM to the server: its end within the linger, with status 0.
stop_by_term() {
  kill -TERM "$server"
  timeout $((linger + 2)) tail -s 0.1 --pid="$server" -f /dev/null ||
    { failed "after SIGTERM the server did not end within the linger: $(tail -2 "$work/server.log.stamped")"; kill -KILL "$server"; }
  wait "$server" || failed "the server's status at SIGTERM: $?"
  server=
}
# The same host key at a restart; SIGTERM with ssh -T held (its input
# open): both end within the linger, with status 0, the caller shown the
# screen.
restart_and_stop() {
  stop_by_term
  start_server "$work/again.log" --hold 60
  grep -q "; host key $fingerprint;" "$work/again.log" || failed "the host key changed at a restart"
  { sleep 30; } | timeout 40 "${ssh_[@]}" -T anyone@127.0.0.1 >"$work/held.out" 2>"$work/held.err" &
  local held=$! by=$((SECONDS + 10))
  until [ -s "$work/held.out" ] || [ $SECONDS -ge $by ]; do sleep 0.1; done
  kill -TERM "$server"
  local status=0
  timeout $((linger + 2)) tail -s 0.1 --pid="$server" -f /dev/null || failed "after SIGTERM the server did not end within the linger"
  wait "$server" || status=$?
  server=
  [ $status -eq 0 ] || failed "after SIGTERM: status $status"
  status=0
  timeout $((linger + 2)) tail -s 0.1 --pid="$held" -f /dev/null || failed "after SIGTERM ssh -T did not end within the linger"
  wait "$held" || status=$?
  screen_exactly "ssh -T held at SIGTERM" $status "$work/held.out" "$work/held.err"
}
start_server "$work/server.log"
[ -f "$key" ] || failed "no host key was made at the first start"
[ "$(stat -c %a "$key")" = 600 ] || failed "the host key is readable by others: mode $(stat -c %a "$key")"
fingerprint=$(ssh-keygen -lf "$key" | awk '{ print $2 }')
grep -q "^listening for SSH on 127\.0\.0\.1:$port; host key $fingerprint;" "$work/server.log" ||
  failed "the log's first line has not the host key's fingerprint $fingerprint: $(head -1 "$work/server.log")"
[ "$("${runner[@]}" "$program" --host-key "$key" --fingerprint)" = "$fingerprint" ] || failed "--fingerprint says other than ssh-keygen"
grep -q " $capacity callers at once" "$work/server.log" ||
  failed "the server does not hold the build's $capacity callers: $(head -1 "$work/server.log")"

# The host key, known: every client checks it.
echo "[127.0.0.1]:$port $(ssh-keygen -yf "$key")" >"$work/known_hosts"
ssh_=(ssh -F /dev/null -o UserKnownHostsFile="$work/known_hosts" -o StrictHostKeyChecking=yes
  -o BatchMode=yes -o ControlPath=none -p "$port")
# PuTTY's home in the test's folder, where it keeps its random seed
# (.putty/randomseed), which it would leave in the user's otherwise.
plink_=(env HOME="$work/putty" plink -ssh -batch -hostkey "$fingerprint" -P "$port")

# The screen exactly, status 0, nothing said.
screen_exactly() { # WHAT STATUS OUTPUT STANDARD-ERROR [EXPECTED]
  [ "$2" -eq 0 ] || failed "$1: status $2: $(head -3 "$4")"
  cmp -s "$3" "${5:-$work/screen}" || failed "$1 was not shown the screen's bytes exactly: $(wc -c <"$3") bytes"
}
# Refused: a failure, the client's words for the server's refusal (not
# a request taken that failed later), and nothing of the screen.
refused() { # WHAT STATUS OUTPUT STANDARD-ERROR WORDS
  [ "$2" -ne 0 ] || failed "$1 was not refused: status 0"
  grep -q "$5" "$4" || failed "$1: the client does not say \"$5\": $(head -3 "$4")"
  ! grep -aq 'Quillanmoorcot' "$3" || failed "$1 was refused, but shown the screen"
}
run() { # NAME COMMAND...: status into $status, output into $work/NAME.out and .err
  local name=$1
  shift
  status=0
  timeout 40 "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
}

# The callers that wait for the deadline, each in the background from
# an address of its own, while the rest call.
if [ ${#runner[@]} -eq 0 ]; then
  raw stalls 127.0.0.1 "$port" >"$work/stalls.ms" &
  stalls=$!
  raw floods 127.0.0.1 "$port" >"$work/floods.ms" &
  floods=$!
  # Keys exchanged, never authenticated.
  "$ssh_caller" 127.0.0.1 "$port" unauthenticated >"$work/unauthenticated.ms" &
  unauthenticated=$!
fi

# No pty: the screen's bytes exactly.
run ssh-T "${ssh_[@]}" -T anyone@127.0.0.1 </dev/null
screen_exactly "ssh -T" $status "$work/ssh-T.out" "$work/ssh-T.err"
run plink-T "${plink_[@]}" -T anyone@127.0.0.1 </dev/null
screen_exactly "plink -ssh -batch -T" $status "$work/plink-T.out" "$work/plink-T.err"
run keys sh -c "yes | ${ssh_[*]} -T anyone@127.0.0.1"
screen_exactly "ssh -T with a flood of keys" $status "$work/keys.out" "$work/keys.err"
# What the server offers: only the key exchanges that cost a fraction
# of a millisecond, a post-quantum hybrid or curve25519 first, never a
# finite-field Diffie-Hellman, which would stall every other caller; and
# no compression.
run offered "${ssh_[@]}" -vv -T anyone@127.0.0.1 </dev/null
tr -d '\r' <"$work/offered.err" | sed -n '/peer server KEXINIT proposal/,/first_kex_follows/p' >"$work/proposal"
kex=$(sed -n 's/^debug2: KEX algorithms: //p' "$work/proposal")
case "${kex%%,*}" in
sntrup761x25519-sha512 | sntrup761x25519-sha512@openssh.com | mlkem768x25519-sha256 | curve25519-sha256) ;;
*) failed "the server's first key exchange is not a post-quantum hybrid or curve25519: $kex" ;;
esac
! grep -q diffie-hellman <<<"$kex" || failed "the server offers a finite-field key exchange: $kex"
[ "$(grep -c '^debug2: compression [a-z]*: none$' "$work/proposal")" -eq 2 ] ||
  failed "the server offers compression: $(grep '^debug2: compression' "$work/proposal" | tr '\n' ' ')"
# plink at its defaults asks for a pty, as a terminal would: the screen
# first and whole, then the question alone.
run plink "${plink_[@]}" anyone@127.0.0.1 </dev/null
{ cat "$work/screen"; printf '%b' "$question"; } >"$work/asked"
screen_exactly "plink -ssh -batch" $status "$work/plink.out" "$work/plink.err" "$work/asked"

# Refused outright.
run ls "${ssh_[@]}" anyone@127.0.0.1 ls </dev/null
refused "ssh board ls" $status "$work/ls.out" "$work/ls.err" 'exec request failed on channel 0' 
run sftp sftp -F /dev/null -o UserKnownHostsFile="$work/known_hosts" -o BatchMode=yes -P "$port" anyone@127.0.0.1 </dev/null
refused sftp $status "$work/sftp.out" "$work/sftp.err" 'subsystem request failed on channel 0' 
echo file >"$work/file"
for protocol in "" -O; do
  run scp scp $protocol -F /dev/null -o UserKnownHostsFile="$work/known_hosts" -o BatchMode=yes -P "$port" \
    "$work/file" anyone@127.0.0.1:file
  words='subsystem request failed on channel 0'
  [ "$protocol" = "" ] || words='exec request failed on channel 0'
  refused "scp $protocol" $status "$work/scp.out" "$work/scp.err" "$words"
  run scp-from scp $protocol -F /dev/null -o UserKnownHostsFile="$work/known_hosts" -o BatchMode=yes -P "$port" \
    anyone@127.0.0.1:/etc/passwd "$work/passwd"
  refused "scp $protocol from the board" $status "$work/scp-from.out" "$work/scp-from.err" "$words"
  [ ! -e "$work/passwd" ] || failed "scp $protocol took a file from the board"
done
target=$("$tools/free-port")
run R "${ssh_[@]}" -T -o ExitOnForwardFailure=yes -R "$target:127.0.0.1:$target" anyone@127.0.0.1 </dev/null
refused "ssh -R" $status "$work/R.out" "$work/R.err" "remote port forwarding failed for listen port $target"

# Another CPU's: its restart and stop, and its line for each caller.
if [ ${#runner[@]} -gt 0 ]; then
  sleep 1.2
  read_log "$work/server.log"
  for ended in "hang-up, shown the screen, no pty" "hang-up, shown the screen, pty xterm"; do
    grep -Eq "^127\.0\.0\.1:[0-9]+ SSH connected [0-9]+\.[0-9]{3} s, ended by $ended" "$work/server.log" ||
      failed "no caller ended by $ended in the callers' log"
  done
  restart_and_stop
  [ $fail -eq 0 ] && echo "bbsad-ssh under ${runner[0]##*/}: its host key kept, ssh -T and plink shown the right screen, a command, sftp, scp and -R refused, its stop within the linger"
  exit $fail
fi

# -L, -D and -A: each refused, the screen shown all the same. The target
# of the forwarding listens, and must get no connection.
nc -l 127.0.0.1 "$target" >"$work/target.out" &
nc_target=$!
local_port=$("$tools/free-port")
socks_port=$local_port
while [ "$socks_port" = "$local_port" ]; do socks_port=$("$tools/free-port"); done
ssh-agent -a "$work/agent" >/dev/null
{ sleep 4; } | SSH_AUTH_SOCK=$work/agent timeout 40 "${ssh_[@]}" -T -A -o ExitOnForwardFailure=no \
  -L "$local_port:127.0.0.1:$target" -D "$socks_port" anyone@127.0.0.1 >"$work/forwards.out" 2>"$work/forwards.err" &
forwards=$!
# Listening, as ss sees it: a connection would be forwarded.
by=$((SECONDS + 10))
until [ "$(ss -ltnH "( sport = :$local_port or sport = :$socks_port )" | wc -l)" -ge 2 ] || [ $SECONDS -ge $by ]; do
  sleep 0.1
done
echo forwarded | timeout 10 nc -N 127.0.0.1 "$local_port" >/dev/null 2>&1 || true
echo forwarded | timeout 10 nc -N -X 5 -x "127.0.0.1:$socks_port" 127.0.0.1 "$target" >/dev/null 2>&1 || true
status=0
wait $forwards || status=$?
screen_exactly "ssh -T -A -L -D" $status "$work/forwards.out" "$work/forwards.err"
[ "$(grep -c 'open failed' "$work/forwards.err")" -eq 2 ] ||
  failed "ssh -L -D: not two forwardings refused: $(cat "$work/forwards.err")"
if kill $nc_target 2>/dev/null; then
  wait $nc_target 2>/dev/null || true
else
  failed "the forwardings' target was connected to"
fi
[ ! -s "$work/target.out" ] || failed "the forwardings' target got bytes"

# X11 forwarding, untrusted and trusted, with the agent's: no X server is
# needed, since the client, finding no cookie of the display, sends a
# made-up one, which only a forwarded X client would take to the display.
# The client asks for the agent without asking for an answer, so that
# what shows the refusal is that no agent channel is ever opened to it.
for x11 in "-X -A" -Y; do
  run x11 env DISPLAY=:$port XAUTHORITY="$work/no-xauthority" SSH_AUTH_SOCK="$work/agent" \
    "${ssh_[@]}" -v -T $x11 anyone@127.0.0.1 </dev/null
  screen_exactly "ssh -T $x11" $status "$work/x11.out" "$work/x11.err"
  grep -q '^X11 forwarding request failed on channel 0' "$work/x11.err" ||
    failed "ssh $x11: the X11 request was not refused: $(grep -i x11 "$work/x11.err" | head -3)"
  [ "$x11" = -Y ] || grep -q 'Requesting authentication agent forwarding' "$work/x11.err" ||
    failed "ssh $x11 did not ask for the agent: $(grep -i agent "$work/x11.err" | head -3)"
  ! grep -q 'client_input_channel_open: ctype \(x11\|auth-agent\)' "$work/x11.err" ||
    failed "ssh $x11: the server opened $(grep -o 'ctype [^ ]*' "$work/x11.err" | sort -u | tr '\n' ' ')to the client"
done
SSH_AGENT_PID=$(pgrep -f "ssh-agent -a $work/agent" || true)
[ -z "$SSH_AGENT_PID" ] || kill "$SSH_AGENT_PID"

# A second session channel: refused, while the first is shown the
# screen; through OpenSSH's control master too (whose client then calls
# anew, on a connection of its own).
run second "$ssh_caller" 127.0.0.1 "$port" second-channel
[ $status -eq 0 ] && [ "$(cat "$work/second.out")" = refused ] ||
  failed "a second session channel: status $status, $(cat "$work/second.out")"
cmp -s "$work/second.err" "$work/screen" || failed "the first session channel was not shown the screen"
# After the shell, on its channel: a pty, and the subsystem sftp.
for late in pty-after-shell subsystem-after-shell; do
  run "$late" "$ssh_caller" 127.0.0.1 "$port" "$late"
  [ $status -eq 0 ] && [ "$(cat "$work/$late.out")" = refused ] ||
    failed "$late: status $status, $(cat "$work/$late.out") $(head -2 "$work/$late.err")"
done
ssh_master=("${ssh_[@]/ControlPath=none/ControlPath=$work/mux}")
{ sleep 6; } | timeout 40 "${ssh_master[@]}" -M -T anyone@127.0.0.1 >"$work/first.out" 2>"$work/first.err" &
first=$!
by=$((SECONDS + 10))
until [ -S "$work/mux" ] || [ $SECONDS -ge $by ]; do sleep 0.1; done
run muxed "${ssh_master[@]}" -T anyone@127.0.0.1 </dev/null
grep -q "Session open refused by peer" "$work/muxed.err" ||
  failed "a second session channel through the control master was not refused: $(head -3 "$work/muxed.err")"
status=0
wait $first || status=$?
screen_exactly "the control master's first session" $status "$work/first.out" "$work/first.err"

# ssh in a UTF-8 terminal: every row of bbsad-utf8's screen, nothing of
# the question, and the end at a key with status 0.
tr -d '\r\000' <"$work/screen-utf8" | rows >"$work/utf8.expected"
height=$(($(tr -cd '\n' <"$work/screen" | wc -c) + 2))
tmux_ -f /dev/null start-server \; set-option -g remain-on-exit on \; \
  new-session -d -s utf8 -x 80 -y $height \
  "sh -c '${ssh_[*]} anyone@127.0.0.1; echo \$? >$work/utf8.status'"
if ! pane_shows utf8; then
  failed "ssh in a UTF-8 terminal did not show the screen's rows as drawn; the difference:"
  diff "$work/utf8.expected" "$work/utf8.shown" | head -40 >&2 || true
else
  [ ! -e "$work/utf8.status" ] || failed "ssh in a UTF-8 terminal ended before a key"
  tmux_ send-keys -t utf8 x
  by=$((SECONDS + 10))
  until [ -s "$work/utf8.status" ] || [ $SECONDS -ge $by ]; do sleep 0.1; done
  ended=$(cat "$work/utf8.status" 2>/dev/null || echo "still running")
  [ "$ended" = 0 ] || failed "ssh in a UTF-8 terminal, after a key: status $ended"
fi

# Nine from one address, each shown the screen and held: the ninth is
# closed at once.
"$ssh_caller" 127.0.0.1 "$port" holds $((per_address + 1)) 127.0.0.77 $((per_address + 1)) 1 >"$work/nine"
[ "$(cat "$work/nine")" = "$(printf 'held %s\nrefused 1' "$per_address")" ] ||
  failed "$((per_address + 1)) callers from one address: $(tr '\n' ' ' <"$work/nine")"
# Silent ones from one address, one more than may be in their handshake
# at once: the oldest is given up for the newest, the rest kept.
raw crowds $((in_handshake_per_address + 1)) 127.0.0.78 127.0.0.1 "$port" >"$work/crowd"
[ "$(cat "$work/crowd")" = "$(printf 'closed: 1\nkept: %s' "$(seq -s ' ' 2 $((in_handshake_per_address + 1)))")" ] ||
  failed "$((in_handshake_per_address + 1)) silent callers from one address: $(tr '\n' ' ' <"$work/crowd")"
# A key offered, then its signature: both taken, and the screen shown.
ssh-keygen -q -t ed25519 -N '' -f "$work/caller_key"
run offer "$ssh_caller" 127.0.0.1 "$port" offer-key "$work/caller_key"
[ $status -eq 0 ] && [ "$(cat "$work/offer.out")" = "$(printf 'offer taken\nsigned taken')" ] ||
  failed "a key offered, then signed: status $status, $(tr '\n' ' ' <"$work/offer.out") $(head -2 "$work/offer.err")"
cmp -s "$work/offer.err" "$work/screen" || failed "the caller that logged in with a key was not shown the screen"

# The grace time, for each caller that waited for it.
status=0
wait $stalls || status=$?
ms=$(cat "$work/stalls.ms")
[ $status -eq 0 ] && [ "$ms" -ge $((grace_ms - 500)) ] && [ "$ms" -le $((grace_ms + 1500)) ] ||
  failed "a caller that stopped mid-handshake was let go after $ms ms, not at the grace time, $grace_ms ms"
status=0
wait $floods || status=$?
ms=$(cat "$work/floods.ms")
[ $status -eq 0 ] && [ "$ms" -le $((grace_ms + 1500)) ] ||
  failed "a caller that sent lines without end was let go after $ms ms, past the grace time, $grace_ms ms"
status=0
wait $unauthenticated || status=$?
ms=$(cat "$work/unauthenticated.ms")
[ $status -eq 0 ] && [ "$ms" -ge $((grace_ms - 500)) ] && [ "$ms" -le $((grace_ms + 1500)) ] ||
  failed "a caller that never authenticated was let go after $ms ms, not at the grace time, $grace_ms ms"
sleep 1.2
read_log "$work/server.log"
for ended in "key, shown the screen in UTF-8, pty tmux-256color" "hang-up, shown the screen, no pty" \
  "per-address limit, shown nothing" "grace time, in the handshake" "handshake limit, in the handshake" \
  "grace time, before a session channel"; do
  grep -Eq "^127\.0\.[0-9.]+:[0-9]+ SSH connected [0-9]+\.[0-9]{3} s, ended by $ended" "$work/server.log" ||
    failed "no caller ended by $ended in the callers' log"
done
! grep -q '^bbsad' "$work/server.log" || failed "the server said: $(grep '^bbsad' "$work/server.log")"

# The table, on a server whose hold outlasts its filling: the build's
# count of callers shown the screen, the next closed at once and ssh
# refused; served again once they have hung up. The table takes a file
# a caller, which the hard limit of open files must allow.
if [ "$(ulimit -Hn)" != unlimited ] && [ "$(ulimit -Hn)" -lt $((capacity + 64)) ]; then
  echo "ssh: the full table not tried: the hard limit of open files, $(ulimit -Hn), is below $((capacity + 64))"
else
  stop_by_term
  start_server "$work/table.log" --hold 300
  sources=$(((capacity + per_address - 1) / per_address))
  "$ssh_caller" 127.0.0.1 "$port" holds $((capacity + 1)) 127.0.1.1 "$per_address" 300 >"$work/table" &
  table=$!
  by=$((SECONDS + 200))
  until [ "$(wc -l <"$work/table")" -ge 2 ] || [ $SECONDS -ge $by ]; do sleep 0.2; done
  [ "$(cat "$work/table")" = "$(printf 'held %s\nrefused 1' "$capacity")" ] ||
    failed "$((capacity + 1)) callers from $sources addresses: $(tr '\n' ' ' <"$work/table")"
  run full "${ssh_[@]}" -T anyone@127.0.0.1 </dev/null
  refused "ssh -T to a full table" $status "$work/full.out" "$work/full.err" 'Connection closed by\|Connection reset by'
  kill "$table"
  status=0
  wait "$table" || status=$?
  [ $status -eq 143 ] || failed "the callers that filled the table: status $status"
  # Their hang-ups taken: ssh -T served again within seconds.
  by=$((SECONDS + 10))
  run again "${ssh_[@]}" -T anyone@127.0.0.1 </dev/null
  while [ $status -ne 0 ] && [ $SECONDS -lt $by ]; do
    sleep 0.5
    run again "${ssh_[@]}" -T anyone@127.0.0.1 </dev/null
  done
  screen_exactly "ssh -T once the table had room again" $status "$work/again.out" "$work/again.err"
  sleep 1.2
  read_log "$work/table.log"
  grep -Eq "^127\.0\.0\.1:[0-9]+ SSH connected 0\.000 s, ended by full table, shown nothing" "$work/table.log" ||
    failed "no caller ended by full table in the callers' log"
fi

restart_and_stop

[ $fail -eq 0 ] && echo "bbsad-ssh: ssh, plink and ssh in tmux were shown the right screen, every command, subsystem, forwarding and second channel refused, every hostile caller let go by the deadline, the table and the limit of one address held"
exit $fail
