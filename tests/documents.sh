#!/usr/bin/env bash
# Fails when a document says other than the build: the version, the port
# that the package's socket serves, the telnet server's limits and times,
# the screen's length and the display file's rows, wherever README.md,
# docs/ (but the benchmark's figures, which a run writes), the manual, the
# archives' texts and the Kubernetes manifest name them. Each fact has the
# phrases that state it; a phrase that states another value fails, and a
# fact that no document states is reported, since its phrases would then
# be stale.
#
#   documents.sh SOURCE-DIR      with the facts in the environment, as
#                                 the build gives them (BBSAD_*)
set -euo pipefail
source "$(dirname "$0")/checks.sh"
cd "$1"
port=$(sed -n 's/^ListenStream=//p' src/telnet/bbsad.socket)
version=$BBSAD_VERSION short=${BBSAD_VERSION%.*} short=${short//./}
hold=$BBSAD_TELNET_HOLD_SECONDS linger=$BBSAD_TELNET_LINGER_SECONDS
files=(README.md $(ls docs/*.md | grep -v BENCHMARK.md) docs/bbsad.1 docs/*.TXT
  packaging/kubernetes/bbsad.yaml)

# FACT VALUE PATTERN: every match of PATTERN (Perl, across line breaks,
# with the value in its first group) must give VALUE.
rules=(
  "version|$version|\bbbsad[-_:](\d+\.\d+\.\d+)"
  "short version|$short|\bBBSAD(\d+)\.ZIP"
  "port|$port|\b(?:on|serves)\s+port\s+(\d+)\b"
  "port|$port|--listen (\d+)"
  "port|$port|(?m)^(\d+) stream tcp"
  "port|$port|-p (\d+):"
  "port|$port|-p \d+:(\d+)"
  "port|$port|[Pp]ort: (\d+)"
  "callers at once|$BBSAD_TELNET_CALLERS|(?i)at most\s+(\d[\d,]*)\s+(?:callers\s+)?at\s+once"
  "callers from one address|$BBSAD_TELNET_CALLERS_PER_ADDRESS|(\d+)\s+from\s+one\s+address"
  "hold|$hold|hold\s+time\s+has\s+passed:\s+(\d+)\s+seconds"
  "hold|$hold|for\s+(\d+)\s+seconds\s+\(.--hold"
  "longest hold|$BBSAD_TELNET_MOST_HOLD_SECONDS|from\s+0\s+to\s+(\d+)"
  "linger|$linger|hold(?:\s+time)?\s+and\s+(\d+)\s+seconds"
  "linger|$linger|closes\s+or\s+(\d+)\s+more\s+seconds"
  "hold and linger|$((hold + linger))|(\d+)\s+seconds\s+after\s+it\s+(?:began|came)"
  "linger|$linger|at\s+most\s+the\s+linger\s+\((?:\#\s+)?(\d+)\s+seconds\)"
  "bytes read|$BBSAD_TELNET_INPUT_BYTES|read\s+no\s+more\s+after\s+(\d+)\s+bytes"
  "bytes read|$((BBSAD_TELNET_INPUT_BYTES / 1024))|read\s+no\s+more\s+after\s+(\d+)\s+KB"
  "screen's bytes|$BBSAD_BANNER_LENGTH|(?:screen's|same|the|screen,|its|is)\s+(\d+)\s+bytes"
  "display file's rows|$BBSAD_DISPLAY_FILE_ROWS|columns(?:,| and)\s+(\d+)\s+rows"
)
for rule in "${rules[@]}"; do
  IFS='|' read -r fact value pattern <<<"$rule"
  found=$(perl -0777 -ne 'while (/'"${pattern//\//\\/}"'/g) { (my $v = $1) =~ s/,//g; (my $m = $&) =~ s/\s+/ /g; print "$ARGV: $m\t$v\n" }' "${files[@]}")
  [ -n "$found" ] || failed "$fact: no document says it in the form /$pattern/"
  while IFS=$'\t' read -r where said; do
    [ -z "$where" ] || [ "$said" = "$value" ] ||
      failed "$fact: the build's is $value, but $(tr '\n' ' ' <<<"$where")"
  done <<<"$found"
done
[ $fail -eq 0 ] && echo "the documents agree with the build: version $version, port $port, the limits, the screen's $BBSAD_BANNER_LENGTH bytes and $BBSAD_DISPLAY_FILE_ROWS rows"
exit $fail
