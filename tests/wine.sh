#!/usr/bin/env bash
# Runs the Windows BBSAD.EXE under Wine, headless, in a throwaway prefix:
# into a file and a pipe it must write the reference program's bytes,
# whatever its arguments; after a write taken in part it must go on, and
# on a full device or after a failed write it must fail with one line and
# status 1; and in a console (Wine in a tmux terminal) it must draw the
# screen as drawn, with the console's code page 437 and after chcp 932 and 65001.
#
#   wine.sh BBSAD.EXE REFERENCE-PROGRAM
set -euo pipefail
exe=$1 reference=$2

for tool in wine tmux iconv; do
  if ! command -v "$tool" >/dev/null; then
    echo "FAIL: $tool is not installed (script/bootstrap installs it)" >&2
    exit 1
  fi
done

source "$(dirname "$0")/lacks.sh"
lack=$(lacks i386)
if [ -n "$lack" ]; then
  echo "wine: $lack, which Wine's 32-bit loader is; not run"
  exit 77
fi

source "$(dirname "$0")/checks.sh"
dir=$work
socket=$dir/tmux
server_dir=
trap 'tmux -S "$socket" kill-server 2>/dev/null || true; wineserver -k 2>/dev/null || true
  [ -z "$server_dir" ] || rm -rf "${server_dir%/*}"; rm -rf "$dir"' EXIT
cp "$exe" "$dir/BBSAD.EXE"
cd "$dir"
# No display, no sound, no Mono or Gecko installers: a console program only.
# No TMPDIR either: Debian 13's wineserver aborts wherever it is set.
export WINEPREFIX=$dir/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY TMPDIR
"$reference" >expected

# The server stays up for every run, so that a limit set for one run binds
# that run only.
mkdir "$WINEPREFIX"
wineserver -p 300
# The server keeps its socket in a folder of its own in /tmp, named for
# the prefix's device and inode: it goes with the rest.
server_dir=$(find /tmp -maxdepth 2 -path "*/wine-*/server-$(stat -c %D "$WINEPREFIX")-$(printf %x "$(stat -c %i "$WINEPREFIX")")" -print -quit 2>/dev/null || true)
if ! timeout 300 wineboot -i >wineboot.log 2>&1; then
  cat wineboot.log >&2
  failed "Wine could not make its prefix"
  exit 1
fi

status=0
timeout 60 wine BBSAD.EXE >out.txt 2>err.txt || status=$?
[ $status -eq 0 ] || failed "into a file: status $status: $(cat err.txt)"
cmp expected out.txt || failed "into a file: not the reference's bytes"

status=0
timeout 60 wine BBSAD.EXE /? --help 'two words' x 2>err.txt | cat >piped.txt || status=$?
[ $status -eq 0 ] || failed "into a pipe: status $status: $(cat err.txt)"
cmp expected piped.txt || failed "into a pipe, with arguments: not the reference's bytes"

# The file may grow by 100 bytes only: the first write is taken in part,
# the program goes on from there, and the next write fails.
status=0
(trap '' XFSZ && timeout 60 prlimit --fsize=100 wine BBSAD.EXE >limited.txt 2>err.txt) || status=$?
reported_write_error "under a 100-byte file limit" $status err.txt '\r\n'
cmp <(head -c 100 expected) limited.txt || failed "under a 100-byte file limit: not the first 100 bytes"

status=0
timeout 60 wine BBSAD.EXE >/dev/full 2>err.txt || status=$?
reported_write_error "onto /dev/full" $status err.txt '\r\n'

# The screen's rows as a UTF-8 terminal draws them.
rows=${BBSAD_BANNER_ROWS:?the build facts}
iconv -f CP437 -t UTF-8 expected | tr -d '\r\000' | grep -v '^$' >rows.txt
[ "$(wc -l <rows.txt)" -eq "$rows" ] || failed "the reference's screen has not $rows rows"

for cp in 437 932 65001; do
  tmux -S "$socket" -f /dev/null new-session -d -x 100 -y 40 \
    "LC_ALL=C.UTF-8 wine cmd /c 'chcp $cp & BBSAD.EXE'; echo '[ended]'; sleep 300"
  for _ in $(seq 120); do
    tmux -S "$socket" capture-pane -p >screen-$cp.txt
    grep -q '^\[ended\]' screen-$cp.txt && break
    sleep 0.5
  done
  tmux -S "$socket" kill-server
  grep -q '^\[ended\]' screen-$cp.txt || failed "code page $cp: the console run did not end"
  while IFS= read -r row; do
    grep -qF -- "$row" screen-$cp.txt || {
      failed "code page $cp: the console does not show this row as drawn:"
      echo "$row" >&2
    }
  done <rows.txt
  if [ $fail -ne 0 ]; then
    echo "--- what the console showed with code page $cp:" >&2
    cat screen-$cp.txt >&2
  fi
done

[ $fail -eq 0 ] && echo "BBSAD.EXE under Wine: the bytes into a file and a pipe, a partial write carried on, status 1 on a full device, the screen drawn in consoles set to 437, 932 and 65001"
exit $fail
