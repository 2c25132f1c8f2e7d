#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it. A start with nothing to rebuild
# prints nothing of its own: the build folder is configured once (ninja runs CMake again when
# a CMakeLists.txt changes), and the build runs only when ninja has work to do.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=build/release
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCH=OFF
fi
if ! ninja -C "$build" -n zelvane 2>/dev/null | grep -q "^ninja: no work to do"; then
  cmake --build "$build" --target zelvane
fi
exec "$build/src/app/zelvane" "$@"
