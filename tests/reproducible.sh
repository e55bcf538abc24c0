#!/usr/bin/env bash
# Checks that two builds of the same tree, in two different directories
# and with their temporary folders on two different file systems, give
# byte-identical programs and package the same files (SHA256SUMS). The
# first is this build; the second is its source archive (the files of the
# tree as they are, committed or not), unpacked elsewhere and built with
# TMPDIR on a tmpfs (/dev/shm) where the first's is on a disk, or on the
# disk of this build where it is on a tmpfs: so the source archive made
# from a source archive is the same bytes as well.
#
#   reproducible.sh SOURCE-DIR BUILD-DIR [MACHINE...]
#                                       MACHINE: one of BBSAD_MACHINES
set -euo pipefail
source "$(dirname "$0")/../script/on-error.sh"
source=$1 a=$2
shift 2
machines=("$@")
first_fs=$(stat -f -c %T "${TMPDIR:-/tmp}")
other=/dev/shm
[ "$first_fs" != tmpfs ] && [ -d "$other" ] && [ -w "$other" ] || other=$a
work=$(mktemp -d) tmp=$(mktemp -d -p "$other")
# What a user's buildah writes is the user's subordinate ids', which only
# a user namespace of the same ids removes: where a dist was ended before
# it removed its store, buildah unshare's, with buildah's own folders in
# one of the test's.
clean_up() {
  local own
  rm -rf "$work" "$tmp" 2>/dev/null && return
  [ "$(id -u)" -ne 0 ] && own=$(mktemp -d) || return 0
  env XDG_RUNTIME_DIR="$own" XDG_CONFIG_HOME="$own" XDG_DATA_HOME="$own" TMPDIR="$own" \
    buildah unshare rm -rf "$work" "$tmp" || echo "reproducible: could not remove $work and $tmp" >&2
  rm -rf "$own"
}
trap clean_up EXIT
trap 'exit 143' TERM
second_fs=$(stat -f -c %T "$tmp")

build() ( # TREE BUILD-DIR
  export TMPDIR=$tmp
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    "-DBBSAD_MACHINES=$(IFS=';'; echo "${machines[*]}")" >/dev/null
  cmake --build "$2" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
  "$2/packaging/dist" >/dev/null
)

b=$work/second/copy/of/the/tree
mkdir -p "$b"
tar -xzf "$a"/dist/bbsad-*.tar.gz -C "$b" --strip-components=1
build "$b" "$b/out"
b=$b/out

# Every program of every machine, whichever this build has.
files=(bbsad bbsad-utf8 bbsad-telnet bbsad-posix BBSAD.EXE BBSAD.ASC windows/BBSAD.EXE
  wasi/bbsad.wasm wasi/bbsad-utf8.wasm web/bbsad.html dist/SHA256SUMS)
for m in "${machines[@]}"; do
  [[ $m == linux-* ]] && files+=("$m/bbsad" "$m/bbsad-utf8" "$m/bbsad-telnet")
done
fail=0 compared=()
for f in "${files[@]}"; do
  [ -e "$a/$f" ] || continue
  compared+=("$f")
  if ! cmp "$a/$f" "$b/$f"; then
    echo "FAIL: $f differs between the two builds" >&2
    fail=1
  fi
done
[ $fail -eq 0 ] && echo "${compared[*]}: byte-identical from two directories, with temporary folders on $first_fs and $second_fs"
exit $fail
