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
CXX=${FUZZ_CXX:-clang++}

FLAGS=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I "$ROOT/src")
declare -A READERS=([1]=intelhex [2]=srecord [3]=titxt)
for n in 1 2 3; do
  name=${READERS[$n]}
  "$CXX" "${FLAGS[@]}" -DZEL_FUZZ_READER=$n "$ROOT/tests/util/fuzz/codefile_fuzz.cpp" \
    "$ROOT"/src/util/{codefile,textfile,fd,hex,ascii}.cpp -o "$WORK/fuzz_$name"
done

# Seeds: one well-formed file of each format behind a 6-byte window header
# (start 0, length 0x100).
seed() { mkdir -p "$WORK/corpus_$1"; printf '\x00\x00\x00\x00\x00\x01%b' "$2" > "$WORK/corpus_$1/seed"; }
seed intelhex ':020000040000FA\n:0400100001020304E2\n:020000021000EC\n:0100000011EE\n:00000001FF\n'
seed srecord 'S0030000FC\nS1050010AABB85\nS2060000200102D6\nS307000000300304C1\nS9030000FC\n'
seed titxt '@10\r\nAA BB CC\r\n@0\nAA BB\nq\n'

for name in intelhex srecord titxt; do
  echo "== fuzzing the $name reader for ${SECONDS_EACH}s"
  status=0
  (cd "$WORK" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1 \
    "./fuzz_$name" -max_total_time="$SECONDS_EACH" -max_len=4096 -rss_limit_mb=2048 \
      -artifact_prefix="$WORK/$name-" "corpus_$name" > "$WORK/$name.log" 2>&1) || status=$?
  tail -n 4 "$WORK/$name.log"
  if [ "$status" -ne 0 ]; then
    echo "the $name fuzzer failed (exit $status); log and input in $WORK:"
    grep -E 'ERROR|SUMMARY|Test unit written' "$WORK/$name.log" || true
    exit 1
  fi
done
echo "fuzzers passed"
