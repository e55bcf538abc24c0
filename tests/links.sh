#!/usr/bin/env bash
# Checks that every relative link and picture in README.md and docs/*.md
# points at a file or folder of the tree, and a link into a Markdown file
# at one of its headings.
#
#   links.sh SOURCE-DIR
set -euo pipefail
cd "$1"
source tests/checks.sh

# A heading's anchor, as the forges make it: lower case, spaces as hyphens,
# no other punctuation.
anchors() { # FILE
  sed -n 's/^#\{1,6\} \(.*\)$/\1/p' "$1" | tr '[:upper:]' '[:lower:]' |
    sed 's/[^a-z0-9 _-]//g; s/ /-/g'
}

n=0
for md in README.md docs/*.md; do
  # Every ](target) on a line, target up to the closing parenthesis.
  while IFS= read -r target; do
    case $target in
    http://* | https://* | mailto:*) continue ;;
    esac
    n=$((n + 1))
    path=${target%%#*} anchor=
    [[ $target == *#* ]] && anchor=${target#*#}
    [ -n "$path" ] && file=$(dirname "$md")/$path || file=$md
    if [ ! -e "$file" ]; then
      failed "$md: $target: no such file"
    elif [ -n "$anchor" ] && ! grep -qxF "$anchor" <<<"$(anchors "$file")"; then
      failed "$md: $target: no such heading in $file"
    fi
  done < <(grep -o '](\([^)]*\))' "$md" | sed 's/^](//; s/)$//')
done
[ $fail -eq 0 ] && echo "$n relative links and pictures in README.md and docs/*.md lead somewhere"
exit $fail
