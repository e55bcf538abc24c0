#!/usr/bin/env bash
# Checks the archives that the build makes, and that it makes no others,
# with the tools of their own worlds: unzip, mtools, tar. ARCHIVE is one
# of dos (the DOS archive with its FILE_ID.DIZ, and the floppy image),
# windows (the Windows zip), npm (checked by npm.sh), web (the page), oci
# (the container image, run by image.sh) and source (the source archive).
#
#   archives.sh DIST-DIR BUILD-DIR SOURCE-DIR VERSION EPOCH ARCHIVE...
set -euo pipefail
dist=$1 build=$2 source=$3 version=$4 epoch=$5
shift 5
archives=" $* "
if [ -e "$dist.lacks" ]; then
  echo "archives: the container image not checked: none was made, for $(cat "$dist.lacks")"
  archives=${archives/ oci / }
fi
export LC_ALL=C
IFS=. read -r major minor _ <<<"$version"
source "$(dirname "$0")/checks.sh"

# A text for DOS: 7-bit ASCII, every line closed by CR LF.
dos_text() { # FILE WHAT
  LC_ALL=C grep -q $'[^\t\r -~]' "$1" && failed "$2 is not plain 7-bit ASCII"
  [ "$(grep -c $'\r$' "$1")" -eq "$(wc -l <"$1")" ] && [ "$(tail -c1 "$1" | od -An -c)" = '  \n' ] ||
    failed "$2 has a line that does not end in CR LF"
}

# ZIP holds exactly NAME=FILE..., stored or deflated, for PKUNZIP 2.04g.
zip_holds() { # ZIP NAME=FILE...
  local zip=$1 entry
  shift
  unzip -tq "$zip" >/dev/null || failed "unzip -t $zip"
  [ "$(zipinfo -1 "$zip" | sort)" = "$(printf '%s\n' "${@%%=*}" | sort)" ] ||
    failed "$zip holds $(zipinfo -1 "$zip" | tr '\n' ' ')"
  # Each field of every entry, as zipinfo -v gives it: FIELD says VALUE.
  zipinfo -v "$zip" >"$work/zipinfo"
  field() { grep "^ *$1: " "$work/zipinfo" | sed "s/^ *$1: *//"; }
  grep -qvE '^(none \(stored\)|deflated)$' <<<"$(field 'compression method')" &&
    failed "$zip has an entry neither stored nor deflated"
  grep -qvx '0 bytes' <<<"$(field 'length of extra field')" && failed "$zip has extra fields"
  grep -qvE '^(1\.0|2\.0)$' <<<"$(field 'minimum software version required to extract')" &&
    failed "$zip needs a newer unzip than 2.0"
  for entry in "$@"; do
    unzip -p "$zip" "${entry%%=*}" | cmp -s - "${entry#*=}" ||
      failed "${entry%%=*} in $zip is not ${entry#*=}"
  done
}

# A tarball that is the same bytes whoever makes it: entries in name order
# within each directory, owned by 0:0 with no user or group name (which
# tar lists as the numbers), modes 0644, 0755 or a directory's 0755, every
# time the commit's, and a gzip header with no name and no time.
fixed_tarball() { # FILE
  [ "$(od -An -tx1 -N 2 "$1" | tr -d ' ')" = 1f8b ] || failed "$1 is not gzip"
  (($(od -An -tu1 -j 3 -N 1 "$1") & 8)) && failed "$1's gzip header holds a file name"
  [ "$(od -An -tu4 -j 4 -N 4 "$1" | tr -d ' ')" = 0 ] || failed "$1's gzip header holds a time"
  local when
  when=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
  TZ=UTC tar --full-time -tvzf "$1" | awk -v when="$when" -v file="$1" '
    $1 !~ /^(-rw-r--r--|-rwxr-xr-x|drwxr-xr-x)$/ { print file ": mode " $1 " of " $6; bad = 1 }
    $2 != "0/0" { print file ": owner " $2 " of " $6; bad = 1 }
    $4 " " $5 != when { print file ": time " $4 " " $5 " of " $6; bad = 1 }
    {
      name = $6; sub(/\/$/, "", name)
      parent = name; sub(/\/[^\/]*$/, "", parent)
      if (parent in last && last[parent] >= name) { print file ": " name " after " last[parent]; bad = 1 }
      last[parent] = name
    }
    END { exit bad }' >&2 || failed "$1 is not made the same way whoever makes it"
}

# What build/dist holds besides the packages: what ARCHIVE... names.
expected=()
[[ $archives == *" dos "* ]] && expected+=("BBSAD$major$minor.ZIP" "bbsad-$version-floppy.img")
[[ $archives == *" windows "* ]] && expected+=("bbsad-$version-windows.zip")
[[ $archives == *" npm "* ]] && expected+=("bbsad-$version.tgz")
[[ $archives == *" web "* ]] && expected+=("bbsad-$version.html")
[[ $archives == *" oci "* ]] && expected+=("bbsad-$version-oci.tar")
# bbsad-ssh's image beside it, where the build made bbsad-ssh.
[[ $archives == *" oci "* ]] && [ -x "$build/bbsad-ssh" ] && expected+=("bbsad-ssh-$version-oci.tar")
[[ $archives == *" source "* ]] && expected+=("bbsad-$version.tar.gz")
[ "$(cd "$dist" && ls | grep -v -e '\.deb$' -e '^SHA256SUMS$' | sort)" = "$(printf '%s\n' "${expected[@]}" | sort)" ] ||
  failed "build/dist holds: $(cd "$dist" && ls | tr '\n' ' ')"
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || failed "SHA256SUMS does not match the files"
[ "$(wc -l <"$dist/SHA256SUMS")" -eq "$(cd "$dist" && ls | grep -vc '^SHA256SUMS$')" ] ||
  failed "SHA256SUMS does not list every file"

