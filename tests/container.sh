#!/usr/bin/env bash
# Boots Debian 12 with systemd in a container with a network of its own,
# installs the package with apt, enables bbsad.socket as a sysop would,
# and calls it in the container's network: every kind of caller, PuTTY's
# plink, 1,000 callers 100 at a time, a caller past the limit of one
# address. Checks the sandbox on the running instance, that the port is
# served whatever ends the service, that an upgrade keeps the socket as the
# sysop had it and starts the server anew, that SIGTERM lets the callers
# go, that apt remove stops and removes the units, and that installed
# again, the socket serves as before. The root is made once with
# debootstrap and kept; the container sees it under a layer in memory, so
# nothing that happens in it is kept, and it is shut down at the end,
# whatever happens.
#
#   container.sh ROOT-DIR PACKAGE TOOLS REFERENCE [SSH-PACKAGE]
#       with SSH-PACKAGE, bbsad-ssh too: installed beside the package, not
#       enabled; enabled, its host key made before the first caller,
#       its fingerprint shown by the manual's command; ssh -T is shown
#       the screen with that key; its sandbox on the running instance;
#       its host key the same after a restart and an upgrade, and a new
#       one after a purge and a fresh install, shown before a caller
#   container.sh --load ROUNDS COUNT PARALLEL SOURCES ROOT-DIR PACKAGE TOOLS REFERENCE
#       for the benchmark: the package installed and its socket enabled,
#       ROUNDS rounds of COUNT callers, PARALLEL at a time from SOURCES
#       addresses, and plink; prints each round's figures, the processor
#       time that the whole container spent on them (TOOLS' cpu),
#       and plink's end, and checks nothing else
#
# Only root can make the root and boot it: for anyone else the test says
# so and is skipped (status 77).
set -euo pipefail
load=()
if [ "$1" = --load ]; then
  load=("$2" "$3" "$4" "$5")
  shift 5
fi
root=$1 deb=$2 tools=$3 reference=$4 ssh_deb=${5:-}
caller=$tools/caller
if [ "$(id -u)" -ne 0 ]; then
  echo "container: debootstrap and systemd-nspawn need root; not run"
  exit 77
fi
here=$(dirname "$0")
source "$here/checks.sh"
source "$here/lacks.sh"
lack=$(lacks user net)
if [ -n "$lack" ]; then
  echo "container: $lack, which the container and the unit's sandbox need; not run"
  exit 77
fi
shown_unanswered "$reference" >"$work/expected"
port=${BBSAD_TELNET_PORT:?the build facts}

if [ ! -e "$root/.bbsad-root" ]; then
  rm -rf "$root"
  mirror=$(debian_mirror)
  echo "container: making a Debian 12 root with debootstrap in $root"
  debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus bookworm \
    "$root" "$mirror" >"$work/debootstrap.log" 2>&1 || {
    tail -20 "$work/debootstrap.log" >&2
    echo "FAIL: debootstrap could not make the root" >&2
    exit 1
  }
  touch "$root/.bbsad-root"
fi
# bbsad-ssh's libraries, which the package's dependencies name and the
# container, with no network of its own, could not fetch; in a root made
# before they were wanted too, added to it.
if [ -n "$ssh_deb" ] && ! ls "$root"/usr/lib/*/libssh.so.4 >/dev/null 2>&1; then
  echo "container: adding libssh-4 to the root in $root"
  { chroot "$root" apt-get update && chroot "$root" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends libssh-4; } >"$work/libssh.log" 2>&1 || {
    tail -20 "$work/libssh.log" >&2
    echo "FAIL: could not add libssh-4 to the root" >&2
    exit 1
  }
fi

# The same package as a newer version, for the upgrades, whose service
# sets a variable of the environment, as a new version may change its
# service.
dpkg-deb -R "$deb" "$work/newer"
sed -i 's/^Version: .*/&+1/' "$work/newer/DEBIAN/control"
sed -i 's/^\[Service\]$/&\nEnvironment=BBSAD_NEWER=1/' "$work/newer/usr/lib/systemd/system/bbsad.service"
dpkg-deb --root-owner-group -b "$work/newer" "$work/newer.deb" >/dev/null
ssh_binds=()
if [ -n "$ssh_deb" ]; then
  dpkg-deb -R "$ssh_deb" "$work/ssh-newer"
  sed -i -e 's/^Version: .*/&+1/' -e 's/bbsad (= \([^)]*\))/bbsad (= \1+1)/' "$work/ssh-newer/DEBIAN/control"
  dpkg-deb --root-owner-group -b "$work/ssh-newer" "$work/ssh-newer.deb" >/dev/null
  ssh_binds=(--bind-ro="$(realpath "$ssh_deb")":/bbsad-ssh.deb --bind-ro="$work/ssh-newer.deb":/bbsad-ssh-newer.deb)
