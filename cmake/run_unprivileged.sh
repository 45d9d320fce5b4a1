#!/usr/bin/env bash
# Runs a test program as the user nobody, for the cases whose permission checks root would pass.
#   run_unprivileged.sh PROGRAM [ARGUMENTS...]
# Only root can become another user; under any other user those cases have run in the test
# itself, and this run is skipped (exit status 77).
set -euo pipefail
user=65534
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: not root, so these cases ran as $(id -un) in the test itself"
  exit 77
fi

# A home, a temporary, a runtime and a working folder of the user's own, gone afterwards.
scratch=$(mktemp -d /tmp/pxtest-unprivileged-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
mkdir "$scratch/home" "$scratch/tmp" "$scratch/run" "$scratch/work"
chmod 700 "$scratch/run"
chown "$user:$user" "$scratch/home" "$scratch/tmp" "$scratch/run" "$scratch/work"
# A folder others can write, as /tmp is, holding what another user (root, here) made there
# first: the names the test lists in PXTEST_PLANTS, "name/" a folder, anything else a file.
shared=$scratch/shared
mkdir "$shared"
chmod 1777 "$shared"
for name in ${PXTEST_PLANTS:-}; do
  case "$name" in
    */) mkdir "$shared/$name" ;;
    *) : >"$shared/$name" ;;
  esac
done
program=$(realpath "$1")
shift

as_user=(setpriv --reuid="$user" --regid="$user" --clear-groups)
# A system whose own root folder is private (a chroot unpacked from a private folder) lets no
# other user start anything at all: nothing here can be tested as that user.
if ! "${as_user[@]}" /bin/true 2>/dev/null; then
  echo "skipped: user $user cannot start programs on this system (is / private? $(stat -c %A /))"
  exit 77
fi
# A build in a private folder (under /root, say) is out of the user's reach. The user then keeps
# the one capability to read and search any folder: writing still needs the folder's permission.
if ! "${as_user[@]}" test -x "$program"; then
  echo "note: $program is out of reach of user $user: it may read and search any folder"
  as_user+=(--inh-caps=+dac_read_search --ambient-caps=+dac_read_search)
fi

# Anything made relative to the working folder lands in one of the user's own.
cd "$scratch/work"
export HOME=$scratch/home TMPDIR=$scratch/tmp XDG_RUNTIME_DIR=$scratch/run PXTEST_SHARED=$shared
status=0
"${as_user[@]}" "$program" "$@" || status=$?
exit "$status"
