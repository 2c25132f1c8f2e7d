#!/usr/bin/env bash
# ThreadSanitizer build of the Qt-free libraries and a run of the tests that
# share objects between threads: the serial engine's fake-port and socat
# pseudo-terminal tests, and the App's dialog calls beside the GUI thread's
# workflows.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc)
BUILD=${TSAN_BUILD_DIR:-build/tsan}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEL_SANITIZE=thread \
      -DZEL_WITH_QT=OFF -DZEL_BUILD_BENCH=OFF -DZEL_COMPONENTS="util;platform;device;thumbsim1;serial;appstate;rsa;security;appplatform" >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target serial_rscom_fake_test serial_rscom_pty_test serial_boot_fake_test serial_portclaim_test serial_askrecord_test \
  security_apppackages_threads_test
# Some kernels randomise mmap more than ThreadSanitizer's shadow layout allows;
# setarch -R turns address randomisation off for the test processes.
RUN=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
  RUN=(setarch "$(uname -m)" -R)
fi
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  "${RUN[@]}" ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" \
  -R '^(serial_(rscom_fake|rscom_pty|boot_fake|portclaim|askrecord)|security_apppackages_threads)_test$'
