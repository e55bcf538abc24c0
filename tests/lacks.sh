# Sourced by the tests that make namespaces of their own: lacks WHAT...
# says, in plain words, the first of WHAT that this machine will not let
# root make, and nothing where it has them all:
#   net   a network namespace whose loopback root brings up (a container
#         may refuse it CAP_NET_ADMIN); for a user, in a user namespace
#         that maps it to root
#   net-settings  the settings of that network, in /proc/sys/net (a
#         container may make /proc/sys read-only)
#   user  a user namespace (a chroot is refused them)
#   i386  32-bit x86 programs run by the kernel, as Wine's 32-bit loader
#         is (a kernel may be built or booted without them); a loader
#         that is not installed is no lack of the machine's
lacks() {
  local what own=(--net)
  [ "$(id -u)" -eq 0 ] || own=(--user --map-root-user --net)
  for what; do
    case $what in
    net) unshare "${own[@]}" ip link set lo up 2>/dev/null ||
      { echo "this machine lets root make no network of its own (a network namespace whose loopback it brings up)" && return; } ;;
    net-settings) unshare "${own[@]}" sh -c '[ -w /proc/sys/net/ipv4/ip_forward ]' 2>/dev/null ||
      { echo "this machine's /proc/sys is read-only, where root sets a network of its own" && return; } ;;
    user) unshare --user true 2>/dev/null || { echo "this machine makes no user namespaces" && return; } ;;
    i386) [ ! -e /lib/ld-linux.so.2 ] || /lib/ld-linux.so.2 --version >/dev/null 2>&1 || [ $? -ne 126 ] ||
      { echo "this machine's kernel runs no 32-bit x86 programs" && return; } ;;
    esac
  done
}
