#!/usr/bin/env bash
# Writes every file that a user downloads into OUT, and nothing else there:
# a Debian package for each machine, the DOS archive and floppy image with
# the display file, the Windows zip, the npm package, the web page, the
# source archive, and the SHA-256 sum of each. Every time stamp in them is SOURCE_DATE_EPOCH, or a fixed one, so
# the same commit gives the same files. build/packaging/dist runs it with
# the build's own files.
#
#   dist.sh OUT VERSION SOURCE-DIR BBSAD.EXE BBSAD.ASC WINDOWS-BBSAD.EXE
#           FILE_ID.DIZ NPM-DIR WEB-PAGE CPACK CPACK-CONFIG...
set -euo pipefail
out=$1 version=$2 source=$3 dos_exe=$4 asc=$5 windows_exe=$6 diz=$7 npm_dir=$8
web_page=$9 cpack=${10}
shift 10
: "${SOURCE_DATE_EPOCH:?must be the time of the commit}"
# DOS and zip times are local times: make them the commit's time in UTC.
export TZ=UTC LC_ALL=C
IFS=. read -r major minor _ <<<"$version"
git=
[ "$(git -C "$source" rev-parse --show-toplevel 2>/dev/null)" = "$source" ] && git=yes
if [ -n "$git" ] && [ "$(git -C "$source" log -1 --format=%ct)" != "$SOURCE_DATE_EPOCH" ]; then
  echo "dist: the build's time is not the latest commit's: configure it again" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"

# The Debian package of each machine.
n=0
for config in "$@"; do
  n=$((n + 1))
  "$cpack" --config "$config" -B "$work/deb$n" >/dev/null
  mv "$work/deb$n"/*.deb "$out/"
done

# Files as DOS and Windows users get them: 8.3 names, dated from the commit.
stage() { # DIR (SOURCE NAME)...
  local dir=$1
  shift
  mkdir "$dir"
  while [ $# -gt 0 ]; do
    cp "$1" "$dir/$2"
    chmod 644 "$dir/$2"
    touch -d "@$SOURCE_DATE_EPOCH" "$dir/$2"
    shift 2
  done
}
# A zip for any unzip back to PKUNZIP 2.04g: entries made as on DOS (-k),
# with no extra fields (-X) and no directory entries (-D), stored or
# deflated as zip chooses.
dos_zip() { # ZIP DIR NAME...
  local zip=$1 dir=$2
  shift 2
  (cd "$dir" && zip -q -k -X -D "$zip" "$@")
}

dos_files=(FILE_ID.DIZ BBSAD.EXE BBSAD.ASC README.TXT)
stage "$work/dos" "$diz" FILE_ID.DIZ "$dos_exe" BBSAD.EXE "$asc" BBSAD.ASC \
  "$source/docs/README.TXT" README.TXT
dos_zip "$out/BBSAD$major$minor.ZIP" "$work/dos" "${dos_files[@]}"

# The same files on a 1.44 MB floppy, with a fixed serial number.
floppy=$out/bbsad-$version-floppy.img
mformat -C -i "$floppy" -f 1440 -v BBSAD -N 0BB5AD10 ::
mcopy -m -i "$floppy" "${dos_files[@]/#/$work/dos/}" ::

stage "$work/windows" "$windows_exe" BBSAD.EXE "$source/docs/WINDOWS.TXT" README.TXT
dos_zip "$out/bbsad-$version-windows.zip" "$work/windows" BBSAD.EXE README.TXT

# The npm package, bbsad-VERSION.tgz, for any machine with Node.js. npm
# gives every entry the same fixed time, whatever the files'.
npm pack --offline --ignore-scripts --silent --pack-destination "$out" "$npm_dir" >/dev/null

# The web page, which needs nothing but itself.
cp "$web_page" "$out/bbsad-$version.html"
chmod 644 "$out/bbsad-$version.html"

# The source, in bbsad-VERSION/: the commit itself where there is git,
# otherwise this tree of an unpacked source archive, without the build.
tarball=$out/bbsad-$version.tar.gz
if [ -n "$git" ]; then
  git -C "$source" archive --format=tar --prefix="bbsad-$version/" HEAD | gzip -9n >"$tarball"
else
  build=$(realpath "$out/..")
  tar -C "$source" --exclude=./build --exclude="./${build#"$(realpath "$source")"/}" \
    --exclude=node_modules \
    --sort=name --format=gnu \
    --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    --mode=u+rw,go-w,go+r --transform="s,^\\.,bbsad-$version," -cf - . |
    gzip -9n >"$tarball"
fi

(cd "$out" && sha256sum -- * >"$work/SHA256SUMS")
mv "$work/SHA256SUMS" "$out/"
