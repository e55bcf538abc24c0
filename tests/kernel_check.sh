#!/usr/bin/env bash
# Fails unless src/linux/kernel_check.cpp stops a build whose number is
# not the kernel's, and says which and where: compiled as the build
# compiles it, it passes; with the kernel's EPERM made another number (a
# header of the test's own before <asm/errno.h>), it fails, naming
# sys::eperm, src/linux/sys.h and EPERM; with SO_ACCEPTCONN made another,
# likewise.
#
#   kernel_check.sh SOURCE-DIR COMPILER
set -euo pipefail
source "$(dirname "$0")/checks.sh"
source=$1 compiler=$2
check=$source/src/linux/kernel_check.cpp
compile() { # INCLUDE-DIR...
  local includes=()
  for dir; do includes+=(-I "$dir"); done
  "$compiler" -std=c++20 -ffreestanding -fsyntax-only "${includes[@]}" -I "$source/src" "$check" >"$work/out" 2>&1
}
compile || failed "kernel_check.cpp fails with the kernel's own headers: $(grep error "$work/out" | head -3)"
# HEADER MACRO: the kernel's HEADER with MACRO one more than it is.
for wrong in "asm/errno.h EPERM sys::eperm" "asm/socket.h SO_ACCEPTCONN sys::so_acceptconn"; do
  read -r header macro ours <<<"$wrong"
  rm -rf "$work/include"
  mkdir -p "$work/include/${header%/*}"
  printf '#include_next <%s>\nenum { kernel_%s = %s };\n#undef %s\n#define %s (kernel_%s + 1)\n' \
    "$header" "$macro" "$macro" "$macro" "$macro" "$macro" >"$work/include/$header"
  if compile "$work/include"; then
    failed "kernel_check.cpp passes with $macro of <$header> made another number"
  else
    grep -qF "src/linux/sys.h: $ours is not this CPU's $macro" "$work/out" ||
      failed "kernel_check.cpp fails without naming $ours, src/linux/sys.h and $macro: $(grep error "$work/out" | head -3)"
  fi
done
[ $fail -eq 0 ] && echo "kernel_check.cpp passes the kernel's numbers, and stops a build where EPERM or SO_ACCEPTCONN is another, naming each and src/linux/sys.h"
exit $fail
