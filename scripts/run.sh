#!/usr/bin/env bash
# Installs what is missing, builds the program and its headless App runner app_run, and starts
# the program. A start with nothing to rebuild prints nothing of its own: the build folder is
# configured once (ninja runs CMake again when a CMakeLists.txt or a globbed source folder
# changes), and the build runs only when ninja has work to do.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=build/release
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCH=OFF
fi
# The globbed source folders are re-checked (and CMake run again when they changed) for real
# first, quietly. The dry run then reads the build file by its absolute path, which no rule of
# the build names: so it does not stop at "Re-checking globbed directories", which it would
# otherwise list as work on every start (it cannot know that step's outcome), and it lists real
# work only.
ninja -C "$build" --quiet build.ninja
dry=$(ninja -C "$build" -f "$PWD/$build/build.ninja" -n zelvane app_run)
if ! grep -q "^ninja: no work to do" <<<"$dry"; then
  cmake --build "$build" --target zelvane app_run
fi
exec "$build/src/app/zelvane" "$@"
