#!/usr/bin/env bash
# bbsad-ssh's host key, kept safely:
# - --make-key makes an ed25519 key that is its owner's alone and says
#   its fingerprint, as ssh-keygen does; again, the same key; the file
#   written, synced, linked to its name and the folder synced, as strace
#   sees it; ten that make one at once (each held in its sync, so that all
#   make one) all say the one that is kept;
# - --fingerprint with no key: status 1, "no such file", and no key made;
# - a table of keys refused, each with status 1 and the words that say
#   why, and nothing made in their place: open to the group, open to
#   others, RSA of 1,024 bits (OpenSSH's format and PEM) and of a bit
#   less than the least that the build takes, behind a
#   passphrase (both formats), DSA, not a key, an empty file, a public
#   key, a FIFO (at once, not blocking), a directory, one it has no
#   permission to read; RSA of the least bits and a key of mode 400
#   taken;
# - a full disk, in a small file system of the test's own mount
#   namespace: no room for the file, and no room for its bytes, at
#   --make-key and at the server's first start: status 1, the words of
#   the failure, and nothing left in the folder;
# - libssh's system-wide server configuration, in that namespace, set to
#   ciphers that OpenSSH's client no longer offers: the server never
#   reads it, and ssh -T is shown the screen.
#
#   ssh_host_key.sh BBSAD-SSH REFERENCE TOOLS
#
# TOOLS is the folder of the tests' tools, of which it takes free-port and
# wait-port. As a user who is not root, the namespace is a user
# namespace's, and is skipped, saying why, where the machine makes none.
set -euo pipefail
missing=()
for tool in ssh ssh-keygen strace unshare setpriv mkfifo; do
  command -v $tool >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "ssh-key: skipped, this machine has no ${missing[*]} (script/bootstrap installs them)"
  exit 77
fi
program=$1 reference=$2 tools=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/checks.sh"
source "$here/lacks.sh"
rsa_bits=${BBSAD_SSH_RSA_BITS:?the build facts}
"$reference" >"$work/screen"
fingerprint_of() { ssh-keygen -lf "$1" | awk '{ print $2 }'; }
# The files in FOLDER, one a line, sorted.
files() { find "$1" -mindepth 1 -printf '%f\n' | sort; }

# Made, and the same again; with the writes, syncs and link in order.
mkdir "$work/made"
key=$work/made/key
status=0
strace -f -o "$work/trace" -e trace=openat,write,fsync,fdatasync,close,link,rename,renameat,renameat2,unlink \
  "$program" --host-key "$key" --make-key >"$work/made.out" 2>"$work/made.err" || status=$?
