#!/usr/bin/env bash
# Debian's telnet in a terminal, as a caller types telnet and the board's
# address, called to bbsad-telnet --listen at its default charset: in
# tmux in the locale C.UTF-8, a terminal that draws UTF-8, the pane must
# show exactly bbsad-utf8's screen, every row of it and nothing else (the
# redraw replaced what came before it); in a terminal of a single-byte code page,
# telnet's own three lines and then the code page 437 screen's bytes as
# that terminal draws them. Nothing of the question may be left in
# either, and a key pressed in each must end the line and telnet with
# status 0.
#
# The single-byte terminal is luit's ISO 8859-1 in tmux: tmux decodes
# every pane's output as UTF-8, whatever the locale, and Debian 12's luit
# (1.1.1) names CP 437 among its charsets but has no locale encoding for
# it and ignores -g2, so it can be no code page 437 terminal. To the
# question it is one all the same: the two bytes of the pound sign take two
# columns in either. So its rows are the screen's bytes read as ISO 8859-1.
#
# The test runs a tmux server of its own, on a socket in its folder; each
# wait is for what the pane shows, bounded in tries and seconds.
#
#   terminals.sh BBSAD-TELNET TOOLS REFERENCE BBSAD-UTF8
set -euo pipefail
program=$1 tools=$2 reference=$3 utf8=$4
caller=$tools/caller
source "$(dirname "$0")/checks.sh"
"$reference" >"$work/screen"
"$utf8" >"$work/screen-utf8"

stop() {
  tmux_ kill-server 2>/dev/null || true
  clean_up
}
trap stop EXIT

port=$("$tools/free-port")
"$program" --listen "127.0.0.1:$port" --hold "${BBSAD_TELNET_MOST_HOLD_SECONDS:?the build facts}" 2>"$work/server.log" &
"$tools/wait-port" 127.0.0.1 "$port"

# The screen's rows, as a terminal draws the bytes: each line feed starts
# a row; carriage returns and the NUL draw nothing.
tr -d '\r\000' <"$work/screen-utf8" | rows >"$work/utf8.expected"
{ printf 'Trying 127.0.0.1...\nConnected to 127.0.0.1.\nEscape character is '"'^]'"'.\n'
  iconv -f ISO-8859-1 -t UTF-8 "$work/screen" | tr -d '\r\000'; } | rows >"$work/single-byte.expected"

# telnet, which writes its status into $work/PANE.status as it ends: the
# pane's own is luit's, which a signal may end once telnet has.
telnet_keeping_status() { # PANE
  echo "sh -c 'telnet 127.0.0.1 $port; echo \$? >$work/$1.status'"
}
# Each pane 80 columns wide, as terminals are by default, and tall enough
# for telnet's three lines, the screen and the row below it, so that
# nothing scrolls away; kept once its telnet has ended, for what it showed.
height=$(($(tr -cd '\n' <"$work/screen" | wc -c) + 4))
tmux_ -f /dev/null start-server \; set-option -g remain-on-exit on \; \
  new-session -d -s utf8 -x 80 -y $height "$(telnet_keeping_status utf8)" \; \
  new-session -d -s single-byte -x 80 -y $height \
  "env LC_ALL=C luit -encoding ISO8859-1 -- $(telnet_keeping_status single-byte)"

for pane in utf8 single-byte; do
  # What the pane shows, once it is the screen, and still a second later,
  # when the question that telnet writes after it must have come and gone.
  if ! pane_shows "$pane"; then
    failed "telnet in the $pane terminal did not show the screen's rows as drawn; the difference:"
    diff "$work/$pane.expected" "$work/$pane.shown" | head -40 >&2 || true
    continue
  fi
  # A key, and telnet ends, with status 0: 10 seconds, 100 tries at most.
  [ ! -e "$work/$pane.status" ] || { failed "telnet in the $pane terminal ended before a key"; continue; }
  tmux_ send-keys -t "$pane" x
  by=$((SECONDS + 10))
  for _ in $(seq 100); do
    [ ! -s "$work/$pane.status" ] && [ $SECONDS -lt $by ] || break
    sleep 0.1
  done
  ended=$(cat "$work/$pane.status" 2>/dev/null || echo "still running")
  [ "$ended" = 0 ] ||
    failed "telnet in the $pane terminal, after a key: status $ended; it showed: $(tmux_ capture-pane -p -t "$pane" | rows | tail -3)"
done

[ $fail -eq 0 ] && echo "telnet in tmux: a UTF-8 terminal showed bbsad-utf8's rows, a single-byte one the code page 437 screen's bytes, nothing of the question, and each ended at a key"
exit $fail
