#!/usr/bin/env bash
# What build/packaging/dist refuses to write, and what it leaves, each in
# a folder of the test's own, with the words that the build gives it:
# - bbsad-ssh's package without its dependencies: with no dpkg-shlibdeps
#   (dpkg-dev not installed), as dist and as cpack see it, and with one
#   that finds nothing, dist fails, says why, and writes no bbsad-ssh
#   package;
# - as a user who is not root, whose buildah writes the container image's
#   store as the user's subordinate ids: nothing is left in the temporary
#   folder, whether dist passes or fails after buildah began. The user,
#   newcomer, is the test's own: its /etc/passwd, /etc/group, /etc/subuid
#   and /etc/subgid lines are mounted over the machine's in a mount
#   namespace of the test's, so only root can make it; for anyone else,
#   or where this machine makes no user namespaces, that part is not run.
#   Where that user's machine makes no user namespaces (a stand-in
#   unshare that the kernel refuses), dist makes the rest, and says and
#   writes why not the container image.
#
#   dist_checks.sh DIST-SCRIPT
set -euo pipefail
dist=$1
source "$(dirname "$0")/checks.sh"
source "$(dirname "$0")/lacks.sh"

# The words that the build's dist gives dist.sh, from a stand-in env,
# one a line: dist.sh's own path first.
mkdir "$work/capture"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >"%s"\n' "$work/words" >"$work/capture/env"
chmod +x "$work/capture/env"
PATH=$work/capture:$PATH sh "$dist"
mapfile -t words <"$work/words"
epoch=${words[0]#SOURCE_DATE_EPOCH=}
# words[1] is bash; then dist.sh OUT VERSION SOURCE BUILD CPACK CONFIG.
script=${words[2]} version=${words[4]} source=${words[5]} build=${words[6]} cpack=${words[7]} config=${words[8]}
pick() { # PATTERN: the words of the build that match PATTERN
  printf '%s\n' "${words[@]:9}" | grep -E "$1" || true
}
mapfile -t ssh_words < <(pick '^ssh-(config|deb-)')
[ ${#ssh_words[@]} -ge 2 ] || { echo "dist-checks: this build makes no bbsad-ssh package; not run"; exit 77; }
run_dist() { # OUT WORD...: dist.sh into OUT, with $run_cpack, standard error in $work/err
  local out=$1
  shift
  status=0
  env SOURCE_DATE_EPOCH="$epoch" bash "$script" "$out" "$version" "$source" "$build" "$run_cpack" "$config" "$@" \
    >/dev/null 2>"$work/err" || status=$?
}

# A PATH of this machine's commands, first of each name, without
# dpkg-shlibdeps: dist's own check must see it missing. Then cpack as it
# is where it does not find dpkg-shlibdeps, which it only mentions,
# writing Depends: bbsad alone; and a dpkg-shlibdeps that finds nothing.
path=$work/path
mkdir "$path"
for dir in /usr/local/sbin /usr/local/bin /usr/sbin /usr/bin /sbin /bin; do
  [ ! -d "$dir" ] || find "$dir"/ -maxdepth 1 -type f,l -executable -exec ln -sf -t "$path" {} +
done
rm -f "$path/dpkg-shlibdeps"
printf '#!/bin/sh\necho "CPackDeb: Using only user-provided dependencies because dpkg-shlibdeps is not found."\nexec "%s" "$@" -D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF\n' \
  "$cpack" >"$work/cpack-not-finding"
chmod +x "$work/cpack-not-finding"
for shlibdeps in none not-found-by-cpack finds-nothing; do
  run_cpack=$cpack run_path=$path
  case $shlibdeps in
  not-found-by-cpack) run_cpack=$work/cpack-not-finding run_path=$PATH ;;
  finds-nothing)
    printf '#!/bin/sh\necho "shlibs:Depends="\n' >"$path/dpkg-shlibdeps"
    chmod +x "$path/dpkg-shlibdeps"
    ;;
  esac
  PATH=$run_path run_dist "$work/out-$shlibdeps" "${ssh_words[@]}"
  [ $status -ne 0 ] || failed "dpkg-shlibdeps $shlibdeps: dist passed"
  case $shlibdeps in
  none) said=$(grep "bbsad-ssh's package needs dpkg-shlibdeps, of Debian's dpkg-dev" "$work/err" || true) ;;
  not-found-by-cpack) said=$(grep "needs dpkg-shlibdeps, of Debian's dpkg-dev.*cpack says .*is not found" "$work/err" || true) ;;
  finds-nothing)
    said=$(grep 'would not depend on what it links' "$work/err" || true)
    [[ $said == *"libc6, for libc.so.6"* && $said =~ libssh-4[a-z0-9]*,\ for\ libssh.so.4 ]] || said=
    ;;
  esac
  [ -n "$said" ] || failed "dpkg-shlibdeps $shlibdeps: why not said: $(cat "$work/err")"
  [ -z "$(find "$work/out-$shlibdeps" -name 'bbsad-ssh*.deb' 2>/dev/null)" ] ||
    failed "dpkg-shlibdeps $shlibdeps: a bbsad-ssh package was written: $(dpkg-deb -f "$work/out-$shlibdeps"/bbsad-ssh*.deb Depends)"
done

