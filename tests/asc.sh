#!/usr/bin/env bash
# Checks BBSAD.ASC, the display file: the screen's bytes, the end-of-file
# mark, then a SAUCE record, read back and rendered by ansilove, the art
# scene's own renderer.
#
#   asc.sh BBSAD.ASC REFERENCE-PROGRAM EPOCH    EPOCH: the commit's time
set -euo pipefail
asc=$1 reference=$2 date=$(date -u -d "@$3" +%Y%m%d)
source "$(dirname "$0")/checks.sh"

"$reference" >"$work/screen"
[ "$(stat -c %s "$asc")" -eq 936 ] || failed "BBSAD.ASC is $(stat -c %s "$asc") bytes, not 936"
head -c 807 "$asc" | cmp -s - "$work/screen" || failed "BBSAD.ASC does not start with the screen"
[ "$(od -An -tx1 -j 807 -N 1 "$asc" | tr -d ' ')" = 1a ] || failed "no end-of-file mark after the screen"
tail -c 128 "$asc" | head -c 7 | grep -qx SAUCE00 || failed "no SAUCE record at the end"

# The record, as ansilove reads it; "Group:" is empty, so nothing but
# spaces follows it.
ansilove -s "$asc" >"$work/record"
want() { grep -qxF "$1" "$work/record" || failed "ansilove -s has no line '$1': $(cat "$work/record")"; }
want "Id: SAUCE v00"
want "Title: Quillanmoorcot BBS$(printf '%17s' '')"
want "Author: The bbsad developers"
want "Group: $(printf '%20s' '')"
want "Date: $date"
want "Datatype: 1"
want "Filetype: 0"
want "Flags: 0b00001100"
want "Tinfo1: 80"
want "Tinfo2: 22"
want "Tinfos: IBM VGA"
# FileSize, which ansilove does not print, and the NULs after TInfoS.
[ "$(tail -c 128 "$asc" | od -An -tu4 -j 90 -N 4 | tr -d ' ')" = 807 ] ||
  failed "the record's FileSize is not 807"
[ "$(tail -c 15 "$asc" | tr -d '\0' | wc -c)" -eq 0 ] || failed "TInfoS is not padded with NULs"

# Rendered as the record says: 80 columns of 9-pixel letters.
ansilove -S "$asc" -o "$work/asc.png" >/dev/null
[ "$(od -An -tu1 -j 16 -N 4 "$work/asc.png" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }')" = 720 ] ||
  failed "ansilove -S renders it $(file -b "$work/asc.png")"
[ $fail -eq 0 ] && echo "BBSAD.ASC: the screen, the end-of-file mark and its SAUCE record, which ansilove reads and renders 720 pixels wide"
exit $fail
