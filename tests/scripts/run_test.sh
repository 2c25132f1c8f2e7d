#!/usr/bin/env bash
# scripts/run.sh on a stand-in project (a copy of the script, a deps.sh that does nothing and
# a CMake project whose program prints one line): the first start configures, builds and runs;
# a second start with nothing to rebuild prints the program's line and nothing else; a changed
# source is rebuilt before the start.
set -euo pipefail
run="$(cd "$(dirname "$0")/../.." && pwd)/scripts/run.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts" "$work/src/app"
cp "$run" "$work/scripts/run.sh"
printf '#!/usr/bin/env bash\nexit 0\n' >"$work/scripts/deps.sh"
cat >"$work/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.16)
project(standin C)
message(STATUS "configuring the stand-in")
add_subdirectory(src/app)
CM
echo 'add_executable(zelvane main.c)' >"$work/src/app/CMakeLists.txt"
printf '#include <stdio.h>\nint main(int c, char** v) { printf("started %%s\\n", c > 1 ? v[1] : "-"); return 0; }\n' \
  >"$work/src/app/main.c"
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; echo "--- output:"; cat "$work/out"; fail=1; fi; }

bash "$work/scripts/run.sh" first >"$work/out" 2>&1
check 'grep -qx "started first" "$work/out"' "the first start builds and runs the program"
check 'grep -q "configuring the stand-in" "$work/out"' "the first start configures"

bash "$work/scripts/run.sh" again >"$work/out" 2>&1
check '[ "$(cat "$work/out")" = "started again" ]' "a start with nothing to rebuild prints only the program's output"

sed -i 's/started/begun/' "$work/src/app/main.c"
bash "$work/scripts/run.sh" changed >"$work/out" 2>&1
check 'grep -qx "begun changed" "$work/out"' "a changed source is rebuilt before the start"
exit $fail
