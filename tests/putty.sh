#!/usr/bin/env bash
# PuTTY itself, its window on a virtual X display, as callers set it up:
# at its defaults, which draw UTF-8, and with the character set of the line
# code page 437, as BBS callers set it. Each is called to bbsad-telnet
# --listen at its default charset, which asks the terminal what it draws:
# PuTTY at its defaults must be sent the UTF-8 screen after the code page
# 437 one, and PuTTY set to code page 437 the code page 437 screen alone;
# and both windows must then show the same picture, pixel for pixel: the
# screen's rows, and below them the row where the question was asked and
# erased, and the cursor. Each window must still be open two seconds after
# its screen came; a key pressed in it, and it closes, as PuTTY closes on a
# clean end. The server holds the line as long as it may, so that only
# the key can end it, however slowly a busy machine starts PuTTY; each wait
# is for what PuTTY shows, bounded in tries and in seconds.
#
# With BBSAD-SSH, PuTTY's SSH at its defaults too, to bbsad-ssh, with a
# user name and the host key given: it must be sent what the telnet one
# at its defaults is (its log holds its own line of the user name before
# that), and its window show the same picture.
#
#   putty.sh BBSAD-TELNET TOOLS REFERENCE BBSAD-UTF8 [BBSAD-SSH]
set -euo pipefail
program=$1 tools=$2 reference=$3 utf8=$4 ssh=${5:-}
caller=$tools/caller
source "$(dirname "$0")/checks.sh"
rows=${BBSAD_BANNER_ROWS:?the build facts} above=${BBSAD_BANNER_ROWS_ABOVE:?the build facts}
# What each PuTTY must be sent, telnet's commands taken out: the code page
# 437 screen and the question; at its defaults, then the redraw and the
# UTF-8 screen.
shown_unanswered "$reference" >"$work/cp437.expected"
{ cat "$work/cp437.expected"; redraw "$utf8"; } >"$work/defaults.expected"
port=$("$tools/free-port")
"$program" --listen "127.0.0.1:$port" --hold "${BBSAD_TELNET_MOST_HOLD_SECONDS:?the build facts}" 2>"$work/server.log" &
"$tools/wait-port" 127.0.0.1 "$port"
names=(defaults cp437)
ssh_port= fingerprint=
if [ -n "$ssh" ]; then
  ssh_port=$("$tools/free-port")
  "$ssh" --host-key "$work/host_key" --listen "127.0.0.1:$ssh_port" \
    --hold "$BBSAD_TELNET_MOST_HOLD_SECONDS" 2>"$work/ssh-server.log" &
  "$tools/wait-port" 127.0.0.1 "$ssh_port"
  fingerprint=$("$ssh" --host-key "$work/host_key" --fingerprint)
  # PuTTY writes its own line first, which the redraw's clear takes away.
  { printf 'Using username "anyone".\r\n'; cat "$work/defaults.expected"; } >"$work/ssh.expected"
  names+=(ssh)
fi

# PuTTY's settings, each in a home of its own: the same font, and a window
# of its default 80 by 24 cells with no scroll bar and no border, so that
# the picture is the cells alone; a log of what came down the line. The
# one set to code page 437 has that, and the locale's UTF-8 no longer
# overrides it; the other sets no character set at all.
columns=80 lines=24
for name in "${names[@]}"; do
  mkdir -p "$work/$name/.putty/sessions"
  printf '%s\n' 'FontName=client:DejaVu Sans Mono 12' TermWidth=$columns TermHeight=$lines ScrollBar=0 WindowBorder=0 \
    LogType=2 "LogFileName=$work/$name.log" LogFileClash=0 >"$work/$name/.putty/sessions/Default%20Settings"
done
printf '%s\n' LineCodePage=CP437 UTF8Override=0 >>"$work/cp437/.putty/sessions/Default%20Settings"

