#!/usr/bin/env bash
# Runs the tests of a build folder again as an unprivileged user, so that a test that passes
# only for root (root opens a port another program holds exclusively, reads files it has no
# permission for, ...) fails here. For root only: scripts/test.sh calls it after the normal
# tests when it runs as root, as CI does; a normal user's run of scripts/test.sh is already such
# a run.
#
#   bash scripts/test-unprivileged.sh BUILD_FOLDER RUN_FOLDER [ctest options...]
#
# The user (ZEL_TEST_USER, default zelvane-test) is made when missing: a system user without a
# home or a login shell. It gets read access to the repository and the build folder through ACL
# entries (and the right to pass through the folders above them, taken back at the end), and
# runs ctest from RUN_FOLDER, made afresh and its own: CTest's records (Testing/, with
# Testing/Temporary/LastTestsFailed.log) go there, the build folder is only read. Its HOME,
# TMPDIR and XDG_RUNTIME_DIR (where the program puts its local socket) are folders of its own
# below /tmp, short enough for a socket's path, removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
REPO=$(pwd -P)
BUILD=$(cd "${1:?build folder}" && pwd -P)
RUN=${2:?run folder}
shift 2
TEST_USER=${ZEL_TEST_USER:-zelvane-test}

if [ "$(id -u)" -ne 0 ]; then
  echo "scripts/test-unprivileged.sh runs the tests as another user: it needs root" >&2
  exit 2
fi
if ! id -u "$TEST_USER" >/dev/null 2>&1; then
  useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$TEST_USER"
fi

# as_user CMD...: CMD as the test user, with a login's clean environment.
as_user() { setpriv --reuid="$TEST_USER" --regid="$TEST_USER" --init-groups --reset-env "$@"; }

# The folders above the repository and the build folder that the user cannot pass through get
# an entry letting it pass (not list); they are outside the project, so the entries go again.
opened=()
close_ancestors() {
  local dir
  for dir in "${opened[@]}"; do setfacl -x "u:$TEST_USER" "$dir" || true; done
  opened=()
}
scratch=""
cleanup() {
  close_ancestors
  if [ -n "$scratch" ]; then rm -rf "$scratch"; fi
}
trap cleanup EXIT
for top in "$REPO" "$BUILD"; do
  dir=$top
  parents=()
  while [ "$dir" != / ]; do
    dir=$(dirname "$dir")
    parents=("$dir" "${parents[@]}")
  done
  for dir in "${parents[@]}" "$top"; do
    if ! as_user test -x "$dir"; then
      setfacl -m "u:$TEST_USER:x" "$dir"
      opened+=("$dir")
    fi
  done
done

# Read access to the sources (the tests read data, scripts and the App kit there) and to the
# build folder; other build folders stay as they are.
find "$REPO" -mindepth 1 -maxdepth 1 ! -name 'build*' -exec setfacl -R -m "u:$TEST_USER:rX" {} +
setfacl -R -m "u:$TEST_USER:rX" "$BUILD"

# The run folder: its CTest file only points at the build folder's tests.
rm -rf "$RUN"
mkdir -p "$RUN"
printf 'subdirs("%s")\n' "$BUILD" >"$RUN/CTestTestfile.cmake"
chown -R "$TEST_USER:" "$RUN"

scratch=$(mktemp -d /tmp/zelvane-user.XXXXXX)
mkdir -p "$scratch/home" "$scratch/tmp" "$scratch/runtime"
chmod 0700 "$scratch/home" "$scratch/runtime"
chown -R "$TEST_USER:" "$scratch"
chmod 0755 "$scratch"

echo "running the tests of $BUILD as $TEST_USER (uid $(id -u "$TEST_USER"))"
status=0
(cd "$RUN" && as_user env HOME="$scratch/home" TMPDIR="$scratch/tmp" XDG_RUNTIME_DIR="$scratch/runtime" \
   QT_QPA_PLATFORM=offscreen ctest "$@") || status=$?
exit "$status"
