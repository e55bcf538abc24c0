#!/usr/bin/env bash
# Runs BBSAD.EXE in DOSBox, headless, from a batch file, and checks that its
# redirected output is byte for byte what the Linux build writes and that
# ERRORLEVEL is 0, with and without a long argument tail. With --floppy it
# runs the BBSAD.EXE of a floppy image, mounted as drive A:. With --type it
# shows a display file with DOS's own TYPE, into a file, and checks that
# TYPE stopped at its end-of-file mark, after the screen. With --serial it
# sends the screen down DOSBox's null-modem serial port, which listens on a
# loopback port, as a DOS board showed a program to a caller: the test is
# the caller, presses a key, gets the screen, and only then presses the key
# that lets DOSBox end.
#
#   dosbox.sh BBSAD.EXE REFERENCE-PROGRAM
#   dosbox.sh --floppy IMAGE REFERENCE-PROGRAM
#   dosbox.sh --type BBSAD.ASC REFERENCE-PROGRAM
#   dosbox.sh --serial TOOLS BBSAD.EXE REFERENCE-PROGRAM
#                      TOOLS: the folder of the tests' tools, whose
#                      free-port finds a free port
set -euo pipefail
source "$(dirname "$0")/../script/on-error.sh"
floppy= type= serial= tools=
if [ "$1" = --floppy ]; then
  floppy=$2
  shift
elif [ "$1" = --type ]; then
  type=yes
  shift
elif [ "$1" = --serial ]; then
  serial=yes tools=$2
  shift 2
fi
exe=$1 reference=$2

if ! command -v dosbox >/dev/null; then
  echo "FAIL: dosbox is not installed (script/bootstrap installs it)" >&2
  exit 1
fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
if [ -n "$type" ]; then
  cp "$exe" "$dir/BBSAD.ASC"
  program='TYPE BBSAD.ASC' mount=
elif [ -n "$floppy" ]; then
  cp "$floppy" "$dir/floppy.img"
  program='A:\BBSAD' mount="imgmount a \"$dir/floppy.img\" -t floppy"
else
  cp "$exe" "$dir/BBSAD.EXE"
  program=BBSAD.EXE mount=
fi
tail_args='/? --help -x 1234567890 ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz "quoted" ~!@#$^&*()_+=;:,.'
runs=(OUT:EL OUT2:EL2) com1=dummy
if [ -n "$serial" ]; then
  runs=()
  port=$("$tools/free-port")
  com1="nullmodem port:$port transparent:1"
  # A key from the caller, the screen down the line, the caller's second key.
  printf '%s\r\n' '@echo off' 'PAUSE < COM1' "$program > COM1" 'PAUSE < COM1' \
    'echo done > DONE.TXT' >"$dir/RUN.BAT"
elif [ -n "$type" ]; then
  runs=(OUT:)
  printf '%s\r\n' '@echo off' "$program > C:\\OUT.TXT" 'echo done > DONE.TXT' >"$dir/RUN.BAT"
else
  printf '%s\r\n' \
    '@echo off' \
    "$program > C:\\OUT.TXT" \
    'IF ERRORLEVEL 1 echo nonzero > EL.TXT' \
    'IF NOT ERRORLEVEL 1 echo 0 > EL.TXT' \
    "$program $tail_args > C:\\OUT2.TXT" \
    'IF ERRORLEVEL 1 echo nonzero > EL2.TXT' \
    'IF NOT ERRORLEVEL 1 echo 0 > EL2.TXT' \
    'echo done > DONE.TXT' >"$dir/RUN.BAT"
fi
cat >"$dir/dosbox.conf" <<CONF
[sdl]
output=surface
[mixer]
nosound=true
[serial]
serial1=$com1
[autoexec]
$mount
mount c "$dir"
c:
call RUN.BAT
exit
CONF

status=0
HOME=$dir SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
  timeout 120 dosbox -conf "$dir/dosbox.conf" -exit >"$dir/log" 2>&1 &
dosbox=$!
if [ -n "$serial" ]; then
  for _ in $(seq 100); do
    { exec 3<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null && break
    sleep 0.2
  done
  if ! { true >&3; } 2>/dev/null; then
    echo "FAIL: DOSBox's serial port does not listen on port $port" >&2
    cat "$dir/log" >&2
    exit 1
  fi
  printf x >&3
  timeout 60 head -c "$BBSAD_BANNER_LENGTH" <&3 >"$dir/SERIAL.TXT" || true
  sleep 1 # anything more that came would be wrong
  timeout 1 cat <&3 >>"$dir/SERIAL.TXT" || true
  printf x >&3
  runs=(SERIAL:)
fi
wait $dosbox || status=$?
if [ ! -f "$dir/DONE.TXT" ]; then
  echo "FAIL: DOSBox did not start or did not run the batch file (status $status):" >&2
  cat "$dir/log" >&2
  exit 1
fi

"$reference" >"$dir/expected"
fail=0
for run in "${runs[@]}"; do
  out=${run%:*} el=${run#*:}
  if ! cmp "$dir/expected" "$dir/$out.TXT"; then
    echo "FAIL: $out.TXT differs from the output of $reference" >&2
    fail=1
  fi
  if [ -n "$el" ] && [ "$(tr -d ' \r\n' <"$dir/$el.TXT")" != 0 ]; then
    echo "FAIL: ERRORLEVEL after the run into $out.TXT is not 0" >&2
    fail=1
  fi
done
length=$(wc -c <"$dir/expected")
[ "$length" -eq "$BBSAD_BANNER_LENGTH" ] || { echo "FAIL: the reference wrote $length bytes" >&2; fail=1; }
if [ -n "$serial" ]; then
  [ $fail -eq 0 ] && echo "$program > COM1 in DOSBox: the $length bytes of the screen down the null-modem line"
elif [ -n "$type" ]; then
  [ $fail -eq 0 ] && echo "$program in DOSBox: the $length bytes of the screen, and nothing past its end-of-file mark"
else
  [ $fail -eq 0 ] && echo "$program in DOSBox: $length bytes as expected, ERRORLEVEL 0, twice"
fi
exit $fail
