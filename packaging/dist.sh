#!/usr/bin/env bash
# Writes every file that a user downloads into OUT, and nothing else there:
# what each WORD names, the source archive, and the SHA-256 sum of each.
# Every time stamp in them is SOURCE_DATE_EPOCH, or a fixed one, so the
# same commit gives the same files. build/packaging/dist runs it with the
# build's own files.
#
#   dist.sh OUT VERSION SOURCE-DIR BUILD-DIR CPACK CPACK-CONFIG [WORD...]
#
#   deb-ARCH=DIR      the Debian package for ARCH, with the programs of the
#                     Linux build in DIR
#   dos-exe=FILE asc=FILE diz=FILE
#                     the DOS archive and floppy image: BBSAD.EXE, BBSAD.ASC
#                     and FILE_ID.DIZ
#   windows-exe=FILE  the Windows zip, with the Windows BBSAD.EXE
#   npm=DIR           the npm package of the files in DIR
#   web=FILE          the web page
set -euo pipefail
out=$1 version=$2 source=$3 build=$4 cpack=$5 cpack_config=$6
shift 6
debs=() dos_exe= asc= diz= windows_exe= npm_dir= web_page=
for word in "$@"; do
  case $word in
  deb-*=*) debs+=("${word#deb-}") ;;
  dos-exe=*) dos_exe=${word#*=} ;;
  asc=*) asc=${word#*=} ;;
  diz=*) diz=${word#*=} ;;
  windows-exe=*) windows_exe=${word#*=} ;;
  npm=*) npm_dir=${word#*=} ;;
  web=*) web_page=${word#*=} ;;
  *)
    echo "dist: unknown word $word" >&2
    exit 2
    ;;
  esac
done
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

# The Debian package of each Linux build: its programs, and the rest from
# this build.
for deb in "${debs[@]}"; do
  arch=${deb%%=*} dir=${deb#*=}
  "$cpack" --config "$cpack_config" -B "$work/deb-$arch" \
    -D "CPACK_DEBIAN_PACKAGE_ARCHITECTURE=$arch" \
    -D "CPACK_INSTALL_CMAKE_PROJECTS=$dir;bbsad;programs;/;$build;bbsad;data;/;$build;bbsad;debian;/" >/dev/null
  mv "$work/deb-$arch"/*.deb "$out/"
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

if [ -n "$dos_exe" ]; then
  dos_files=(FILE_ID.DIZ BBSAD.EXE BBSAD.ASC README.TXT)
  stage "$work/dos" "$diz" FILE_ID.DIZ "$dos_exe" BBSAD.EXE "$asc" BBSAD.ASC \
    "$source/docs/README.TXT" README.TXT
  dos_zip "$out/BBSAD$major$minor.ZIP" "$work/dos" "${dos_files[@]}"

  # The same files on a 1.44 MB floppy, with a fixed serial number.
  floppy=$out/bbsad-$version-floppy.img
  mformat -C -i "$floppy" -f 1440 -v BBSAD -N 0BB5AD10 ::
  mcopy -m -i "$floppy" "${dos_files[@]/#/$work/dos/}" ::
fi

if [ -n "$windows_exe" ]; then
  stage "$work/windows" "$windows_exe" BBSAD.EXE "$source/docs/WINDOWS.TXT" README.TXT
  dos_zip "$out/bbsad-$version-windows.zip" "$work/windows" BBSAD.EXE README.TXT
fi

# The npm package, bbsad-VERSION.tgz, for any machine with Node.js. npm
# gives every entry the same fixed time, whatever the files'.
if [ -n "$npm_dir" ]; then
  npm pack --offline --ignore-scripts --silent --pack-destination "$out" "$npm_dir" >/dev/null
fi

# The web page, which needs nothing but itself.
if [ -n "$web_page" ]; then
  cp "$web_page" "$out/bbsad-$version.html"
  chmod 644 "$out/bbsad-$version.html"
fi

# The source, in bbsad-VERSION/: the commit itself where there is git,
# otherwise this tree of an unpacked source archive, without the build.
tarball=$out/bbsad-$version.tar.gz
if [ -n "$git" ]; then
  git -C "$source" archive --format=tar --prefix="bbsad-$version/" HEAD | gzip -9n >"$tarball"
else
  build_dir=$(realpath "$build")
  tar -C "$source" --exclude=./build --exclude="./${build_dir#"$(realpath "$source")"/}" \
    --exclude=node_modules \
    --sort=name --format=gnu \
    --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    --mode=u+rw,go-w,go+r --transform="s,^\\.,bbsad-$version," -cf - . |
    gzip -9n >"$tarball"
fi

(cd "$out" && sha256sum -- * >"$work/SHA256SUMS")
mv "$work/SHA256SUMS" "$out/"
