#!/usr/bin/env bash
# Guards the Debian release that this machine is not: Debian 13 on a
# Debian 12 machine, Debian 12 on a 13. In a fresh root of it, as a
# newcomer with sudo would have it: sudo installed, and the user
# newcomer, of the group sudo, with the release's sudoers, whose rule for
# the group wants a password, and a rule of its own for the group that
# says NOPASSWD; logged in with the soft limit of 1,024 open files that a
# login gives. As newcomer, in a copy of this tree:
# - script/bootstrap build, which runs apt-get through that sudo, then
#   cmake --workflow --preset fast;
# - script/package, whose bootstrap installs what packaging needs there,
#   and which writes every package: each bbsad-ssh package must depend on
#   bbsad of its version, libc6 and libssh's package, each bbsad package
#   on nothing, and lintian of that release must find no error and no
#   warning in any;
# - apt there must be able to install every package of each of the
#   bootstrap's groups (script/bootstrap --simulate), so that a package
#   that the release renamed is caught without installing it all.
# Says which release it checked.
#
# The root that debootstrap --variant=minbase makes from this machine's
# Debian mirror is kept in ROOT-DIR.debootstrap, and the packages that
# apt fetches in ROOT-DIR.apt, so that a run fetches them once; each run
# starts from a copy of the first in ROOT-DIR, kept until the next, for a
# look after a failure. Remove the three to make the root anew. Nothing
# is kept outside them.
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

made=$root.debootstrap apt=$root.apt
if [ "$(cat "$made/.bbsad-root" 2>/dev/null || true)" != "$other" ]; then
  rm -rf "$made"
  mirror=$(debian_mirror)
  echo "other-release: making a root of $name with debootstrap in $made"
  debootstrap --variant=minbase "$other" "$made" "$mirror" >"$work/debootstrap.log" 2>&1 || {
    tail -20 "$work/debootstrap.log" >&2
    echo "FAIL: debootstrap could not make a root of $name from $mirror" >&2
    exit 1
  }
  echo "$other" >"$made/.bbsad-root"
fi
rm -rf "$root"
cp -a "$made" "$root"
mkdir -p "$apt/partial"

user=newcomer home=/home/newcomer
# in_root [OPTION...] -- COMMAND...: COMMAND in the root, as root, with
# apt's packages in $apt; the options are systemd-nspawn's.
in_root() {
  local options=()
  while [ "$1" != -- ]; do
    options+=("$1")
    shift
  done
  shift
  systemd-nspawn --quiet --register=no --keep-unit --console=pipe --machine="bbsad-release-$$" -D "$root" \
    --bind="$apt:/var/cache/apt/archives" \
    --setenv=CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "${options[@]}" "$@"
}
# as_user COMMAND...: COMMAND in the tree, as newcomer, whose login
# gave it a soft limit of 1,024 open files.
as_user() {
  in_root --user="$user" --chdir="$home/bbsad" --setenv=HOME="$home" \
    --rlimit=RLIMIT_NOFILE="1024:$(ulimit -Hn)" -- "$@"
}
# step WHAT COMMAND...: COMMAND, its output in $work/log; ends the test,
# failed, with the end of that output where COMMAND fails.
step() {
  local what=$1
  shift
  "$@" >"$work/log" 2>&1 || {
    tail -40 "$work/log" >&2
    echo "FAIL: $name: $what" >&2
    exit 1
  }
}

# What a newcomer's machine has: sudo, the user in its group, subordinate
# ids for the user's containers (as the installer makes them), and, beside
# the group's rule, a NOPASSWD rule for the group.
step "installing sudo" in_root -- sh -ec '
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends sudo
  touch /etc/subuid /etc/subgid
  useradd --create-home --groups sudo --shell /bin/bash "$0"
  echo "%sudo ALL=(ALL:ALL) NOPASSWD: ALL" >/etc/sudoers.d/sudo-nopasswd
  chmod 0440 /etc/sudoers.d/sudo-nopasswd
  grep -qx "%sudo[[:space:]]*ALL=(ALL:ALL) ALL" /etc/sudoers
  grep -q "^$0:" /etc/subuid || usermod --add-subuids 100000-165535 --add-subgids 100000-165535 "$0"' "$user"
