# Sourced by each part of the benchmark that script/bench runs, from the
# top of the tree: WORK, the run's folder, and RUNS, the timed runs of
# each program, from its command line, in $work and $runs; $tools, the
# built tools, with the server's limits from the build; the files that
# script/bench put in WORK: $screen, the screen's bytes as bbsad-posix
# writes them, question, what bbsad-telnet sends after the screen unless
# told which charset to send, and redrawn, that and the redraw, which a
# UTF-8 answer is sent; and what every part writes its figures with, a
# line each on standard output.
set -euo pipefail
source script/on-error.sh
work=${1:?the folder of the run} runs=${2:?the count of timed runs}
tools=build/bench
source $tools/facts # the server's limits, from the build
screen=$work/screen.txt
# The yardsticks in the plainest locale: cat reads its locale's files
# otherwise, which is not the work of showing a file.
export LC_ALL=C

# put KIND KEY=VALUE...: one line of figures, on the part's standard
# output even from inside a command substitution.
exec 3>&1
put() { (IFS=$'\t'; echo "$*") >&3; }
# missing WHAT: a row that cannot be measured; the writer refuses the page.
missing() { put missing "what=$1"; }
# need FILE...: each FILE, or a missing row.
need() {
  local f ok=0
  for f in "$@"; do [ -e "$f" ] || { missing "no $f"; ok=1; }; done
  return $ok
}
# size FILE: its size on disk, or a missing row and nothing.
size() { if [ -f "$1" ]; then stat -L -c %s "$1"; else missing "no $1"; fi; }
# csv FILE ROW COLUMN: hyperfine's figure, in seconds (ROW 0 is the first
# command; COLUMN 2 the mean, 3 the standard deviation).
csv() { awk -F, -v row="$(($2 + 2))" -v col="$3" 'NR == row { print $col }' "$1"; }

# Serving callers: the load of each way of serving, callers who read the
# screen and hang up.
rounds=5 callers=$((runs * 2)) parallel=100 sources=50
# The processors that the server and the load run on, each on its own:
# the server on the last of those this script may use, the load and its
# held callers on the two before it; BBSAD_BENCH_CPUS="SERVER LOAD"
# (taskset's lists) chooses others, "none" none. With fewer than three,
# none.
if [ -n "${BBSAD_BENCH_CPUS:-}" ]; then
  read -r server_cpus load_cpus <<<"$BBSAD_BENCH_CPUS"
else
  allowed=($(awk '/^Cpus_allowed_list/ { print $2 }' /proc/self/status | tr , '\n' |
    awk -F- '{ for (i = $1; i <= ($2 == "" ? $1 : $2); i++) print i }'))
  n=${#allowed[@]}
  if [ "$n" -ge 3 ]; then
    server_cpus=${allowed[n - 1]} load_cpus=${allowed[n - 3]},${allowed[n - 2]}
  else
    server_cpus=none
  fi
fi
[ "$server_cpus" != none ] || load_cpus=
# serve NAME ROLE [--stderr FILE] [--expect FILE] [--answer ANSWER AFTER]
# [--held COUNT] [--load TOOL] COMMAND...: the row of COMMAND, a server on
# $port, to $callers callers who must be shown the screen (or FILE),
# $parallel at a time, $rounds rounds (bench/serve), the server and the
# load on their processors; without plink where $plink is no.
serve() {
  local name=$1 role=$2 options=() expected=$screen
  shift 2
  [ "${plink:-}" != no ] || options+=(--no-plink)
  [ "$server_cpus" = none ] || options+=(--pin "$server_cpus" "$load_cpus")
  while [[ $1 == --* ]]; do
    case $1 in
    --stderr) options+=(--stderr "$2") ;;
    --expect) expected=$2 ;;
    --answer) options+=(--answer "$2" "$3"); shift ;;
    --held) options+=(--held "$2") ;;
    --load) options+=(--load "$2") ;;
    esac
    shift 2
  done
  bench/serve "${options[@]}" $tools "$name" "$role" "$port" "$expected" \
    "$rounds" "$callers" "$parallel" "$sources" "$@"
}
