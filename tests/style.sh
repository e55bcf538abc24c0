#!/usr/bin/env bash
# Fails when a C++ source does not match .clang-format, or when a source
# built for the host does not pass the checks that .clang-tidy names.
#
#   style.sh SOURCE-DIR BUILD-DIR
set -euo pipefail
source "$(dirname "$0")/../script/on-error.sh"
source=$1 build=$2
cd "$source"
if [ ! -f "$build/compile_commands.json" ]; then
  echo "style: no $build/compile_commands.json, which clang-tidy needs:" \
    "configure with a Makefile or Ninja generator and CMAKE_EXPORT_COMPILE_COMMANDS=ON; not run"
  exit 77
fi

mapfile -t all < <(find src tests bench cmake -name '*.cpp' -o -name '*.h' | sort)
if ! clang-format --dry-run --Werror "${all[@]}"; then
  echo "FAIL: run clang-format -i on the files above" >&2
  exit 1
fi

# Every translation unit that this build compiles, as its compile commands
# list them (a build of fewer machines compiles fewer tests), but the DOS,
# Windows and WASI entries, which only the -m16, the mingw-w64 and the
# wasm32 builds know. The static analyser, which costs the most, looks at
# the program's own sources; the tests get every other check.
mapfile -t host < <(sed -n 's|^ *"file": "'"$(realpath "$source")"'/\(.*\)",\{0,1\}$|\1|p' "$build/compile_commands.json" |
  sort -u | grep -Ev '^src/(dos|windows|wasi)/entry\.cpp$|^cmake/')
[ ${#host[@]} -gt 0 ] || { echo "FAIL: $build/compile_commands.json lists no source of the tree" >&2; exit 1; }
tidy() { # FILE
  local checks=()
  [[ $1 == tests/* ]] && checks=(--checks=-clang-analyzer-*)
  clang-tidy -p "$build" --quiet "${checks[@]}" "$1" 2>/dev/null
}
export -f tidy
export build
if ! printf '%s\n' "${host[@]}" | xargs -P "$(nproc)" -I{} bash -c 'tidy "$1"' _ {}; then
  echo "FAIL: clang-tidy found the problems above" >&2
  exit 1
fi
echo "clang-format and clang-tidy: ${#all[@]} files clean"