# As newcomer, with the container image: passing, then failing once
# buildah has its store (an image of a build without bbsad-telnet).
mapfile -t image_words < <(pick '^(oci-|port=)')
as_user= uid=4242 range=2000000000:65536
if [ "$(id -u)" -ne 0 ]; then
  echo "dist-checks: a user of the test's own needs root; dist as a user not run"
elif [ ${#image_words[@]} -eq 0 ]; then
  echo "dist-checks: this build makes no container image; dist as a user not run"
elif lack=$(lacks user) && [ -n "$lack" ]; then
  echo "dist-checks: $lack, which a user's buildah needs; dist as a user not run"
elif ! mountpoint -q /; then
  echo "dist-checks: this machine's / is no mount point, which buildah needs; dist as a user not run"
elif ! setpriv --reuid=$uid --regid=$uid --clear-groups sh -c 'test -r "$0" && test -x "$1" && test -x "$2"' \
  "$script" "$source" "$build"; then
  echo "dist-checks: $source is closed to other users (a folder above it lets only its owner through)," \
    "and the test's user runs dist from it; dist as a user not run"
else
  as_user=yes
  # newcomer goes through the test's folder to its own.
  chmod go+x "$work"
  mkdir -p "$work/etc" "$work/home" "$work/user"
  chown $uid:$uid "$work/home" "$work/user"
  { cat /etc/passwd; echo "newcomer:x:$uid:$uid::$work/home:/bin/sh"; } >"$work/etc/passwd"
  { cat /etc/group; echo "newcomer:x:$uid:"; } >"$work/etc/group"
  echo "newcomer:$range" >"$work/etc/subuid"
  echo "newcomer:$range" >"$work/etc/subgid"
  as_newcomer() { # COMMAND...
    unshare --mount --propagation private sh -ec '
      for f in passwd group subuid subgid; do
        [ -e /etc/$f ] || exit 3
        mount --bind "$0/$f" /etc/$f
      done
      exec "$@"' "$work/etc" \
      setpriv --reuid=$uid --regid=$uid --clear-groups --reset-env "$@"
  }
  # A machine that makes no user namespaces, as a chroot.
  refusing=$(no_user_namespaces)
  for case in passes fails no-userns; do
    tmp=$work/user/tmp-$case out=$work/user/out-$case
    as_newcomer mkdir "$tmp"
    words_of_case=("${image_words[@]}") path_of_case=$PATH
    [ $case != fails ] || words_of_case=("oci-amd64=$work/empty" "port=2323")
    [ $case != no-userns ] || path_of_case=$refusing:$PATH
    mkdir -p "$work/empty"
    status=0
    as_newcomer env HOME="$work/home" TMPDIR="$tmp" SOURCE_DATE_EPOCH="$epoch" PATH="$path_of_case" \
      bash "$script" "$out" "$version" "$source" "$build" "$cpack" "$config" "${words_of_case[@]}" \
      >/dev/null 2>"$work/err-$case" || status=$?
    case $case in
    passes)
      [ $status -eq 0 ] || failed "dist as newcomer: status $status: $(tail -5 "$work/err-$case")"
      [ -s "$out/bbsad-$version-oci.tar" ] || failed "dist as newcomer made no container image"
      ;;
    fails) [ $status -ne 0 ] || failed "dist as newcomer, of a build without bbsad-telnet: passed" ;;
    no-userns)
      # The rest made, and why not the container image said, once, and
      # written for the tests.
      [ $status -eq 0 ] || failed "dist as newcomer, no user namespaces: status $status: $(tail -5 "$work/err-$case")"
      [ ! -e "$out/bbsad-$version-oci.tar" ] && [ -s "$out/SHA256SUMS" ] ||
        failed "dist as newcomer, no user namespaces: made $(ls "$out" 2>/dev/null | tr '\n' ' ')"
      grep -q "makes no user namespaces, which buildah needs" "$out.lacks" 2>/dev/null &&
        [ "$(grep -c 'makes no user namespaces' "$work/err-$case")" -eq 1 ] ||
        failed "dist as newcomer, no user namespaces: not said once and written: $(cat "$work/err-$case")"
      ;;
    esac
    ! grep -q 'Operation not permitted' "$work/err-$case" ||
      failed "dist as newcomer, $case: $(grep -m3 'Operation not permitted' "$work/err-$case")"
    left=$(find "$tmp" "$work/home" -mindepth 1 -maxdepth 2 | head -5)
    [ -z "$left" ] || failed "dist as newcomer, $case, left in its temporary folder or its home: $left"
    # buildah's own folders of the user, where it is not told
    # XDG_RUNTIME_DIR: /tmp/containers-user-UID, /tmp/podman-run-UID.
    left=$(find /tmp "${TMPDIR:-/tmp}" -maxdepth 1 -user $uid | head -5)
    [ -z "$left" ] || failed "dist as newcomer, $case, left in the machine's temporary folder: $left"
  done
  # What the user's buildah might have left is the test's to remove, in
  # its own folders.
  mkdir -m 0700 "$work/xdg"
  chown $uid:$uid "$work/xdg"
  as_newcomer env HOME="$work/home" XDG_RUNTIME_DIR="$work/xdg" TMPDIR="$work/xdg" \
    buildah unshare rm -rf "$work/user" 2>/dev/null || true
fi
[ $fail -eq 0 ] && echo "dist writes no bbsad-ssh package without its dependencies, and says why$([ -z "$as_user" ] || echo "; as a user, leaves nothing in the temporary folder, passing or failing, and makes the rest where there are no user namespaces")"
exit $fail
