#!/usr/bin/env bash
# The container image as a sysop runs it: loaded with podman, run with its
# port published on a loopback port, read-only, with no capabilities, and
# called with every kind of caller and plink; then the Kubernetes manifest
# played with podman kube play, its pod called in its own network, and
# taken down again; and the same of bbsad-ssh's image and manifest, whose
# host key must stay in its volume, and on its claim. Nothing of the
# machine's podman is shared: the test's podman has a store, a temporary
# folder, locks, events, volumes, a network
# (whose addresses it keeps in the test's folder) and a containers.conf of
# its own (with runc and the limits that this machine can give), all in the
# test's folder, and runs in a network namespace of its own with only a
# loopback, so that its bridge, firewall rules and published ports touch
# nothing of the machine's; all of it goes at the end, whatever happens. A
# container of the machine's own store that ran before the test still runs,
# and is listed, after it.
#
#   image.sh IMAGE-ARCHIVE MANIFEST TOOLS REFERENCE ARCH...
#
# ARCH: each OCI architecture that the image index must hold an image
# for. Only root can run podman so: for anyone else the test says so and
# is skipped (77).
set -euo pipefail
archive=$1 manifest=$2 tools=$3 reference=$4
caller=$tools/caller
shift 4
archs=("$@")
# The port that the image serves: the package's, as dist.sh gives it.
served=${BBSAD_TELNET_PORT:?the build facts}
if [ "$(id -u)" -ne 0 ]; then
  echo "image: podman with a store of the test's own needs root here; not run"
  exit 77
fi
if [ ! -e "$archive" ] && [ -e "$(dirname "$archive").lacks" ]; then
  echo "image: no container image was made, for $(cat "$(dirname "$archive").lacks"); not run"
  exit 77
fi
# The rest runs in a network namespace of its own, whose loopback is up.
if [ -z "${BBSAD_IMAGE_NETWORK:-}" ]; then
  source "$(dirname "$0")/lacks.sh"
  lack=$(lacks net net-settings)
  if [ -n "$lack" ]; then
    echo "image: $lack, which the test's podman runs in; not run"
    exit 77
  fi
  exec env BBSAD_IMAGE_NETWORK=own unshare --net -- \
    bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$archive" "$manifest" "$tools" "$reference" "${archs[@]}"
fi
here=$(dirname "$0")
source "$here/checks.sh"
source "$here/callers.sh"
shown_unanswered "$reference" >"$work/expected"
hold=${BBSAD_TELNET_HOLD_SECONDS:?the build facts}

# The containers that the machine's own podman runs, from its default
# store, if it has one (podman would make it otherwise).
running_of_the_machine() {
  [ ! -d /run/containers/storage ] ||
    env -u CONTAINERS_CONF podman ps --filter status=running --format '{{.ID}} {{.Names}}' | sort
}
before=$(running_of_the_machine) || failed "the machine's podman could not list its containers"

export CONTAINERS_CONF=$work/containers.conf
cat >"$CONTAINERS_CONF" <<EOF
[containers]
default_ulimits = ["nofile=4096:4096", "nproc=1024:1024"]
[engine]
runtime = "runc"
tmp_dir = "$work/tmp"
static_dir = "$work/store/libpod"
volume_path = "$work/volumes"
lock_type = "file"
events_logger = "file"
events_logfile_path = "$work/events.log"
[network]
network_config_dir = "$work/networks"
EOF
podman=(podman --root "$work/store" --runroot "$work/run" --storage-driver vfs
  --tmpdir "$work/tmp" --network-config-dir "$work/networks")
remove_containers() {
  "${podman[@]}" pod rm -af -t 0 >/dev/null 2>&1 || true
  "${podman[@]}" rm -af -t 0 >/dev/null 2>&1 || true
  "${podman[@]}" system reset -f >/dev/null 2>&1 || true
}
trap 'remove_containers; clean_up' EXIT
# Its network, whose bridge is in this namespace, keeps the addresses that
# it gives in the test's folder too: netavark (Debian 13's podman) keeps
# them under the run root; the CNI plugins (Debian 12's) where the
# network's configuration says.
"${podman[@]}" network create bbsad >"$work/network" 2>&1 || failed "podman network create: $(cat "$work/network")"
backend=$("${podman[@]}" info --format '{{.Host.NetworkBackend}}')
if [ "$backend" = cni ]; then
  sed -i "s|\"type\": \"host-local\",|&\n\"dataDir\": \"$work/addresses\",|" "$work/networks/bbsad.conflist"
  grep -q '"dataDir"' "$work/networks/bbsad.conflist" || failed "the network's configuration has no host-local addresses"
