#!/usr/bin/env bash
# Boots Debian 12 with systemd in a container, installs the package with
# apt, enables bbsad.socket as a sysop would, and calls it from this
# machine (the container shares its network): every kind of caller, PuTTY's
# plink, 1,000 callers 100 at a time, and callers past the limits. Checks
# that the sandbox is applied, not only written, and that apt remove stops
# and removes the units. The root is made once with debootstrap and kept;
# the container is shut down at the end, whatever happens.
#
#   container.sh ROOT-DIR PACKAGE CALLER REFERENCE
#
# Only root can make the root and boot it: for anyone else the test says
# so and is skipped (status 77).
set -euo pipefail
root=$1 deb=$2 caller=$3 reference=$4
if [ "$(id -u)" -ne 0 ]; then
  echo "container: debootstrap and systemd-nspawn need root; not run"
  exit 77
fi
source "$(dirname "$0")/checks.sh"
source "$(dirname "$0")/callers.sh"
"$reference" >"$work/expected"
port=2323 # the socket's own

if [ ! -e "$root/.bbsad-root" ]; then
  rm -rf "$root"
  mirror=$(sed -n 's/^URIs: //p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
  echo "container: making a Debian 12 root with debootstrap in $root"
  debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus bookworm \
    "$root" "${mirror:-http://deb.debian.org/debian}" >"$work/debootstrap.log" 2>&1 || {
    tail -20 "$work/debootstrap.log" >&2
    echo "FAIL: debootstrap could not make the root" >&2
    exit 1
  }
  touch "$root/.bbsad-root"
fi

# Boot it; inside() runs a command in it, through its init's namespaces.
systemd-nspawn --register=no --keep-unit --quiet -D "$root" -b >"$work/boot.log" 2>&1 &
nspawn=$!
shut_down() {
  if kill -0 $nspawn 2>/dev/null; then
    kill -TERM $nspawn
    for _ in $(seq 60); do kill -0 $nspawn 2>/dev/null || break; sleep 0.5; done
    kill -KILL $nspawn 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap shut_down EXIT
init=
for _ in $(seq 100); do
  init=$(pgrep -P $nspawn -x systemd || true)
  [ -n "$init" ] && break
  sleep 0.2
done
[ -n "$init" ] || { cat "$work/boot.log" >&2; echo "FAIL: the container did not boot" >&2; exit 1; }
inside() { nsenter -t "$init" -a -- "$@"; }
timeout 120 nsenter -t "$init" -a -- systemctl is-system-running --wait >/dev/null || true

# From a package that an earlier run left, if it was stopped half-way.
inside dpkg -s bbsad >/dev/null 2>&1 &&
  inside env DEBIAN_FRONTEND=noninteractive apt-get purge -y bbsad >/dev/null 2>&1

# Installed, the socket is not enabled; the sysop enables it.
cp "$deb" "$root/bbsad.deb"
inside env DEBIAN_FRONTEND=noninteractive apt-get install -y /bbsad.deb >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; failed "apt could not install the package"; }
[ "$(inside systemctl is-enabled bbsad.socket || true)" = disabled ] ||
  failed "installing the package enabled bbsad.socket"
inside systemctl enable --now bbsad.socket >/dev/null 2>&1 || failed "systemctl enable --now bbsad.socket"
verify=$(inside systemd-analyze verify --man=no /lib/systemd/system/bbsad.socket /lib/systemd/system/bbsad@.service 2>&1 || true)
[ -z "$verify" ] || failed "systemd-analyze verify: $verify"
inside systemd-analyze security bbsad@.service >"$work/security" 2>&1 || true
exposure=$(sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p' "$work/security")
awk -v e="${exposure:-99}" 'BEGIN { exit !(e <= 1.0) }' ||
  failed "systemd-analyze security rates the service ${exposure:-?}: $(grep -v '^✓' "$work/security")"

running() { inside systemctl list-units --no-legend --state=active,activating 'bbsad@*' || true; }
call_every_kind 127.0.0.1 $port running

plink_gets_the_screen $port

failed_units=$(inside systemctl list-units --failed --no-legend 'bbsad*' || true)
[ -z "$failed_units" ] || failed "failed units: $failed_units"

# The sandbox is applied: without write among its system calls, a caller
# gets nothing.
mkdir -p "$root/etc/systemd/system/bbsad@.service.d"
printf '[Service]\nSystemCallFilter=~write\n' >"$root/etc/systemd/system/bbsad@.service.d/no-write.conf"
inside systemctl daemon-reload
"$caller" 127.0.0.1 $port reads >"$work/sandboxed" 2>/dev/null || true
[ ! -s "$work/sandboxed" ] || failed "with write filtered out, a caller still got $(wc -c <"$work/sandboxed") bytes"
rm -r "$root/etc/systemd/system/bbsad@.service.d"
inside systemctl daemon-reload
inside systemctl reset-failed 'bbsad@*' 2>/dev/null || true

# Under load, within the limits: 1,000 callers, 100 at a time, from 25
# addresses, 4 at a time each; every one gets the screen and a clean end.
"$caller" --load 1000 100 25 127.0.0.1 $port "$work/expected" >"$work/load" ||
  failed "under load: $(cat "$work/load")"
sed -n 's/.*per_second=\([0-9]*\).*/\1/p' "$work/load" >"$work/rate"
sleep 6

# Past the limits: the ninth caller from one address is closed at once; a
# caller from another address still gets the screen. The same for the
# limit of them all, lowered to 16 for the test, since the sandbox of each
# connection takes time to make and the callers that hold their
# connection must all be there at once.
past() { # WHAT SOURCE
  local end
  "$caller" 127.0.0.1 $port reads "$2" >"$work/past" 2>"$work/past.end" || true
  end=$(cat "$work/past.end")
  [ ! -s "$work/past" ] && [[ $end =~ ^end=(eof|reset)\ ms=([0-9]+)$ ]] && [ "${BASH_REMATCH[2]}" -lt 1000 ] ||
    failed "$1: $(wc -c <"$work/past") bytes, $end"
}
within() { # WHAT SOURCE
  "$caller" 127.0.0.1 $port reads "$2" >"$work/within" 2>/dev/null || true
  cmp -s "$work/within" "$work/expected" || failed "$1 did not get the screen"
}
hold() { # SOURCE...: 8 callers from each, holding their connections
  local source pids=()
  rm -f "$work"/held.*
  for source in "$@"; do
    "$caller" --hold 8 4 127.0.0.1 $port "$source" >"$work/held.$source" &
    pids+=($!)
  done
  for _ in $(seq 200); do
    [ "$(cat "$work"/held.* 2>/dev/null | grep -c '^held')" -ge $# ] && break
    sleep 0.05
  done
  [ "$(cat "$work"/held.* 2>/dev/null | grep -c '^held')" -ge $# ] ||
    failed "the holding callers did not get their screens"
  holders=("${pids[@]}")
}
hold 127.0.0.2
past "a ninth caller from one address" 127.0.0.2
within "a caller from another address" 127.0.0.3
wait "${holders[@]}"
mkdir -p "$root/etc/systemd/system/bbsad.socket.d"
printf '[Socket]\nMaxConnections=16\n' >"$root/etc/systemd/system/bbsad.socket.d/16.conf"
inside systemctl daemon-reload
inside systemctl restart bbsad.socket
hold 127.0.0.4 127.0.0.5
past "the 17th caller" 127.0.0.6
wait "${holders[@]}"
rm -r "$root/etc/systemd/system/bbsad.socket.d"
inside systemctl daemon-reload
inside systemctl restart bbsad.socket
sleep 6
within "a caller after the callers past the limits" 127.0.0.6

# apt remove stops the socket and takes its units away.
inside env DEBIAN_FRONTEND=noninteractive apt-get remove -y bbsad >"$work/apt.log" 2>&1 ||
  failed "apt remove: $(cat "$work/apt.log")"
[ ! -e "$root/lib/systemd/system/bbsad.socket" ] || failed "apt remove left bbsad.socket"
[ "$(inside systemctl is-active bbsad.socket || true)" = inactive ] || failed "bbsad.socket still runs"
"$caller" 127.0.0.1 $port closes 2>/dev/null && failed "after apt remove the port still takes callers"

# Installed again, the socket can be enabled again; purged, nothing is left.
inside env DEBIAN_FRONTEND=noninteractive apt-get install -y /bbsad.deb >"$work/apt.log" 2>&1 ||
  failed "apt could not install the package again: $(cat "$work/apt.log")"
inside systemctl enable --now bbsad.socket >/dev/null 2>&1 ||
  failed "after a remove and an install, bbsad.socket cannot be enabled: $(inside systemctl status bbsad.socket 2>&1 | head -3)"
"$caller" 127.0.0.1 $port reads >"$work/again" 2>/dev/null || true
cmp -s "$work/again" "$work/expected" || failed "installed again, the socket does not serve the screen"
inside env DEBIAN_FRONTEND=noninteractive apt-get purge -y bbsad >"$work/apt.log" 2>&1 ||
  failed "apt purge: $(cat "$work/apt.log")"
[ -z "$(find "$root/etc/systemd" -name 'bbsad*')" ] || failed "apt purge left $(find "$root/etc/systemd" -name 'bbsad*')"

[ $fail -eq 0 ] && echo "in a booted Debian 12: every kind of caller, plink, 1,000 callers ($(cat "$work/rate") a second) and the limits as expected; exposure $exposure; the sandbox applied; apt remove stops and removes the units, purge the rest"
exit $fail
