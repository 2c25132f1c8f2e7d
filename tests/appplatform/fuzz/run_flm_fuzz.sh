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
source "$ROOT/tests/fuzz/fuzz_common.sh"
zel_fuzz_lib
zel_fuzz_link "$WORK/fuzz_flm" "$ROOT/tests/appplatform/fuzz/flm_fuzz.cpp"

# Seed: flm_demo without debug sections (a capacity of 0x4000 in front).
APPS="$ROOT/tests/apps"
arm-none-eabi-gcc -mcpu=cortex-m0 -mthumb -Os -ffreestanding -nostdlib -T "$APPS/flm.ld" -Wl,-e,0 \
  "$APPS/flm_demo.c" "$APPS/flm_demo_data.c" -o "$WORK/flm_seed.elf"
arm-none-eabi-objcopy --rename-section PrgBss=PrgData "$WORK/flm_seed.elf" "$WORK/flm_seed.flm"
{ printf '\x00\x21'; cat "$WORK/flm_seed.flm"; } > "$WORK/corpus_flm/seed"

zel_fuzz_run flm "$WORK/fuzz_flm" corpus_flm "$SECONDS_RUN" 16384
echo "FLM fuzzer passed"
