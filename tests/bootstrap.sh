#!/usr/bin/env bash
# Runs script/bootstrap, from a copy of it, on a PATH of this machine's
# commands without systemctl and sudo, and with stand-ins first for the
# package managers, for id (root, whoever runs the test) and for whatever
# else a case needs: a tool that fails as a real one can, where bootstrap
# must name the step that failed, with the tool's own error, and exit 1; a
# machine without systemd, where it must work, and luit, which each
# release puts in another package; a user who cannot become root, who must
# be told the whole command; and, where the test runs as root, root in
# another user's tree, which must stay untouched and be told where the log
# went. Nothing is installed, and the log of that case goes in the test's
# own folder.
#
#   bootstrap.sh SOURCE-DIR
set -euo pipefail
source=$1
source "$(dirname "$0")/checks.sh"

tree=$work/tree bin=$work/bin path=$work/path calls=$work/calls
mkdir -p "$tree/script" "$tree/src/linux" "$bin" "$path"
cp "$source/script/bootstrap" "$source/script/on-error.sh" "$tree/script/"
cp "$source/src/linux/cpus.txt" "$tree/src/linux/"
for npm in bench/browser tests/kubernetes; do
  mkdir -p "$tree/$npm"
  cp "$source/$npm/package.json" "$source/$npm/package-lock.json" "$tree/$npm/"
done
# The first on PATH of each name wins: the folders from the last.
for dir in /bin /sbin /usr/bin /usr/sbin /usr/local/bin /usr/local/sbin; do
  [ ! -d "$dir" ] || find "$dir"/ -maxdepth 1 -type f,l -executable -exec ln -sf -t "$path" {} +
done
rm -f "$path/systemctl" "$path/sudo" "$path/luit"

