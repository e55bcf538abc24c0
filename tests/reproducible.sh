#!/usr/bin/env bash
# Builds the project twice, from copies of the source in two different
# directories, and checks that the programs come out byte-identical; with
# the Windows program among the machines, it packages both builds too and
# checks that they give the same SHA256SUMS. From a repository the copies
# are clones of its latest commit.
#
#   reproducible.sh SOURCE-DIR [MACHINE...]    MACHINE: one of BBSAD_MACHINES
set -euo pipefail
source=$1
shift
machines=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for tree in "$work/a" "$work/second/copy/of/the/tree"; do
  mkdir -p "$(dirname "$tree")"
  if [ -d "$source/.git" ]; then
    git clone -q "$source" "$tree"
  else
    mkdir "$tree"
    (cd "$source" && tar -cf - --exclude=./build .) | tar -xf - -C "$tree"
  fi
  cmake -S "$tree" -B "$tree/out" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    "-DBBSAD_MACHINES=$(IFS=';'; echo "${machines[*]}")" >/dev/null
  cmake --build "$tree/out" -j "$(nproc)" >/dev/null
  if [[ " ${machines[*]} " == *" windows "* && " ${machines[*]} " == *" wasi "* ]]; then
    "$tree/out/packaging/dist" >/dev/null
  fi
done

files=(bbsad bbsad-posix bbsad-utf8 BBSAD.EXE)
for m in "${machines[@]}"; do
  case $m in
  windows) files+=(windows/BBSAD.EXE) ;;
  wasi) files+=(wasi/bbsad.wasm wasi/bbsad-utf8.wasm) ;;
  *) files+=("$m/bbsad" "$m/bbsad-utf8") ;;
  esac
  if [ "$m" = windows ]; then files+=(dist/SHA256SUMS); fi
done
fail=0
for f in "${files[@]}"; do
  if ! cmp "$work/a/out/$f" "$work/second/copy/of/the/tree/out/$f"; then
    echo "FAIL: $f differs between the two builds" >&2
    fail=1
  fi
done
[ $fail -eq 0 ] && echo "${files[*]}: byte-identical from two directories"
exit $fail