# The image: an OCI layout, as tar lists it, every entry owned by 0:0 with
# no names and dated from the commit.
if [[ $archives == *" oci "* ]]; then
  image=$dist/bbsad-$version-oci.tar
  # Listed into a file first: grep -q, done at its first match, would cut
  # tar off with SIGPIPE while it still lists, a failure under pipefail.
  { tar -tf "$image" >"$work/oci-entries" && grep -qx oci-layout "$work/oci-entries" &&
    grep -qx index.json "$work/oci-entries"; } || failed "$image is not an OCI layout"
  TZ=UTC tar --full-time -tvf "$image" |
    awk -v t="$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')" '$2 != "0/0" || $4 " " $5 != t' |
    grep . && failed "$image has entries not owned by 0:0 or not dated from the commit"
fi

if [[ $archives == *" dos "* ]]; then
  zip=$dist/BBSAD$major$minor.ZIP
  unzip -p "$zip" FILE_ID.DIZ >"$work/FILE_ID.DIZ"
  zip_holds "$zip" "BBSAD.EXE=$build/BBSAD.EXE" "BBSAD.ASC=$build/BBSAD.ASC" \
    "README.TXT=$source/docs/README.TXT" "FILE_ID.DIZ=$build/packaging/FILE_ID.DIZ"
  diz=$work/FILE_ID.DIZ
  dos_text "$diz" FILE_ID.DIZ
  [ "$(wc -l <"$diz")" -le 10 ] || failed "FILE_ID.DIZ has more than 10 lines"
  tr -d '\r' <"$diz" | awk 'length($0) > 45 { exit 1 }' || failed "FILE_ID.DIZ has a line of more than 45 characters"
  head -1 "$diz" | grep -q "^BBSAD v$major\\.$minor - [[:alpha:]]" ||
    failed "FILE_ID.DIZ starts '$(head -1 "$diz")'"
  dos_text "$source/docs/README.TXT" README.TXT

  # The floppy: 1.44 MB of FAT12, labelled BBSAD, with the same three files.
  img=$dist/bbsad-$version-floppy.img
  [ "$(wc -c <"$img")" -eq 1474560 ] || failed "the floppy image is not 1.44 MB"
  [ "$(dd if="$img" bs=1 skip=54 count=8 status=none)" = 'FAT12   ' ] ||
    failed "the floppy is not FAT12"
  mdir -i "$img" :: >"$work/mdir"
  grep -q '^ Volume in drive : is BBSAD *$' "$work/mdir" || failed "the floppy's label is not BBSAD:
$(cat "$work/mdir")"
  [ "$(mdir -b -i "$img" :: | sort)" = "$(printf '::/%s\n' BBSAD.ASC BBSAD.EXE FILE_ID.DIZ README.TXT)" ] ||
    failed "the floppy holds $(mdir -b -i "$img" :: | tr '\n' ' ')"
  for entry in "BBSAD.EXE=$build/BBSAD.EXE" "BBSAD.ASC=$build/BBSAD.ASC" \
    "README.TXT=$source/docs/README.TXT" \
    "FILE_ID.DIZ=$build/packaging/FILE_ID.DIZ"; do
    mtype -i "$img" "::${entry%%=*}" | cmp -s - "${entry#*=}" ||
      failed "${entry%%=*} on the floppy is not ${entry#*=}"
  done
fi

if [[ $archives == *" windows "* ]]; then
  zip_holds "$dist/bbsad-$version-windows.zip" "BBSAD.EXE=$build/windows/BBSAD.EXE" \
    "README.TXT=$source/docs/WINDOWS.TXT"
  dos_text "$source/docs/WINDOWS.TXT" "the Windows README.TXT"
fi


if [[ $archives == *" web "* ]]; then
  cmp -s "$dist/bbsad-$version.html" "$build/web/bbsad.html" || failed "bbsad-$version.html is not the build's page"
fi

[[ $archives == *" npm "* ]] && fixed_tarball "$dist/bbsad-$version.tgz"

# The source: everything in bbsad-VERSION/, with the commit's time filled in;
# in a repository, just the files that git has.
tarball=$dist/bbsad-$version.tar.gz
fixed_tarball "$tarball"
tar -tzf "$tarball" | grep -v "^bbsad-$version/" && failed "the source archive has files outside bbsad-$version/"
[ "$(tar -xzOf "$tarball" "bbsad-$version/packaging/source-date-epoch")" = "$epoch" ] ||
  failed "the source archive does not carry the commit's time"
if [ -d "$source/.git" ]; then
  [ "$(tar -tzf "$tarball" | grep -v '/$' | sed "s,^bbsad-$version/,," | sort)" = \
    "$(git -C "$source" ls-files | sort)" ] || failed "the source archive is not the files of git"
fi
[ $fail -eq 0 ] && echo "archives as expected: ${expected[*]}"
exit $fail