stand_in() { # NAME BODY
  printf '#!/bin/sh\n%s\n' "$2" >"$bin/$1"
  chmod +x "$bin/$1"
}
# What every case has: Node.js, luit where the packages are installed,
# root's id, and dpkg and apt-get that only say what they were asked (in
# $calls).
stand_ins() { # DPKG-QUERY-STATUS
  rm -f "$bin"/* "$calls"
  rm -rf "$tree/build"
  stand_in dpkg-query "printf '$1'"
  stand_in node 'exit 0'
  [ "$1" != installed ] || stand_in luit 'exit 0'
  stand_in id 'case "$*" in -u) echo 0 ;; -un) echo root ;; *) exec /usr/bin/id "$@" ;; esac'
  stand_in npm "echo npm \"\$*\" >>'$calls'"
  stand_in apt-get "echo apt-get \"\$*\" >>'$calls'"
  stand_in dpkg "case \$1 in --print-architecture) echo amd64 ;; --print-foreign-architectures) ;;
    *) echo dpkg \"\$*\" >>'$calls' ;; esac"
  # apt's lists, in which Debian's archive has the architectures of
  # Debian 12, riscv64 not among them.
  rm -rf "$lists"
  mkdir -p "$lists"
  debian_release >"$lists/deb.debian.org_debian_dists_bookworm_InRelease"
  stand_in apt-config "echo \"lists='$lists/'\""
}
lists=$work/lists
debian_release() { printf 'Origin: Debian\nLabel: Debian\nArchitectures: all amd64 arm64 armhf i386\n'; }
# The user 1000, newcomer, for the cases of someone who is not root.
not_root() {
  stand_in id 'case "$*" in -u) echo 1000 ;; -un) echo newcomer ;; *) exec /usr/bin/id "$@" ;; esac'
}
run() { # GROUP
  status=0
  mkdir -p "$work/tmp"
  TMPDIR=$work/tmp PATH=$bin:$path "$tree/script/bootstrap" "$1" >"$work/out" 2>"$work/err" || status=$?
}

# A failed step: named, with the end of the log, where the tool's own
# error is.
failed_step() { # WHAT STEP ERROR
  [ $status -eq 1 ] || failed "$1: status $status, not 1"
  grep -q "^bootstrap: FAILED (status [0-9]*): .*$2" "$work/err" ||
    failed "$1: the failed step is not named: $(cat "$work/err")"
  grep -qF "$3" "$tree/build/bootstrap.log" || failed "$1: the tool's error is not in the log"
  grep -q "^  | .*$3" "$work/err" || failed "$1: the tool's error is not shown from the log: $(cat "$work/err")"
  [ "$(wc -l <"$work/err")" -le 30 ] || failed "$1: $(wc -l <"$work/err") lines on standard error"
}
stand_ins installed
stand_in npm 'echo "npm error code UNABLE_TO_VERIFY_LEAF_SIGNATURE" >&2; exit 1'
run all
failed_step "a failed npm ci" "(npm ci)" UNABLE_TO_VERIFY_LEAF_SIGNATURE
stand_ins not-installed
stand_in apt-get 'echo "E: Could not get lock /var/lib/dpkg/lock-frontend" >&2; exit 100'
run build
failed_step "a failed apt-get" "(apt-get update)" "Could not get lock"

# No systemd: nothing to disable, and every package asked for once; luit
# as its own package where x11-utils wants it (Debian 13), else in
# x11-utils (Debian 12), whose luit package would remove x11-utils.
for wants in "luit luit" "libxt6 x11-utils"; do
  read -r recommends holder <<<"$wants"
  stand_ins not-installed
  stand_in apt-cache "printf 'Package: x11-utils\nRecommends: $recommends\n'"
  run all
  [ $status -eq 0 ] || failed "without systemd: status $status: $(cat "$work/err")"
  install=$(grep '^apt-get install' "$calls" || true)
  [ -n "$install" ] || failed "without systemd, apt-get install was not run: $(cat "$work/err")"
  twice=$(tr ' ' '\n' <<<"$install" | sort | uniq -d)
  [ -z "$twice" ] || failed "apt-get install was asked for these twice: $twice"
  grep -q '^dpkg --add-architecture i386' "$calls" || failed "i386 was not enabled for wine32"
  other=luit
  [ "$holder" = x11-utils ] || other=x11-utils
  [[ " $install " == *" $holder "* && " $install " != *" $other "* ]] ||
    failed "where x11-utils recommends $recommends, luit is not taken from $holder: $install"
done

# bbsad-ssh's libssh for the other CPUs: each architecture that Debian's
# archive has is added to dpkg's, and its libssh-dev installed; the one
# that it lacks is said, and asked for of no one. With no lists yet, they
# are read first.
for lists_at_first in yes no; do
  stand_ins not-installed
  if [ $lists_at_first = no ]; then
    rm -f "$lists"/*
    stand_in apt-get "echo apt-get \"\$*\" >>'$calls'; [ \"\$1\" != update ] || printf 'Origin: Debian\nArchitectures: all amd64 arm64 armhf i386\n' >'$lists/deb_InRelease'"
  fi
  run multiarch
  [ $status -eq 0 ] || failed "multiarch, lists at first $lists_at_first: status $status: $(cat "$work/err")"
  install=$(grep '^apt-get install' "$calls" || true)
  for arch in arm64 armhf; do
    grep -q "^dpkg --add-architecture $arch$" "$calls" || failed "multiarch: $arch was not added to dpkg's: $(cat "$calls")"
    [[ " $install " == *" libssh-dev:$arch "* ]] || failed "multiarch: no libssh-dev:$arch asked for: $install"
  done
  [[ $install != *libssh-dev:riscv64* ]] && ! grep -q 'add-architecture riscv64' "$calls" ||
    failed "multiarch: riscv64, which the archive lacks, asked for: $(cat "$calls")"
  [ "$(grep -c '^bootstrap: bbsad-ssh for riscv64 is not built: .* no riscv64' "$work/err")" -eq 1 ] ||
    failed "multiarch: that riscv64's bbsad-ssh is not built is not said once: $(cat "$work/err")"
done

# A command that fails outside a step still says where and why.
if [ -d /etc/systemd/system ]; then
  stand_ins not-installed
  stand_in find "echo \"find: '/etc/systemd/system': Permission denied\" >&2; exit 1"
  run build
  [ $status -eq 1 ] || failed "with a failing find: status $status, not 1"
  grep -q '^bootstrap: FAILED (status 1) at line [0-9]*: .*links' "$work/err" && grep -q 'Permission denied' "$work/err" ||
    failed "a failing find is not said: $(cat "$work/err")"
fi

# Someone who cannot become root is told the whole command, with the
# group asked for, and nothing is run.
for sudo in none refuses; do
  stand_ins not-installed
  not_root
  if [ $sudo = refuses ]; then
    stand_in sudo '[ "$1" != -v ] || { echo "Sorry, user newcomer may not run sudo on this machine." >&2; exit 1; }; exec "$@"'
  fi
  run build
  [ $status -eq 1 ] || failed "sudo $sudo: status $status, not 1"
  grep -qF "as root: su -c '$tree/script/bootstrap build'" "$work/err" ||
    failed "sudo $sudo: the command to run as root is not said: $(cat "$work/err")"
  [ $sudo = none ] || grep -q 'adduser newcomer sudo' "$work/err" ||
    failed "sudo $sudo: what to do is not said: $(cat "$work/err")"
  [ ! -s "$calls" ] || failed "sudo $sudo: run anyway: $(cat "$calls")"
done

# Root, in a tree that another user owns, writes nothing in it: the log
# goes to a temporary file, which it names, and the browser driver is left
# for that user. Only root can give the tree to another.
if [ "$(/usr/bin/id -u)" -eq 0 ]; then
  stand_ins not-installed
  chown -R nobody "$tree"
  run all
  [ $status -eq 0 ] || failed "root in nobody's tree: status $status: $(cat "$work/err")"
  [ -z "$(find "$tree" -not -user nobody)" ] || failed "root wrote in nobody's tree: $(find "$tree" -not -user nobody)"
  ! grep -q '^npm' "$calls" || failed "root in nobody's tree ran $(grep '^npm' "$calls")"
  grep -q "as nobody, run script/bootstrap all again" "$work/err" ||
    failed "root in nobody's tree does not say what nobody must do: $(cat "$work/err")"
  log=$(sed -n "s/^bootstrap: as root in nobody's tree, the log is //p" "$work/err")
  [[ $log == "$work/tmp/"* ]] && grep -q '^=== installing' "$log" ||
    failed "root in nobody's tree does not say where its log is: $(cat "$work/err")"
  chown -R 0 "$tree"
fi
[ $fail -eq 0 ] && echo "bootstrap names the step that failed, with npm's and apt-get's own errors, and any other failed command; works without systemd; adds the other CPUs' architectures that Debian's archive has, and says which it lacks; takes luit from the package that holds it; says the whole command to whoever cannot become root$([ "$(/usr/bin/id -u)" -ne 0 ] || echo "; as root leaves another user's tree alone, and names its log")"
exit $fail