elif [ "$backend" != netavark ]; then
  failed "podman's network backend is '$backend', neither cni nor netavark"
fi

# The index holds an image for each OCI architecture, each its own.
index_holds() { # ARCHIVE ARCH...
  local archive=$1 index nested listed
  shift
  index=$(tar -xOf "$archive" index.json)
  nested=$(grep -o '"digest":"sha256:[0-9a-f]*"' <<<"$index" | head -1 | sed 's/.*sha256:\([0-9a-f]*\)"/\1/')
  listed=$(tar -xOf "$archive" "blobs/sha256/$nested" |
    grep -o '"architecture":"[^"]*","os":"linux"\(,"variant":"[^"]*"\)\?' |
    sed 's/"architecture":"\([^"]*\)","os":"linux"\(,"variant":"\([^"]*\)"\)\?/\1\/\3/; s/\/$//' | sort | tr '\n' ' ')
  [ "$listed" = "$(printf '%s\n' "$@" | sort | tr '\n' ' ')" ] ||
    failed "the image index of ${archive##*/} holds $listed, not $*"
}
index_holds "$archive" "${archs[@]}"

"${podman[@]}" load -q -i "$archive" >"$work/load" 2>&1 || { cat "$work/load" >&2; failed "podman load"; }
image=$(sed -n 's/^Loaded image: //p' "$work/load" | head -1)
[ -n "$image" ] || failed "podman load named no image: $(cat "$work/load")"
config=$("${podman[@]}" image inspect "$image" --format '{{.Config.User}} {{.Config.Entrypoint}} {{.Config.Cmd}}')
[ "$config" = "65534:65534 [/bbsad-telnet] [--listen $served]" ] || failed "the image runs $config"
files=$("${podman[@]}" image inspect "$image" --format '{{len .RootFS.Layers}}')
[ "$files" = 1 ] || failed "the image has $files layers"

# Run as a sysop would, on a loopback port.
port=$("$tools/free-port")
"${podman[@]}" run -d --name bbsad --network bbsad --read-only --cap-drop=all --security-opt=no-new-privileges \
  -p "127.0.0.1:$port:$served" "$image" >/dev/null || failed "podman run"
"$tools/wait-port" 127.0.0.1 "$port"
pid=$("${podman[@]}" inspect bbsad --format '{{.State.Pid}}')
grep -q '^Uid:[[:space:]]*65534' /proc/$pid/status && grep -q '^CapBnd:[[:space:]]*0*$' /proc/$pid/status ||
  failed "run with --cap-drop=all, the server runs with $(grep -E '^(Uid|CapBnd):' /proc/$pid/status | tr '\n\t' '  ')"
sleep 0.3
server_pid=$pid idle_files=$(open_files "$pid")
call_every_kind 127.0.0.1 "$port" "$hold" still
plink_gets_the_screen "$port" "$hold" key
"${podman[@]}" stop -t 30 bbsad >/dev/null
[ "$("${podman[@]}" inspect bbsad --format '{{.State.ExitCode}}')" = 0 ] || failed "stopped, the server did not exit 0"
# Its callers' log, in podman's: the start, a line for each caller, the stop.
"${podman[@]}" logs bbsad >"$work/podman.log" 2>&1 || failed "podman logs"
# Each line with its time, which a container's log has not of itself.
unstamp "$work/podman.log"
grep -q "^listening on \[::\]:$served; " "$work/podman.log" &&
  grep -Eq '^[0-9.]+:[0-9]+ connected [0-9]+\.[0-9]{3} s, ended by key, shown the screen$' "$work/podman.log" &&
  grep -q '^stopped$' "$work/podman.log" ||
  failed "podman logs has no start, caller and stop of the callers' log: $(head -3 "$work/podman.log")"
"${podman[@]}" rm bbsad >/dev/null

