#!/usr/bin/env bash
# scripts/deps.sh against stand-ins for dpkg-query and apt-get on PATH, which record their
# calls: with every package installed it asks dpkg once and never runs apt-get; with one
# missing it installs exactly that one; run by a user without sudo, it names the missing
# packages and what to do, and installs nothing.
set -euo pipefail
deps="$(cd "$(dirname "$0")/../.." && pwd)/scripts/deps.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/dpkg-query" <<'SHIM'
#!/usr/bin/env bash
echo "dpkg-query $*" >>"$CALLS"
shift 2  # -W -f=FORMAT
for p in "$@"; do
  if [ "$p" = "$MISSING" ]; then echo "dpkg-query: no packages found matching $p" >&2; continue; fi
  echo "installed $p"
done
SHIM
cat >"$work/bin/apt-get" <<'SHIM'
#!/usr/bin/env bash
echo "apt-get $*" >>"$CALLS"
SHIM
printf '#!/bin/sh\n"$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/"*
export PATH="$work/bin:$PATH" CALLS="$work/calls"
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; cat "$CALLS"; fail=1; fi; }

: >"$CALLS"
MISSING="" bash "$deps"
check '[ "$(grep -c "^dpkg-query" "$CALLS")" = 1 ]' "one dpkg-query call when all is installed"
check '! grep -q "^apt-get" "$CALLS"' "no apt-get when nothing is missing"

: >"$CALLS"
MISSING="socat" bash "$deps" >/dev/null
check '[ "$(grep -c "^dpkg-query" "$CALLS")" = 1 ]' "one dpkg-query call when a package is missing"
check 'grep -qx "apt-get install -y -qq --no-install-recommends socat" "$CALLS"' "the missing package alone is installed"
# A user who is not root, on a machine without sudo. The PATH holds only the stand-ins and the
# few tools the script needs, none of them sudo; id answers for an ordinary user.
{
  mkdir "$work/nosudo"
  for t in bash dirname; do ln -s "$(command -v $t)" "$work/nosudo/$t"; done
  cp "$work/bin/dpkg-query" "$work/bin/apt-get" "$work/nosudo/"
  printf '#!/bin/sh\necho 1000\n' >"$work/nosudo/id"
  chmod +x "$work/nosudo/id"
  : >"$CALLS"
  rc=0
  MISSING="socat" PATH="$work/nosudo" "$work/nosudo/bash" "$deps" >"$work/out" 2>&1 || rc=$?
  check '[ "$rc" = 1 ]' "without sudo the script ends with 1 (was $rc)"
  check '! grep -q "^apt-get" "$CALLS"' "without sudo nothing is installed"
  check '! grep -q "command not found" "$work/out"' "without sudo no 'command not found'"
  check 'grep -q "run .*deps.sh as root" "$work/out"' "without sudo the output says to run it as root"
  check 'grep -qx "  apt-get install --no-install-recommends socat" "$work/out"' "without sudo the output lists the packages"
  [ $fail = 0 ] || cat "$work/out"
}
exit $fail
