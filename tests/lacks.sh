# Sourced by the tests that make namespaces of their own: lacks WHAT...
# says, in plain words, the first of WHAT that this machine will not let
# root make, and nothing where it has them all:
#   net   a network namespace whose loopback root brings up (a container
#         may refuse it CAP_NET_ADMIN)
#   net-settings  the settings of that network, in /proc/sys/net (a
#         container may make /proc/sys read-only)
#   user  a user namespace (a chroot is refused them)
lacks() {
  local what
  for what; do
    case $what in
    net) unshare --net ip link set lo up 2>/dev/null ||
      { echo "this machine lets root make no network of its own (a network namespace whose loopback it brings up)" && return; } ;;
    net-settings) unshare --net sh -c '[ -w /proc/sys/net/ipv4/ip_forward ]' ||
      { echo "this machine's /proc/sys is read-only, where root sets a network of its own" && return; } ;;
    user) unshare --user true 2>/dev/null || { echo "this machine makes no user namespaces" && return; } ;;
    esac
  done
}
