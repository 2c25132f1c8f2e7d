#!/usr/bin/env bash
# Builds the libFuzzer target over the host-call bridge with clang under
# AddressSanitizer + UndefinedBehaviorSanitizer (every Qt-free library it
# needs is compiled in) and runs it for the given number of seconds
# (default 20). A crash fails.
#   usage: run_hostcall_fuzzer.sh [seconds] [work folder]
set -euo pipefail
SECONDS_RUN=${1:-20}
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
WORK=${2:-$ROOT/build/fuzz}
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
source "$ROOT/tests/fuzz/fuzz_common.sh"
zel_fuzz_lib
zel_fuzz_link "$WORK/fuzz_hostcall" "$ROOT/tests/appplatform/fuzz/hostcall_fuzz.cpp"

mkdir -p "$WORK/corpus_hostcall"
# Seed: every gate once on the main-App map with R1 at the end of RAM.
python3 - "$WORK/corpus_hostcall/seed" <<'PY'
import struct, sys
data = bytes([0])
for k in range(142):
    data += bytes([k]) + struct.pack("<4I", 0x1000 * (k % 5), 0x2000CFFE, 0x10, 0)
open(sys.argv[1], "wb").write(data)
PY

# The seed is 1 + 142 x 17 = 2415 bytes: the inputs may be 4096 long, so every gate is reached.
zel_fuzz_run hostcall "$WORK/fuzz_hostcall" corpus_hostcall "$SECONDS_RUN" 4096 0
echo "host-call fuzzer passed"
