#!/usr/bin/env bash
# scripts/run.sh on a stand-in project (a copy of the script, a deps.sh that does nothing and
# a CMake project whose program prints one line): the first start configures, builds and runs;
# a second start with nothing to rebuild prints the program's line and nothing else; a changed
# source is rebuilt before the start, and so is a source added to a globbed folder.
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
add_executable(app_run src/app/main.c)
CM
# The sources by a glob re-checked at every build, as the program's libraries take theirs.
echo 'file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
add_executable(zelvane ${sources})' >"$work/src/app/CMakeLists.txt"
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
printf '#include <stdio.h>\n__attribute__((constructor)) static void Added(void) { puts("added"); }\n' \
  >"$work/src/app/added.c"
bash "$work/scripts/run.sh" grown >"$work/out" 2>&1
check 'grep -qx "added" "$work/out" && grep -qx "begun grown" "$work/out"' "a source added to a globbed folder is built"

bash "$work/scripts/run.sh" still >"$work/out" 2>&1
check '[ "$(printf "added\nbegun still")" = "$(cat "$work/out")" ]' "after the glob grew, a start prints only the program's output"
exit $fail
