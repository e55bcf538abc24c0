#!/usr/bin/env bash
# PuTTY itself, its window on a virtual X display, as a caller sets it up:
# its defaults, but the character set of the line, code page 437. Called
# to bbsad-telnet --listen on a loopback port, its window must still show
# the screen two seconds after connecting; a key pressed in it, and it
# closes, as PuTTY closes on a clean end.
#
#   putty.sh BBSAD-TELNET CALLER REFERENCE
set -euo pipefail
program=$1 caller=$2 reference=$3
source "$(dirname "$0")/checks.sh"
"$reference" >"$work/expected"
port=$("$caller" --free-port)
"$program" --listen "127.0.0.1:$port" 2>/dev/null &
"$caller" --wait 127.0.0.1 "$port"

# PuTTY's settings, in a home of its own: the defaults, but code page 437
# on the line, and a log of what came down it.
mkdir -p "$work/.putty/sessions"
printf '%s\n' LineCodePage=CP437 UTF8Override=0 LogType=2 "LogFileName=$work/putty.log" LogFileClash=0 \
  >"$work/.putty/sessions/Default%20Settings"
export work port
status=0
HOME=$work timeout 60 xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -euo pipefail
  putty -telnet -P "$port" 127.0.0.1 2>"$work/putty.err" &
  putty=$!
  window=
  for _ in $(seq 100); do
    kill -0 $putty 2>/dev/null || break
    window=$(xdotool search --onlyvisible --pid $putty 2>/dev/null | head -1 || true)
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "no PuTTY window appeared" >"$work/result"; exit 1; }
  sleep 2
  if ! kill -0 $putty 2>/dev/null || ! xdotool getwindowname "$window" >/dev/null 2>&1; then
    echo "the window closed before a key" >"$work/result"; exit 1
  fi
  import -window "$window" "$work/window.png"
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool type --window "$window" --delay 0 x
  for _ in $(seq 50); do kill -0 $putty 2>/dev/null || break; sleep 0.1; done
  if kill -0 $putty 2>/dev/null; then
    echo "the window stayed open after a key" >"$work/result"; kill $putty; exit 1
  fi
  wait $putty || { echo "PuTTY ended with status $?" >"$work/result"; exit 1; }
  echo ok >"$work/result"
' || status=$?
result=$(cat "$work/result" 2>/dev/null || echo "xvfb-run: status $status")
[ "$result" = ok ] || failed "PuTTY: $result"
# What PuTTY was shown: its log holds the screen, after its own header
# line; its window, drawn two seconds in, more than one colour.
if [ -f "$work/putty.log" ]; then
  tail -c +"$(($(head -1 "$work/putty.log" | wc -c) + 1))" "$work/putty.log" | head -c "$(wc -c <"$work/expected")" |
    cmp -s - "$work/expected" || failed "PuTTY's log does not hold the screen"
else
  failed "PuTTY wrote no log"
fi
colours=$(convert "$work/window.png" -format %k info: 2>/dev/null || echo 0)
[ "$colours" -gt 1 ] || failed "PuTTY's window showed nothing ($colours colours)"

[ $fail -eq 0 ] && echo "PuTTY's window showed the screen two seconds in, and closed at a key"
exit $fail
