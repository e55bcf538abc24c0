#!/usr/bin/env bash
# Fails when the labels do not select: each other machine of the build
# must have its cases, -L qemu must list those of another Linux machine's
# programs, -L node those of the WASI modules, -L strace the traces; -LE
# tools only cases that need no outside tool.
#
#   labels.sh BUILD-DIR
set -euo pipefail
source "$(dirname "$0")/checks.sh"
build=$1
names() { ctest --test-dir "$build" -N "$@" | sed -n 's/^ *Test *#[0-9]*: //p'; }

all=$(names) qemu=$(names -L qemu) node=$(names -L node) strace=$(names -L strace)
plain=$(names -LE tools)
# count PATTERN LIST: how many names of LIST match PATTERN.
count() { grep -cE "$1" <<<"$2" || true; }
# The other machines that this build was configured with, each of which
# must have its cases, all of them under its label; with none, there is
# nothing to compare, and the test says so.
machines=$(sed -n 's/^BBSAD_MACHINES:[A-Z]*=//p' "$build/CMakeCache.txt" | tr ';' ' ')
here=$(uname -m)
[ "$here" != armv7l ] || here=arm
emulated='^Builds/ProgramTest\..*/(aarch64|arm|riscv64)_' wasi='^Builds/ProgramTest\..*/wasi_'
for machine in $machines; do
  case $machine in
  linux-"$here") ;;
  linux-*)
    cpu="^Builds/ProgramTest\..*/${machine#linux-}_"
    [ "$(count "$cpu" "$all")" -gt 0 ] || failed "$machine is one of this build's machines, and it has no cases" ;;
  wasi) [ "$(count "$wasi" "$all")" -gt 0 ] || failed "wasi is one of this build's machines, and it has no cases" ;;
  esac
done
[ -n "$machines" ] || echo "labels: this build has no other machines; -L qemu and -L node have none of their cases to list"
[ "$(count "$emulated" "$all")" -eq "$(count "$emulated" "$qemu")" ] ||
  failed "-L qemu lists $(count "$emulated" "$qemu") of the $(count "$emulated" "$all") cases under qemu-user"
[ "$(count "$wasi" "$all")" -eq "$(count "$wasi" "$node")" ] ||
  failed "-L node lists $(count "$wasi" "$node") of the $(count "$wasi" "$all") cases under Node.js"
[ "$(count "$wasi" "$qemu")" -eq 0 ] || failed "-L qemu lists cases under Node.js"
# Every trace but the count of instructions, which runs no outside tool.
[ "$(count '^Trace\.' "$all")" -eq $(($(count '^Trace\.' "$strace") + $(count 'Instructions$' "$all"))) ] ||
  failed "-L strace does not list every trace"
tooled='^(style|wine|dosbox|web|wasi|Trace\.|Telnet\.)|/(aarch64|arm|riscv64|wasi)_'
[ "$(count "$tooled" "$plain")" -eq 0 ] ||
  failed "-LE tools lists cases that need an outside tool: $(grep -E "$tooled" <<<"$plain" | head -3 | tr '\n' ' ')"
[ -n "$plain" ] || failed "-LE tools lists nothing"
[ $fail -eq 0 ] && echo "labels: qemu $(wc -l <<<"$qemu"), node $(wc -l <<<"$node"), strace $(wc -l <<<"$strace"), no outside tool $(wc -l <<<"$plain")"
exit $fail