# played MANIFEST: plays MANIFEST's Deployment, the test's copy, in the
# test's network, the only pod there is; then pod, its server's container
# server, and in_net, which runs a command in the pod's network. The
# server's root is read-only, and its process runs as 65534 with no
# capability to gain, no new privileges and the runtime's filter.
played() {
  "${podman[@]}" kube play --network bbsad "$1" >"$work/play" 2>&1 || failed "podman kube play: $(cat "$work/play")"
  pod=$("${podman[@]}" pod ps --format '{{.Name}}' | head -1)
  local infra
  infra=$("${podman[@]}" pod inspect "$pod" --format '{{.InfraContainerID}}')
  in_net=(nsenter -t "$("${podman[@]}" inspect "$infra" --format '{{.State.Pid}}')" -n --)
  server=$("${podman[@]}" ps --filter "pod=$pod" --format '{{.Names}}' | grep -v infra | head -1)
  [ "$("${podman[@]}" inspect "$server" --format '{{.HostConfig.ReadonlyRootfs}}')" = true ] ||
    failed "$pod's root is not read-only"
  # Its process, once podman names one that is there, for 10 seconds at
  # most: once, on a busy machine, it named none.
  for _ in $(seq 100); do
    pid=$("${podman[@]}" inspect "$server" --format '{{.State.Pid}}' 2>/dev/null || true)
    [ "${pid:-0}" = 0 ] || [ ! -e "/proc/$pid/status" ] || break
    sleep 0.1
  done
  local status=/proc/${pid:-0}/status
  # The bounding set too: CapEff is 0 for user 65534 whatever the manifest
  # drops, but what it may gain again is bounded by CapBnd alone.
  grep -q '^Uid:[[:space:]]*65534' $status && grep -q '^CapEff:[[:space:]]*0*$' $status &&
    grep -q '^CapBnd:[[:space:]]*0*$' $status &&
    grep -q '^NoNewPrivs:[[:space:]]*1' $status && grep -q '^Seccomp:[[:space:]]*2' $status ||
    failed "$pod's server runs with $(grep -E '^(Uid|CapEff|CapBnd|NoNewPrivs|Seccomp):' $status | tr '\n\t' '  ')"
}
# kube_down MANIFEST: takes its pod down, and leaves no container or pod.
kube_down() {
  "${podman[@]}" kube down "$1" >/dev/null 2>&1 || failed "podman kube down"
  local left
  left=$("${podman[@]}" ps -a --format '{{.Names}}'; "${podman[@]}" pod ps --format '{{.Name}}')
  [ -z "$left" ] || failed "podman kube down left $left"
}

# The manifest's Deployment, as a test copy: one replica of the loaded
# image. Its pod is called in its own network.
sed -e 's/replicas: 2/replicas: 1/' -e "s|image: .*|image: $image|" "$manifest" >"$work/bbsad.yaml"
played "$work/bbsad.yaml"
"${in_net[@]}" "$tools/wait-port" 127.0.0.1 "$served"
"${in_net[@]}" "$caller" 127.0.0.1 "$served" key >"$work/pod" 2>"$work/pod.end" || true
cmp -s "$work/pod" "$work/expected" || failed "the pod's caller was shown $(wc -c <"$work/pod") bytes, $(cat "$work/pod.end")"
kube_down "$work/bbsad.yaml"


