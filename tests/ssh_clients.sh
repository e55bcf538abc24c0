#!/usr/bin/env bash
# bbsad-ssh called by every client that a board's callers use, on a
# loopback port, each with its state (HOME, known hosts, keys) in a folder
# of the test's own, each checking the host key, none asking a person for
# a password:
# - OpenSSH's ssh with no pty (-T) and with one (-tt), with no key, with
#   a key and with a password (that the client would ask for, which it
#   must never do) (its first call, whose host-key question is answered
#   late, is ssh_faults.sh's);
# - PuTTY's plink, with no pty and with one, with no key, a key and a
#   password;
# - dropbear's dbclient, with no pty and with one (in a terminal of its
#   own), with no key, a key and a password;
# - paramiko and asyncssh, with no pty, logging in with none, a password
#   and a key, each method alone;
# each shown the screen's bytes exactly (with a pty, the screen then the
# question), status 0. And a key offered with another key's signature
# never let in; keys exchanged again and again, before the login and after
# it, let go within the wakes that a caller is given.
#
#   ssh_clients.sh BBSAD-SSH REFERENCE TOOLS PYTHON
#
# TOOLS is the folder of the tests' tools, of which it takes free-port and
# wait-port; PYTHON is Debian's python3, with its paramiko and asyncssh.
set -euo pipefail
program=$1 reference=$2 tools=$3 python=$4
missing=()
for tool in ssh ssh-keygen plink puttygen dbclient dropbearconvert script; do
  command -v $tool >/dev/null || missing+=("$tool")
done
for module in paramiko asyncssh; do
  "$python" -c "import $module" 2>/dev/null || missing+=("$python's $module")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "ssh-clients: skipped, this machine has no ${missing[*]} (script/bootstrap installs them)"
  exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)
source "$here/checks.sh"
wakes=${BBSAD_SSH_INPUT_WAKES:?the build facts}
question=${BBSAD_TELNET_QUESTION:?the build facts}
"$reference" >"$work/screen"
{ cat "$work/screen"; printf '%b' "$question"; } >"$work/asked"

port=$("$tools/free-port")
host_key=$work/host_key
# A hold of a second: a client with a pty that never answers the question
# (dbclient in a terminal of its own) ends there.
"$program" --host-key "$host_key" --hold 1 --listen "127.0.0.1:$port" 2>"$work/server.log" &
server=$!
"$tools/wait-port" 127.0.0.1 "$port" || failed "the server did not start: $(cat "$work/server.log")"
fingerprint=$("$program" --host-key "$host_key" --fingerprint)
echo "[127.0.0.1]:$port $(ssh-keygen -yf "$host_key")" >"$work/known_hosts"

# The callers' keys, an ed25519 one in each client's format, and the
# password that a client gives unasked.
ssh-keygen -q -t ed25519 -N '' -C '' -f "$work/id"
ssh-keygen -q -t ed25519 -N '' -C '' -f "$work/other"
mkdir "$work/home-puttygen"
HOME=$work/home-puttygen puttygen "$work/id" -O private -o "$work/id.ppk"
dropbearconvert openssh dropbear "$work/id" "$work/id.dropbear" >/dev/null 2>&1
echo 'any password' >"$work/password"
# Asked by OpenSSH's ssh for a password, which must never be.
printf '#!/bin/sh\necho asked >>"%s"\ncat "%s"\n' "$work/asked-password" "$work/password" >"$work/askpass"
chmod +x "$work/askpass"

# A client's run: its HOME a folder of its own, no terminal of the
# test's; its status in $status, what it was shown in $work/NAME.out.
run() { # NAME COMMAND...
  local name=$1
  shift
  mkdir -p "$work/home-$name"
  status=0
  HOME=$work/home-$name setsid -w timeout 40 "$@" </dev/null >"$work/$name.out" 2>"$work/$name.err" || status=$?
}
# In a terminal of its own, for the clients that ask for a pty only when
# they have one; what it writes to it in $work/NAME.out.
in_terminal() { # NAME COMMAND
  local name=$1
  mkdir -p "$work/home-$name"
  status=0
  HOME=$work/home-$name setsid -w timeout 40 script -qec "$2" /dev/null </dev/null >"$work/$name.out" 2>"$work/$name.err" ||
    status=$?
}
shown() { # WHAT NAME [EXPECTED]
  [ "$status" -eq 0 ] || failed "$1: status $status: $(head -3 "$work/$2.err")"
  cmp -s "$work/$2.out" "${3:-$work/screen}" ||
    failed "$1 was not shown the screen's bytes exactly: $(wc -c <"$work/$2.out") bytes, $(head -3 "$work/$2.err")"
}

