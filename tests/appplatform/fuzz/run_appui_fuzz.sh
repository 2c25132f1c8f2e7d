#!/usr/bin/env bash
# Builds the libFuzzer target over the App UI services with clang under AddressSanitizer +
# UndefinedBehaviorSanitizer and runs it for the given number of seconds (default 20).
# A crash fails.
#   usage: run_appui_fuzz.sh [seconds] [work folder]
set -euo pipefail
SECONDS_EACH=${1:-20}
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
WORK=${2:-$ROOT/build/fuzz}
mkdir -p "$WORK/corpus_appui"
WORK=$(cd "$WORK" && pwd)
source "$ROOT/tests/fuzz/fuzz_common.sh"
zel_fuzz_lib
zel_fuzz_link "$WORK/fuzz_appui" "$ROOT/tests/appplatform/fuzz/appui_fuzz.cpp"
zel_fuzz_run appui "$WORK/fuzz_appui" corpus_appui "$SECONDS_EACH" 4096
