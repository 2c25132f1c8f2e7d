#!/usr/bin/env bash
# Builds the libFuzzer target over the App UI services with clang under AddressSanitizer +
# UndefinedBehaviorSanitizer and runs it for the given number of seconds (default 20).
# A crash fails.
#   usage: run_appui_fuzz.sh [seconds] [work folder]
set -euo pipefail
SECONDS_EACH=${1:-20}
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
WORK=${2:-$ROOT/build/fuzz}
mkdir -p "$WORK/corpus_appui"
WORK=$(cd "$WORK" && pwd)
CXX=${FUZZ_CXX:-clang++}
FLAGS=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I "$ROOT/src")
"$CXX" "${FLAGS[@]}" "$ROOT/tests/appplatform/fuzz/appui_fuzz.cpp" \
  "$ROOT/src/appplatform/appui_service.cpp" "$ROOT/src/appplatform/screen_draw.cpp" \
  "$ROOT/src/appplatform/regions_state.cpp" "$ROOT/src/appplatform/screen_colors.cpp" \
  "$ROOT/src/platform/ansi.cpp" "$ROOT/src/platform/shellopen.cpp" "$ROOT/src/util/ascii.cpp" -o "$WORK/fuzz_appui"
echo "== fuzzing the App UI services for ${SECONDS_EACH}s"
status=0
(cd "$WORK" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1 \
  ./fuzz_appui -max_total_time="$SECONDS_EACH" -max_len=4096 -rss_limit_mb=2048 \
    -artifact_prefix="$WORK/appui-" corpus_appui > "$WORK/appui.log" 2>&1) || status=$?
tail -n 4 "$WORK/appui.log"
if [ "$status" -ne 0 ]; then
  echo "the App UI fuzzer failed (exit $status); log and input in $WORK:"
  grep -E 'ERROR|SUMMARY|Test unit written' "$WORK/appui.log" || true
  exit 1
fi
