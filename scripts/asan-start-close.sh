#!/usr/bin/env bash
# Starts the real program once, built with AddressSanitizer and UndefinedBehaviorSanitizer and
# with Qt, and closes it as a desktop session does (SIGTERM): a fault at start or at close fails
# the run. Only the program is built, in a folder of its own (the unit tests' sanitizer build
# is without Qt). The program runs offscreen on a fresh program folder; it must end by itself
# with exit 0 and leave no sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
BUILD=${ASAN_QT_BUILD_DIR:-build/asan-qt}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEL_SANITIZE=address,undefined -DZEL_WITH_QT=ON \
      -DZEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target zelvane

work=$(mktemp -d)
cleanup() {
  if [ -n "${pid:-}" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 700 "$work/home" "$work/runtime"
log="$work/stderr.txt"

# Leaks are not looked for: the libraries under Qt (fontconfig, the X and GL stacks) keep
# memory to the end of the process by design, and the unit tests' run looks for ours.
ZELVANE_HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" ZELVANE_EXTRA_PORTS="" QT_QPA_PLATFORM=offscreen \
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$BUILD/src/app/zelvane" 2>"$log" &
pid=$!

# Up once its command socket is there: the window makes it when it starts listening for
# commands and hot keys.
up=0
for _ in $(seq 1 600); do
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  if [ -S "$work/runtime/zelvane.sock" ]; then
    up=1
    break
  fi
  sleep 0.1
done
status=0
if [ "$up" = 1 ]; then
  sleep 1  # the first activation runs once the event loop runs
  kill -TERM "$pid"
  # A close that does not end within a minute is a hang.
  for _ in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "the program did not end within 60 s of SIGTERM" >&2
    status=1
  fi
fi
wait "$pid" || code=$?
code=${code:-0}
pid=""
if [ "$up" != 1 ]; then
  echo "the program did not come up (exit $code)" >&2
  status=1
fi
if [ "$code" != 0 ]; then
  echo "the program ended with exit $code" >&2
  status=1
fi
if grep -qE 'runtime error|ERROR: AddressSanitizer|SUMMARY: (Address|UndefinedBehavior)Sanitizer' "$log"; then
  echo "a sanitizer report at start or close" >&2
  status=1
fi
if [ "$status" != 0 ]; then
  echo "---- what the program wrote on stderr:" >&2
  cat "$log" >&2
else
  echo "the program started and closed cleanly under the sanitizers"
fi
exit "$status"