# The tree as git has it, with what is changed and not yet committed,
# and the commit's time, as a source archive has it, since the copy has
# no git; or, from a source archive, the tree as it is but its build.
# The user's.
mkdir "$root$home/bbsad"
if [ "$(git -C "$source" rev-parse --show-toplevel 2>/dev/null || true)" = "$source" ]; then
  git -C "$source" ls-files -z --cached --others --exclude-standard |
    tar -C "$source" --null --ignore-failed-read -T - -c 2>/dev/null | tar -C "$root$home/bbsad" --no-same-owner -x
  git -C "$source" log -1 --format=%ct >"$root$home/bbsad/packaging/source-date-epoch"
else
  tar -C "$source" --exclude=./build --exclude=node_modules -c . | tar -C "$root$home/bbsad" --no-same-owner -x
fi
in_root -- chown -R "$user:$user" "$home/bbsad"

limit=$(as_user sh -c 'ulimit -Sn')
[ "$limit" = 1024 ] || failed "newcomer's soft limit of open files is '$limit', not 1024"
step "script/bootstrap build, by newcomer through sudo" as_user script/bootstrap build
step "cmake --workflow --preset fast, by newcomer" as_user cmake --workflow --preset fast
step "script/package, by newcomer" as_user script/package

# Each package's dependencies, and lintian of that release on each.
dist=$root$home/bbsad/build/dist
version=$(sed -n 's/^project(bbsad VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
[ -n "$version" ] || failed "no version in CMakeLists.txt"
mapfile -t debs < <(cd "$dist" && ls -- *.deb)
[ ${#debs[@]} -gt 0 ] || failed "$name: script/package wrote no package"
ssh_debs=0
for deb in "${debs[@]}"; do
  depends=$(dpkg-deb -f "$dist/$deb" Depends)
  names=" $(sed 's/([^)]*)//g; s/[,|]/ /g' <<<"$depends" | tr -s ' ') "
  case $deb in
  bbsad-ssh_*)
    ssh_debs=$((ssh_debs + 1))
    [[ ", $depends," == *", bbsad (= $version),"* ]] || failed "$name: $deb does not depend on bbsad $version: $depends"
    for needed in libc6 'libssh-4|libssh-4t64'; do
      [[ $names =~ \ ($needed)\  ]] || failed "$name: $deb does not depend on $needed: $depends"
    done
    ;;
  bbsad_*) [ -z "$depends" ] || failed "$name: $deb, of programs with no C library, depends on $depends" ;;
  *) failed "$name: script/package wrote a package of another name: $deb" ;;
  esac
done
[ $ssh_debs -gt 0 ] || failed "$name: script/package wrote no bbsad-ssh package"
step "installing lintian" in_root -- env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y --no-install-recommends lintian
for deb in "${debs[@]}"; do
  as_user lintian --fail-on error,warning "build/dist/$deb" >"$work/lintian" 2>&1 &&
    ! grep -q '^[EW]:' "$work/lintian" || failed "$name: lintian on $deb:
$(cat "$work/lintian")"
done

# Every group that the bootstrap's usage names.
groups=$({ as_user script/bootstrap --help 2>&1 || true; } | sed -n 's/^usage:.*\[\(all|[^]]*\)\].*/\1/p' | tr '|' ' ')
[ -n "$groups" ] || failed "script/bootstrap names no group"
for group in $groups; do
  as_user script/bootstrap --simulate "$group" >"$work/simulate" 2>&1 || {
    cat "$work/simulate" >&2
    failed "$name: apt cannot install what script/bootstrap $group wants"
  }
done
[ $fail -eq 0 ] && echo "other-release: in $name, as a user of the group sudo (NOPASSWD too) with a soft limit of 1,024 open files: script/bootstrap build and the fast preset pass; script/package writes ${debs[*]}, each depending on what it needs, lintian-clean; and apt can install every group ($groups)"
exit $fail