# OpenSSH's ssh: none, a key, a password it would have to ask for.
ssh_=(ssh -F /dev/null -o UserKnownHostsFile="$work/known_hosts" -o StrictHostKeyChecking=yes
  -o ControlPath=none -o IdentitiesOnly=yes -p "$port")
ssh_none=(-o BatchMode=yes -o IdentityFile=none)
ssh_key=(-o BatchMode=yes -o PreferredAuthentications=publickey -o IdentityFile="$work/id")
ssh_password=(-o BatchMode=no -o PreferredAuthentications=password -o IdentityFile=none
  -o NumberOfPasswordPrompts=1)
for how in none key password; do
  declare -n options=ssh_$how
  for pty in -T -tt; do
    run "ssh$pty-$how" env SSH_ASKPASS="$work/askpass" SSH_ASKPASS_REQUIRE=force \
      "${ssh_[@]}" "${options[@]}" $pty anyone@127.0.0.1
    expected=$work/screen
    [ $pty = -T ] || expected=$work/asked
    shown "ssh $pty with $how" "ssh$pty-$how" "$expected"
  done
done
[ ! -e "$work/asked-password" ] || failed "ssh asked for a password $(wc -l <"$work/asked-password") times"

# PuTTY's plink, which tries the key or the password it is given.
plink_=(plink -ssh -batch -hostkey "$fingerprint" -P "$port")
plink_none=()
plink_key=(-i "$work/id.ppk")
plink_password=(-pwfile "$work/password")
for how in none key password; do
  declare -n options=plink_$how
  run "plink-T-$how" "${plink_[@]}" "${options[@]}" -T anyone@127.0.0.1
  shown "plink -T with $how" "plink-T-$how"
  run "plink-t-$how" "${plink_[@]}" "${options[@]}" -t anyone@127.0.0.1
  shown "plink -t with $how" "plink-t-$how" "$work/asked"
done

# dropbear's dbclient, its known hosts in its HOME (no port in their
# names); the password in its variable, which it takes unasked.
for how in none key password; do
  for pty in -T -t; do
    name=dbclient$pty-$how
    mkdir -p "$work/home-$name/.ssh"
    echo "127.0.0.1 $(ssh-keygen -yf "$host_key")" >"$work/home-$name/.ssh/known_hosts"
    command="dbclient $pty -p $port"
    [ $how != key ] || command+=" -i $work/id.dropbear"
    password=()
    [ $how != password ] || password=("DROPBEAR_PASSWORD=$(cat "$work/password")")
    if [ $pty = -T ]; then
      run "$name" env "${password[@]}" $command anyone@127.0.0.1
      shown "dbclient -T with $how" "$name"
    else
      in_terminal "$name" "env ${password[*]@Q} $command anyone@127.0.0.1"
      shown "dbclient -t with $how" "$name" "$work/asked"
    fi
  done
done

# paramiko and asyncssh, each method alone.
for library in paramiko asyncssh; do
  for how in none password key; do
    run "$library-$how" "$python" "$here/ssh_clients.py" $library $how "$port" "$work/known_hosts" "$work/id"
    shown "$library with $how" "$library-$how"
  done
done
# A key whose signature is another's: never let in. libssh 0.10 drops
# such a request without an answer (the client's own timeout, or the
# grace time, ends it), which is said, not failed.
run wrong "$python" "$here/ssh_clients.py" wrong-signature "$port" "$work/id" "$work/other"
wrong=$(cat "$work/wrong.out")
[ $status -eq 0 ] && { [ "$wrong" = refused ] || [[ $wrong == "no answer:"* ]]; } ||
  failed "a key with another key's signature: status $status, $wrong $(tail -1 "$work/wrong.err")"
[ "$wrong" = refused ] || echo "ssh-clients: a key with another key's signature was not let in, but given no answer"
# Keys exchanged without end: let go within a caller's wakes.
for when in before after; do
  run "rekeys-$when" "$python" "$here/ssh_clients.py" rekeys "$port" $when
  n=$(cat "$work/rekeys-$when.out")
  [ $status -eq 0 ] && [ "$n" != unbounded ] && [ "$n" -lt "$wakes" ] ||
    failed "keys exchanged again and again $when the login: status $status, $n exchanges taken"
done

kill -TERM $server
wait $server || failed "the server at SIGTERM: status $?"
! grep -q '^bbsad' "$work/server.log" || failed "the server said: $(grep '^bbsad' "$work/server.log")"

[ $fail -eq 0 ] && echo "ssh, plink, dbclient, paramiko and asyncssh, with no key, a key and a password, with a pty and without: each shown the screen, no password asked; a wrong signature not let in, rekeying bounded"
exit $fail
