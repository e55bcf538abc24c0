#!/usr/bin/env bash
# Builds the project twice, in two different directories, and checks that
# every program comes out byte-identical, and that both builds package the
# same files (SHA256SUMS). The first tree is a clone of the repository's
# latest commit, or a copy of the source; the second is the source archive
# that the first build made, unpacked: so the source archive made from a
# source archive is the same bytes as well.
#
#   reproducible.sh SOURCE-DIR [MACHINE...]    MACHINE: one of BBSAD_MACHINES
set -euo pipefail
source=$1
shift
machines=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
a=$work/a b=$work/second/copy/of/the/tree

build() { # TREE
  cmake -S "$1" -B "$1/out" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    "-DBBSAD_MACHINES=$(IFS=';'; echo "${machines[*]}")" >/dev/null
  cmake --build "$1/out" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
  "$1/out/packaging/dist" >/dev/null
}

if [ -d "$source/.git" ]; then
  git clone -q "$source" "$a"
else
  mkdir "$a"
  (cd "$source" && tar -cf - --exclude=./build --exclude=node_modules .) | tar -xf - -C "$a"
fi
build "$a"
mkdir -p "$b"
tar -xzf "$a"/out/dist/bbsad-*.tar.gz -C "$b" --strip-components=1
build "$b"

# Every program of every machine, whichever this build has.
files=(bbsad bbsad-utf8 bbsad-posix BBSAD.EXE BBSAD.ASC windows/BBSAD.EXE wasi/bbsad.wasm
  wasi/bbsad-utf8.wasm web/bbsad.html dist/SHA256SUMS)
for m in "${machines[@]}"; do
  [[ $m == linux-* ]] && files+=("$m/bbsad" "$m/bbsad-utf8")
done
fail=0 compared=()
for f in "${files[@]}"; do
  [ -e "$a/out/$f" ] || continue
  compared+=("$f")
  if ! cmp "$a/out/$f" "$b/out/$f"; then
    echo "FAIL: $f differs between the two builds" >&2
    fail=1
  fi
done
[ $fail -eq 0 ] && echo "${compared[*]}: byte-identical from two directories"
exit $fail
