#!/usr/bin/env bash
# Fails when the documents test misses a fault put into a copy of the
# documents: for one statement of each fact that it finds, the figure
# changed on its line must fail it with that FILE:LINE; and a fact whose
# every statement lost its figure must be reported as no longer stated.
# Not tried (77) where the documents already disagree with the build.
#
#   documents_faults.sh SOURCE-DIR BUILD-DIR [BBSAD.EXE]   with the build's
#                   facts in the environment, as for documents.py
set -euo pipefail
source "$(dirname "$0")/checks.sh"
source=$(realpath "$1") build=$(realpath "$2") exe=${3:+$(realpath "$3")}
copy=$work/tree
mkdir -p "$copy/src"
cp -r "$source"/{README.md,docs,packaging,bench,script} "$copy"
cp -r "$source"/src/{telnet,web} "$copy/src"
# What the check of the copy reports: its failures.
check() {
  python3 "$source/tests/documents.py" "$copy" "$build" ${exe:+"$exe"} >/dev/null 2>"$work/failures" || true
  cat "$work/failures"
}
if [ -n "$(check)" ]; then
  echo "documents-faults: not tried, since the documents do not agree with the build: the documents test says where"
  exit 77
fi
# Another figure: the next number, or a version's next release.
other() { if [[ $1 == *.* ]]; then echo "${1%.*}.$((${1##*.} + 1))"; else echo $((${1//,/} + 1)); fi; }
python3 "$source/tests/documents.py" --statements "$copy" "$build" ${exe:+"$exe"} | grep $'\t' >"$work/statements"
faults=0
declare -A tried
while IFS=$'\t' read -r where fact figure words; do
  [ -z "${tried[$fact]:-}" ] || continue
  tried[$fact]=1 file=${where%:*} line=${where##*:}
  cp "$copy/$file" "$work/saved"
  perl -i -pe 'if ($. == '"$line"') { s/(?<![\d.])\Q'"$figure"'\E(?![\d])/'"$(other "$figure")"'/ }' "$copy/$file"
  cmp -s "$copy/$file" "$work/saved" && { failed "$where: $figure not found on its line to change"; continue; }
  check | grep -q "^FAIL: $where: says $fact is " ||
    failed "$where: $fact changed to $(other "$figure") (\"$words\") is not reported at its line: $(check)"
  cp "$work/saved" "$copy/$file"
  faults=$((faults + 1))
done <"$work/statements"
[ "$faults" -gt 0 ] || failed "documents.py --statements found no statement"
# Every statement of the first fact loses its figure.
IFS=$'\t' read -r _ first _ <"$work/statements"
while IFS=$'\t' read -r where fact figure _; do
  [ "$fact" = "$first" ] || continue
  perl -i -pe 'if ($. == '"${where##*:}"') { s/(?<![\d.])\Q'"$figure"'\E(?![\d])/many/ }' "$copy/${where%:*}"
done <"$work/statements"
check | grep -q "^FAIL: no document states $first any more" ||
  failed "$first, stated nowhere, is not reported: $(check)"
[ "$fail" -ne 0 ] || echo "documents.py reports a changed figure of each of $faults facts at its line, and a fact no longer stated"
exit "$fail"
