#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#   1. a normal build that runs every test (labels unit, pty, gui, apps, disk);
#   2. an AddressSanitizer + UndefinedBehaviorSanitizer build that runs the "unit" tests;
#   3. a ThreadSanitizer build of the serial engine and its tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

JOBS=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== normal build"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/test -j "$JOBS"
ctest --test-dir build/test --output-on-failure -j "$JOBS"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build (unit tests)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEL_SANITIZE=address,undefined \
      -DZEL_WITH_QT=OFF -DZEL_BUILD_BENCH=OFF >/dev/null
cmake --build build/asan -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$JOBS" -L unit

echo "== fuzzing the code-file readers"
bash tests/util/fuzz/run_fuzzers.sh 20 build/fuzz
echo "== fuzzing the host-call bridge"
bash tests/appplatform/fuzz/run_hostcall_fuzzer.sh 20 build/fuzz

echo "== fuzzing the App UI services"
bash tests/appplatform/fuzz/run_appui_fuzz.sh 20 build/fuzz

echo "== fuzzing the FLM reader"
bash tests/appplatform/fuzz/run_flm_fuzz.sh 20 build/fuzz

echo "== fuzzing the container and key-file readers"
bash tests/security/fuzz/run_fuzzers.sh 20 build/fuzz-security

echo "== fuzzing the App package reader"
bash tests/security/fuzz/run_zelpkg_fuzzer.sh 20 build/fuzz-zelpkg

if [ -f scripts/tsan-serial.sh ]; then
  echo "== ThreadSanitizer build (serial engine)"
  bash scripts/tsan-serial.sh
fi
