#!/usr/bin/env bash
# Writes every file that a user downloads into OUT, and nothing else there:
# what each WORD names, the source archive, and the SHA-256 sum of each.
# Every time stamp in them is SOURCE_DATE_EPOCH, or a fixed one, so the
# same commit gives the same files. build/packaging/dist runs it with the
# build's own files.
#
#   dist.sh OUT VERSION SOURCE-DIR BUILD-DIR CPACK CPACK-CONFIG [WORD...]
#
#   deb-ARCH=PROJECTS the Debian package for ARCH, of what the install
#                     projects PROJECTS install (CPACK_INSTALL_CMAKE_PROJECTS)
#   oci-ARCH=DIR      the container image's image for the OCI architecture
#                     ARCH (amd64, arm/v7: a CPU as images name it), with
#                     bbsad-telnet of the Linux build in DIR
#   port=PORT         the port that the container image serves, the
#                     package's socket's
#   dos-exe=FILE asc=FILE diz=FILE
#                     the DOS archive and floppy image: BBSAD.EXE, BBSAD.ASC
#                     and FILE_ID.DIZ
#   windows-exe=FILE  the Windows zip, with the Windows BBSAD.EXE
#   npm=DIR           the npm package of the files in DIR
#   web=FILE          the web page
#   ssh-config=CONFIG CPack's configuration of the Debian package bbsad-ssh
#   ssh-deb-ARCH=PROJECTS
#                     the Debian package bbsad-ssh for ARCH, by CONFIG, of
#                     what the install projects PROJECTS install
#   ssh-oci-ARCH=GNU:FILE
#                     the image for the OCI architecture ARCH of the
#                     container image bbsad-ssh-VERSION-oci.tar: bbsad-ssh,
#                     the program FILE, with its loader and the libraries
#                     that it links, from GNU's multiarch folders
#   ssh-port=PORT     the port that bbsad-ssh's image serves
#
# Where this machine cannot make the container image (buildah remounts /,
# which must be a mount point: a chroot's is not; a user's buildah needs
# a user namespace, which a chroot is refused), it says so once, makes
# the rest, and writes why in OUT.lacks, for the tests of what it makes.
# bbsad-ssh's package is never written without its dependencies: where
# CPack warns, or its Depends would not name the package of each library
# that the program links, dist fails and says why.
set -euo pipefail
out=$1 version=$2 source=$3 build=$4 cpack=$5 cpack_config=$6
shift 6
debs=() images=() port= dos_exe= asc= diz= windows_exe= npm_dir= web_page= ssh_config= ssh_debs=() ssh_images=() ssh_port=
for word in "$@"; do
  case $word in
  deb-*=*) debs+=("${word#deb-}") ;;
  oci-*=*) images+=("${word#oci-}") ;;
  port=*) port=${word#*=} ;;
  dos-exe=*) dos_exe=${word#*=} ;;
  asc=*) asc=${word#*=} ;;
  diz=*) diz=${word#*=} ;;
  windows-exe=*) windows_exe=${word#*=} ;;
  npm=*) npm_dir=${word#*=} ;;
  web=*) web_page=${word#*=} ;;
  ssh-config=*) ssh_config=${word#*=} ;;
  ssh-deb-*=*) ssh_debs+=("${word#ssh-deb-}") ;;
  ssh-oci-*=*) ssh_images+=("${word#ssh-oci-}") ;;
  ssh-port=*) ssh_port=${word#*=} ;;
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
# buildah, with a store of its own in $work; a user's buildah keeps its
# state in XDG_RUNTIME_DIR, or else in the machine's temporary folder, a
# lock of its network's and a cache in the home: in $work too, with its
# big temporary files, which it leaves where it fails.
buildah=(env XDG_RUNTIME_DIR="$work/xdg" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
  TMPDIR="$work" buildah --root "$work/oci-store" --runroot "$work/oci-run" --storage-driver vfs)
# buildah, run by a user, writes its store as the user's subordinate ids,
# which only a user namespace of the same ids can remove: buildah
# unshare's, pass or fail, and when a signal ends dist too.
clean_up() {
  if [ -e "$work/oci-store" ] && [ "$(id -u)" -ne 0 ]; then
    "${buildah[@]}" unshare rm -rf "$work/oci-store" "$work/oci-run" ||
      echo "dist: buildah unshare could not remove its store in $work" >&2
  fi
  rm -rf "$work"
}
trap clean_up EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
rm -rf "$out" "$out.lacks"
mkdir -p "$out"
# lacks_for_images: why this machine cannot make the container image,
# or nothing: buildah remounts /, which must be a mount point (a
# chroot's is not); and a user's buildah works in a user namespace (a
# chroot is refused them), as tests/lacks.sh tells.
lacks_for_images() {
  local lack=
  if ! mountpoint -q /; then
    echo "this machine's / is no mount point, which buildah needs to make the container image"
  elif [ "$(id -u)" -ne 0 ] && [ -r "$source/tests/lacks.sh" ] &&
    lack=$(source "$source/tests/lacks.sh" && lacks user) && [ -n "$lack" ]; then
    echo "$lack, which buildah needs to make the container image as a user who is not root"
  fi
}
if [ ${#images[@]} -gt 0 ]; then
  lacks_for_images >"$out.lacks"
  if [ -s "$out.lacks" ]; then
    echo "dist: $(cat "$out.lacks"); the rest is made" >&2
    images=()
  else
    rm "$out.lacks"
  fi
fi

# An ar member, as dpkg-deb writes one: a header of fixed fields, the
# file, and a byte of padding to an even length.
ar_member() { # NAME FILE
  local size
  size=$(stat -c %s "$2")
  printf '%-16s%-12s%-6s%-6s%-8s%-10s`\n' "$1" "$SOURCE_DATE_EPOCH" 0 0 100644 "$size"
  cat "$2"
  [ $((size % 2)) -eq 0 ] || printf '\n'
}
# CPack counts a directory as the size that its file system gives it
# (4 KiB on ext4, a few bytes on a tmpfs), so Installed-Size would change
# with the folder that the package was made in. It is counted again from
# the package's own files, as dpkg-gencontrol counts a package's folder:
# each regular file's and link's size in KiB, rounded up (a link's size is
# its target's name), a hard link once, and 1 for anything else, the
# top folder too; and DEB is written again around the control.tar.gz that
# says so.
count_installed_size() { # DEB
  local deb=$1 dir=$work/control kib
  rm -rf "$dir"
  mkdir "$dir"
  ar p "$deb" debian-binary >"$dir.debian-binary"
  ar p "$deb" data.tar.gz >"$dir.data.tar.gz"
  ar p "$deb" control.tar.gz >"$dir.tar.gz"
  tar -xpzf "$dir.tar.gz" -C "$dir"
  rm -rf "$dir.files"
  mkdir "$dir.files"
  tar -xzf "$dir.data.tar.gz" -C "$dir.files"
  kib=$(find "$dir.files" -printf '%y %s %i %n\n' |
    awk '$1 == "f" || $1 == "l" { if ($4 == 1 || !seen[$3]++) kib += int(($2 + 1023) / 1024); next }
      { kib++ } END { print kib }')
  grep -q '^Installed-Size: ' "$dir/control" || {
    echo "dist: $deb's control file has no Installed-Size" >&2
    exit 1
  }
  sed -i "s/^Installed-Size: .*/Installed-Size: $kib/" "$dir/control"
  tar -tzf "$dir.tar.gz" |
    tar -C "$dir" --format=gnu --owner=root:0 --group=root:0 --mtime="@$SOURCE_DATE_EPOCH" \
      --no-recursion -cf - -T - | gzip -9n >"$dir.counted.tar.gz"
  {
    printf '!<arch>\n'
    ar_member debian-binary "$dir.debian-binary"
    ar_member control.tar.gz "$dir.counted.tar.gz"
    ar_member data.tar.gz "$dir.data.tar.gz"
  } >"$deb"
}

# depends_on_what_it_links DEB ARCH: whether DEB's Depends names, for each
# library that its program bbsad-ssh links (readelf's NEEDED), the package
# of ARCH that holds it, in ARCH's multiarch folders; if not, says which
# it lacks.
depends_on_what_it_links() {
  local deb=$1 arch=$2 gnu name lib holder depends lacking=()
  gnu=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
  depends=" $(dpkg-deb -f "$deb" Depends | sed 's/([^)]*)//g; s/[,|]/ /g') "
  dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/bin/bbsad-ssh >"$work/linked"
  for name in $(readelf -d "$work/linked" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
    holder=
    for lib in "/lib/$gnu/$name" "/usr/lib/$gnu/$name"; do
      [ -n "$holder" ] || holder=$(dpkg -S "$lib" 2>/dev/null | head -1 | cut -d: -f1) || holder=
    done
    if [ -z "$holder" ]; then
      lacking+=("$name (which no package of $arch here holds)")
    elif [[ $depends != *" $holder "* ]]; then
      lacking+=("$holder, for $name")
    fi
  done
  [ ${#lacking[@]} -eq 0 ] || {
    echo "dist: bbsad-ssh for $arch would not depend on what it links: ${lacking[*]}; its Depends is '$(dpkg-deb -f "$deb" Depends)'" >&2
    return 1
  }
}
# package_deb CONFIG NAME ARCH PROJECTS: the package NAME of ARCH, made by cpack
# with CONFIG from the install projects PROJECTS, its installed size
# counted, in OUT; bbsad-ssh only where it depends on what it links.
package_deb() {
  local made=$work/deb-$2-$3 said
  "$cpack" --config "$1" -B "$made" \
    -D "CPACK_DEBIAN_PACKAGE_ARCHITECTURE=$3" \
    -D "CPACK_INSTALL_CMAKE_PROJECTS=$4" >"$made.log" 2>&1 || {
    cat "$made.log" >&2
    echo "dist: cpack could not make $2 for $3" >&2
    exit 1
  }
  # Where CPack cannot find dpkg-shlibdeps, it only says so, and would
  # write bbsad-ssh depending on bbsad alone; a warning of its is as bad.
  said=$(grep 'dpkg-shlibdeps is not found' "$made.log" || true)
  [ -z "$said" ] || {
    echo "dist: $2 for $3 needs dpkg-shlibdeps, of Debian's dpkg-dev (script/bootstrap package): cpack says '$said'; it is not written" >&2
    exit 1
  }
  said=$(grep -A3 -E '^CPack (Warning|Error)|^CMake (Warning|Error)' "$made.log" || true)
  [ -z "$said" ] || {
    echo "$said" >&2
    echo "dist: cpack warned as it made $2 for $3, which is not written" >&2
    exit 1
  }
  count_installed_size "$made/$2_${version}_$3.deb"
  [ "$2" != bbsad-ssh ] || depends_on_what_it_links "$made/$2_${version}_$3.deb" "$3"
  mv "$made/$2_${version}_$3.deb" "$out/"
}
# The Debian package of each Linux build: its programs, and the rest from
# this build.
for deb in "${debs[@]}"; do
  package_deb "$cpack_config" bbsad "${deb%%=*}" "${deb#*=}"
done
# bbsad-ssh's, of each build that made it: its Depends, what
# dpkg-shlibdeps finds that the program of ARCH links, from ARCH's
# packages.
[ ${#ssh_debs[@]} -eq 0 ] || [ -n "$ssh_config" ] ||
  { echo "dist: bbsad-ssh's package needs ssh-config=CONFIG" >&2; exit 2; }
# Without dpkg-shlibdeps, CPack only warns, and writes bbsad-ssh
# depending on bbsad alone.
[ ${#ssh_debs[@]} -eq 0 ] || command -v dpkg-shlibdeps >/dev/null || {
  echo "dist: bbsad-ssh's package needs dpkg-shlibdeps, of Debian's dpkg-dev (script/bootstrap package), to find what it depends on" >&2
  exit 1
}
for deb in "${ssh_debs[@]}"; do
  package_deb "$ssh_config" bbsad-ssh "${deb%%=*}" "${deb#*=}"
done

# A tar of everything in DIR, on standard output, that is the same bytes
# whatever made it: its entries sorted, owned by 0:0, dated
# SOURCE_DATE_EPOCH, with modes 0644 and 0755 whatever the umask was;
# under PREFIX/ if given.
tar_of() { # DIR [PREFIX]
  find "$1" -mindepth 1 -maxdepth 1 -printf '%P\n' | sort |
    tar -C "$1" --sort=name --format=ustar --owner=0 --group=0 --numeric-owner \
      --mtime="@$SOURCE_DATE_EPOCH" --mode=u=rwX,go=rX ${2:+--transform="s,^,$2/,"} \
      -cf - -T -
}
# The same, compressed with no name or time in the gzip header.
tarball() { # OUT DIR PREFIX
  tar_of "$2" "$3" | gzip -9n >"$1"
}

# The container image, bbsad-VERSION-oci.tar: an OCI image index over
# an image for each OCI architecture, each holding bbsad-telnet alone, serving port 2323
# as user and group 65534 (nobody), dated from the commit. buildah makes
# it, in a store of its own that goes with the rest of $work, and writes
# it out as an OCI layout; the archive is that layout as a tarball whose
# bytes are the same wherever it is made.
if [ ${#images[@]} -gt 0 ]; then
  [ -n "$port" ] || { echo "dist: the container image needs port=PORT, the port it serves" >&2; exit 2; }
  mkdir -m 0700 "$work/xdg"
  # index_create NAME: the index localhost/NAME:VERSION, named in $index
  # and $image.
  index_create() {
    index=$1 image=localhost/$1:$version
    "${buildah[@]}" manifest create "$image" >/dev/null
  }
  # image_from OCI-ARCH: a container from scratch, in $container, for the
  # OCI architecture OCI-ARCH (ARCH, or ARCH/VARIANT), which buildah's
  # words in $platform name.
  image_from() {
    local arch=${1%%/*}
    platform=(--os linux --arch "$arch")
    [ "$arch" = "$1" ] || platform+=(--variant "${1#*/}")
    # Its lock of the networks' configuration, in $work, not the system's
    # or the user's.
    container=$("${buildah[@]}" from --cni-config-dir "$work/cni" "${platform[@]}" scratch)
  }
  # image_commit PORT CONFIG...: $container, configured by buildah
  # config's words CONFIG, serving PORT as user and group 65534, titled
  # as the index is named, committed to the index, dated from the commit.
  image_commit() {
    local port=$1
    shift
    "${buildah[@]}" config "${platform[@]}" "$@" \
      --user 65534:65534 --port "$port/tcp" --created-by "bbsad $version" \
      --label org.opencontainers.image.title="$index" \
      --label org.opencontainers.image.version="$version" "$container"
    "${buildah[@]}" commit --quiet --timestamp "$SOURCE_DATE_EPOCH" --manifest "$image" \
      "$container" >/dev/null
  }
  # index_out: the index, written out as an OCI layout, in
  # OUT/NAME-VERSION-oci.tar.
  index_out() {
    "${buildah[@]}" manifest push --quiet --all --format oci "$image" \
      "oci:$work/oci-$index:$index:$version" >/dev/null
    tar_of "$work/oci-$index" >"$out/$index-$version-oci.tar"
  }

  index_create bbsad
  for arch_dir in "${images[@]}"; do
    image_from "${arch_dir%%=*}"
    "${buildah[@]}" copy --chmod 0555 "$container" "${arch_dir#*=}/bbsad-telnet" /bbsad-telnet >/dev/null
    image_commit "$port" --entrypoint '["/bbsad-telnet"]' --cmd "[\"--listen\", \"$port\"]"
  done
  index_out

  # bbsad-ssh-VERSION-oci.tar: an OCI image index, as bbsad's, over an
  # image for each build of bbsad-ssh: the program, its loader (the ELF
  # interpreter that it names) and the libraries that it links, each
  # looked for by its name (readelf's NEEDED) in the multiarch folders of
  # its CPU, /lib/GNU/ then /usr/lib/GNU/, with their packages' copyright
  # files; and /var/lib/bbsad-ssh, the host key's folder, a volume that
  # user 65534 owns; serving its port as 65534, dated from the commit.
  if [ ${#ssh_images[@]} -gt 0 ]; then
    [ -n "$ssh_port" ] || { echo "dist: bbsad-ssh's image needs ssh-port=PORT, the port it serves" >&2; exit 2; }
    layer() { # DIR OWNER
      find "$1" -mindepth 1 -printf '%P\n' | sort |
        tar -C "$1" --format=gnu --owner="$2" --group="$2" --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
          --no-recursion -cf - -T -
    }
    # put FILE AS ROOT: the file that FILE is, at AS in ROOT, with its own
    # mode but for writing (the loader is executable), and the copyright
    # file of the package that has it (dpkg knows it by FILE, or where it
    # leads).
    put() {
      local real package
      real=$(realpath "$1")
      mkdir -p "$3$(dirname "$2")"
      install -m "$(printf '%o' $((0$(stat -c %a "$real") & 0555)))" "$real" "$3$2"
      package=$({ dpkg -S "$1" || dpkg -S "$real"; } 2>/dev/null | head -1 | cut -d: -f1) || package=
      [ -z "$package" ] || [ ! -f "/usr/share/doc/$package/copyright" ] ||
        install -D -m 0444 "/usr/share/doc/$package/copyright" "$3/usr/share/doc/$package/copyright"
    }
    needed() { # FILE: the names of the libraries that FILE links
      readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'
    }
    index_create bbsad-ssh
    state=$work/ssh-state
    mkdir -p "$state/var/lib/bbsad-ssh"
    chmod 0700 "$state/var/lib/bbsad-ssh"
    layer "$state" 65534 >"$work/ssh-state.tar"
    for arch_file in "${ssh_images[@]}"; do
      oci_arch=${arch_file%%=*} gnu_file=${arch_file#*=}
      gnu=${gnu_file%%:*} program=${gnu_file#*:}
      files=$work/ssh-root-${oci_arch//\//-}
      mkdir -p "$files"
      install -m 0555 "$program" "$files/bbsad-ssh"
      loader=$(readelf -l "$program" | sed -n 's/.*\[Requesting program interpreter: \(.*\)\]$/\1/p')
      [ -n "$loader" ] || { echo "dist: $program names no loader" >&2; exit 1; }
      put "$loader" "$loader" "$files"
      # Every library, once, and each that it links in turn.
      mapfile -t wanted < <(needed "$program")
      seen=" $(basename "$loader") "
      while [ ${#wanted[@]} -gt 0 ]; do
        name=${wanted[0]}
        wanted=("${wanted[@]:1}")
        [[ $seen != *" $name "* ]] || continue
        seen+="$name "
        lib=
        for dir in "/lib/$gnu" "/usr/lib/$gnu"; do
          [ -n "$lib" ] || [ ! -e "$dir/$name" ] || lib=$dir/$name
        done
        [ -n "$lib" ] || { echo "dist: $program links $name, which is not in /lib/$gnu or /usr/lib/$gnu" >&2; exit 1; }
        put "$lib" "$lib" "$files"
        mapfile -t -O ${#wanted[@]} wanted < <(needed "$lib")
      done
      layer "$files" 0 >"$work/ssh-root.tar"
      image_from "$oci_arch"
      "${buildah[@]}" add "$container" "$work/ssh-root.tar" / >/dev/null
      "${buildah[@]}" add "$container" "$work/ssh-state.tar" / >/dev/null
      image_commit "$ssh_port" \
        --entrypoint '["/bbsad-ssh", "--host-key", "/var/lib/bbsad-ssh/ssh_host_ed25519_key"]' \
        --cmd "[\"--listen\", \"$ssh_port\"]" --volume /var/lib/bbsad-ssh
    done
    index_out
  fi
fi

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


# The npm package, bbsad-VERSION.tgz, for any machine with Node.js, in
# the layout that npm expects: every file in package/.
if [ -n "$npm_dir" ]; then
  tarball "$out/bbsad-$version.tgz" "$npm_dir" package
fi

# The web page, which needs nothing but itself.
if [ -n "$web_page" ]; then
  cp "$web_page" "$out/bbsad-$version.html"
  chmod 644 "$out/bbsad-$version.html"
fi

# The source, in bbsad-VERSION/: where there is git, the files that it
# tracks as the tree holds them, as the programs were built from them,
# with the commit's time filled in as git archive would; otherwise this
# tree of an unpacked source archive, without the build. Either way the
# same bytes, for a commit as for a change not yet committed.
tree=$work/source
if [ -n "$git" ]; then
  mkdir "$tree"
  git -C "$source" ls-files -z | tar -C "$source" --null --ignore-failed-read -T - -cf - 2>/dev/null |
    tar -xf - -C "$tree"
  printf '%s\n' "$SOURCE_DATE_EPOCH" >"$tree/packaging/source-date-epoch"
else
  build_dir=$(realpath "$build")
  tar -C "$source" --exclude=./build --exclude="./${build_dir#"$(realpath "$source")"/}" \
    --exclude=node_modules -cf - . | (mkdir "$tree" && tar -xf - -C "$tree")
fi
tarball "$out/bbsad-$version.tar.gz" "$tree" "bbsad-$version"

(cd "$out" && sha256sum -- * >"$work/SHA256SUMS")
mv "$work/SHA256SUMS" "$out/"
