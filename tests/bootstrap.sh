#!/usr/bin/env bash
# Runs script/bootstrap, from a copy of it, on a PATH of this machine's
# commands without sudo, and with stand-ins first for the package managers
# (dpkg-query answering from a table of what is installed, of which
# architecture), for systemctl, for id (root, whoever runs the test) and
# for whatever else a case needs: a tool that fails as a real one can,
# where bootstrap must name the step or the line that failed, with the
# tool's own error, and exit 1; everything installed, where nothing must
# be; a machine without systemd, where it must work, and luit, which each
# release puts in another package; the other CPUs' architectures, of
# which one Release file may lack one; podman on netavark; a user who
# cannot become root, or must give a password, or may without one, who
# must be told what to do or be let through; an install that enables
# units, of which only those are disabled, and never systemd's own
# defaults; and, where the test runs as root, root in another user's
# tree, which must stay untouched and be told where the log went. Nothing
# is installed, and the log of that case goes in the test's own folder.
# Where root, or a user namespace, can make a mount namespace, the
# bootstrap runs in one whose /etc/systemd, systemd's own folder of units
# and /run are the test's, so that what a stand-in install enables is the
# bootstrap's to disable, and the machine's are never touched.
#
#   bootstrap.sh SOURCE-DIR
set -euo pipefail
source=$1
source "$(dirname "$0")/checks.sh"

tree=$work/tree bin=$work/bin path=$work/path calls=$work/calls
mkdir -p "$tree/script" "$tree/src/linux" "$bin" "$path"
cp "$source/script/bootstrap" "$source/script/on-error.sh" "$tree/script/"
cp "$source/src/linux/cpus.txt" "$tree/src/linux/"
for npm in bench/browser tests/kubernetes; do
  mkdir -p "$tree/$npm"
  cp "$source/$npm/package.json" "$source/$npm/package-lock.json" "$tree/$npm/"
done
# The first on PATH of each name wins: the folders from the last.
for dir in /bin /sbin /usr/bin /usr/sbin /usr/local/bin /usr/local/sbin; do
  [ ! -d "$dir" ] || find "$dir"/ -maxdepth 1 -type f,l -executable -exec ln -sf -t "$path" {} +
done
rm -f "$path/systemctl" "$path/sudo" "$path/luit" "$path/apt-cache"

stand_in() { # NAME BODY
  printf '#!/bin/sh\n%s\n' "$2" >"$bin/$1"
  chmod +x "$bin/$1"
}
# dpkg-query -W -f=FORMAT NAME[:ARCH], as dpkg's: a line of FORMAT for
# each instance of NAME in $dpkg_status ("NAME STATUS ARCH VERSION" a
# line, "*" for every package not named there), status 1 where there is
# none. Its own name, for $status is each run's exit status.
dpkg_status=$work/dpkg-status
stand_in_dpkg_query() {
  cat >"$bin/dpkg-query" <<EOF
#!/bin/sh
status='$dpkg_status'
EOF
  cat >>"$bin/dpkg-query" <<'EOF'
for a; do case $a in -f=*) format=${a#-f=} ;; -*) ;; *) name=${a%%:*} ;; esac; done
exec awk -v name="$name" -v format="$format" '
  { line[$1] = line[$1] $0 "\n" }
  END {
    lines = name in line ? line[name] : line["*"]
    n = split(lines, each, "\n")
    for (i = 1; i < n; i++) {
      split(each[i], f, " ")
      out = format
      gsub(/\$\{db:Status-Status\}/, f[2], out)
      gsub(/\$\{Architecture\}/, f[3], out)
      gsub(/\$\{Version\}/, f[4], out)
      gsub(/\\n/, "\n", out)
      printf "%s", out
    }
    exit n > 1 ? 0 : 1
  }' "$status"
EOF
  chmod +x "$bin/dpkg-query"
}
# The architectures of the Linux CPUs of src/linux/cpus.txt, as the
# stand-ins' machine, amd64, sees them: the others, which bootstrap adds
# for their libssh; of those, the one that Debian's archive lacks here,
# the table's last (riscv64, as Debian 12 lacks it), and those that it has.
others=()
while read -r _ _ deb _; do
  [ "$deb" = amd64 ] || others+=("$deb")