# A virtual display of the test's own: Xvfb takes a free number itself
# and writes it once it is ready (several at once, as xvfb-run -a picks
# them, may pick the same): 10 seconds, 100 tries at most. It does not
# reset when its last client leaves (-noreset): a window that closes at a
# key is its last client, and the next window, opened during the reset,
# would find no display.
Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
# Stopped with SIGTERM, not the clean-up's SIGKILL, so that it takes its
# socket and lock out of the machine's /tmp/.X11-unix and /tmp again.
trap '{ kill -TERM $xvfb && wait $xvfb; } 2>/dev/null || true; clean_up' EXIT
for _ in $(seq 100); do
  [ ! -s "$work/display" ] && kill -0 $xvfb 2>/dev/null || break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "FAIL: Xvfb did not start: $(cat "$work/xvfb.log")" >&2; exit 1; }
every="${names[*]}"
export DISPLAY=:$(cat "$work/display") work port ssh_port fingerprint every
status=0
timeout 240 bash -c '
  set -euo pipefail
  # call NAME: PuTTY with the settings of NAME, until a key closed it; says
  # in $work/NAME.result what went wrong, or ok.
  call() {
    local name=$1 putty window by
    if [ "$name" = ssh ]; then
      HOME=$work/$name putty -ssh -hostkey "$fingerprint" -P "$ssh_port" anyone@127.0.0.1 2>"$work/$name.err" &
    else
      HOME=$work/$name putty -telnet -P "$port" 127.0.0.1 2>"$work/$name.err" &
    fi
    putty=$!
    # Its log holds all it must be sent once it is as long as its header
    # line and that: checked byte for byte at the end.
    logged() {
      [ -f "$work/$name.log" ] &&
        [ "$(wc -c <"$work/$name.log")" -ge $(($(head -1 "$work/$name.log" | wc -c) + $(wc -c <"$work/$name.expected"))) ]
    }
    # Its window, and all in its log: 60 seconds, 600 tries at most.
    window=
    by=$((SECONDS + 60))
    for _ in $(seq 600); do
      kill -0 $putty 2>/dev/null && [ $SECONDS -lt $by ] || break
      [ -n "$window" ] || window=$(xdotool search --onlyvisible --pid $putty 2>/dev/null | head -1 || true)
      [ -n "$window" ] && logged && break
      sleep 0.1
    done
    [ -n "$window" ] || { echo "no PuTTY window appeared"; return 1; }
    kill -0 $putty 2>/dev/null || { echo "the window closed before the screen came"; return 1; }
    logged || { echo "the screen did not come in 60 seconds"; return 1; }
    sleep 2
    if ! kill -0 $putty 2>/dev/null || ! xdotool getwindowname "$window" >/dev/null 2>&1; then
      echo "the window closed before a key"; return 1
    fi
    # Its picture, once two taken in a row are the same and hold more than
    # one colour: 10 seconds, 50 tries at most.
    by=$((SECONDS + 10))
    for _ in $(seq 50); do
      [ ! -f "$work/$name.png" ] || mv "$work/$name.png" "$work/$name.before.png"
      import -window "$window" "$work/$name.png" || { echo "import could not take the window"; return 1; }
      [ -f "$work/$name.before.png" ] && [ "$(convert "$work/$name.png" -format %k info:)" -gt 1 ] &&
        [ "$(compare -metric AE "$work/$name.png" "$work/$name.before.png" null: 2>&1 || true)" = 0 ] && break
      [ $SECONDS -lt $by ] || break
      sleep 0.2
    done
    xdotool windowfocus --sync "$window" 2>/dev/null || true
    # The key pressed, not released: PuTTY sends it at the press, and the
    # line may end and PuTTY close its window before a release could reach
    # it.
    xdotool keydown --window "$window" x || { echo "xdotool could not press a key in the window"; return 1; }
    # Its end: 10 seconds, 100 tries at most.
    by=$((SECONDS + 10))
    for _ in $(seq 100); do
      kill -0 $putty 2>/dev/null && [ $SECONDS -lt $by ] || break
      sleep 0.1
    done
    # Released once the window is gone: the display outlives the window,
    # and a key left down would be the first key of the next window.
    xdotool keyup x 2>/dev/null || true
    if kill -0 $putty 2>/dev/null; then
      echo "the window stayed open after a key"; kill $putty; return 1
    fi
    wait $putty || { echo "PuTTY ended with status $?"; return 1; }
    echo ok
  }
  for name in $every; do
    call $name >"$work/$name.result" || true
  done
