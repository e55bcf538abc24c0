#!/usr/bin/env bash
# Checks the Debian package of each Linux build with Debian's own tools: its
# fields and files (dpkg-deb), the CPU of the programs inside (their ELF
# header), its maintainer scripts, lintian; and runs the programs of this
# machine's package, unpacked into a temporary root.
#
#   deb.sh DIST-DIR BUILD-DIR SOURCE-DIR VERSION (PACKAGE ARCH READELF DIR)...
#
# Each package is four arguments: its name, bbsad or bbsad-ssh; its
# Debian architecture; what readelf calls its CPU; and the build whose
# programs it holds. The packages bbsad-ssh, of each build that made
# bbsad-ssh, are checked too: their files, their dependencies on bbsad
# and on what the program links, of their architecture, lintian; and this
# machine's program, run.
set -euo pipefail
dist=$1 build=$2 source=$3 version=$4
shift 4
deb_arch=() deb_elf=() deb_dir=() ssh_arch=() ssh_elf=() ssh_dir=()
while [ $# -gt 0 ]; do
  [ $# -ge 4 ] || { echo "deb: a package is PACKAGE ARCH READELF DIR, not: $*" >&2; exit 1; }
  case $1 in
  bbsad) deb_arch+=("$2") deb_elf+=("$3") deb_dir+=("$4") ;;
  bbsad-ssh) ssh_arch+=("$2") ssh_elf+=("$3") ssh_dir+=("$4") ;;
  *) echo "deb: no package $1 (bbsad or bbsad-ssh)" >&2; exit 1 ;;
  esac
  shift 4
done
export LC_ALL=C
source "$(dirname "$0")/checks.sh"
# lintian leaves files of its own in the temporary folder: the test's.
mkdir "$work/tmp"
export TMPDIR=$work/tmp

files='./usr/
./usr/bin/
./usr/bin/bbsad
./usr/bin/bbsad-telnet
./usr/bin/bbsad-utf8
./usr/lib/
./usr/lib/systemd/
./usr/lib/systemd/system/
./usr/lib/systemd/system/bbsad.service
./usr/lib/systemd/system/bbsad.socket
./usr/share/
./usr/share/bbsad/
./usr/share/bbsad/bbsad.asc
./usr/share/doc/
./usr/share/doc/bbsad/
./usr/share/doc/bbsad/changelog.gz
./usr/share/doc/bbsad/copyright
./usr/share/lintian/
./usr/share/lintian/overrides/
./usr/share/lintian/overrides/bbsad
./usr/share/man/
./usr/share/man/man1/
./usr/share/man/man1/bbsad-telnet.1.gz -> bbsad.1.gz
./usr/share/man/man1/bbsad-utf8.1.gz -> bbsad.1.gz
./usr/share/man/man1/bbsad.1.gz'

# installed_size ROOT: the package's size in KiB unpacked in ROOT, as
# Debian's dpkg-gencontrol counts a package's folder: each file's and
# link's size rounded up to a KiB (a link's is its target's name), a hard
# link once, and each folder, the top one too, as 1.
installed_size() {
  local kib=0 type size inode links seen=" "
  while read -r type size inode links; do
    if [ "$type" = f ] || [ "$type" = l ]; then
      [ "$links" -eq 1 ] || [[ $seen != *" $inode "* ]] || continue
      seen+="$inode "
      kib=$((kib + (size + 1023) / 1024))
    else
      kib=$((kib + 1))
    fi
  done < <(find "$1" -printf '%y %s %i %n\n')
  echo $kib
}

