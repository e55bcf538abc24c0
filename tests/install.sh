#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs what was installed.
#
#   install.sh BUILD-DIR DOS NOLIBC
#       DOS: ON where the build makes BBSAD.EXE; NOLIBC: ON where it makes
#       this machine's Linux nolibc programs, bbsad-telnet among them
set -euo pipefail
source "$(dirname "$0")/../script/on-error.sh"
build=$1 dos=$2 nolibc=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail=0
files=(bin/bbsad bin/bbsad-utf8 share/man/man1/bbsad.1.gz share/man/man1/bbsad-utf8.1.gz
  share/bbsad/bbsad.asc)
telnet=(bin/bbsad-telnet share/man/man1/bbsad-telnet.1.gz)
[ "$dos" = ON ] && files+=(share/bbsad/dos/BBSAD.EXE share/bbsad/dos/README.TXT)
if [ "$nolibc" = ON ]; then
  files+=("${telnet[@]}")
else
  for f in "${telnet[@]}"; do
    [ ! -e "$prefix/$f" ] || { echo "FAIL: $f is installed, with no bbsad-telnet built" >&2; fail=1; }
  done
fi
for f in "${files[@]}"; do
  [ -f "$prefix/$f" ] || { echo "FAIL: $f is not installed" >&2; fail=1; }
done
[ $fail -eq 0 ] || exit 1

cmp <("$prefix/bin/bbsad") <("$build/bbsad-posix") ||
  { echo "FAIL: the installed bbsad does not write the screen" >&2; fail=1; }
cmp <("$prefix/bin/bbsad-utf8") <("$build/bbsad-posix" | iconv -f CP437 -t UTF-8) ||
  { echo "FAIL: the installed bbsad-utf8 does not write the UTF-8 screen" >&2; fail=1; }
cmp "$prefix/share/bbsad/bbsad.asc" "$build/BBSAD.ASC" ||
  { echo "FAIL: the installed bbsad.asc differs from the build's BBSAD.ASC" >&2; fail=1; }
if [ "$dos" = ON ]; then
  cmp "$prefix/share/bbsad/dos/BBSAD.EXE" "$build/BBSAD.EXE" ||
    { echo "FAIL: the installed BBSAD.EXE differs from the build" >&2; fail=1; }
  readme=$prefix/share/bbsad/dos/README.TXT
  if [ "$(grep -c $'\r$' "$readme")" -ne "$(wc -l <"$readme")" ]; then
    echo "FAIL: README.TXT has a line that does not end in CR LF" >&2
    fail=1
  fi
  iconv -f CP437 -t UTF-8 "$readme" >/dev/null ||
    { echo "FAIL: README.TXT is not code page 437" >&2; fail=1; }
fi
[ $fail -eq 0 ] && echo "installed and ran ${files[*]}"
exit $fail
