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
source "$ROOT/tests/fuzz/fuzz_common.sh"
zel_fuzz_lib
zel_fuzz_link "$WORK/fuzz_zelpkg" "$ROOT/tests/security/fuzz/zelpkg_fuzz.cpp"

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

zel_fuzz_run zelpkg "$WORK/fuzz_zelpkg" corpus_zelpkg "$SECONDS_RUN" 16384
echo "App package fuzzer passed"