# own_scripts WHAT DEB SOCKET SERVICE: DEB's postinst, prerm and postrm
# are there, executable, sh, and name no unit but the package's own, its
# socket SOCKET, which each names, and the service SERVICE behind it.
own_scripts() {
  local what=$1 socket=$3 service=$4 dir=$work/control-${1// /-} script unit
  dpkg-deb -e "$2" "$dir"
  for script in postinst prerm postrm; do
    if [ ! -f "$dir/$script" ] || [ ! -x "$dir/$script" ]; then
      failed "$what: no executable $script"
      continue
    fi
    sh -n "$dir/$script" || failed "$what: $script is not sh"
    grep -qF " $socket " "$dir/$script" || failed "$what: $script does not name $socket"
    for unit in $(grep -o '[A-Za-z0-9@_.-]*\.\(socket\|service\)' "$dir/$script" | sort -u || true); do
      [ "$unit" = "$socket" ] || [ "$unit" = "$service" ] ||
        failed "$what: $script names $unit, not its own $socket or $service"
    done
  done
}

[ ${#deb_arch[@]} -gt 0 ] || failed "no package to check"
[ "$(find "$dist" -name '*.deb' | wc -l)" -eq $((${#deb_arch[@]} + ${#ssh_arch[@]})) ] ||
  failed "build/dist holds other packages than these: $(ls "$dist"/*.deb)"
host_root=
for i in "${!deb_arch[@]}"; do
  arch=${deb_arch[i]} elf=${deb_elf[i]} dir=${deb_dir[i]}
  deb=$dist/bbsad_${version}_$arch.deb
  if [ ! -f "$deb" ]; then
    failed "no package for $arch"
    continue
  fi
  for field in Package:bbsad "Version:$version" "Architecture:$arch" Section:misc \
    Priority:optional; do
    got=$(dpkg-deb -f "$deb" "${field%%:*}")
    [ "$got" = "${field#*:}" ] || failed "$arch: ${field%%:*} is '$got', not '${field#*:}'"
  done
  [[ $(dpkg-deb -f "$deb" Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] ||
    failed "$arch: Maintainer is not a name and an address"
  [ -z "$(dpkg-deb -f "$deb" Depends)" ] || failed "$arch: the package depends on something"
  listed=$(dpkg-deb -c "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }')
  [ "$listed" = "$files" ] || failed "$arch: the files are not the expected ones:
$listed"

  root=$work/$arch
  dpkg-deb -x "$deb" "$root"
  size=$(dpkg-deb -f "$deb" Installed-Size)
  [ "$size" = "$(installed_size "$root")" ] ||
    failed "$arch: Installed-Size is $size, not the $(installed_size "$root") KiB of its files and folders"
  [ "$dir" != "$build" ] || host_root=$root
  for program in bbsad bbsad-utf8 bbsad-telnet; do
    got=$(readelf -h "$root/usr/bin/$program" | sed -n 's/^ *Machine: *//p')
    [ "$got" = "$elf" ] || failed "$arch: $program is for '$got', not '$elf'"
    cmp -s "$root/usr/bin/$program" "$dir/$program" ||
      failed "$arch: $program is not the one the build made"
  done
  cmp -s "$root/usr/share/bbsad/bbsad.asc" "$build/BBSAD.ASC" ||
    failed "$arch: bbsad.asc is not the build's BBSAD.ASC"
  cmp -s "$root/usr/share/doc/bbsad/copyright" "$source/LICENSE" ||
    failed "$arch: the copyright file is not LICENSE"
  head=$(zcat "$root/usr/share/doc/bbsad/changelog.gz" | head -1)
  [[ $head == "bbsad ($version) "* ]] || failed "$arch: the changelog starts '$head'"
  for program in bbsad-utf8 bbsad-telnet; do
    zcat "$root/usr/share/man/man1/$program.1.gz" | cmp -s - "$source/docs/bbsad.1" ||
      failed "$arch: the manual of $program is not docs/bbsad.1"
  done
  for unit in bbsad.socket bbsad.service; do
    cmp -s "$root/usr/lib/systemd/system/$unit" "$source/src/telnet/$unit" ||
      failed "$arch: $unit is not src/telnet/$unit"
  done
  own_scripts "$arch" "$deb" bbsad.socket bbsad.service

  if ! lintian --fail-on error,warning "$deb" >"$work/lintian" 2>&1 ||
    grep -q '^[EW]:' "$work/lintian"; then
    failed "$arch: lintian:
$(cat "$work/lintian")"
  fi
done

# bbsad-ssh: its own files, beside bbsad's; on bbsad and on the C
# library and libssh, as this release names them.
ssh_files='./usr/
./usr/bin/
./usr/bin/bbsad-ssh
./usr/lib/
./usr/lib/systemd/
./usr/lib/systemd/system/
./usr/lib/systemd/system/bbsad-ssh-key.service
./usr/lib/systemd/system/bbsad-ssh.service
./usr/lib/systemd/system/bbsad-ssh.socket
./usr/share/
./usr/share/doc/
./usr/share/doc/bbsad-ssh/
./usr/share/doc/bbsad-ssh/changelog.gz
./usr/share/doc/bbsad-ssh/copyright
./usr/share/man/
./usr/share/man/man1/
./usr/share/man/man1/bbsad-ssh.1.gz -> bbsad.1.gz'
for i in "${!ssh_arch[@]}"; do
  arch=${ssh_arch[i]} elf=${ssh_elf[i]} dir=${ssh_dir[i]}
  ssh_deb=$dist/bbsad-ssh_${version}_$arch.deb
  if [ ! -f "$ssh_deb" ]; then
    failed "no package bbsad-ssh for $arch"
    continue
  fi
  for field in Package:bbsad-ssh Source:bbsad "Version:$version" "Architecture:$arch" Section:misc \
    Priority:optional; do
    got=$(dpkg-deb -f "$ssh_deb" "${field%%:*}")
    [ "$got" = "${field#*:}" ] || failed "bbsad-ssh $arch: ${field%%:*} is '$got', not '${field#*:}'"
  done
  depends=$(dpkg-deb -f "$ssh_deb" Depends)
  names=" $(sed 's/([^)]*)//g; s/[,|]/ /g' <<<"$depends" | tr -s ' ') "
  [[ ", $depends," == *", bbsad (= $version),"* ]] || failed "bbsad-ssh $arch does not depend on bbsad $version: $depends"
  for needed in libc6 'libssh-4|libssh-4t64'; do
    [[ $names =~ \ ($needed)\  ]] || failed "bbsad-ssh $arch does not depend on $needed: $depends"
  done
  listed=$(dpkg-deb -c "$ssh_deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }')
  [ "$listed" = "$ssh_files" ] || failed "bbsad-ssh $arch: the files are not the expected ones:
$listed"
  root=$work/ssh-$arch
  dpkg-deb -x "$ssh_deb" "$root"
  size=$(dpkg-deb -f "$ssh_deb" Installed-Size)
  [ "$size" = "$(installed_size "$root")" ] ||
    failed "bbsad-ssh $arch: Installed-Size is $size, not the $(installed_size "$root") KiB of its files and folders"
  for unit in bbsad-ssh.socket bbsad-ssh.service bbsad-ssh-key.service; do
    cmp -s "$root/usr/lib/systemd/system/$unit" "$source/src/ssh/$unit" ||
      failed "bbsad-ssh $arch: $unit is not src/ssh/$unit"
  done
  own_scripts "bbsad-ssh $arch" "$ssh_deb" bbsad-ssh.socket bbsad-ssh.service
  got=$(readelf -h "$root/usr/bin/bbsad-ssh" | sed -n 's/^ *Machine: *//p')
  [ "$got" = "$elf" ] || failed "bbsad-ssh $arch: the program is for '$got', not '$elf'"
  cmp -s "$root/usr/bin/bbsad-ssh" "$dir/bbsad-ssh" || failed "bbsad-ssh $arch is not the one the build made"
  if [ "$dir" = "$build" ]; then
    "$root/usr/bin/bbsad-ssh" --host-key "$work/host_key" --make-key | grep -q '^SHA256:' ||
      failed "the packaged bbsad-ssh does not make a host key and say its fingerprint"
  fi
  if ! lintian --fail-on error,warning "$ssh_deb" >"$work/lintian" 2>&1 ||
    grep -q '^[EW]:' "$work/lintian"; then
    failed "bbsad-ssh $arch: lintian:
$(cat "$work/lintian")"
  fi
done

# This machine's package, unpacked, shows the screen.
root=$host_root
if [ -n "$root" ]; then
  cmp -s <("$root/usr/bin/bbsad") <("$build/bbsad-posix") ||
    failed "the packaged bbsad does not write the screen"
  cmp -s <("$root/usr/bin/bbsad-utf8") <("$build/bbsad-posix" | iconv -f CP437 -t UTF-8) ||
    failed "the packaged bbsad-utf8 does not write the screen in UTF-8"
fi
[ $fail -eq 0 ] && echo "${#deb_arch[@]} Debian packages bbsad and ${#ssh_arch[@]} bbsad-ssh: fields, files, CPUs, maintainer scripts, dependencies and lintian as expected; this machine's programs run"
exit $fail
