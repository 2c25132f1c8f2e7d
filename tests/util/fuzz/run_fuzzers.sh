#!/usr/bin/env bash
# Builds a libFuzzer target for each code-file reader (Intel HEX, S-record,
# TI-TXT) with clang under AddressSanitizer + UndefinedBehaviorSanitizer and
# runs each for the given number of seconds (default 20). A crash fails.
#   usage: run_fuzzers.sh [seconds] [work folder]
set -euo pipefail
SECONDS_EACH=${1:-20}
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
WORK=${2:-$ROOT/build/fuzz}
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
source "$ROOT/tests/fuzz/fuzz_common.sh"
zel_fuzz_lib
declare -A READERS=([1]=intelhex [2]=srecord [3]=titxt)
for n in 1 2 3; do
  zel_fuzz_link "$WORK/fuzz_${READERS[$n]}" -DZEL_FUZZ_READER=$n "$ROOT/tests/util/fuzz/codefile_fuzz.cpp"
done

# Seeds: one well-formed file of each format behind a 6-byte window header
# (start 0, length 0x100).
seed() { mkdir -p "$WORK/corpus_$1"; printf '\x00\x00\x00\x00\x00\x01%b' "$2" > "$WORK/corpus_$1/seed"; }
seed intelhex ':020000040000FA\n:0400100001020304E2\n:020000021000EC\n:0100000011EE\n:00000001FF\n'
seed srecord 'S0030000FC\nS1050010AABB85\nS2060000200102D6\nS307000000300304C1\nS9030000FC\n'
seed titxt '@10\r\nAA BB CC\r\n@0\nAA BB\nq\n'

for name in intelhex srecord titxt; do
  zel_fuzz_run "$name" "$WORK/fuzz_$name" "corpus_$name" "$SECONDS_EACH" 4096 || exit 1
done
echo "fuzzers passed"
