#!/usr/bin/env bash
# Fails when the table of the tree in docs/DEVELOPING.md is not the tree:
# every folder of the source, down to src/'s platforms' own folders and
# to the second level elsewhere, must be a row of its own (a path of its
# first column, or a file in it) or be named, as `name/`, in its parent's
# row; and every path of the first column must exist.
#
#   tree.sh SOURCE-DIR
set -euo pipefail
source "$(dirname "$0")/checks.sh"
cd "$1"

table=$(sed -n '/^## The tree$/,/^## /p' docs/DEVELOPING.md | grep '^| `' || true)
# row_line PATH: the line of docs/DEVELOPING.md of the row whose first
# column names `PATH`, else of the table's first row, for a failure to name.
row_line() {
  awk -v p="\`$1\`" '/^## The tree$/ { t = 1 } t && /^\| `/ && !first { first = NR }
    t && /^\| `/ && index($0, "|") == 1 && index(substr($0, 2, index(substr($0, 2), "|")), p) { print NR; found = 1; exit }
    END { if (!found) print first }' docs/DEVELOPING.md
}
[ -n "$table" ] || { echo "FAIL: docs/DEVELOPING.md has no table under '## The tree'" >&2; exit 1; }
paths=$(cut -d'|' -f2 <<<"$table" | grep -o '`[^`]*`' | tr -d '`')

# The source's files: git's, or, in an unpacked source archive, what is
# there but the build and the npm packages.
if git rev-parse --show-toplevel >/dev/null 2>&1 && [ "$(git rev-parse --show-toplevel)" = "$PWD" ]; then
  files=$(git ls-files)
else
  files=$(find . -path ./build -prune -o -name node_modules -prune -o -name .git -prune -o -type f -print | sed 's|^\./||')
fi
# Every folder that holds a file, with its parents, as deep as the table
# goes: src/<platform>/<folder>, and two levels anywhere else.
folders=$(dirname $files | awk -F/ '$1 != "." {
  n = ($1 == "src") ? 3 : 2
  p = ""
  for (i = 1; i <= NF && i <= n; i++) { p = (i == 1) ? $1 : p "/" $i; print p }
}' | sort -u)

n=0
for folder in $folders; do
  n=$((n + 1))
  grep -qxF -e "$folder/" <<<"$paths" && continue
  grep -q "^${folder//./\\.}/" <<<"$paths" && continue
  parent=$(dirname "$folder") name=$(basename "$folder")
  row=$(awk -F'|' -v p="\`$parent/\`" 'index($2, p) { print $3 }' <<<"$table")
  [ -n "$row" ] && grep -qF "\`$name/\`" <<<"$row" && continue
  failed "docs/DEVELOPING.md:$(row_line "$parent/"): $folder/ is in no row of the table of the tree, nor named in its parent's"
done
for path in $paths; do
  [ -e "$path" ] || failed "docs/DEVELOPING.md:$(row_line "$path"): the table of the tree names $path, which is not there"
done
[ $fail -eq 0 ] && echo "the table of the tree names all $n folders, and only what is there"
exit $fail
