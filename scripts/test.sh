#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#   1. a normal build that runs every test (labels unit, pty, gui, apps, disk); run as root (as
#      CI runs it), the same tests run a second time as an unprivileged user
#      (scripts/test-unprivileged.sh), so that a test that passes only for root cannot land;
#   2. an AddressSanitizer + UndefinedBehaviorSanitizer build that runs the "unit" tests, and a
#      second one with Qt that builds only the program and starts and closes it once
#      (scripts/asan-start-close.sh);
#   3. the libFuzzer targets;
#   4. a ThreadSanitizer build with Qt: the serial engine's tests, and those of the App platform,
#      the security manager and the window (scripts/tsan-gui.sh; scripts/tsan-serial.sh is the
#      quicker run of the serial engine's tests alone, without Qt).
# It stops at the first stage that fails; its last lines then name the stage and, where the
# stage ran tests, the tests that failed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

JOBS=$(nproc)
export QT_QPA_PLATFORM=offscreen

STAGE=""
STAGE_TESTS=""  # the build folder whose ctest run belongs to the stage
# stage NAME [BUILD FOLDER]: what runs next, and where its ctest runs record failures.
stage() {
  STAGE=$1
  STAGE_TESTS=${2:-}
  echo "== $STAGE"
  if [ -n "$STAGE_TESTS" ]; then rm -f "$STAGE_TESTS/Testing/Temporary/LastTestsFailed.log"; fi
}
report_failure() {
  local status=$?
  [ "$status" -eq 0 ] && return
  echo
  echo "== FAILED: the stage \"$STAGE\" (exit $status); later stages did not run."
  local failed="$STAGE_TESTS/Testing/Temporary/LastTestsFailed.log"
  if [ -n "$STAGE_TESTS" ] && [ -s "$failed" ]; then
    echo "== failing tests of the stage:"
    sed 's/^[0-9]*:/   /' "$failed"
  fi
}
trap report_failure EXIT

stage "normal build" build/test
# The tests' interpreter is Debian's, which deps.sh gave the modules they use; another python3
# earlier in PATH (one in root's home, say) could not be run by the unprivileged pass.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build build/test -j "$JOBS"
stage "normal tests (every label)" build/test
ctest --test-dir build/test --output-on-failure -j "$JOBS"
if [ "$(id -u)" -eq 0 ]; then
  stage "normal tests as an unprivileged user (every label)" build/test-unprivileged
  bash scripts/test-unprivileged.sh build/test build/test-unprivileged --output-on-failure -j "$JOBS"
fi

stage "AddressSanitizer + UndefinedBehaviorSanitizer build" build/asan
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEL_SANITIZE=address,undefined \
      -DZEL_WITH_QT=OFF -DZEL_BUILD_BENCH=OFF >/dev/null
cmake --build build/asan -j "$JOBS"
stage "AddressSanitizer + UndefinedBehaviorSanitizer tests (unit)" build/asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$JOBS" -L unit
stage "AddressSanitizer + UndefinedBehaviorSanitizer: the program starts and closes"
JOBS=$JOBS bash scripts/asan-start-close.sh

stage "fuzzing the code-file readers"
bash tests/util/fuzz/run_fuzzers.sh 20 build/fuzz
stage "fuzzing the host-call bridge"
bash tests/appplatform/fuzz/run_hostcall_fuzzer.sh 20 build/fuzz
stage "fuzzing the App UI services"
bash tests/appplatform/fuzz/run_appui_fuzz.sh 20 build/fuzz
stage "fuzzing the FLM reader"
bash tests/appplatform/fuzz/run_flm_fuzz.sh 20 build/fuzz
stage "fuzzing the container and key-file readers"
bash tests/security/fuzz/run_fuzzers.sh 20 build/fuzz-security
stage "fuzzing the App package reader"
bash tests/security/fuzz/run_zelpkg_fuzzer.sh 20 build/fuzz-zelpkg

stage "ThreadSanitizer: the serial engine, the App platform, the security manager and the window" \
      "${TSAN_GUI_BUILD_DIR:-build/tsan-gui}"
bash scripts/tsan-gui.sh

echo "== every stage passed"
