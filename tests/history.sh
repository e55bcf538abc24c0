#!/usr/bin/env bash
# Fails when a commit made since the tree took its rule for subjects, the
# first of 2027, has a subject that is longer than 72 characters or not in
# the form "area: summary" (areas joined by ", " where a change spans
# two). Merges are git's own words. The history before stays as it is.
#
#   history.sh SOURCE-DIR
set -euo pipefail
source "$(dirname "$0")/../script/on-error.sh"
since=2027-01-01T00:00:00Z longest=72
cd "$1"
if ! top=$(git rev-parse --show-toplevel 2>/dev/null) || [ "$(realpath "$top")" != "$(realpath .)" ]; then
  echo "history: $1 is not a git checkout of its own; not run"
  exit 77
fi
area='[a-z0-9][A-Za-z0-9/._+-]*'
bad=$(git log --no-merges --since="$since" --format='%h %s' |
  awk -v most="$longest" -v form="^[0-9a-f]+ $area(, $area)*: [^ ]" '
    { subject = $0; sub(/^[0-9a-f]+ /, "", subject) }
    length(subject) > most { print $0 " (" length(subject) " characters)"; next }
    $0 !~ form { print $0 " (not \"area: summary\")" }')
if [ -n "$bad" ]; then
  echo "FAIL: these subjects break the rule, at most $longest characters in the form \"area: summary\"" \
    "with the why in the body; reword them (git rebase -i) before they land:" >&2
  echo "$bad" >&2
  exit 1
fi
echo "history: $(git log --no-merges --since="$since" --format=%h | wc -l) subjects since $since, each at most $longest characters, \"area: summary\""
