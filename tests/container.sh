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
set -euo pipefail
root=$1 deb=$2 caller=$3 reference=$4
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

status=0
sleep 5 | timeout 20 plink -telnet -batch -P $port 127.0.0.1 >"$work/plink.out" 2>"$work/plink.err" || status=$?
[ $status -eq 0 ] && [ ! -s "$work/plink.err" ] || failed "plink: status $status: $(cat "$work/plink.err")"
cmp -s "$work/plink.out" "$work/expected" || failed "plink did not get the screen"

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
sleep 6

# Past the limits: the ninth caller from one address, and the 129th in all,
# are closed at once; a caller within them still gets the screen.
past() { # WHAT SOURCE
  local end
  "$caller" 127.0.0.1 $port reads "$2" >"$work/past" 2>"$work/past.end" || true
  end=$(cat "$work/past.end")
  [ ! -s "$work/past" ] && [[ $end =~ ^end=(eof|reset)\ ms=([0-9]+)$ ]] && [ "${BASH_REMATCH[2]}" -lt 1000 ] ||
    failed "$1: $(wc -c <"$work/past") bytes, $end"
}
held() { # COUNT: waits until that many "held" lines are in $work/held.*
  for _ in $(seq 100); do
    [ "$(cat "$work"/held.* 2>/dev/null | grep -c '^held')" -ge "$1" ] && return
    sleep 0.05
  done
  failed "the holding callers did not get their screens"
}
rm -f "$work"/held.*
"$caller" --hold 8 4 127.0.0.1 $port 127.0.0.2 >"$work/held.2" &
holders=($!)
held 1
past "a ninth caller from one address" 127.0.0.2
"$caller" 127.0.0.1 $port reads 127.0.0.3 >"$work/within" 2>/dev/null
cmp -s "$work/within" "$work/expected" || failed "a caller from another address did not get the screen"
wait "${holders[@]}"
sleep 6
rm -f "$work"/held.*
holders=()
for i in $(seq 10 25); do
  "$caller" --hold 8 4 127.0.0.1 $port "127.0.0.$i" >"$work/held.$i" &
  holders+=($!)
done
held 16
past "the 129th caller" 127.0.0.40
wait "${holders[@]}"

# apt remove stops the socket and takes its units away.
inside env DEBIAN_FRONTEND=noninteractive apt-get remove -y bbsad >"$work/apt.log" 2>&1 ||
  failed "apt remove: $(cat "$work/apt.log")"
[ ! -e "$root/lib/systemd/system/bbsad.socket" ] || failed "apt remove left bbsad.socket"
[ "$(inside systemctl is-active bbsad.socket || true)" = inactive ] || failed "bbsad.socket still runs"
"$caller" 127.0.0.1 $port closes 2>/dev/null && failed "after apt remove the port still takes callers"

[ $fail -eq 0 ] && echo "in a booted Debian 12: every kind of caller, plink, 1,000 callers and the limits as expected; exposure $exposure; the sandbox applied; apt remove stops and removes the units"
exit $fail
