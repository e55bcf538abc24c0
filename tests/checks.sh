# Sourced by the test scripts that make many checks: $work, a temporary
# folder removed at the end, when every process that the script left in
# the background is killed too; and failed, which reports one failure and
# lets the checks go on; the script exits with $fail. Also checks that more
# than one script makes.
work=$(mktemp -d)
clean_up() {
  [ -z "${watchdog:-}" ] || kill "$watchdog" 2>/dev/null || true
  jobs -p | xargs -r kill -KILL 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap clean_up EXIT
# no_user_namespaces: a folder for the front of PATH, in $work, whose
# unshare fails as it does where the kernel makes no user namespaces (a
# chroot).
no_user_namespaces() {
  local dir=$work/no-user-namespaces
  if [ ! -x "$dir/unshare" ]; then
    mkdir -p "$dir"
    printf '#!/bin/sh\necho "unshare: unshare failed: Operation not permitted" >&2\nexit 1\n' >"$dir/unshare"
    chmod +x "$dir/unshare"
  fi
  echo "$dir"
}
# The test's own time bound, BBSAD_TEST_SECONDS, which CMake sets a little
# below ctest's timeout: past it, the test names what it was still waiting
# for (the commands that it runs) and ends, failed, its folder removed,
# where ctest's timeout would kill it silently and leave its folder. The
# watchdog holds none of the test's output open (ctest would wait for it)
# and ends within a second of the test, however the test ends.
processes_under() { # PID [BUT]: every process under PID but BUT and its own, a line each
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    [ "$child" != "${2:-}" ] || continue
    echo "$child"
    processes_under "$child" "${2:-}"
  done
}
if [ -n "${BBSAD_TEST_SECONDS:-}" ]; then
  (
    trap 'kill $! 2>/dev/null; exit 0' TERM
    timeout "$BBSAD_TEST_SECONDS" tail --pid=$$ -f /dev/null &
    wait $! && exit 0
    watchdog=$BASHPID
    waiting=$(processes_under $$ "$watchdog")
    {
      echo "FAIL: $(basename "$0"): still running after $BBSAD_TEST_SECONDS s, waiting for:"
      for pid in $waiting; do
        echo "  $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
      done
    } >>"/proc/$$/fd/2" || exit 0
    kill -TERM $$ $waiting 2>/dev/null
  ) </dev/null >/dev/null 2>&1 &
  watchdog=$!
  disown $watchdog
fi
fail=0
failed() {
  echo "FAIL: $*" >&2
  fail=1
}
# The test's own tmux server, on a socket in $work; rows: a pane's rows as
# capture-pane prints them, without the spaces at their ends and the empty
# rows below the last drawn; pane_shows PANE: whether the pane PANE shows
# the rows of $work/PANE.expected once they came, and still a second
# later, when what a line sends after the screen must have come and gone:
# 30 seconds, 150 tries at most. What it showed last is $work/PANE.shown.
tmux_() { LC_ALL=C.UTF-8 tmux -S "$work/tmux" "$@"; }
rows() { sed 's/ *$//' | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'; }
pane_shows() {
  local pane=$1 by=$((SECONDS + 30))
  for _ in $(seq 150); do
    tmux_ capture-pane -p -t "$pane" | rows >"$work/$pane.shown"
    if cmp -s "$work/$pane.shown" "$work/$pane.expected"; then
      sleep 1
      tmux_ capture-pane -p -t "$pane" | rows >"$work/$pane.shown"
      break
    fi
    [ $SECONDS -lt $by ] || break
    sleep 0.2
  done
  cmp -s "$work/$pane.shown" "$work/$pane.expected"
}
# A command whose failure ends the script says so, with its line.
source "$(dirname "${BASH_SOURCE[0]}")/../script/on-error.sh"

# The callers that a server of one process holds: open_files PID counts
# the files that process PID has open, where ${in_server[@]} runs ls (in
# the server's container, say; here if empty); still prints how many the
# server $server_pid has beyond $idle_files, those it had with no
# caller, or nothing: call_every_kind's STILL-RUNNING.
in_server=()
open_files() { "${in_server[@]}" ls "/proc/$1/fd" | wc -l; }
still() {
  local n
  n=$(open_files "$server_pid")
  [ "$n" -eq "$idle_files" ] || echo "$((n - idle_files)) callers"
}

# A run that could not write: status 1, and on standard error the one line
# that the build says (BBSAD_WRITE_ERROR), byte for byte, ended by LINE-END
# (default \n).
reported_write_error() { # WHAT STATUS STANDARD-ERROR-FILE [LINE-END]
  [ "$2" -eq 1 ] || failed "$1: status $2"
  printf '%s%b' "${BBSAD_WRITE_ERROR:?the build facts}" "${4:-\n}" | cmp -s - "$3" ||
    failed "$1: standard error: $(od -An -c "$3")"
}

# What bbsad-telnet shows a caller who does not answer its question, at
# the charset it has unless told otherwise: the screen, as the reference
# program REFERENCE writes it, then the question to the caller's
# terminal.
shown_unanswered() { # REFERENCE
  "$1"
  printf '%b' "${BBSAD_TELNET_QUESTION:?the build facts}"
}

# What a terminal that answers UTF-8 is sent after that: the redraw, the
# clear and then the screen as the program UTF8 writes it.
redraw() { # UTF8
  printf '%b' "${BBSAD_TELNET_CLEAR:?the build facts}"
  "$1"
}

# This machine's Debian mirror, from apt's sources in either form (the
# deb822 .sources, or sources.list's one-line entries): the first that
# serves Debian itself, not its security updates nor another's packages;
# Debian's own where there is none.
debian_mirror() {
  local mirror
  mirror=$({ cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null || true; } |
    sed -n -e 's/^URIs: *\([^ ]*\).*/\1/p' -e 's/^deb \(\[[^]]*\] *\)\?\([^ ]*\) .*/\2/p' |
    grep -v -e -security -e '^cdrom:' | grep -m1 '/debian/\?$' || true)
  echo "${mirror:-http://deb.debian.org/debian}"
}