[ $status -eq 0 ] || failed "--make-key: status $status: $(cat "$work/made.err")"
[ -f "$key" ] && [ "$(stat -c %a "$key")" = 600 ] || failed "--make-key made no key of mode 600: $(ls -l "$work/made")"
[ "$(files "$work/made")" = key ] || failed "--make-key left other files: $(files "$work/made" | tr '\n' ' ')"
made=$(fingerprint_of "$key")
[ "$(cat "$work/made.out")" = "$made" ] || failed "--make-key says $(cat "$work/made.out"), ssh-keygen $made"
[ "$(ssh-keygen -lf "$key" | awk '{ print $NF }')" = "(ED25519)" ] || failed "the key made is not ed25519: $(ssh-keygen -lf "$key")"
# The file opened (a name of its own in the folder), its bytes written,
# synced, closed, linked to the key's name, and the folder opened and
# synced after it, in that order.
awk -v key="$key" '
  !file && /openat\(.*O_CREAT/ && index($0, "\"" key ".") { split($0, a, "= "); file = a[2] + 0; step = 1; next }
  step == 1 && $2 ~ "^write\\(" file "," { wrote = 1; next }
  step == 1 && wrote && ($2 ~ "^(fsync|fdatasync)\\(" file "\\)") && / = 0$/ { step = 2; next }
  step == 2 && $2 ~ "^close\\(" file "\\)" && / = 0$/ { step = 3; next }
  step == 3 && /(link|rename[a-z0-9]*)\(/ && index($0, "\"" key "\"") && / = 0$/ { step = 4; next }
  step == 4 && /openat\(.*O_DIRECTORY/ { split($0, a, "= "); folder = a[2] + 0; step = 5; next }
  step == 5 && ($2 ~ "^(fsync|fdatasync)\\(" folder "\\)") && / = 0$/ { step = 6 }
  END { exit step == 6 ? 0 : 1 }' "$work/trace" ||
  failed "--make-key did not write, sync, close and link the key, then sync its folder: $(grep -v -e '/lib' -e '/etc' "$work/trace" | cut -c1-120 | tail -20)"
for again in --make-key --fingerprint; do
  status=0
  out=$("$program" --host-key "$key" $again 2>"$work/again.err") || status=$?
  [ $status -eq 0 ] && [ "$out" = "$made" ] || failed "$again on the key made: status $status, $out $(cat "$work/again.err")"
done

# Ten at once on the same name, each held half a second in its sync so
# that none finds the key when it looks: all say the one that is kept.
mkdir "$work/race"
for i in $(seq 10); do
  strace -f -o /dev/null -e trace=fsync -e inject=fsync:delay_exit=500000 \
    "$program" --host-key "$work/race/key" --make-key >"$work/race.$i" 2>&1 &
done
wait
kept=$(fingerprint_of "$work/race/key")
said=$(cat "$work/race".* | sort -u)
[ "$said" = "$kept" ] || failed "ten --make-key at once said $(echo "$said" | wc -l) keys, not the one kept, $kept: $(echo "$said" | head -3 | tr '\n' ' ')"
[ "$(files "$work/race")" = key ] || failed "ten --make-key at once left $(files "$work/race" | tr '\n' ' ')"

# Refused: status 1 and the words that say why, in the one line of
# standard error; the file as it was, nothing made beside it. At once,
# with a FIFO too.
refused() { # WHAT WORDS FILE [OPTION]
  local what=$1 words=$2 file=$3 option=${4:---fingerprint} status=0 before
  before=$(files "$(dirname "$file")")
  timeout 10 "${as[@]}" "$program" --host-key "$file" $option >"$work/refused.out" 2>"$work/refused.err" || status=$?
  [ $status -ne 124 ] || failed "$what: it blocked, or served, for 10 s"
  [ $status -eq 1 ] || [ $status -eq 124 ] || failed "$what: status $status, not 1"
  [ ! -s "$work/refused.out" ] || failed "$what: it printed $(cat "$work/refused.out")"
  [ "$(wc -l <"$work/refused.err")" -eq 1 ] && grep -q "^bbsad-ssh: cannot take the host key: $file: $words" "$work/refused.err" ||
    failed "$what: not \"$words\": $(cat "$work/refused.err")"
  [ "$(files "$(dirname "$file")")" = "$before" ] || failed "$what: the folder changed: $(files "$(dirname "$file")" | tr '\n' ' ')"
}
keys=$work/keys
mkdir "$keys"
as=() # the user that runs it: this one
new_key() { # NAME ssh-keygen OPTION...
  local name=$1
  shift
  ssh-keygen -q -N '' -C '' -f "$keys/$name" "$@" </dev/null >/dev/null
  rm -f "$keys/$name.pub"
}
refused "--fingerprint with no key" "no such file" "$keys/none"
[ ! -e "$keys/none" ] || failed "--fingerprint made a key"
cp "$key" "$keys/group" && chmod 640 "$keys/group"
refused "a key its group may read" "open to its group or others, not its owner's alone: mode 640" "$keys/group"
cp "$key" "$keys/others" && chmod 604 "$keys/others"
refused "a key anyone may read, at the server's start" "open to its group or others, not its owner's alone: mode 604" \
  "$keys/others" "--listen 127.0.0.1:$("$tools/free-port")"
new_key rsa1024 -t rsa -b 1024
refused "RSA of 1,024 bits" "an RSA key of 1024 bits, weaker than the $rsa_bits" "$keys/rsa1024"
new_key rsa-weaker -t rsa -b $((rsa_bits - 1))
refused "RSA of a bit less than the least" "an RSA key of $((rsa_bits - 1)) bits" "$keys/rsa-weaker"
new_key pem1024 -t rsa -b 1024 -m PEM
refused "RSA of 1,024 bits in PEM" "an RSA key of 1024 bits" "$keys/pem1024"
ssh-keygen -q -N 'a passphrase' -C '' -t ed25519 -f "$keys/passphrase" && rm "$keys/passphrase.pub"
refused "a key behind a passphrase" "a key behind a passphrase" "$keys/passphrase"
ssh-keygen -q -N 'a passphrase' -C '' -t rsa -b 2048 -m PEM -f "$keys/pem-passphrase" && rm "$keys/pem-passphrase.pub"
refused "a PEM key behind a passphrase" "a key behind a passphrase" "$keys/pem-passphrase"
if ssh-keygen -q -N '' -C '' -t dsa -f "$keys/dsa" 2>/dev/null; then
  rm "$keys/dsa.pub"
  refused "a DSA key" "a key of a kind that clients no longer take: ssh-dss" "$keys/dsa"
fi
printf 'not a key\n' >"$keys/text" && chmod 600 "$keys/text"
refused "a file that is not a key" "not a private key" "$keys/text"
: >"$keys/empty" && chmod 600 "$keys/empty"
refused "an empty file" "an empty file, not a key" "$keys/empty"
ssh-keygen -yf "$key" >"$keys/public" && chmod 600 "$keys/public"
refused "a public key" "not a private key" "$keys/public"
mkfifo -m 600 "$keys/fifo"
refused "a FIFO" "a FIFO, not a regular file" "$keys/fifo"
refused "a FIFO, at the server's start" "a FIFO, not a regular file" "$keys/fifo" "--listen 127.0.0.1:$("$tools/free-port")"
mkdir -m 700 "$keys/folder"
refused "a directory" "a directory, not a regular file" "$keys/folder"
refused "a directory, at --make-key" "a directory, not a regular file" "$keys/folder" --make-key
cp "$key" "$keys/unreadable" && chmod 000 "$keys/unreadable"
if [ "$(id -u)" -eq 0 ]; then
  # Root reads any file: the program is run as nobody, the key root's.
  chmod 711 "$work" "$keys"
  as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
refused "a key it may not read" "permission denied" "$keys/unreadable"
as=()
# Taken: RSA of the least bits, a key of mode 400.
new_key rsa-least -t rsa -b $rsa_bits
cp "$key" "$keys/read-only" && chmod 400 "$keys/read-only"
for taken in rsa-least read-only; do
  status=0
  out=$("$program" --host-key "$keys/$taken" --fingerprint 2>"$work/taken.err") || status=$?
  [ $status -eq 0 ] && [ "$out" = "$(fingerprint_of "$keys/$taken")" ] ||
    failed "the key $taken was not taken: status $status, $(cat "$work/taken.err")"
done

# A mount namespace of the test's own: a full disk, and libssh's
# server configuration. Not root, it is a user namespace's.
ns=(unshare -m --propagation private)
[ "$(id -u)" -eq 0 ] || ns=(unshare -r -m --propagation private)
why=
[ "$(id -u)" -eq 0 ] || why=$(lacks user)
if [ -n "$why" ]; then
  echo "ssh-key: the full disk and libssh's configuration not tried: $why"
  [ $fail -eq 0 ] && echo "bbsad-ssh's host key: made whole and synced, one kept of ten at once, every bad key refused saying why"
  exit $fail
fi

# A file system of 16 KiB: filled, and with room for no more files.
disk=$work/disk
mkdir "$disk"
full_disk() { # WHAT FILL-WITH OPTION...: status 1, the words, nothing left
  local what=$1 fill=$2 status=0
  shift 2
  "${ns[@]}" bash -c '
    disk=$1 fill=$2
    shift 2
    mount -t tmpfs -o size=16k,nr_inodes=8,mode=700 none "$disk" || exit 3
    case $fill in
    bytes) dd if=/dev/zero of="$disk/filler" bs=4096 2>/dev/null || true ;;
    files) for i in $(seq 8); do { : >"$disk/filler$i"; } 2>/dev/null || true; done ;;
    esac
    status=0
    timeout 10 "$@" || status=$?
    find "$disk" -mindepth 1 -printf "%f\n" | grep -v "^filler" >&2 || true
    exit $status' sh "$disk" "$fill" "$@" >"$work/full.out" 2>"$work/full.err" || status=$?
  [ $status -ne 3 ] || { failed "$what: could not make the small file system: $(cat "$work/full.err")"; return; }
  [ $status -eq 1 ] || failed "$what: status $status, not 1"
  [ ! -s "$work/full.out" ] || failed "$what: it printed $(cat "$work/full.out")"
  [ "$(cat "$work/full.err")" = "bbsad-ssh: cannot make the host key: $disk/key: $words" ] ||
    failed "$what: not \"$words\", or files left: $(cat "$work/full.err")"
}
words="cannot write it: No space left on device"
full_disk "--make-key on a full disk" bytes "$program" --host-key "$disk/key" --make-key
full_disk "the first start on a full disk" bytes "$program" --host-key "$disk/key" --listen "127.0.0.1:$("$tools/free-port")"
words="cannot make a file beside it: No space left on device"
full_disk "--make-key with no room for a file" files "$program" --host-key "$disk/key" --make-key

# libssh's server configuration, which the server must never read: one
# that offers only ciphers that OpenSSH's client no longer asks for.
etc=$work/etc-ssh
mkdir "$etc"
cp -a /etc/ssh/. "$etc/" 2>/dev/null || true
printf 'Ciphers aes128-cbc\nKexAlgorithms diffie-hellman-group1-sha1\n' >"$etc/libssh_server_config"
port=$("$tools/free-port")
"${ns[@]}" bash -c 'mount --bind "$1" /etc/ssh && shift && exec "$@"' sh "$etc" \
  "$program" --host-key "$key" --listen "127.0.0.1:$port" --quiet 2>"$work/server.err" &
server=$!
"$tools/wait-port" 127.0.0.1 "$port" || failed "the server with libssh's configuration did not start: $(cat "$work/server.err")"
echo "[127.0.0.1]:$port $(ssh-keygen -yf "$key")" >"$work/known_hosts"
status=0
timeout 40 ssh -F /dev/null -o UserKnownHostsFile="$work/known_hosts" -o StrictHostKeyChecking=yes \
  -o BatchMode=yes -o ControlPath=none -p "$port" -T anyone@127.0.0.1 </dev/null >"$work/ssh.out" 2>"$work/ssh.err" ||
  status=$?
[ $status -eq 0 ] && cmp -s "$work/ssh.out" "$work/screen" ||
  failed "with libssh's system-wide configuration there, ssh -T was not shown the screen: status $status, $(head -3 "$work/ssh.err")"
kill -TERM $server
wait $server || failed "the server at SIGTERM: status $?, $(cat "$work/server.err")"

[ $fail -eq 0 ] && echo "bbsad-ssh's host key: made whole and synced, one kept of ten at once, every bad key refused saying why, a full disk leaving nothing, libssh's configuration never read"
exit $fail
