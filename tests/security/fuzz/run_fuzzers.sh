#!/usr/bin/env bash
# Builds the libFuzzer target over the container-file reader and the key-file readers with
# clang under AddressSanitizer + UndefinedBehaviorSanitizer and runs it for the given number of
# seconds (default 20). A crash fails.
#   usage: run_fuzzers.sh [seconds] [work folder]
set -euo pipefail
SECONDS_EACH=${1:-20}
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
WORK=${2:-$ROOT/build/fuzz-security}
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
source "$ROOT/tests/fuzz/fuzz_common.sh"
zel_fuzz_lib
zel_fuzz_link "$WORK/fuzz_keyfiles" "$ROOT/tests/security/fuzz/keyfile_fuzz.cpp"

# Seeds: a wrapped payload (control 0x10), the same with a damaged and re-sealed byte, and a
# 96-byte record.
mkdir -p "$WORK/corpus_keyfiles"
printf '\x10\x00\x00\x00hello' > "$WORK/corpus_keyfiles/wrapped"
printf '\x31\x10\x02\x01payload-data' > "$WORK/corpus_keyfiles/damaged"
{ printf '\x00Root'; head -c 92 /dev/zero; } > "$WORK/corpus_keyfiles/record"

zel_fuzz_run keyfiles "$WORK/fuzz_keyfiles" corpus_keyfiles "$SECONDS_EACH" 4096
echo "fuzzers passed"