# bbsad-ssh's image, where the build made one (BBSAD_SSH_IMAGE): an
# image for each OCI architecture of BBSAD_SSH_ARCHS (ARCH:QEMU, its
# qemu-user, or - for this machine's); each other CPU's bbsad-ssh, which
# this machine's podman cannot run, run by its qemu-user with the image's
# own loader and only the image's libraries, each found there. This
# machine's, run read-only as 65534 with no capability, its host key in a
# named volume; ssh -T is shown the screen's bytes, and the key is the
# same after a restart and in a new container on the same volume.
if [ -n "${BBSAD_SSH_IMAGE:-}" ]; then
  ssh_served=${BBSAD_SSH_PORT:?the build facts}
  read -ra ssh_archs <<<"${BBSAD_SSH_ARCHS:?the OCI architectures of the image of bbsad-ssh}"
  index_holds "$BBSAD_SSH_IMAGE" "${ssh_archs[@]%%:*}"
  for arch_qemu in "${ssh_archs[@]}"; do
    oci_arch=${arch_qemu%%:*} qemu=${arch_qemu#*:}
    [ "$qemu" != - ] || continue
    root=$work/ssh-${oci_arch//\//-}
    mkdir -p "$root"
    # Its layers, from the index through its manifest.
    python3 - "$BBSAD_SSH_IMAGE" "$oci_arch" >"$work/layers" <<'PYTHON' || failed "bbsad-ssh's image has no $oci_arch image"
import json, sys, tarfile
archive, wanted = tarfile.open(sys.argv[1]), sys.argv[2]
blob = lambda digest: json.load(archive.extractfile("blobs/sha256/" + digest.split(":")[1]))
index = blob(json.load(archive.extractfile("index.json"))["manifests"][0]["digest"])
for entry in index["manifests"]:
    platform = entry["platform"]
    if "/".join(filter(None, [platform["architecture"], platform.get("variant")])) == wanted:
        for layer in blob(entry["digest"])["layers"]:
            print("blobs/sha256/" + layer["digest"].split(":")[1])
        break
else:
    sys.exit(1)
PYTHON
    while read -r layer; do
      tar -xOf "$BBSAD_SSH_IMAGE" "$layer" | tar -xzf - -C "$root" 2>/dev/null ||
        tar -xOf "$BBSAD_SSH_IMAGE" "$layer" | tar -xf - -C "$root"
    done <"$work/layers"
    loader=$(readelf -l "$root/bbsad-ssh" | sed -n 's/.*\[Requesting program interpreter: \(.*\)\]$/\1/p')
    libraries=$(find "$root/lib" "$root/usr/lib" -mindepth 1 -maxdepth 1 -type d 2>/dev/null | tr "\n" : || true)
    in_image=("$qemu" "$root$loader" --inhibit-cache --library-path "${libraries%:}")
    "${in_image[@]}" --list "$root/bbsad-ssh" >"$work/loaded" 2>&1 ||
      failed "$oci_arch: the image's loader could not load its bbsad-ssh: $(head -3 "$work/loaded")"
    outside=$(grep '=>' "$work/loaded" | grep -v "=> $root/" || true)
    [ -z "$outside" ] || failed "$oci_arch: bbsad-ssh's image lacks libraries that it links: $outside"
    "${in_image[@]}" "$root/bbsad-ssh" --host-key "$work/key-${root##*/}" --make-key 2>&1 | grep -q '^SHA256:' ||
      failed "$oci_arch: the image's bbsad-ssh, under ${qemu##*/}, does not make a host key and say its fingerprint"
  done
  "${podman[@]}" load -q -i "$BBSAD_SSH_IMAGE" >"$work/ssh-load" 2>&1 || failed "podman load of bbsad-ssh: $(cat "$work/ssh-load")"
  ssh_image=$(sed -n 's/^Loaded image: //p' "$work/ssh-load" | head -1)
  config=$("${podman[@]}" image inspect "$ssh_image" --format '{{.Config.User}} {{.Config.Entrypoint}} {{.Config.Cmd}}')
  [ "$config" = "65534:65534 [/bbsad-ssh --host-key /var/lib/bbsad-ssh/ssh_host_ed25519_key] [--listen $ssh_served]" ] ||
    failed "the image of bbsad-ssh runs $config"
  ssh_port=$("$tools/free-port")
  run_ssh() {
    "${podman[@]}" run -d --name bbsad-ssh --network bbsad --read-only --cap-drop=all \
      --security-opt=no-new-privileges -v bbsad-ssh-key:/var/lib/bbsad-ssh \
      -p "127.0.0.1:$ssh_port:$ssh_served" "$ssh_image" >/dev/null || failed "podman run of bbsad-ssh"
    "$tools/wait-port" 127.0.0.1 "$ssh_port"
  }
  ssh_t() { # WHAT [PORT [IN...]]: ssh -T to PORT of the loopback (of IN's network)
    local what=$1 port=${2:-$ssh_port} got
    shift $(($# < 2 ? $# : 2))
    got=$(timeout 40 "$@" ssh -F /dev/null -o UserKnownHostsFile=/dev/null -o StrictHostKeyChecking=no \
      -o LogLevel=ERROR -o BatchMode=yes -T -p "$port" anyone@127.0.0.1 </dev/null | od -An -tx1) || true
    [ "$got" = "$("$reference" | od -An -tx1)" ] || failed "$what: ssh -T was not shown the screen's bytes exactly"
  }
  # The host key's fingerprint, from the start line of the callers' log
  # of CONTAINER.
  key_of() { "${podman[@]}" logs "${1:-bbsad-ssh}" 2>&1 | sed -n 's/.*host key \(SHA256:[^;]*\);.*/\1/p' | tail -1; }
  run_ssh
  ssh_t "bbsad-ssh's image"
  pid=$("${podman[@]}" inspect bbsad-ssh --format '{{.State.Pid}}')
  grep -q '^Uid:[[:space:]]*65534' /proc/$pid/status && grep -q '^CapBnd:[[:space:]]*0*$' /proc/$pid/status ||
    failed "bbsad-ssh's image runs with $(grep -E '^(Uid|CapBnd):' /proc/$pid/status | tr '\n\t' '  ')"
  first=$(key_of)
  [ -n "$first" ] || failed "bbsad-ssh's log has no host key: $("${podman[@]}" logs bbsad-ssh 2>&1 | head -3)"
  "${podman[@]}" restart -t 10 bbsad-ssh >/dev/null || failed "podman restart of bbsad-ssh"
  "$tools/wait-port" 127.0.0.1 "$ssh_port"
  ssh_t "bbsad-ssh restarted"
  [ "$(key_of)" = "$first" ] || failed "a restart changed bbsad-ssh's host key"
  "${podman[@]}" rm -f -t 10 bbsad-ssh >/dev/null
  run_ssh
  ssh_t "bbsad-ssh in a new container"
  [ "$(key_of)" = "$first" ] || failed "a new container on the same volume made a new host key"
  "${podman[@]}" stop -t 30 bbsad-ssh >/dev/null
  [ "$("${podman[@]}" inspect bbsad-ssh --format '{{.State.ExitCode}}')" = 0 ] || failed "stopped, bbsad-ssh did not exit 0"
  "${podman[@]}" rm bbsad-ssh >/dev/null
  "${podman[@]}" volume rm bbsad-ssh-key >/dev/null || failed "podman volume rm"

  # bbsad-ssh's manifest, its Deployment as a test copy of the loaded
  # image: played on its claim, made once; taken down and played again,
  # the same key, which the server's user owns alone; the claim removed
  # and made anew, a new key.
  claim=${BBSAD_SSH_CLAIM:?the build gives it}
  sed "s|image: .*|image: $ssh_image|" "${BBSAD_SSH_MANIFEST:?the build gives it}" >"$work/bbsad-ssh.yaml"
  claimed() {
    "${podman[@]}" kube play "$claim" >"$work/claim" 2>&1 || failed "podman kube play of the claim: $(cat "$work/claim")"
  }
  ssh_pod() { # WHAT: plays the Deployment; ssh -T in its network; its key into $played_key
    played "$work/bbsad-ssh.yaml"
    "${in_net[@]}" "$tools/wait-port" 127.0.0.1 "$ssh_served"
    ssh_t "$1" "$ssh_served" "${in_net[@]}"
    played_key=$(key_of "$server")
    [ -n "$played_key" ] || failed "$1: the log has no host key: $("${podman[@]}" logs "$server" 2>&1 | head -3)"
  }
  claimed
  ssh_pod "bbsad-ssh's manifest"
  first=$played_key
  kept=$("${podman[@]}" volume inspect bbsad-ssh-key --format '{{.Mountpoint}}')/ssh_host_ed25519_key
  [ "$(stat -c '%u:%g %a' "$kept" 2>&1)" = "65534:65534 600" ] ||
    failed "the claim's host key is $(stat -c '%u:%g %a' "$kept" 2>&1), not 65534's alone"
  kube_down "$work/bbsad-ssh.yaml"
  ssh_pod "bbsad-ssh's manifest played again"
  [ "$played_key" = "$first" ] || failed "played again on the same claim, bbsad-ssh made a new host key"
  kube_down "$work/bbsad-ssh.yaml"
  "${podman[@]}" volume rm bbsad-ssh-key >/dev/null || failed "podman volume rm of the claim"
  claimed
  ssh_pod "bbsad-ssh's manifest on a new claim"
  [ "$played_key" != "$first" ] || failed "a new claim kept the old host key"
  kube_down "$work/bbsad-ssh.yaml"
  "${podman[@]}" volume rm bbsad-ssh-key >/dev/null || failed "podman volume rm of the claim"
fi

# The machine's own containers: every one that ran before still runs, and
# its podman lists it.
remove_containers
after=$(running_of_the_machine) || failed "after the test, the machine's podman could not list its containers"
gone=$(comm -23 <(echo "$before") <(echo "$after"))
[ -z "$gone" ] || failed "containers of the machine's own podman no longer listed as running: $gone"
ran=$(grep -c . <<<"$before" || true)

[ $fail -eq 0 ] && echo "the image (${archs[*]}): loaded, run read-only as 65534, every kind of caller and plink; kube play served the screen, kube down left nothing${BBSAD_SSH_IMAGE:+; the image of bbsad-ssh (${BBSAD_SSH_ARCHS}) served ssh -T, its key kept in its volume, and by kube play on its claim}; the machine's $ran running containers still run"
exit $fail