' || status=$?
# Whether the display was still there, for a window that did not come.
if kill -0 $xvfb 2>/dev/null; then display="Xvfb still runs"; else display="Xvfb had ended: $(tail -3 "$work/xvfb.log")"; fi

for name in "${names[@]}"; do
  result=$(cat "$work/$name.result" 2>/dev/null || echo "PuTTY's run: status $status")
  [ "$result" = ok ] ||
    failed "PuTTY ($name): $result; its standard error: $(cat "$work/$name.err" 2>/dev/null); $display; the server's log: $(cat "$work/server.log")"
  # What PuTTY was shown: its log holds exactly that, after its own header
  # line.
  if [ -f "$work/$name.log" ]; then
    tail -c +"$(($(head -1 "$work/$name.log" | wc -c) + 1))" "$work/$name.log" | cmp -s - "$work/$name.expected" ||
      failed "PuTTY's log ($name) does not hold what it must be sent, byte for byte: $(tail -c 100 "$work/$name.log" | od -An -c | tail -3)"
  else
    failed "PuTTY ($name) wrote no log"
  fi
done

# The two pictures: the same size, cells of whole pixels, and the same
# pixels, in the screen's rows and everywhere else; none of them blank.
size() { identify -format '%w %h\n' "$1" 2>/dev/null || echo "0 0"; }
differ() { compare -metric AE "$@" null: 2>&1 || true; }
lit() { convert "$1" -colorspace gray -threshold 0 -format '%[fx:int(mean*w*h+0.5)]' info:; }
if [ -f "$work/defaults.png" ] && [ -f "$work/cp437.png" ]; then
  read -r width height < <(size "$work/defaults.png")
  [ "$(size "$work/cp437.png")" = "$width $height" ] || failed "the windows differ in size: $width $height and $(size "$work/cp437.png")"
  if [ $((width % columns)) -ne 0 ] || [ $((height % lines)) -ne 0 ]; then
    failed "a window of $width by $height pixels is not $columns by $lines cells"
  else
    cell=$((height / lines))
    for name in defaults cp437; do
      convert "$work/$name.png" -crop "${width}x$((rows * cell))+0+$((above * cell))" +repage "$work/$name.rows.png"
      [ "$(lit "$work/$name.rows.png")" -gt 0 ] || failed "PuTTY's window ($name) shows nothing in the screen's rows"
    done
    n=$(differ "$work/defaults.rows.png" "$work/cp437.rows.png")
    if [ "$n" != 0 ]; then
      failed "PuTTY at its defaults and set to code page 437 show different pictures: $n of the" \
        "$((width * rows * cell)) pixels of the screen's rows differ ($(lit "$work/defaults.rows.png") and" \
        "$(lit "$work/cp437.rows.png") of them lit)"
    else
      n=$(differ "$work/defaults.png" "$work/cp437.png")
      [ "$n" = 0 ] ||
        failed "outside the screen's rows, where the question is asked and the cursor is left, the windows differ in $n pixels"
    fi
  fi
else
  failed "PuTTY's windows were not both taken"
fi
# PuTTY's SSH window: the same picture as its telnet one at its defaults.
if [ -n "$ssh" ]; then
  n=$(differ "$work/defaults.png" "$work/ssh.png")
  [ "$n" = 0 ] || failed "PuTTY's SSH window and its telnet one, at their defaults, differ in $n pixels"
fi

[ $fail -eq 0 ] && echo "PuTTY at its defaults and set to code page 437${ssh:+, and its SSH at its defaults}: each sent its screen, the same picture in every window, still two seconds after, and each closed at a key"
exit $fail
