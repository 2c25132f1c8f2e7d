#!/usr/bin/env bash
# Builds the libFuzzer target over UnpackZelPkg (App packages) with clang under
# AddressSanitizer + UndefinedBehaviorSanitizer and runs it for the given number of seconds
# (default 20). A crash, or a file written outside the target folder, fails.
#   usage: run_zelpkg_fuzzer.sh [seconds] [work folder]
set -euo pipefail
SECONDS_RUN=${1:-20}
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
WORK=${2:-$ROOT/build/fuzz-zelpkg}
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
rm -rf "$WORK/obj"
mkdir -p "$WORK/obj"
CXX=${FUZZ_CXX:-clang++}
FLAGS=(-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -I "$ROOT/src")

# The Qt-free libraries under the security manager, in one archive: the linker takes only
# the objects the target reaches. Files that include Qt headers or a form's header stay out.
mapfile -t SOURCES < <(cd "$ROOT" && {
  for d in util crypto device platform security; do
    find "src/$d" -maxdepth 1 -name '*.cpp' ! -name '*_qt.cpp' -exec grep -L -E '#include (<Q|"[a-z0-9]+/T[A-Za-z]+\.h")' {} + || true
  done
  echo src/appplatform/appstate.cpp
  echo src/appplatform/flm.cpp
} | sort)
export CXX ROOT WORK
printf '%s\n' "${SOURCES[@]}" | xargs -P 3 -I{} sh -c \
  'o="$WORK/obj/$(echo {} | tr / _).o"; "$CXX" '"${FLAGS[*]}"' -c "$ROOT/{}" -o "$o"'
ar rcs "$WORK/libzelpkg.a" "$WORK"/obj/*.o
"$CXX" "${FLAGS[@]}" -fsanitize=fuzzer "$ROOT/tests/security/fuzz/zelpkg_fuzz.cpp" "$WORK/libzelpkg.a" \
  $(pkg-config --libs libtomcrypt) -lpthread -o "$WORK/fuzz_zelpkg"

# Seeds from an independent writer: good entries, a wrong CRC, names that step out.
mkdir -p "$WORK/corpus_zelpkg"
python3 - "$WORK/corpus_zelpkg" <<'PY'
import os, struct, sys
def crc_words(data, crc=0xFFFFFFFF):
    for i in range(0, len(data), 4):
        crc ^= int.from_bytes(data[i:i + 4], "little")
        for _ in range(32):
            crc = ((crc << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if crc & 0x80000000 else (crc << 1) & 0xFFFFFFFF
    return crc
def entry(name, data, crc=None):
    padded = data + b"\0" * ((-len(data)) % 1024)
    c = crc_words(padded) if crc is None else crc
    head = b"V0ZelPackageEntr" + struct.pack("<III", 1024 + len(padded), len(data), c)
    return (head + b"\0" * 36 + name).ljust(1024, b"\0") + padded
out = sys.argv[1]
open(os.path.join(out, "good"), "wb").write(entry(b"a.bin", b"hello") + entry(b"PRE_LOAD.DAT", b"\1" * 1500))
open(os.path.join(out, "bad"), "wb").write(entry(b"../up", b"x") + entry(b"link", b"y") + entry(b"c", b"z", 5))
open(os.path.join(out, "empty"), "wb").write(entry(b"e", b"") + entry(b"sub", b"q") + b"V0")
PY

echo "== fuzzing the App package reader for ${SECONDS_RUN}s"
status=0
(cd "$WORK" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1 \
  ./fuzz_zelpkg -max_total_time="$SECONDS_RUN" -max_len=16384 -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$WORK/zelpkg-" corpus_zelpkg > "$WORK/zelpkg.log" 2>&1) || status=$?
tail -n 4 "$WORK/zelpkg.log"
if [ "$status" -ne 0 ]; then
  echo "the App package fuzzer failed (exit $status); log and input in $WORK:"
  grep -E 'ERROR|SUMMARY|Test unit written|zelpkg fuzz' "$WORK/zelpkg.log" || true
  exit 1
fi
echo "App package fuzzer passed"
