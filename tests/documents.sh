#!/usr/bin/env bash
# Fails when a document says other than the build: the version, the port
# that the package's socket serves, the telnet server's limits and times,
# the screen's length, the display file's height and columns, the page's
# rows, and the DOS program's image, memory and stack, wherever README.md,
# docs/ (but the benchmark's figures, which a run writes), the manual, the
# archives' texts, the Kubernetes manifests and the service unit name them;
# the system calls that the manual lists, those that the unit allows; and
# the sizes of the builds that the benchmark's page gives, where this
# build is one that the page could have measured. tests/cpus.sh holds the
# documents' lists of CPUs.
# Each fact has the phrases that state it; a phrase that states another
# value fails, and a fact that no document states is reported, since its
# phrases would then be stale.
#
#   documents.sh SOURCE-DIR BUILD-DIR [BBSAD.EXE]   with the facts in
#                   the environment, as the build gives them (BBSAD_*); the
#                   DOS figures are read from the DOS program's MZ header,
#                   where the build makes one
set -euo pipefail
source "$(dirname "$0")/checks.sh"
build=$(realpath "$2")
exe=${3:+$(realpath "$3")}
cd "$1"
# The rows that the page keeps, as a DOS console does.
page_rows=$(sed -n 's/.*\.slice(-\([0-9]*\)).*/\1/p' src/web/bbsad.html.in)
[ -n "$page_rows" ] || failed "src/web/bbsad.html.in keeps no count of rows (.slice(-N))"
port=${BBSAD_TELNET_PORT:?the build facts}
ssh_port=${BBSAD_SSH_PORT:?the build facts}
version=$BBSAD_VERSION short=${BBSAD_VERSION%.*} short=${short//./}
hold=$BBSAD_TELNET_HOLD_SECONDS linger=$BBSAD_TELNET_LINGER_SECONDS
files=(README.md $(ls docs/*.md | grep -v BENCHMARK.md) docs/bbsad.1 docs/*.TXT
  packaging/kubernetes/bbsad.yaml src/telnet/bbsad.service)

# FACT VALUE PATTERN: every match of PATTERN (Perl, across line breaks,
# with the value in its first group) must give VALUE. The limits, which
# bbsad-ssh's manifest says too:
limits=(
  "callers at once|$BBSAD_TELNET_CALLERS|(?i)at most\s+(\d[\d,]*)\s+(?:callers\s+)?at\s+once"
  "callers from one address|$BBSAD_TELNET_CALLERS_PER_ADDRESS|(\d+)\s+from\s+one\s+address"
  "linger|$linger|at\s+most\s+the\s+linger\s+\((?:\#\s+)?(\d+)\s+seconds\)"
)
# bbsad-ssh's handshake: its grace time, the callers in it at once, and
# from one address.
handshake=(
  "grace time|$BBSAD_SSH_GRACE_SECONDS|grace\s+time\s+(?:of\s+|\()(\d+)\s+seconds"
  "callers in their handshake|$BBSAD_SSH_MOST_IN_HANDSHAKE|(\d+)\s+callers\s+are\s+in\s+their\s+handshake"
  "in their handshake from one address|$BBSAD_SSH_MOST_IN_HANDSHAKE_PER_ADDRESS|(\d+)\s+of\s+them\s+from\s+one\s+address"
)
rules=(
  "${limits[@]}"
  "${handshake[@]}"
  "version|$version|\bbbsad[-_:](\d+\.\d+\.\d+)"
  "short version|$short|\bBBSAD(\d+)\.ZIP"
  "port|$port|\b(?:on|serves)\s+port\s+(\d+)\b"
  "port|$port|--listen (\d+)"
  "port|$port|(?m)^(\d+) stream tcp"
  "port|$port|-p (\d+):"
  "port|$port|-p \d+:(\d+)"
  "port|$port|[Pp]ort: (\d+)"
  "SSH port|$ssh_port|SSH\s+port\s+(\d+)"
  "SSH port|$ssh_port|ssh -p (\d+)"
  "hold|$hold|hold\s+time\s+has\s+passed:\s+(\d+)\s+seconds"
  "hold|$hold|for\s+(\d+)\s+seconds\s+\(.--hold"
  "longest hold|$BBSAD_TELNET_MOST_HOLD_SECONDS|from\s+0\s+to\s+(\d+)"
  "linger|$linger|hold(?:\s+time)?\s+and\s+(\d+)\s+seconds"
  "linger|$linger|closes\s+or\s+(\d+)\s+more\s+seconds"
  "hold and linger|$((hold + linger))|(\d+)\s+seconds\s+after\s+it\s+(?:began|came)"
  "log's rate|$BBSAD_TELNET_LOG_LINES_PER_SECOND|(?:past|most)\s+(\d+)\s+(?:lines\s+in\s+a|a)\s+second"
  "listeners|$BBSAD_TELNET_MOST_LISTENERS|more\s+than\s+(\d+)\s+sockets"
  "bytes read|$BBSAD_TELNET_INPUT_BYTES|read\s+no\s+more\s+after\s+(\d+)\s+bytes"
  "bytes read|$((BBSAD_TELNET_INPUT_BYTES / 1024))|read\s+no\s+more\s+after\s+(\d+)\s+KB"
  "screen's bytes|$BBSAD_BANNER_LENGTH|(?:screen's|same|the|screen,|its|is)\s+(\d+)\s+bytes"
  "display file's height|$BBSAD_DISPLAY_FILE_HEIGHT|columns(?:,| and)\s+(\d+)\s+rows"
  "columns|$BBSAD_DISPLAY_FILE_COLUMNS|(\d+)\s+columns\b"
  "page's rows|$page_rows|columns\s+by\s+(\d+)\s+rows"
)
if [ -n "$exe" ]; then
  # What DOS loads: the file's page counts less the header, in paragraphs;
  # then the minimum allocation past it, the stack; with the 256-byte PSP
  # in front, what the program holds.
  word() { od -An -tu2 -j"$1" -N2 "$exe" | tr -d ' '; }
  last=$(word 2) pages=$(word 4) header=$(($(word 8) * 16)) stack=$(($(word 10) * 16))
  image=$((pages * 512 - (last == 0 ? 0 : 512 - last) - header))
  loaded=$(((image + 15) / 16 * 16))
  held=$(((256 + loaded + stack) * 10 / 1024)) held=$((held / 10)).$((held % 10))
  rules+=(
    "DOS image|$image|(\d+)-byte\s+image"
    "DOS image loaded|$loaded|image,\s+rounded\s+up\s+to\s+(\d+)"
    "DOS stack|$stack|(\d+)-byte\s+stack"
    "DOS memory|$held|holds\s+(\d+\.\d+)\s+KB\s+of\s+memory"
  )
fi
# hold RULES FILE...: each rule of the array RULES, over the FILEs.
hold() {
  local -n held=$1
  shift
  for rule in "${held[@]}"; do
    IFS='|' read -r fact value pattern <<<"$rule"
    found=$(perl -0777 -ne 'while (/'"${pattern//\//\\/}"'/g) { (my $v = $1) =~ s/,//g; (my $m = $&) =~ s/\s+/ /g; print "$ARGV: $m\t$v\n" }' "$@")
    [ -n "$found" ] || failed "$fact: no document says it in the form /$pattern/"
    while IFS=$'\t' read -r where said; do
      [ -z "$where" ] || [ "$said" = "$value" ] ||
        failed "$fact: the build's is $value, but $(tr '\n' ' ' <<<"$where")"
    done <<<"$found"
  done
}
hold rules "${files[@]}"
# bbsad-ssh's manifest, whose ports are the SSH port.
ssh_rules=(
  "${limits[@]}"
  "version|$version|\bbbsad-ssh[-:](\d+\.\d+\.\d+)"
  "SSH port|$ssh_port|[Pp]ort: (\d+)"
  "SSH port|$ssh_port|SSH\s+port\s+(\d+)"
  "SSH port|$ssh_port|--listen (\d+)"
)
hold ssh_rules packaging/kubernetes/bbsad-ssh.yaml packaging/kubernetes/bbsad-ssh-key.yaml
# The system calls that the manual lists for bbsad.service: those that
# the unit allows, its first and last SystemCallFilter= lines (the second
# takes systemd's own set back), sorted, as systemctl shows them.
allowed=$(sed -n 's/^SystemCallFilter=\([^~]\)/\1/p' src/telnet/bbsad.service | tr ' ' '\n' | sort -u | xargs)
listed=$(awk '/system calls:$/ { listing = 1; next } listing && /^\.Bd/ { getline; print; exit }' docs/bbsad.1)
[ -n "$allowed" ] || failed "src/telnet/bbsad.service allows no system call by SystemCallFilter="
[ "$listed" = "$allowed" ] ||
  failed "docs/bbsad.1 lists the system calls \"$listed\", where bbsad.service allows \"$allowed\""
# The benchmark's sizes, each build's and those of this machine's programs
# beside their times, are this build's, where the page was measured with
# the same tools: this system's compilers, in a Release build, as
# script/bench builds (another compiler makes other sizes).
page=docs/BENCHMARK.md
measured_with=$(perl -0777 -ne 'if (/with\s+the\s+tools\s+of\s+(.+?),\s+on\s/s) { ($o = $1) =~ s/\s+/ /g; print $o }' $page)
system=$(. /etc/os-release 2>/dev/null && echo "${PRETTY_NAME:-}")
held= build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")
sizes=0
if [ -z "$measured_with" ]; then
  failed "$page does not say the tools of which system it was measured with"
elif [ "$measured_with" != "$system" ] || [ "$build_type" != Release ]; then
  echo "documents: $page was measured with the tools of $measured_with, in a Release build; this is ${system:-an unnamed system}, a ${build_type:-default} build: its sizes are not held to this build's"
else
  while IFS=$'\t' read -r kind machine program size; do
    [ "$kind" = size ] && [ -n "${size#size=}" ] || continue
    machine=${machine#machine=} program=${program#program=} size=${size#size=} sizes=$((sizes + 1))
    # Every build's, by machine; this machine's programs by name, beside
    # their times (the size is the fifth of the table's eight columns).
    said=$(awk -F' [|] ' -v m="$machine" -v p="$program" -v here="Linux $(uname -m)" '
      $1 == "| " m && $2 == p { print $3 }
      m == here && NF == 8 && ($1 == "| " p || index($1, "| " p " (") == 1) { print $5 }' $page |
      sed 's/ bytes.*//' | sort -u | xargs)
    [ "$said" = "$size" ] ||
      failed "$page gives $program ($machine) as ${said:-no} bytes where this build makes $size: run script/bench --markdown"
  done < <(bench/sizes "$build")
  [ $sizes -gt 0 ] || failed "bench/sizes gave no size of $build"
  held=$sizes
fi
[ $fail -eq 0 ] && echo "the documents agree with the build: version $version, port $port, the limits, the screen's $BBSAD_BANNER_LENGTH bytes and height of $BBSAD_DISPLAY_FILE_HEIGHT rows, the page's $page_rows rows${exe:+, the DOS image of $image bytes}, the unit's $(wc -w <<<"$allowed") system calls${held:+, $held sizes of the benchmark}"
exit $fail
