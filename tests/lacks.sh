# Sourced by the tests that make namespaces of their own: lacks WHAT...
# says, in plain words, the first of WHAT that this machine will not let
# the test make, and nothing where it has them all:
#   net   a network namespace whose loopback the test brings up (a
#         container may refuse root CAP_NET_ADMIN; anyone else makes it
#         in a user namespace of its own)
#   net-settings  the settings of that network, in /proc/sys/net (a
#         container may make /proc/sys read-only)
#   user  a user namespace (a chroot is refused them)
#   i386  32-bit x86 programs run by the kernel, as Wine's 32-bit loader
#         is (a kernel may be built or booted without them); a loader
#         that is not installed is no lack of the machine's
# A command that it needs and that is not there is named as missing, not
# taken for something that the machine will not do.
lacks() {
  local what command commands own=(unshare --net)
  [ "$(id -u)" -eq 0 ] || own=(unshare --user --map-root-user --net)
  for what; do
    case $what in
    net) commands=(unshare ip) ;;
    net-settings | user) commands=(unshare) ;;
    *) commands=() ;;
    esac
    for command in "${commands[@]}"; do
      command -v "$command" >/dev/null ||
        { echo "this machine has no command $command (script/bootstrap installs it)" && return; }
    done
    case $what in
    net) [ ${#own[@]} -eq 2 ] || unshare --user true 2>/dev/null ||
      { echo "this machine makes no user namespaces, in which this user would make a network of its own" && return; }
      "${own[@]}" ip link set lo up 2>/dev/null ||
      { echo "this machine lets $([ "$(id -u)" -eq 0 ] && echo root || echo this user) make no network of its own (a network namespace whose loopback it brings up)" && return; } ;;
    net-settings) "${own[@]}" sh -c '[ -w /proc/sys/net/ipv4/ip_forward ]' 2>/dev/null ||
      { echo "this machine's /proc/sys is read-only, where the test sets a network of its own" && return; } ;;
    user) unshare --user true 2>/dev/null || { echo "this machine makes no user namespaces" && return; } ;;
    i386) [ ! -e /lib/ld-linux.so.2 ] || /lib/ld-linux.so.2 --version >/dev/null 2>&1 || [ $? -ne 126 ] ||
      { echo "this machine's kernel runs no 32-bit x86 programs" && return; } ;;
    *) echo "lacks: no such thing as $what" >&2 && return 2 ;;
    esac
  done
}
