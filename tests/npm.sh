#!/usr/bin/env bash
# Installs the npm package with npm itself, into a temporary prefix and
# offline, and runs what it installed: bbsad and bbsad-utf8 under Node.js.
#
#   npm.sh DIST-DIR BUILD-DIR VERSION
set -euo pipefail
dist=$1 build=$2 version=$3
source "$(dirname "$0")/checks.sh"
export npm_config_update_notifier=false
# npm's cache and its logs in the test's folder, not the user's ~/.npm.
export npm_config_cache=$work/npm-cache
package=$dist/bbsad-$version.tgz

[ "$(tar -tzf "$package" | sort)" = "$(printf 'package/%s\n' LICENSE README.md bbsad-utf8.js \
  bbsad-utf8.wasm bbsad.1 bbsad-utf8.1 bbsad.js bbsad.wasm package.json | sort)" ] ||
  failed "the package holds: $(tar -tzf "$package" | tr '\n' ' ')"
# Its README stands alone: no picture, no link into the repository.
tar -xzOf "$package" package/README.md | grep -nE '!\[|\]\([^h#]' >&2 &&
  failed "the package's README links to files that are not in it"
tar -xzOf "$package" package/bbsad.wasm | cmp -s - "$build/wasi/bbsad.wasm" ||
  failed "the package's bbsad.wasm is not the build's"

prefix=$work/prefix
npm install --global --offline --no-audit --no-fund --prefix "$prefix" "$package" >/dev/null

# npm takes it as it takes the tarball that npm pack makes of the same
# files: it installs the same files with the same modes, and npx runs it.
npm pack --offline --ignore-scripts --silent --pack-destination "$work" "$build/npm" >/dev/null
npm install --global --offline --no-audit --no-fund --prefix "$work/packed" \
  "$work/bbsad-$version.tgz" >/dev/null
installed() { (cd "$1/lib/node_modules/bbsad" && find . -printf '%m %p\n' | sort) }
[ "$(installed "$prefix")" = "$(installed "$work/packed")" ] ||
  failed "npm installs other files or modes from the package than from npm pack's"
diff -r "$prefix/lib/node_modules/bbsad" "$work/packed/lib/node_modules/bbsad" >&2 ||
  failed "npm installs other bytes from the package than from npm pack's"
(cd "$work" && HOME=$work npm exec --yes --offline --package="$package" -- bbsad) >"$work/npx.out" ||
  failed "npx could not run the package"
"$build/bbsad-posix" >"$work/bbsad.expected"
iconv -f CP437 -t UTF-8 "$work/bbsad.expected" >"$work/bbsad-utf8.expected"
for name in bbsad bbsad-utf8; do
  MANPATH=$prefix/share/man man -w "$name" >/dev/null 2>&1 ||
    failed "man $name: no manual entry after the install"
  # What man shows for it: the manual itself. Read whole first: grep -q,
  # done at its first match, would cut man off with SIGPIPE; its words
  # joined again where the formatter broke or justified the line.
  grep -q "Quillanmoorcot BBS" <<<"$(MANPATH=$prefix/share/man MANWIDTH=80 man "$name" 2>/dev/null |
    tr -s '[:space:]' ' ')" ||
    failed "man $name does not show the manual"
done
cmp -s "$work/npx.out" "$work/bbsad.expected" || failed "npx bbsad: not the screen"

for name in bbsad bbsad-utf8; do
  program=$prefix/bin/$name
  [ -x "$program" ] || { failed "npm did not install $name"; continue; }
  # Into a file, and into a pipe, with arguments: the screen and nothing else.
  status=0
  "$program" >"$work/out" 2>"$work/err" || status=$?
  [ $status -eq 0 ] || failed "$name: status $status"
  cmp -s "$work/out" "$work/$name.expected" || failed "$name: into a file, not the screen"
  [ ! -s "$work/err" ] || failed "$name wrote to standard error: $(cat "$work/err")"
  "$program" --help x 2>"$work/err" | cat >"$work/out"
  cmp -s "$work/out" "$work/$name.expected" || failed "$name: into a pipe, not the screen"
  [ ! -s "$work/err" ] || failed "$name wrote to standard error: $(cat "$work/err")"

  status=0
  "$program" >/dev/full 2>"$work/err" || status=$?
  reported_write_error "$name on a full device" $status "$work/err"
done
[ $fail -eq 0 ] && echo "npm installed bbsad $version as it installs npm pack's, and npx ran it; bbsad and bbsad-utf8 write their screens and report a full device"
exit $fail
