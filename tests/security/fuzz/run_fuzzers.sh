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
CXX=${FUZZ_CXX:-clang++}

FLAGS=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I "$ROOT/src")
SOURCES=(security/container.cpp security/keyrecords.cpp security/filehelpers.cpp security/pathnames.cpp
         util/crc.cpp util/byteorder.cpp util/hex.cpp util/ascii.cpp util/fd.cpp util/textfile.cpp
         crypto/poly1305.cpp device/deviceprofile.cpp
         platform/ansi.cpp platform/inifile.cpp platform/programdir.cpp)
"$CXX" "${FLAGS[@]}" "$ROOT/tests/security/fuzz/keyfile_fuzz.cpp" "${SOURCES[@]/#/$ROOT/src/}" -o "$WORK/fuzz_keyfiles"

# Seeds: a wrapped payload (control 0x10), the same with a damaged and re-sealed byte, and a
# 96-byte record.
mkdir -p "$WORK/corpus_keyfiles"
printf '\x10\x00\x00\x00hello' > "$WORK/corpus_keyfiles/wrapped"
printf '\x31\x10\x02\x01payload-data' > "$WORK/corpus_keyfiles/damaged"
{ printf '\x00Root'; head -c 92 /dev/zero; } > "$WORK/corpus_keyfiles/record"

echo "== fuzzing the container and key-file readers for ${SECONDS_EACH}s"
status=0
(cd "$WORK" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1 \
  ./fuzz_keyfiles -max_total_time="$SECONDS_EACH" -max_len=4096 -rss_limit_mb=2048 \
    -artifact_prefix="$WORK/keyfiles-" corpus_keyfiles > "$WORK/keyfiles.log" 2>&1) || status=$?
tail -n 4 "$WORK/keyfiles.log"
if [ "$status" -ne 0 ]; then
  echo "the key-file fuzzer failed (exit $status); log and input in $WORK:"
  grep -E 'ERROR|SUMMARY|Test unit written' "$WORK/keyfiles.log" || true
  exit 1
fi
echo "fuzzers passed"
