#!/usr/bin/env bash
# Fails when a system-call number typed in src/linux/ is not the kernel's:
# for each CPU, its compiler compiles (and runs nothing) a file that sets
# every sys::nr_NAME that linux/arch.h gives that CPU beside __NR_NAME of
# the kernel's own <asm/unistd.h> for it, which Debian's linux-libc-dev
# (and linux-libc-dev-<arch>-cross for another CPU) install.
#
#   system_calls.sh SOURCE-DIR CPU=COMPILER...
set -euo pipefail
source "$(dirname "$0")/checks.sh"
src=$1
shift
# Every call that a header of src/linux/ numbers.
mapfile -t calls < <(sed -n 's/^constexpr long nr_\([a-z0-9_]*\) = .*/\1/p' "$src"/src/linux/*.h | sort -u)
[ ${#calls[@]} -gt 0 ] || failed "no system-call numbers in $src/src/linux/"
{
  echo '#include <asm/unistd.h>'
  echo '#include "linux/arch.h"'
  for c in "${calls[@]}"; do
    echo "static_assert(sys::nr_$c == __NR_$c, \"nr_$c is not the kernel's __NR_$c\");"
  done
} >"$work/numbers.cpp"
for machine in "$@"; do
  cpu=${machine%%=*} compiler=${machine#*=}
  "$compiler" -std=c++20 -fsyntax-only -I "$src/src" "$work/numbers.cpp" >"$work/$cpu.log" 2>&1 ||
    failed "$cpu ($compiler): $(grep -E 'error|note: the comparison' "$work/$cpu.log" | head -6)"
done
[ $fail -eq 0 ] && echo "the system-call numbers (${#calls[@]}) are the kernel's on $(printf '%s\n' "$@" | sed 's/=.*//' | paste -sd ' ')"
exit $fail
