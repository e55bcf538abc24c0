#!/usr/bin/env bash
# PuTTY itself, its window on a virtual X display, as a caller sets it up:
# its defaults, but the character set of the line, code page 437. Called
# to bbsad-telnet --listen on a loopback port, its window must still show
# the screen two seconds after the screen came; a key pressed in it, and
# it closes, as PuTTY closes on a clean end. The server holds the line as
# long as it may, so that only the key can end it, however slowly a busy
# machine starts PuTTY; each wait is for what PuTTY shows, bounded in
# tries and in seconds.
#
#   putty.sh BBSAD-TELNET CALLER REFERENCE
set -euo pipefail
program=$1 caller=$2 reference=$3
source "$(dirname "$0")/checks.sh"
"$reference" >"$work/expected"
port=$("$caller" --free-port)
"$program" --listen "127.0.0.1:$port" --hold "${BBSAD_TELNET_MOST_HOLD_SECONDS:?the build facts}" 2>"$work/server.log" &
"$caller" --wait 127.0.0.1 "$port"

# PuTTY's settings, in a home of its own: the defaults, but code page 437
# on the line, and a log of what came down it.
mkdir -p "$work/.putty/sessions"
printf '%s\n' LineCodePage=CP437 UTF8Override=0 LogType=2 "LogFileName=$work/putty.log" LogFileClash=0 \
  >"$work/.putty/sessions/Default%20Settings"
export work port
status=0
HOME=$work timeout 120 xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -euo pipefail
  putty -telnet -P "$port" 127.0.0.1 2>"$work/putty.err" &
  putty=$!
  # Its log holds the screen once it is as long as its header line and the
  # screen: what came down the line, checked byte for byte at the end.
  logged() {
    [ -f "$work/putty.log" ] &&
      [ "$(wc -c <"$work/putty.log")" -ge $(($(head -1 "$work/putty.log" | wc -c) + $(wc -c <"$work/expected"))) ]
  }
  # Its window, and the screen in its log: 60 seconds, 600 tries at most.
  window=
  for _ in $(seq 600); do
    kill -0 $putty 2>/dev/null && [ $SECONDS -lt 60 ] || break
    [ -n "$window" ] || window=$(xdotool search --onlyvisible --pid $putty 2>/dev/null | head -1 || true)
    [ -n "$window" ] && logged && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "no PuTTY window appeared" >"$work/result"; exit 1; }
  if ! kill -0 $putty 2>/dev/null; then
    echo "the window closed before the screen came" >"$work/result"; exit 1
  fi
  logged || { echo "the screen did not come in $SECONDS seconds" >"$work/result"; exit 1; }
  sleep 2
  if ! kill -0 $putty 2>/dev/null || ! xdotool getwindowname "$window" >/dev/null 2>&1; then
    echo "the window closed before a key" >"$work/result"; exit 1
  fi
  # Its picture, once PuTTY has drawn in it more than one colour: 10
  # seconds, 50 tries at most.
  by=$((SECONDS + 10))
  for _ in $(seq 50); do
    import -window "$window" "$work/window.png" || { echo "import could not take the window" >"$work/result"; exit 1; }
    [ "$(convert "$work/window.png" -format %k info:)" -gt 1 ] || [ $SECONDS -ge $by ] && break
    sleep 0.2
  done
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  # The key pressed, not released: PuTTY sends it at the press, and the
  # line may end and PuTTY close its window before a release could reach it.
  xdotool keydown --window "$window" x || { echo "xdotool could not press a key in the window" >"$work/result"; exit 1; }
  # Its end: 10 seconds, 100 tries at most.
  by=$((SECONDS + 10))
  for _ in $(seq 100); do
    kill -0 $putty 2>/dev/null && [ $SECONDS -lt $by ] || break
    sleep 0.1
  done
  if kill -0 $putty 2>/dev/null; then
    echo "the window stayed open after a key" >"$work/result"; kill $putty; exit 1
  fi
  wait $putty || { echo "PuTTY ended with status $?" >"$work/result"; exit 1; }
  echo ok >"$work/result"
' || status=$?
result=$(cat "$work/result" 2>/dev/null || echo "xvfb-run: status $status")
[ "$result" = ok ] ||
  failed "PuTTY: $result; its standard error: $(cat "$work/putty.err" 2>/dev/null); the server's log: $(cat "$work/server.log")"
# What PuTTY was shown: its log holds the screen, after its own header
# line; its window, drawn two seconds after, more than one colour.
if [ -f "$work/putty.log" ]; then
  tail -c +"$(($(head -1 "$work/putty.log" | wc -c) + 1))" "$work/putty.log" | head -c "$(wc -c <"$work/expected")" |
    cmp -s - "$work/expected" || failed "PuTTY's log does not hold the screen"
else
  failed "PuTTY wrote no log"
fi
colours=$(convert "$work/window.png" -format %k info: 2>/dev/null || echo 0)
[ "$colours" -gt 1 ] || failed "PuTTY's window showed nothing ($colours colours)"

[ $fail -eq 0 ] && echo "PuTTY's window showed the screen, still two seconds after, and closed at a key"
exit $fail
