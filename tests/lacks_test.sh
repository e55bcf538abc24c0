#!/usr/bin/env bash
# tests/lacks.sh says what the machine lacks, and only that: a command
# that is missing is named as one, never taken for a machine that makes
# no network; a machine that makes no user namespaces is said to; a word
# it does not know is an error.
#
#   lacks_test.sh
set -euo pipefail
source "$(dirname "$0")/checks.sh"
source "$(dirname "$0")/lacks.sh"

# A PATH of every command that lacks and its tests run, but WITHOUT.
path_without() { # WITHOUT
  local dir=$work/path-without-$1 command
  mkdir -p "$dir"
  for command in unshare ip sh id bash cat true; do
    [ "$command" = "$1" ] || [ -z "$(type -P "$command")" ] || ln -sf "$(type -P "$command")" "$dir/$command"
  done
  echo "$dir"
}

# WORDS|PATH (empty: this machine's)|what lacks must say (a fixed string)
cases=(
  "net|$(path_without ip)|this machine has no command ip"
  "user net|$(path_without ip)|this machine has no command ip"
  "net-settings|$(path_without unshare)|this machine has no command unshare"
  "user|$(path_without unshare)|this machine has no command unshare"
)
for c in "${cases[@]}"; do
  IFS='|' read -r words path want <<<"$c"
  # shellcheck disable=SC2086 # the words, one argument each
  said=$(PATH=$path lacks $words)
  [[ $said == "$want"* ]] || failed "lacks $words, without ${path##*-}: it said '$said', not '$want'"
done

# Where no user namespace can be made (as in a chroot): said, for user,
# and for a network made in one. Shown in a user namespace that may make
# none inside it; where /proc/sys is read-only (a container), with an
# unshare that is refused user namespaces as the kernel refuses them.
if [ -n "$(lacks user)" ]; then
  echo "lacks_test: $(lacks user); lacks user not shown where none can be made"
else
  said=$(unshare --user --map-root-user bash -c \
    'echo 0 2>/dev/null >/proc/sys/user/max_user_namespaces || exit 3; source "$0" && lacks user' \
    "$(dirname "$0")/lacks.sh") || said=$(PATH=$(no_user_namespaces):$PATH lacks user)
  [ "$said" = "this machine makes no user namespaces" ] ||
    failed "lacks user, where none can be made: it said '$said'"
fi

status=0
lacks nothing-of-the-kind >/dev/null 2>"$work/err" || status=$?
[ $status -eq 2 ] && grep -q 'no such thing as nothing-of-the-kind' "$work/err" ||
  failed "an unknown word: status $status, said $(cat "$work/err")"

[ $fail -eq 0 ] && echo "lacks.sh names a missing command as one, says where no user namespace can be made, and refuses a word it does not know"
exit $fail