fi

# Boot it, with a network of its own, the package as /bbsad.deb and the
# newer one as /bbsad-newer.deb.
# inside() runs a command in it: its init's namespaces, its root and its
# working directory; in_net, in its network alone, with this machine's
# files.
systemd-nspawn --register=no --keep-unit --quiet --private-network --volatile=overlay \
  --bind-ro="$(realpath "$deb")":/bbsad.deb --bind-ro="$work/newer.deb":/bbsad-newer.deb "${ssh_binds[@]}" \
  -D "$root" -b >"$work/boot.log" 2>&1 &
nspawn=$!
shut_down() {
  if kill -0 $nspawn 2>/dev/null; then
    kill -TERM $nspawn
    for _ in $(seq 60); do kill -0 $nspawn 2>/dev/null || break; sleep 0.5; done
    kill -KILL $nspawn 2>/dev/null || true
  fi
  clean_up
}
trap shut_down EXIT
init=
for _ in $(seq 100); do
  init=$(pgrep -P $nspawn -x systemd || true)
  [ -n "$init" ] && break
  sleep 0.2
done
[ -n "$init" ] || { cat "$work/boot.log" >&2; echo "FAIL: the container did not boot" >&2; exit 1; }
inside() { nsenter -t "$init" -a -r -w -- "$@"; }
in_server=(inside)
in_net=(nsenter -t "$init" -n --)
source "$here/callers.sh"
for _ in $(seq 100); do inside test -S /run/systemd/private 2>/dev/null && break; sleep 0.2; done
timeout 120 nsenter -t "$init" -a -r -w -- systemctl is-system-running --wait >/dev/null || true
# Nothing below may run on this machine by mistake.
inside test -e /.bbsad-root || { echo "FAIL: not inside the container" >&2; exit 1; }
[ "$(readlink /proc/$init/ns/net)" != "$(readlink /proc/self/ns/net)" ] ||
  { echo "FAIL: the container shares this machine's network" >&2; exit 1; }
apt() { inside env DEBIAN_FRONTEND=noninteractive apt-get "$@" >"$work/apt.log" 2>&1; }

# Installed, the socket is not enabled; the sysop enables it.
apt install -y /bbsad.deb || { cat "$work/apt.log" >&2; failed "apt could not install the package"; }
[ "$(inside systemctl is-enabled bbsad.socket || true)" = disabled ] ||
  failed "installing the package enabled bbsad.socket"
# systemd was told of the new units (daemon-reload), before anyone enabled
# anything.
load_state() { inside systemctl show -p LoadState --value "$1"; }
[ "$(load_state bbsad.socket)" = loaded ] ||
  failed "after the install systemd has not loaded bbsad.socket: $(load_state bbsad.socket)"
