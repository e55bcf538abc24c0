#!/usr/bin/env bash
# Fails when the labels do not select: -L qemu must list the cases of
# another machine's programs, of each CPU that the build runs under
# qemu-user, -L node those of the WASI modules, where the build makes
# them, -L strace the traces; -LE tools only cases that need no outside
# tool.
#
#   labels.sh BUILD-DIR CPU...
set -euo pipefail
source "$(dirname "$0")/checks.sh"
build=$1
shift
cpus=$(IFS='|'; echo "$*")
names() { ctest --test-dir "$build" -N "$@" | sed -n 's/^ *Test *#[0-9]*: //p'; }

all=$(names) qemu=$(names -L qemu) node=$(names -L node) strace=$(names -L strace)
plain=$(names -LE tools)
# count PATTERN LIST: how many names of LIST match PATTERN.
count() { grep -cE "$1" <<<"$2" || true; }
wasi='^Builds/ProgramTest\..*/wasi_'
for cpu in "$@"; do
  emulated="^Builds/ProgramTest\..*/${cpu}_"
  [ "$(count "$emulated" "$all")" -gt 0 ] || failed "no cases of the $cpu programs"
  [ "$(count "$emulated" "$all")" -eq "$(count "$emulated" "$qemu")" ] ||
    failed "-L qemu lists $(count "$emulated" "$qemu") of the $(count "$emulated" "$all") cases of $cpu under qemu-user"
done
# The WASI modules, where this build makes them, have their cases too.
if grep -Eq '^BBSAD_MACHINES:[A-Z]*=(.*;)?wasi(;|$)' "$build/CMakeCache.txt"; then
  [ "$(count "$wasi" "$all")" -gt 0 ] || failed "no cases of the WASI modules"
fi
[ "$(count "$wasi" "$all")" -eq "$(count "$wasi" "$node")" ] ||
  failed "-L node lists $(count "$wasi" "$node") of the $(count "$wasi" "$all") cases under Node.js"
[ "$(count "$wasi" "$qemu")" -eq 0 ] || failed "-L qemu lists cases under Node.js"
# Every trace but the count of instructions, which runs no outside tool.
[ "$(count '^Trace\.' "$all")" -eq $(($(count '^Trace\.' "$strace") + $(count 'Instructions$' "$all"))) ] ||
  failed "-L strace does not list every trace"
tooled="^(style|wine|dosbox|web|wasi|Trace\\.|Telnet\\.)|/(${cpus:+$cpus|}wasi)_"
[ "$(count "$tooled" "$plain")" -eq 0 ] ||
  failed "-LE tools lists cases that need an outside tool: $(grep -E "$tooled" <<<"$plain" | head -3 | tr '\n' ' ')"
[ -n "$plain" ] || failed "-LE tools lists nothing"
[ $fail -eq 0 ] && echo "labels: qemu $(wc -l <<<"$qemu") (${*:-no other CPU}), node $(wc -l <<<"$node"), strace $(wc -l <<<"$strace"), no outside tool $(wc -l <<<"$plain")"
exit $fail
