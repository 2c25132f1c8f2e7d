#!/usr/bin/env bash
# ThreadSanitizer build with Qt and a run of the tests that share objects between threads: the
# serial engine's tests (as scripts/tsan-serial.sh runs them without Qt) and the tests of the App
# platform, the security manager and the window (the main window and the program's forms around
# the App screen), where the App runs on the serial engine's thread beside the GUI thread and
# hands work to it (the blocking hand-off into the GUI thread is marked for ThreadSanitizer,
# which does not see into the Qt library). Any report fails.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc)
BUILD=${TSAN_GUI_BUILD_DIR:-build/tsan-gui}
TESTS='^(serial_(rscom_fake|rscom_pty|boot_fake|portclaim)_test|(appplatform|security|mainwindow|app)_.*test)$'
# The tests on a private X server drive it through the X client libraries, which are built
# without ThreadSanitizer and lock in ways it cannot follow; their offscreen twins run here.
SKIP='_x11_gui_test$'
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEL_SANITIZE=thread -DZEL_WITH_QT=ON \
      -DZEL_BUILD_BENCH=OFF >/dev/null
# Only the test programs of the run and what they need: the tests named like a program of the
# build (the script tests, such as the ones that compile planted faults, run no code of ours
# under the sanitizer and are left to the normal build).
mapfile -t programs < <(ninja -C "$BUILD" -t targets all | sed -n 's/^\([A-Za-z0-9_]*\): phony$/\1/p' | sort -u)
mapfile -t targets < <(ctest --test-dir "$BUILD" -N -R "$TESTS" -E "$SKIP" | sed -n 's/^ *Test *#[0-9]*: //p' |
                       sort -u | comm -12 - <(printf '%s\n' "${programs[@]}"))
cmake --build "$BUILD" -j "$JOBS" --target "${targets[@]}"
# Some kernels randomise mmap more than ThreadSanitizer's shadow layout allows;
# setarch -R turns address randomisation off for the test processes.
RUN=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
  RUN=(setarch "$(uname -m)" -R)
fi
QT_QPA_PLATFORM=offscreen \
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan-qt.supp" \
  "${RUN[@]}" ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" -R "^($(IFS='|'; echo "${targets[*]}"))\$"
