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
# Built afresh each time: a header change must reach every object.
rm -rf "$WORK/hostcall_obj"
mkdir -p "$WORK/hostcall_obj"
CXX=${FUZZ_CXX:-clang++}
FLAGS=(-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -I "$ROOT/src")

# The Qt-free libraries under the bridge, whatever their folders are called.
# Files that include Qt headers or a form's header (the forms) stay out; grep -L
# answers 1 when it lists nothing, which must not end the list.
mapfile -t SOURCES < <(cd "$ROOT" && for d in util crypto device platform thumbsim1 serial security appplatform; do
  [ -d "src/$d" ] && find "src/$d" -maxdepth 1 -name '*.cpp' ! -name '*_qt.cpp' -exec grep -L -E '#include (<Q|"[a-z0-9]+/T[A-Za-z]+\.h")' {} + || true
done | sort)
export CXX ROOT WORK
printf '%s\n' "${SOURCES[@]}" | xargs -P 4 -I{} sh -c \
  'o="$WORK/hostcall_obj/$(echo {} | tr / _).o"; "$CXX" '"${FLAGS[*]}"' -c "$ROOT/{}" -o "$o"'
OBJECTS=()
for f in "${SOURCES[@]}"; do OBJECTS+=("$WORK/hostcall_obj/$(echo "$f" | tr / _).o"); done
"$CXX" "${FLAGS[@]}" -fsanitize=fuzzer "$ROOT/tests/appplatform/fuzz/hostcall_fuzz.cpp" "${OBJECTS[@]}" \
  $(pkg-config --libs libtomcrypt) -lpthread -o "$WORK/fuzz_hostcall"

mkdir -p "$WORK/corpus_hostcall"
# Seed: every gate once on the main-App map with R1 at the end of RAM.
python3 - "$WORK/corpus_hostcall/seed" <<'PY'
import struct, sys
data = bytes([0])
for k in range(142):
    data += bytes([k]) + struct.pack("<4I", 0x1000 * (k % 5), 0x2000CFFE, 0x10, 0)
open(sys.argv[1], "wb").write(data)
PY

echo "== fuzzing the host-call bridge for ${SECONDS_RUN}s"
status=0
(cd "$WORK" && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1 \
  ./fuzz_hostcall -max_total_time="$SECONDS_RUN" -max_len=2048 -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$WORK/hostcall-" corpus_hostcall > "$WORK/hostcall.log" 2>&1) || status=$?
tail -n 4 "$WORK/hostcall.log"
if [ "$status" -ne 0 ]; then
  echo "the host-call fuzzer failed (exit $status); log and input in $WORK:"
  grep -E 'ERROR|SUMMARY|Test unit written' "$WORK/hostcall.log" || true
  exit 1
fi
echo "host-call fuzzer passed"