done < <(grep -E '^[^# ]' "$source/src/linux/cpus.txt")
if [ ${#others[@]} -lt 3 ]; then
  echo "bootstrap: src/linux/cpus.txt has ${#others[@]} CPUs besides amd64; its cases of the others need three" >&2
  exit 1
fi
lacking=${others[-1]} archive=("${others[@]:0:${#others[@]}-1}")
architectures="all amd64 ${archive[*]} i386"
# What every case has: Node.js, luit where the packages are installed,
# root's id, and dpkg, apt-get, systemctl and npm that only say what they
# were asked (in $calls); apt-cache, whose podman is $podman (Debian 12's,
# on CNI's plugins, unless a case says) and whose x11-utils recommends
# $recommends; apt's lists, in which Debian's archive has
# $architectures, $lacking not among them; and systemd installed, not
# booted, with nothing enabled.
podman=4.3.1+ds1-8 recommends=libxt6
systemd=$work/systemd lists=$work/lists
debian_release() { printf 'Origin: Debian\nLabel: Debian\nArchitectures: %s\n' "$architectures"; }
stand_ins() { # installed|not-installed
  rm -f "$bin"/*
  : >"$calls"
  rm -rf "$tree/build"
  if [ "$1" = installed ]; then
    # Every package of this machine's architecture; wine32 of i386, and
    # libssh-dev of each other CPU that the archive has too.
    {
      printf '%s\n' '* installed amd64 1.0' 'wine32 installed i386 1.0'
      for arch in amd64 "${archive[@]}"; do echo "libssh-dev installed $arch 1.0"; done
    } >"$dpkg_status"
    stand_in luit 'exit 0'
  else
    : >"$dpkg_status"
  fi
  stand_in_dpkg_query
  stand_in node 'exit 0'
  stand_in id 'case "$*" in -u) echo 0 ;; -un | -nG) echo root ;; *) exec /usr/bin/id "$@" ;; esac'
  stand_in npm "echo npm \"\$*\" >>'$calls'"
  stand_in apt-get "echo apt-get \"\$*\" >>'$calls'"
  stand_in systemctl "echo systemctl \"\$*\" >>'$calls'"
  stand_in apt-cache "case \"\$*\" in
    'policy podman') printf 'podman:\\n  Installed: (none)\\n  Candidate: %s\\n' '$podman' ;;
    *x11-utils) printf 'Package: x11-utils\\nRecommends: %s\\n' '$recommends' ;;
    esac"
  stand_in dpkg "case \$1 in --print-architecture) echo amd64 ;; --print-foreign-architectures) ;;
    *) echo dpkg \"\$*\" >>'$calls' ;; esac"
  rm -rf "$lists"
  mkdir -p "$lists"
  debian_release >"$lists/deb.debian.org_debian_dists_bookworm_InRelease"
  stand_in apt-config "echo \"lists='$lists/'\""
  rm -rf "$systemd"
  mkdir -p "$systemd/etc/system" "$systemd/lib/system"
}
# The user 1000, newcomer, for the cases of someone who is not root, of
# the groups GROUPS.
not_root() { # [GROUPS]
  stand_in id "case \"\$*\" in -u) echo 1000 ;; -un) echo newcomer ;; -nG) echo newcomer ${1:-} ;;
    *) exec /usr/bin/id \"\$@\" ;; esac"
}

# own_systemd COMMAND...: COMMAND in a mount namespace where /etc/systemd
# is $systemd/etc, systemd's folder of units $systemd/lib, and /run a
# tmpfs, with /run/systemd/system where $systemd/booted is; by root, or by
# anyone in a user namespace. Empty where neither can make one, or where
# this machine has no /etc/systemd or /usr/lib/systemd to mount over:
# then the cases of enabled units are not run, and the others read the
# machine's.
own_systemd=()
mkdir -p "$systemd/etc" "$systemd/lib"
for userns in "" --map-root-user; do
  [ -n "$userns" ] || [ "$(/usr/bin/id -u)" -eq 0 ] || continue
  [ -d /etc/systemd ] && [ -d /usr/lib/systemd ] || break
  try=(unshare $userns --mount --propagation private sh -ec '
    mount --bind "$0/etc" /etc/systemd
    mount --bind "$0/lib" /usr/lib/systemd
    [ ! -d /lib/systemd ] || [ /lib/systemd -ef /usr/lib/systemd ] || mount --bind "$0/lib" /lib/systemd
    mount -t tmpfs tmpfs /run
    [ ! -e "$0/booted" ] || mkdir -p /run/systemd/system
    exec "$@"' "$systemd")
  if "${try[@]}" sh -c '[ ! -e /etc/systemd/system ]' 2>/dev/null; then
    own_systemd=("${try[@]}")
    break
  fi
done
run() { # GROUP
  status=0
  mkdir -p "$work/tmp"
  TMPDIR=$work/tmp PATH=$bin:$path "${own_systemd[@]}" "$tree/script/bootstrap" "$1" \
    >"$work/out" 2>"$work/err" </dev/null || status=$?
}
# The number of the one line of script/bootstrap that holds TEXT.
line_of() { # TEXT
  grep -nF -- "$1" "$tree/script/bootstrap" | cut -d: -f1
}

# A failed step: named, with the end of the log, where the tool's own
# error is.
failed_step() { # WHAT STEP ERROR
  [ $status -eq 1 ] || failed "$1: status $status, not 1"
  grep -q "^bootstrap: FAILED (status [0-9]*): .*$2" "$work/err" ||
    failed "$1: the failed step is not named: $(cat "$work/err")"
  grep -qF "$3" "$tree/build/bootstrap.log" || failed "$1: the tool's error is not in the log"
  grep -q "^  | .*$3" "$work/err" || failed "$1: the tool's error is not shown from the log: $(cat "$work/err")"
  [ "$(wc -l <"$work/err")" -le 30 ] || failed "$1: $(wc -l <"$work/err") lines on standard error"
}
# Everything installed: nothing is asked of apt or dpkg; only libssh-dev
# of one other CPU missing (the last that the archive has): that alone.
stand_ins installed
run all
[ $status -eq 0 ] || failed "everything installed: status $status: $(cat "$work/err")"
! grep -q -e '^apt-get' -e '^dpkg' "$calls" || failed "everything installed, yet: $(grep -e '^apt-get' -e '^dpkg' "$calls")"
stand_ins installed
one=${archive[-1]}
sed -i "/^libssh-dev .* $one /d" "$dpkg_status"
run multiarch
[ $status -eq 0 ] || failed "libssh-dev:$one missing: status $status: $(cat "$work/err")"
install=$(grep '^apt-get install' "$calls" || true)
[[ $install == *" --no-install-recommends libssh-dev:$one" ]] ||
  failed "libssh-dev:$one missing, and apt-get was asked: ${install:-nothing}"

stand_ins installed
stand_in npm 'echo "npm error code UNABLE_TO_VERIFY_LEAF_SIGNATURE" >&2; exit 1'
run all
failed_step "a failed npm ci" "(npm ci)" UNABLE_TO_VERIFY_LEAF_SIGNATURE
stand_ins not-installed
stand_in apt-get 'echo "E: Could not get lock /var/lib/dpkg/lock-frontend" >&2; exit 100'
run build
failed_step "a failed apt-get" "(apt-get update)" "Could not get lock"

# No systemd: nothing to disable, and every package asked for once; luit
# as its own package where x11-utils wants it (Debian 13), else in
# x11-utils (Debian 12), whose luit package would remove x11-utils.
for wants in "luit luit" "libxt6 x11-utils"; do
  read -r recommends holder <<<"$wants"
  stand_ins not-installed
  rm -rf "$systemd/etc/system"
  run all
  [ $status -eq 0 ] || failed "without systemd: status $status: $(cat "$work/err")"
  install=$(grep '^apt-get install' "$calls" || true)
  [ -n "$install" ] || failed "without systemd, apt-get install was not run: $(cat "$work/err")"
  twice=$(tr ' ' '\n' <<<"$install" | sort | uniq -d)
  [ -z "$twice" ] || failed "apt-get install was asked for these twice: $twice"
  grep -q '^dpkg --add-architecture i386' "$calls" || failed "i386 was not enabled for wine32"
  other=luit
  [ "$holder" = x11-utils ] || other=x11-utils
  [[ " $install " == *" $holder "* && " $install " != *" $other "* ]] ||
    failed "where x11-utils recommends $recommends, luit is not taken from $holder: $install"
  for p in file dpkg-dev; do
    [[ " $install " == *" $p "* ]] || failed "what script/package needs: no $p asked for: $install"
  done
  [[ $install != *netavark* && $install != *aardvark-dns* ]] ||
    failed "podman $podman, on CNI's plugins, and netavark asked for: $install"
done
recommends=libxt6

# podman 5, which knows no network but netavark's: netavark and its DNS
# server, with the package group's buildah too, once, unless installed.
podman=5.4.2+ds1-1
for group_installed in "package not-installed" "all not-installed" "all installed"; do
  read -r group installed <<<"$group_installed"
  stand_ins "$installed"
  [ "$installed" = not-installed ] || printf '%s\n' 'podman installed amd64 5.4.2+ds1-1' \
    'netavark not-installed amd64 1.0' 'aardvark-dns not-installed amd64 1.0' >>"$dpkg_status"
  run "$group"
  [ $status -eq 0 ] || failed "podman 5, $group_installed: status $status: $(cat "$work/err")"
  install=$(grep '^apt-get install' "$calls" || true)
  for p in netavark aardvark-dns; do
    [ "$(tr ' ' '\n' <<<"$install" | grep -cx "$p")" -eq 1 ] ||
      failed "podman 5, $group_installed: $p is not asked for once: $install"
  done
  [ "$installed" = not-installed ] || [[ $install == *" --no-install-recommends netavark aardvark-dns" ]] ||
    failed "podman 5, all installed but netavark: more asked for: $install"
done
podman=4.3.1+ds1-8

# bbsad-ssh's libssh for the other CPUs: each architecture that every
# Release file of Debian's archive has is added to dpkg's, and its
# libssh-dev installed; one that any lacks (the table's last in the
# archive's; the one before it too in its security archive's here) is
# said, and asked for of no one. With no lists yet, they are read first.
for lists_at_first in yes no security; do
  stand_ins not-installed
  built=${archive[*]} not_built=$lacking
  if [ $lists_at_first = no ]; then
    rm -f "$lists"/*
    stand_in apt-get "echo apt-get \"\$*\" >>'$calls'; [ \"\$1\" != update ] || printf 'Origin: Debian\nArchitectures: %s\n' '$architectures' >'$lists/deb_InRelease'"
  elif [ $lists_at_first = security ]; then
    printf 'Origin: Debian\nArchitectures: %s\n' "${architectures/ ${archive[-1]} / }" >"$lists/security.debian.org_dists_bookworm-security_InRelease"
    built=${archive[*]:0:${#archive[@]}-1} not_built="${archive[-1]} $lacking"
  fi
  run multiarch
  [ $status -eq 0 ] || failed "multiarch, lists at first $lists_at_first: status $status: $(cat "$work/err")"
  install=$(grep '^apt-get install' "$calls" || true)
  for arch in $built; do
    grep -q "^dpkg --add-architecture $arch$" "$calls" || failed "multiarch: $arch was not added to dpkg's: $(cat "$calls")"
    [[ " $install " == *" libssh-dev:$arch "* ]] || failed "multiarch: no libssh-dev:$arch asked for: $install"
  done
  for arch in $not_built; do
    [[ $install != *libssh-dev:$arch* ]] && ! grep -q "add-architecture $arch" "$calls" ||
      failed "multiarch, lists $lists_at_first: $arch, which the archive lacks, asked for: $(cat "$calls")"
  done
  [ "$(grep -c "^bootstrap: bbsad-ssh for $not_built is not built: .* no $not_built" "$work/err")" -eq 1 ] ||
    failed "multiarch, lists $lists_at_first: that $not_built's bbsad-ssh is not built is not said once: $(cat "$work/err")"
done

# A command that fails outside a step still says where and why, by the
# line of the script that ran it: at the top (find, in a command
# substitution), or in a function (apt-config).
if [ ${#own_systemd[@]} -gt 0 ] || [ -d /etc/systemd/system ]; then
  stand_ins not-installed
  stand_in find "echo \"find: '/etc/systemd/system': Permission denied\" >&2; exit 1"
  run build
  [ $status -eq 1 ] || failed "with a failing find: status $status, not 1"
  grep -q "^bootstrap: FAILED (status 1) at line $(line_of 'before=$(links)'): before=\$(links)$" "$work/err" &&
    grep -q 'Permission denied' "$work/err" || failed "a failing find is not said by its line: $(cat "$work/err")"
fi
stand_ins not-installed
stand_in apt-config 'echo "E: Syntax error /etc/apt/apt.conf.d/99broken:1" >&2; exit 100'
run multiarch
[ $status -eq 100 ] || failed "with a failing apt-config: status $status, not apt-config's 100"
grep -q "^bootstrap: FAILED (status 100) at line $(line_of 'lists=$(apt-config'): lists=\$(apt-config " "$work/err" ||
  failed "a failing apt-config, in a function, is not said by its line: $(cat "$work/err")"

# Someone who cannot become root is told what to do, for the case that
# it is, and nothing is run: no sudo; not in the group sudo (whom sudo
# asks for a password too); in it, where a password is needed; in it,
# where sudo refuses. One in the group whose rule says NOPASSWD, to
# whom sudo -v would say that a password is needed (sudo's default
# verifypw=all, with the group's rule too), is let through, and apt-get
# run by sudo, which never asks.
ask='[ "$1" = -n ] || { echo "sudo: a terminal is required to read the password" >&2; exit 1; }; shift'
for case in none not-in-group password refuses nopasswd; do
  stand_ins not-installed
  not_root
  case $case in
  none) advice="as root: $tree/script/bootstrap build" ;;
  not-in-group)
    stand_in sudo "$ask; echo 'sudo: a password is required' >&2; exit 1"
    advice="(as root: adduser newcomer sudo), then log in again; or run, as root: $tree/script/bootstrap build" ;;
  password)
    not_root sudo
    stand_in sudo "$ask; echo 'sudo: a password is required' >&2; exit 1"
    advice="Run sudo -v, which asks for it, then script/bootstrap build again" ;;
  refuses)
    not_root sudo
    stand_in sudo "$ask; echo 'Sorry, user newcomer is not allowed to execute true as root on board.' >&2; exit 1"
    advice="though newcomer is in the group sudo: 'Sorry, user newcomer is not allowed" ;;
  nopasswd)
    not_root sudo
    stand_in sudo "$ask; [ \"\$1\" != -v ] || { echo 'sudo: a password is required' >&2; exit 1; }; echo sudo \"\$1\" >>'$calls'; exec \"\$@\"" ;;
  esac
  run build
  if [ $case = nopasswd ]; then
    [ $status -eq 0 ] || failed "sudo with NOPASSWD: status $status: $(cat "$work/err")"
    grep -q '^apt-get install' "$calls" && grep -q '^sudo apt-get' "$calls" ||
      failed "sudo with NOPASSWD: apt-get not run by sudo: $(cat "$calls")"
    continue
  fi
  [ $status -eq 1 ] || failed "sudo $case: status $status, not 1"
  grep -qF "$advice" "$work/err" || failed "sudo $case: '$advice' is not said: $(cat "$work/err")"
  ! grep -q 'su -c' "$work/err" || failed "sudo $case: su -c advised: $(cat "$work/err")"
  ! grep -q '^apt-get' "$calls" || failed "sudo $case: run anyway: $(cat "$calls")"
done

# An install that enables units: those that it enabled, and only those,
# are disabled, and stopped where systemd runs; what was enabled before,
# and systemd's own defaults, which a preset file of its package names
# (a console's login, remote-fs.target, systemd-pstore), stay.
if [ ${#own_systemd[@]} -gt 0 ]; then
  for booted in no yes; do
    stand_ins not-installed
    [ $booted = no ] || touch "$systemd/booted"
    etc=$systemd/etc/system
    mkdir -p "$etc/multi-user.target.wants"
    ln -s /usr/lib/systemd/system/ssh.service "$etc/multi-user.target.wants/ssh.service"
    ln -s /usr/lib/systemd/system/ssh.service "$etc/sshd.service"
    stand_in apt-get "echo apt-get \"\$*\" >>'$calls'
[ \"\$1\" = install ] || exit 0
cd '$etc'
mkdir -p multi-user.target.wants sockets.target.wants getty.target.wants sysinit.target.wants '$systemd/lib/system-preset'
ln -s /usr/lib/systemd/system/inetd.service multi-user.target.wants/inetd.service
ln -s /usr/lib/systemd/system/podman.socket sockets.target.wants/podman.socket
ln -s /usr/lib/systemd/system/podman.service podman-api.service
ln -s /usr/lib/systemd/system/getty@.service getty.target.wants/getty@tty1.service
ln -s /usr/lib/systemd/system/remote-fs.target multi-user.target.wants/remote-fs.target
ln -s /usr/lib/systemd/system/systemd-pstore.service sysinit.target.wants/systemd-pstore.service
printf 'enable remote-fs.target\nenable getty@.service\nenable systemd-pstore.service\nenable systemd-journal-*\ndisable *\n' >'$systemd/lib/system-preset/90-systemd.preset'"
    run build
    [ $status -eq 0 ] || failed "units enabled, booted $booted: status $status: $(cat "$work/err")"
    left=$(cd "$etc" && find . -type l | sort | tr '\n' ' ')
    [ "$left" = "./getty.target.wants/getty@tty1.service ./multi-user.target.wants/remote-fs.target ./multi-user.target.wants/ssh.service ./sshd.service ./sysinit.target.wants/systemd-pstore.service " ] ||
      failed "units enabled, booted $booted: the links left are $left"
    units() { tr ' ' '\n' | LC_ALL=C sort | tr '\n' ' '; }
    said=$(sed -n 's/^bootstrap: disabling what the install enabled: //p' "$work/err" | units)
    [ "$said" = "inetd.service podman-api.service podman.socket " ] ||
      failed "units enabled, booted $booted: what is disabled is said as '$said': $(cat "$work/err")"
    stopped=$(grep '^systemctl' "$calls" | tr '\n' ' ' || true)
    if [ $booted = yes ]; then
      [ "$(sed -n 's/^systemctl stop //p' "$calls" | units)" = "inetd.service podman-api.service podman.socket " ] &&
        grep -qx 'systemctl daemon-reload' "$calls" ||
        failed "units enabled, systemd booted: systemctl was asked: $stopped"
    else
      [ -z "$stopped" ] || failed "units enabled, systemd not running: systemctl was asked: $stopped"
    fi
  done
else
  echo "bootstrap: the cases of enabled units not run: neither root nor a user namespace can mount the test's own /etc/systemd here"
fi

# Root, in a tree that another user owns, writes nothing in it: the log
# goes to a temporary file, which it names, and the browser driver is left
# for that user. Only root can give the tree to another.
if [ "$(/usr/bin/id -u)" -eq 0 ]; then
  stand_ins not-installed
  chown -R nobody "$tree"
  run all
  [ $status -eq 0 ] || failed "root in nobody's tree: status $status: $(cat "$work/err")"
  [ -z "$(find "$tree" -not -user nobody)" ] || failed "root wrote in nobody's tree: $(find "$tree" -not -user nobody)"
  ! grep -q '^npm' "$calls" || failed "root in nobody's tree ran $(grep '^npm' "$calls")"
  grep -q "as nobody, run script/bootstrap all again" "$work/err" ||
    failed "root in nobody's tree does not say what nobody must do: $(cat "$work/err")"
  log=$(sed -n "s/^bootstrap: as root in nobody's tree, the log is //p" "$work/err")
  [[ $log == "$work/tmp/"* ]] && grep -q '^=== installing' "$log" ||
    failed "root in nobody's tree does not say where its log is: $(cat "$work/err")"
  chown -R 0 "$tree"
fi
[ $fail -eq 0 ] && echo "bootstrap names the step or the line that failed, with npm's and apt-get's own errors; installs nothing that is installed, and what is missing of each architecture; works without systemd; adds the other CPUs' architectures that every Release file of Debian's archive has, and says which it lacks; takes luit from the package that holds it, and netavark with podman 5; tells whoever cannot become root what fits, and lets sudo's NOPASSWD through$([ ${#own_systemd[@]} -eq 0 ] || echo "; disables only the units that its install enabled, never systemd's own defaults")$([ "$(/usr/bin/id -u)" -ne 0 ] || echo "; as root leaves another user's tree alone, and names its log")"
exit $fail
