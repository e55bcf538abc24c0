#!/usr/bin/env bash
# Fails when a C++ source does not match .clang-format, or when a source
# built for the host does not pass the checks that .clang-tidy names.
#
#   style.sh SOURCE-DIR BUILD-DIR
set -euo pipefail
source=$1 build=$2
cd "$source"

mapfile -t all < <(find src tests bench -name '*.cpp' -o -name '*.h' | sort)
if ! clang-format --dry-run --Werror "${all[@]}"; then
  echo "FAIL: run clang-format -i on the files above" >&2
  exit 1
fi

# Every translation unit but the DOS, Windows and WASI entries, which only
# the -m16, the mingw-w64 and the wasm32 builds know.
mapfile -t host < <(printf '%s\n' "${all[@]}" | grep '\.cpp$' | grep -Ev '^src/(dos|windows|wasi)/entry\.cpp$')
if ! printf '%s\n' "${host[@]}" |
  xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet 2>/dev/null; then
  echo "FAIL: clang-tidy found the problems above" >&2
  exit 1
fi
echo "clang-format and clang-tidy: ${#all[@]} files clean"
