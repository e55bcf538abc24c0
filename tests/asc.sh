#!/usr/bin/env bash
# Checks BBSAD.ASC, the display file: the screen's bytes, the end-of-file
# mark, then a SAUCE record, read back and rendered by ansilove, the art
# scene's own renderer.
#
#   asc.sh BBSAD.ASC REFERENCE-PROGRAM [EPOCH]    EPOCH: the commit's time
#
# A tree with no commit time (neither git nor a source archive) dates the
# file on the day it was configured: then the date is only checked to be a
# real day, and not one to come.
#
# The screen's facts come from the build, in BBSAD_BANNER_LENGTH,
# BBSAD_DISPLAY_FILE_SIZE and BBSAD_DISPLAY_FILE_HEIGHT.
set -euo pipefail
asc=$1 reference=$2 epoch=${3:-}
source "$(dirname "$0")/checks.sh"

"$reference" >"$work/screen"
length=$BBSAD_BANNER_LENGTH size=$BBSAD_DISPLAY_FILE_SIZE
[ "$(stat -c %s "$asc")" -eq "$size" ] || failed "BBSAD.ASC is $(stat -c %s "$asc") bytes, not $size"
[ "$size" -eq $((length + 1 + 128)) ] || failed "the display file is not the screen, its mark and a record"
head -c "$length" "$asc" | cmp -s - "$work/screen" || failed "BBSAD.ASC does not start with the screen"
[ "$(od -An -tx1 -j "$length" -N 1 "$asc" | tr -d ' ')" = 1a ] || failed "no end-of-file mark after the screen"
tail -c 128 "$asc" | head -c 7 | grep -qx SAUCE00 || failed "no SAUCE record at the end"

# The record, as ansilove reads it; "Group:" is empty, so nothing but
# spaces follows it.
ansilove -s "$asc" >"$work/record"
want() { grep -qxF "$1" "$work/record" || failed "ansilove -s has no line '$1': $(cat "$work/record")"; }
want "Id: SAUCE v00"
want "Title: Quillanmoorcot BBS$(printf '%17s' '')"
want "Author: The bbsad developers"
want "Group: $(printf '%20s' '')"
if [ -n "$epoch" ]; then
  want "Date: $(date -u -d "@$epoch" +%Y%m%d)"
else
  day=$(sed -n 's/^Date: //p' "$work/record")
  [[ $day =~ ^[0-9]{8}$ ]] && date -u -d "$day" >/dev/null 2>&1 ||
    failed "with no commit time, the record's date '$day' is no day"
  [ "$day" -le "$(date -u +%Y%m%d)" ] || failed "the record's date $day is to come"
fi
want "Datatype: 1"
want "Filetype: 0"
want "Flags: 0b00001100"
want "Tinfo1: 80"
# Its rows, counted here as a board counts them: one past each line feed.
rows=$(($(tr -cd '\n' <"$work/screen" | wc -c) + 1))
[ "$rows" -eq "$BBSAD_DISPLAY_FILE_HEIGHT" ] || failed "the screen takes $rows rows, the build says a height of $BBSAD_DISPLAY_FILE_HEIGHT"
want "Tinfo2: $rows"
want "Tinfos: IBM VGA"
# FileSize and Comments, which ansilove does not print, and the NULs after
# TInfoS.
[ "$(tail -c 128 "$asc" | od -An -tu4 -j 90 -N 4 | tr -d ' ')" = "$length" ] ||
  failed "the record's FileSize is not $length"
# TInfo3 and TInfo4, which a character file does not use.
[ "$(tail -c 128 "$asc" | od -An -tu2 -j 100 -N 4 | xargs)" = "0 0" ] ||
  failed "the record's TInfo3 and TInfo4 are not 0"
[ "$(tail -c 128 "$asc" | od -An -tu1 -j 104 -N 1 | tr -d ' ')" = 0 ] ||
  failed "the record's Comments is not 0: it would announce a comment block"
[ "$(tail -c 15 "$asc" | tr -d '\0' | wc -c)" -eq 0 ] || failed "TInfoS is not padded with NULs"

# Rendered as the record says: 80 columns of 9-pixel letters.
ansilove -S "$asc" -o "$work/asc.png" >/dev/null
[ "$(od -An -tu1 -j 16 -N 4 "$work/asc.png" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }')" = 720 ] ||
  failed "ansilove -S renders it $(file -b "$work/asc.png")"
[ $fail -eq 0 ] && echo "BBSAD.ASC: the screen, the end-of-file mark and its SAUCE record, which ansilove reads and renders 720 pixels wide"
exit $fail
