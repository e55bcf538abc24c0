#!/usr/bin/env bash
# Guards the Debian release that this machine is not: Debian 13 on a
# Debian 12 machine, Debian 12 on a 13. In a fresh root of it, made with
# debootstrap --variant=minbase in the test's own folder from this
# machine's Debian mirror, a copy of this tree must set itself up and build
# as a newcomer's would (script/bootstrap build, then cmake --workflow
# --preset fast), and apt there must be able to install every package of
# each of the bootstrap's groups (script/bootstrap --simulate), so that a
# package that the release renamed is caught without installing it all.
# Says which release it checked. The root is made anew at each run and
# kept until the next, for a look after a failure; nothing is kept
# outside it.
#
#   other_release.sh SOURCE-DIR ROOT-DIR
#
# Only root can make the root and run in it: for anyone else, and on a
# machine that is neither Debian 12 nor 13, the test says so and is
# skipped (77).
set -euo pipefail
source=$1 root=$2
if [ "$(id -u)" -ne 0 ]; then
  echo "other-release: debootstrap and systemd-nspawn need root; not run"
  exit 77
fi
source "$(dirname "$0")/checks.sh"
here=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release 2>/dev/null || true)
case "$here" in
bookworm) other=trixie name="Debian 13" ;;
trixie) other=bookworm name="Debian 12" ;;
*)
  echo "other-release: this machine is neither Debian 12 nor 13 ('${here:-no release}'); not run"
  exit 77
  ;;
esac
echo "other-release: checking $name ($other) in $root"

rm -rf "$root"
mirror=$(debian_mirror)
debootstrap --variant=minbase "$other" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 || {
  tail -20 "$work/debootstrap.log" >&2
  echo "FAIL: debootstrap could not make a root of $name from $mirror" >&2
  exit 1
}
# The tree as git has it, with what is changed and not yet committed.
mkdir "$root/src"
git -C "$source" ls-files -z --cached --others --exclude-standard |
  tar -C "$source" --null --ignore-failed-read -T - -c 2>/dev/null | tar -C "$root/src" --no-same-owner -x

# Runs, in the root, the command that follows, in the tree.
in_root() {
  systemd-nspawn --quiet --register=no --keep-unit --machine="bbsad-release-$$" -D "$root" \
    --setenv=CMAKE_BUILD_PARALLEL_LEVEL="$(nproc)" --chdir=/src "$@"
}
if ! in_root script/bootstrap build >"$work/bootstrap" 2>&1; then
  cat "$work/bootstrap" >&2
  echo "FAIL: $name: script/bootstrap build" >&2
  exit 1
fi
if ! in_root cmake --workflow --preset fast >"$work/fast" 2>&1; then
  tail -40 "$work/fast" >&2
  echo "FAIL: $name: cmake --workflow --preset fast" >&2
  exit 1
fi
# Every group that the bootstrap's usage names.
groups=$({ in_root script/bootstrap --help 2>&1 || true; } | sed -n 's/^usage:.*\[\(all|[^]]*\)\].*/\1/p' | tr '|' ' ')
[ -n "$groups" ] || failed "script/bootstrap names no group"
for group in $groups; do
  in_root script/bootstrap --simulate "$group" >"$work/simulate" 2>&1 || {
    cat "$work/simulate" >&2
    failed "$name: apt cannot install what script/bootstrap $group wants"
  }
done
[ $fail -eq 0 ] && echo "other-release: in $name, script/bootstrap build and the fast preset pass, and apt can install every group ($groups)"
exit $fail
