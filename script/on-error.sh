# Sourced by the scripts here, after set -euo pipefail: a command whose
# failure ends the script makes it say so on standard error, with the
# script's name, the line and the command, so that no script ends without
# a word. -E carries the trap into functions; a command substitution or a
# subshell that fails is said by the command of the script that ran it.
set -E
trap 'on_error $? $LINENO "$BASH_COMMAND"' ERR
on_error() { # STATUS LINE COMMAND
  [ "$BASHPID" = $$ ] || return 0
  echo "${0##*/}: FAILED (status $1) at line $2: $3" >&2
}
