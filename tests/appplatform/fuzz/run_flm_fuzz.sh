#!/usr/bin/env bash
# Builds the libFuzzer target over the FLM reader with clang under
# AddressSanitizer + UndefinedBehaviorSanitizer and runs it for the given
# number of seconds (default 20), seeded with a flash-algorithm file built by
# arm-none-eabi-gcc from the test fixture. A crash fails.
#   usage: run_flm_fuzz.sh [seconds] [work folder]
set -euo pipefail
SECONDS_RUN=${1:-20}
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
WORK=${2:-$ROOT/build/fuzz}
mkdir -p "$WORK/corpus_flm"
WORK=$(cd "$WORK" && pwd)
CXX=${FUZZ_CXX:-clang++}
FLAGS=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I "$ROOT/src")
"$CXX" "${FLAGS[@]}" "$ROOT/tests/appplatform/fuzz/flm_fuzz.cpp" "$ROOT/src/appplatform/flm.cpp" \
  "$ROOT"/src/device/deviceprofile.cpp "$ROOT"/src/crypto/{poly1305,chacha}.cpp \
  "$ROOT"/src/platform/{inifile,programdir,ansi}.cpp "$ROOT"/src/util/{crc,byteorder,ascii,hex,fd,textfile}.cpp \
  -o "$WORK/fuzz_flm"

# Seed: flm_demo without debug sections (a capacity of 0x4000 in front).
APPS="$ROOT/tests/apps"
arm-none-eabi-gcc -mcpu=cortex-m0 -mthumb -Os -ffreestanding -nostdlib -T "$APPS/flm.ld" -Wl,-e,0 \
  "$APPS/flm_demo.c" "$APPS/flm_demo_data.c" -o "$WORK/flm_seed.elf"
arm-none-eabi-objcopy --rename-section PrgBss=PrgData "$WORK/flm_seed.elf" "$WORK/flm_seed.flm"
{ printf '\x00\x21'; cat "$WORK/flm_seed.flm"; } > "$WORK/corpus_flm/seed"

echo "== fuzzing the FLM reader for ${SECONDS_RUN}s"
status=0
(cd "$WORK" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1 \
  ./fuzz_flm -max_total_time="$SECONDS_RUN" -max_len=16384 -rss_limit_mb=2048 \
    -artifact_prefix="$WORK/flm-" corpus_flm > "$WORK/flm.log" 2>&1) || status=$?
tail -n 4 "$WORK/flm.log"
if [ "$status" -ne 0 ]; then
  echo "the FLM fuzzer failed (exit $status); log and input in $WORK:"
  grep -E 'ERROR|SUMMARY|Test unit written' "$WORK/flm.log" || true
  exit 1
fi
echo "FLM fuzzer passed"