inside systemctl enable --now bbsad.socket >/dev/null 2>&1 || failed "systemctl enable --now bbsad.socket"
if [ ${#load[@]} -gt 0 ]; then
  "${in_net[@]}" "$tools/wait-port" 127.0.0.1 "$port"
  "$tools/cpu" "$init" bash -c 'for ((r = 0; r < $0; r++)); do "$@" || true; done' \
    "${load[0]}" "${in_net[@]}" "$tools/load" "${load[@]:1}" 127.0.0.1 "$port" "$work/expected" || true
  if printf x | timeout 20 "${in_net[@]}" plink -telnet -batch -P "$port" 127.0.0.1 >/dev/null 2>"$work/plink.err"; then
    echo "plink=clean"
  else
    echo "plink=$(head -1 "$work/plink.err")"
  fi
  exit 0
fi
hold=${BBSAD_TELNET_HOLD_SECONDS:?the build facts}
linger=${BBSAD_TELNET_LINGER_SECONDS:?the build facts}
per_address=${BBSAD_TELNET_CALLERS_PER_ADDRESS:?the build facts}
verify=$(inside systemd-analyze verify --man=no /usr/lib/systemd/system/bbsad.socket /usr/lib/systemd/system/bbsad.service 2>&1 || true)
[ -z "$verify" ] || failed "systemd-analyze verify: $verify"
inside systemd-analyze security bbsad.service >"$work/security" 2>&1 || true
exposure=$(sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p' "$work/security")
awk -v e="${exposure:-99}" 'BEGIN { exit !(e <= 0.1) }' ||
  failed "systemd-analyze security rates the service ${exposure:-?}: $(grep -v '^✓' "$work/security")"

# The server that a caller starts, once systemd has made its sandbox and
# started the program in it.
server() {
  local pid
  "${in_net[@]}" "$caller" 127.0.0.1 "$port" closes 2>/dev/null || return 0
  for _ in $(seq 50); do
    pid=$(inside systemctl show -p MainPID --value bbsad.service)
    if [ "${pid:-0}" != 0 ] && [ "$(inside cat /proc/$pid/comm 2>/dev/null)" = bbsad-telnet ]; then
      echo "$pid"
      return
    fi
    sleep 0.1
  done
}
pid=$(server)
if [ -z "$pid" ]; then
  inside journalctl --no-pager -n 20 -u bbsad.service >&2 || true
  echo "FAIL: no bbsad.service after a caller came" >&2
  exit 1
fi

# The sandbox, as the running server has it: a root with the program and
# nothing of the system's; no user, privilege or capability; the
# container's network not its own; the system calls of the manual; no
# memory both writable and executable.
sandbox() { # PID
  local p=/proc/$1 entries
  [ "$(inside ls -A $p/root/usr/bin)" = bbsad-telnet ] || failed "its /usr/bin holds $(inside ls -A $p/root/usr/bin)"
  entries=$(inside find $p/root/etc $p/root/var $p/root/root $p/root/run -mindepth 1 -not -type d 2>&1 | grep -v '/run/systemd/incoming\|/run/bbsad' || true)
  [ -z "$entries" ] || failed "its root holds files of the system: $entries"
  inside test -e $p/root/etc/passwd && failed "it sees /etc/passwd"
  inside grep -q '^Uid:[[:space:]]*[1-9]' $p/status || failed "it runs as root"
  inside grep -q '^CapEff:[[:space:]]*0*$' $p/status || failed "it has capabilities"
  inside grep -q '^NoNewPrivs:[[:space:]]*1' $p/status || failed "it may gain privileges"
  inside grep -q '^Seccomp:[[:space:]]*2' $p/status || failed "no system-call filter"
  [ "$(inside readlink $p/ns/net)" != "$(inside readlink /proc/1/ns/net)" ] || failed "it has the container's network"
  [ "$(inside systemctl show -p MemoryDenyWriteExecute --value bbsad.service)" = yes ] ||
    failed "its memory may be writable and executable"
  local calls
  calls=$(inside systemctl show -p SystemCallFilter --value bbsad.service)
  grep -qF "$calls" "$here/../docs/bbsad.1" || failed "its system calls are not those of the manual: $calls"
}
sandbox "$pid"

server_pid=$pid idle_files=$(open_files "$pid")
call_every_kind 127.0.0.1 "$port" "$hold" still
plink_gets_the_screen "$port" "$hold" key
[ "$(inside systemctl show -p MainPID --value bbsad.service)" = "$pid" ] || failed "the callers ended the server"
# Each caller leaves its line in the journal, once the log's second is up.
sleep 1.5
inside journalctl -b -q -o cat -u bbsad.service >"$work/journal" 2>&1 || true
for how in key 'hold time'; do
  grep -Eq "^127\.0\.0\.1:[0-9]+ connected [0-9]+\.[0-9]{3} s, ended by $how, shown the screen$" "$work/journal" ||
    failed "no caller ended by $how in the journal: $(grep -v '^listening' "$work/journal" | tail -3)"
done
grep -q "^listening on \[::\]:$port; " "$work/journal" || failed "the journal has no start of the callers' log"

# Under load: 1,000 callers, 100 at a time, from 50 addresses; every one
# is shown the screen.
"${in_net[@]}" "$tools/load" 1000 100 50 127.0.0.1 "$port" "$work/expected" >"$work/load" ||
  failed "under load: $(cat "$work/load")"
rate=$(sed -n 's/.*per_second=\([0-9]*\).*/\1/p' "$work/load")

limit_of_an_address "$port" "$per_address"

# A filter that matters: without read, what a caller sends kills the
# server, and the caller sees a reset where the end of the data would be. (Not
# sendmsg, with which it writes its log as it starts: killed before it
# takes the caller, it would be started again and again for it.)
inside sh -c 'mkdir -p /run/systemd/system/bbsad.service.d &&
  printf "[Service]\nSystemCallFilter=~read\n" >/run/systemd/system/bbsad.service.d/no-read.conf &&
  systemctl daemon-reload && systemctl restart bbsad.service'
"${in_net[@]}" "$caller" 127.0.0.1 "$port" negotiates >/dev/null 2>"$work/sandboxed" || true
grep -q '^end=reset' "$work/sandboxed" || failed "with read filtered out, a caller who negotiates saw $(cat "$work/sandboxed")"
inside sh -c 'rm -r /run/systemd/system/bbsad.service.d && systemctl daemon-reload'
deliberate=1 # the instance killed by its filter

# The port is served whatever ends the server: killed 30 times, as fast as
# systemd starts it again, it still serves the next caller.
for _ in $(seq 30); do
  inside systemctl kill --signal=KILL bbsad.service 2>/dev/null || true
  "${in_net[@]}" "$caller" 127.0.0.1 "$port" closes 2>/dev/null || true
done
deliberate=$((deliberate + 30))
# Those callers' connections wait for the server, which takes 8 of them
# from their one address at a time: once it has let them go, the next.
[ -n "$(server)" ] || failed "no server after it was killed"
sleep 1
"${in_net[@]}" "$caller" 127.0.0.1 "$port" key >"$work/again" 2>/dev/null || true
cmp -s "$work/again" "$work/expected" ||
  failed "after the server was killed 30 times, a caller was not shown the screen: $(inside systemctl status bbsad.socket bbsad.service 2>&1 | grep -E 'Active:|Main PID')"

# A caller who resets is no failure: no instance failed but those killed
# on purpose.
failures=$(inside journalctl -b -q -u bbsad.service | grep -c 'Failed with result' || true)
[ "$failures" -le "$deliberate" ] ||
  failed "$failures failed instances in the journal, $deliberate of them on purpose: $(inside journalctl -b -q -u bbsad.service | grep -B2 'Failed with result' | tail -6)"

# An upgrade, with the socket enabled and a server running: the socket
# stays enabled, and the server is started again, with the new program and
# the new service, which systemd read before it started it.
old=$(server)
apt install -y /bbsad-newer.deb || failed "apt could not upgrade the package: $(cat "$work/apt.log")"
[ "$(inside systemctl is-enabled bbsad.socket || true)" = enabled ] || failed "the upgrade disabled bbsad.socket"
new=$(server)
if [ -z "$new" ] || [ "$new" = "$old" ]; then
  failed "after the upgrade, the server that ran before was not started again"
elif ! inside cat "/proc/$new/environ" | tr '\0' '\n' | grep -qx BBSAD_NEWER=1; then
  failed "after the upgrade, the server was started from the old bbsad.service: systemd had not read the new one"
fi
"${in_net[@]}" "$caller" 127.0.0.1 "$port" key >"$work/upgraded" 2>/dev/null || true
cmp -s "$work/upgraded" "$work/expected" || failed "upgraded, the socket does not serve the screen"

# SIGTERM, as systemctl stop sends it: the held caller is let go and the
# server ends with status 0 within the deadline.
"${in_net[@]}" "$caller" 127.0.0.1 "$port" silent >"$work/stopped" 2>/dev/null &
stopped=$!
sleep 0.5
start=$(date +%s)
inside systemctl stop bbsad.service 2>/dev/null
[ $(($(date +%s) - start)) -le $((hold + linger + 1)) ] || failed "systemctl stop took longer than the deadline"
[ "$(inside systemctl show -p Result --value bbsad.service)" = success ] &&
  [ "$(inside systemctl show -p ExecMainStatus --value bbsad.service)" = 0 ] ||
  failed "stopped while it held a caller: $(inside systemctl show -p Result -p ExecMainStatus bbsad.service | tr '\n' ' ')"
wait $stopped
cmp -s "$work/stopped" "$work/expected" || failed "the caller held at the stop was not shown the screen"

# apt remove stops the socket and takes its units away.
apt remove -y bbsad || failed "apt remove: $(cat "$work/apt.log")"
! inside test -e /usr/lib/systemd/system/bbsad.socket || failed "apt remove left bbsad.socket"
[ "$(inside systemctl is-active bbsad.socket bbsad.service | sort -u)" = inactive ] ||
  failed "bbsad.socket or bbsad.service still runs"
"${in_net[@]}" "$caller" 127.0.0.1 "$port" closes 2>/dev/null && failed "after apt remove the port still takes callers"
# The socket's enablement stays until a purge, masked so that it does
# nothing; systemd was told that the units went.
[ "$(inside readlink /etc/systemd/system/bbsad.socket)" = /dev/null ] ||
  failed "apt remove did not mask bbsad.socket"
[ "$(load_state bbsad.socket)/$(load_state bbsad.service)" = masked/not-found ] ||
  failed "after apt remove systemd still has the units: $(load_state bbsad.socket)/$(load_state bbsad.service)"

# Installed again, the socket that the sysop had enabled is enabled and
# serves, with nothing more done; purged, nothing is left.
apt install -y /bbsad.deb || failed "apt could not install the package again: $(cat "$work/apt.log")"
[ "$(inside systemctl is-enabled bbsad.socket || true)/$(inside systemctl is-active bbsad.socket || true)" = enabled/active ] ||
  failed "installed again after a remove, bbsad.socket is $(inside systemctl is-enabled bbsad.socket)/$(inside systemctl is-active bbsad.socket)"
"${in_net[@]}" "$caller" 127.0.0.1 "$port" key >"$work/again" 2>/dev/null || true
cmp -s "$work/again" "$work/expected" || failed "installed again, the socket does not serve the screen"
apt purge -y bbsad || failed "apt purge: $(cat "$work/apt.log")"
left=$(inside find /etc/systemd -name 'bbsad*')
[ -z "$left" ] || failed "apt purge left $left"

# A socket that the sysop never enabled, or disabled, stays so through an
# upgrade and through the same version installed again.
apt install -y /bbsad.deb && apt install -y /bbsad-newer.deb ||
  failed "apt could not install and upgrade the package: $(cat "$work/apt.log")"
[ "$(inside systemctl is-enabled bbsad.socket || true)" = disabled ] || failed "an upgrade enabled bbsad.socket"
inside systemctl enable --now bbsad.socket >/dev/null 2>&1 && inside systemctl disable --now bbsad.socket >/dev/null 2>&1
apt install -y --reinstall /bbsad-newer.deb || failed "apt could not install the package again: $(cat "$work/apt.log")"
[ "$(inside systemctl is-enabled bbsad.socket || true)/$(inside systemctl is-active bbsad.socket || true)" = disabled/inactive ] ||
  failed "installed again, the socket that the sysop disabled is $(inside systemctl is-enabled bbsad.socket)/$(inside systemctl is-active bbsad.socket)"

# bbsad-ssh, beside the package as it was first installed.
if [ -n "$ssh_deb" ]; then
  ssh_port=${BBSAD_SSH_PORT:?the build facts}
  key=/var/lib/private/bbsad-ssh/ssh_host_ed25519_key
  apt install -y --allow-downgrades /bbsad.deb /bbsad-ssh.deb ||
    failed "apt could not install bbsad-ssh: $(cat "$work/apt.log")"
  [ "$(inside systemctl is-enabled bbsad-ssh.socket || true)" = disabled ] ||
    failed "installing bbsad-ssh enabled bbsad-ssh.socket"
  verify=$(inside systemd-analyze verify --man=no /usr/lib/systemd/system/bbsad-ssh.socket \
    /usr/lib/systemd/system/bbsad-ssh.service /usr/lib/systemd/system/bbsad-ssh-key.service 2>&1 || true)
  [ -z "$verify" ] || failed "systemd-analyze verify, bbsad-ssh: $verify"
  inside systemd-analyze security bbsad-ssh.service >"$work/ssh-security" 2>&1 || true
  ssh_exposure=$(sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p' "$work/ssh-security")
  awk -v e="${ssh_exposure:-99}" -v t="${exposure:-0}" 'BEGIN { exit !(e <= t) }' ||
    failed "systemd-analyze security rates bbsad-ssh.service ${ssh_exposure:-?}, above bbsad.service's $exposure: $(grep -v '^✓' "$work/ssh-security")"
  ! inside test -e "$key" || failed "installing bbsad-ssh made a host key"
  inside systemctl enable --now bbsad-ssh.socket >/dev/null 2>&1 || failed "systemctl enable --now bbsad-ssh.socket"
  # The fingerprint to publish, right after the socket's start and
  # before any caller, by the manual's command (as root, which sudo
  # makes the sysop).
  published() {
    inside /usr/bin/bbsad-ssh --host-key /var/lib/bbsad-ssh/ssh_host_ed25519_key --fingerprint 2>&1 || true
  }
  before=$(published)
  [[ $before == SHA256:* ]] || failed "right after systemctl enable --now bbsad-ssh.socket, no fingerprint: $before"
  [ "$(inside systemctl is-active bbsad-ssh.service || true)" = inactive ] ||
    failed "bbsad-ssh.service ran before any caller"
  [ "$(inside systemctl show -p Result --value bbsad-ssh-key.service)" = success ] ||
    failed "bbsad-ssh-key.service: $(inside systemctl status bbsad-ssh-key.service 2>&1 | tail -5)"
  inside journalctl -q -o cat -u bbsad-ssh-key.service | grep -qx "$before" ||
    failed "bbsad-ssh-key.service's journal does not say the fingerprint $before"
  # ssh -T, as a script calls: the screen's bytes exactly; the key that
  # it was shown, the one in the state directory and in the log's first
  # line.
  ssh_t() { # OUTPUT
    timeout 40 "${in_net[@]}" ssh -F /dev/null -o UserKnownHostsFile=/dev/null -o StrictHostKeyChecking=no \
      -o LogLevel=ERROR -o BatchMode=yes -T -p "$ssh_port" anyone@127.0.0.1 </dev/null >"$1" 2>"$1.err"
  }
  fingerprint() { ssh-keygen -lf "/proc/$init/root$key" 2>/dev/null | awk '{ print $2 }'; }
  ssh_t "$work/ssh.out" || failed "ssh -T to bbsad-ssh.socket: $(cat "$work/ssh.out.err")"
  cmp -s "$work/ssh.out" <("$reference") || failed "ssh -T to bbsad-ssh.socket was not shown the screen's bytes exactly"
  first=$(fingerprint)
  [ -n "$first" ] || failed "no host key in $key"
  [ "$first" = "$before" ] || failed "the server's host key, $first, is not the one published before the first caller, $before"
  [ "$(inside stat -c %a "$key")" = 600 ] || failed "the host key is readable by others"
  sleep 1.5
  inside journalctl -b -q -o cat -u bbsad-ssh.service >"$work/ssh-journal" 2>&1 || true
  grep -q "^listening for SSH on \[::\]:$ssh_port; host key $first; " "$work/ssh-journal" ||
    failed "the journal has no start of bbsad-ssh's log with its key $first: $(head -3 "$work/ssh-journal")"
  grep -Eq "^127\.0\.0\.1:[0-9]+ SSH connected [0-9]+\.[0-9]{3} s, ended by hang-up, shown the screen, no pty$" "$work/ssh-journal" ||
    failed "no ssh -T caller in the journal: $(tail -3 "$work/ssh-journal")"
  # The sandbox of the running server, which serves every caller itself
  # (a caller that stalls in its handshake meanwhile), with no process
  # of a caller's own.
  pid=$(inside systemctl show -p MainPID --value bbsad-ssh.service)
  "${in_net[@]}" bash -c "exec 3<>/dev/tcp/127.0.0.1/$ssh_port; sleep 3" &
  stalling=$!
  sleep 1
  children=$(inside cat "/proc/$pid/task/$pid/children" 2>/dev/null || true)
  [ -z "$children" ] || failed "bbsad-ssh made a process for a caller: $children"
  for p in "$pid"; do
    [ -n "$p" ] || { failed "bbsad-ssh has no process"; continue; }
    [ "$(inside ls -A /proc/$p/root/usr/bin)" = bbsad-ssh ] || failed "bbsad-ssh's /usr/bin holds $(inside ls -A /proc/$p/root/usr/bin)"
    entries=$(inside find /proc/$p/root/etc /proc/$p/root/root -mindepth 1 2>&1 || true)
    [ -z "$entries" ] || failed "bbsad-ssh's root holds files of the system: $entries"
    inside grep -q '^Uid:[[:space:]]*[1-9]' /proc/$p/status || failed "bbsad-ssh runs as root"
    inside grep -q '^CapEff:[[:space:]]*0*$' /proc/$p/status || failed "bbsad-ssh has capabilities"
    inside grep -q '^NoNewPrivs:[[:space:]]*1' /proc/$p/status || failed "bbsad-ssh may gain privileges"
    inside grep -q '^Seccomp:[[:space:]]*2' /proc/$p/status || failed "bbsad-ssh has no system-call filter"
    [ "$(inside readlink /proc/$p/ns/net)" != "$(inside readlink /proc/1/ns/net)" ] || failed "bbsad-ssh has the container's network"
  done
  wait $stalling || true
  [ "$(inside systemctl show -p MemoryDenyWriteExecute --value bbsad-ssh.service)" = yes ] ||
    failed "bbsad-ssh's memory may be writable and executable"
  # The same key after a restart, and after an upgrade.
  inside systemctl restart bbsad-ssh.service
  ssh_t "$work/ssh.out" || failed "ssh -T after a restart: $(cat "$work/ssh.out.err")"
  [ "$(fingerprint)" = "$first" ] || failed "a restart changed the host key"
  apt install -y /bbsad-newer.deb /bbsad-ssh-newer.deb || failed "apt could not upgrade bbsad-ssh: $(cat "$work/apt.log")"
  [ "$(inside systemctl is-enabled bbsad-ssh.socket || true)" = enabled ] || failed "the upgrade disabled bbsad-ssh.socket"
  ssh_t "$work/ssh.out" || failed "ssh -T after an upgrade: $(cat "$work/ssh.out.err")"
  cmp -s "$work/ssh.out" <("$reference") || failed "upgraded, bbsad-ssh does not serve the screen"
  [ "$(fingerprint)" = "$first" ] || failed "an upgrade changed the host key"
  # Purged, the key goes; a fresh install makes a new one.
  apt purge -y bbsad-ssh || failed "apt purge bbsad-ssh: $(cat "$work/apt.log")"
  ! inside test -e "$key" || failed "apt purge left the host key"
  "${in_net[@]}" "$tools/wait-port" 127.0.0.1 "$ssh_port" 2>/dev/null && failed "after apt purge the SSH port still takes callers"
  apt install -y /bbsad-ssh-newer.deb || failed "apt could not install bbsad-ssh again: $(cat "$work/apt.log")"
  inside systemctl enable --now bbsad-ssh.socket >/dev/null 2>&1 || failed "systemctl enable --now bbsad-ssh.socket, again"
  before=$(published)
  [[ $before == SHA256:* ]] && [ "$before" != "$first" ] ||
    failed "after a purge and a fresh install, the fingerprint before a caller is $before (the purged one $first)"
  ssh_t "$work/ssh.out" || failed "ssh -T after a fresh install: $(cat "$work/ssh.out.err")"
  again=$(fingerprint)
  [ -n "$again" ] && [ "$again" != "$first" ] || failed "a fresh install after a purge kept the host key"
  [ "$again" = "$before" ] || failed "after a fresh install the server's host key is not the one published"
fi

[ $fail -eq 0 ] && echo "in a booted Debian 12: every kind of caller, plink, 1,000 callers ($rate a second) and the limit of an address as expected; exposure $exposure; the sandbox as the manual says; served after 30 kills; upgraded as the sysop had it; stopped cleanly; apt remove stops and removes the units, an install serves again, purge removes the rest${ssh_deb:+; bbsad-ssh: its fingerprint there before the first caller, ssh -T shown the screen, exposure $ssh_exposure, its sandbox, its host key kept at a restart and an upgrade, a new one after a purge}"
exit $fail
