# Shared by the libFuzzer runners (sourced, not run).
#
#   zel_fuzz_lib           builds $FUZZ_LIB once: every Qt-free source of the libraries below
#                          the forms, compiled with clang under AddressSanitizer +
#                          UndefinedBehaviorSanitizer with the fuzzer's coverage, in one archive
#                          (the linker takes only the objects a target reaches). A later call
#                          reuses it unless a source is newer.
#   zel_fuzz_link OUT SRC  links the target SRC against it.
#   zel_fuzz_run NAME BIN CORPUS SECONDS MAXLEN [LEAKS]
#                          runs BIN over the corpus folder for SECONDS; a crash fails with its
#                          log lines and input (LEAKS 0 turns leak detection off). The inputs
#                          are at most MAXLEN bytes long, or as long as the largest file of the
#                          corpus, so that every seed is read whole (libFuzzer cuts a longer one).
ROOT=${ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
CXX=${FUZZ_CXX:-clang++}
FUZZ_FLAGS=(-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -I "$ROOT/src" -I "$ROOT/appkit/include")
FUZZ_LIB_DIR=${FUZZ_LIB_DIR:-$ROOT/build/fuzz-lib}
FUZZ_LIB=$FUZZ_LIB_DIR/libzel_fuzz.a

zel_fuzz_lib() {
  local sources
  # Files that include Qt headers or a form's header (the forms) stay out; grep -L answers 1
  # when it lists nothing, which must not end the list.
  mapfile -t sources < <(cd "$ROOT" && for d in util crypto device platform thumbsim1 serial appstate appui security appplatform; do
    [ -d "src/$d" ] && find "src/$d" -maxdepth 1 -name '*.cpp' ! -name '*_qt.cpp' -exec grep -L -E '#include (<Q|"[a-z0-9]+/T[A-Za-z]+\.h")' {} + || true
  done | sort)
  if [ -f "$FUZZ_LIB" ] && [ -z "$(cd "$ROOT" && find src -newer "$FUZZ_LIB" -name '*.[ch]*' | head -n 1)" ]; then
    return 0
  fi
  echo "== building the sanitized library for the fuzzers (${#sources[@]} sources)"
  rm -rf "$FUZZ_LIB_DIR"
  mkdir -p "$FUZZ_LIB_DIR/obj"
  export CXX ROOT FUZZ_LIB_DIR
  printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -I{} sh -c \
    'o="$FUZZ_LIB_DIR/obj/$(echo {} | tr / _).o"; "$CXX" '"${FUZZ_FLAGS[*]}"' -c "$ROOT/{}" -o "$o"'
  ar rcs "$FUZZ_LIB" "$FUZZ_LIB_DIR"/obj/*.o
}

zel_fuzz_link() {
  local out=$1
  shift
  "$CXX" "${FUZZ_FLAGS[@]}" -fsanitize=fuzzer "$@" "$FUZZ_LIB" \
    $(pkg-config --libs libtomcrypt) $(pkg-config --libs libcrypto++ 2>/dev/null || echo -lcryptopp) \
    -lpthread -o "$out"
}

zel_fuzz_run() {
  local name=$1 bin=$2 corpus=$3 seconds=$4 maxlen=$5 leaks=${6:-1}
  local dir log status=0
  dir=$(dirname "$bin")
  log="$dir/$name.log"
  local largest
  largest=$(find "$dir/$corpus" -type f -printf '%s\n' 2>/dev/null | sort -n | tail -n 1)
  if [ -n "$largest" ] && [ "$largest" -gt "$maxlen" ]; then maxlen=$largest; fi
  echo "== fuzzing $name for ${seconds}s"
  (cd "$dir" && ASAN_OPTIONS=detect_leaks=$leaks UBSAN_OPTIONS=halt_on_error=1 \
    "$bin" -max_total_time="$seconds" -max_len="$maxlen" -rss_limit_mb=2048 -timeout=10 \
      -artifact_prefix="$dir/$name-" "$corpus" > "$log" 2>&1) || status=$?
  tail -n 4 "$log"
  if [ "$status" -ne 0 ]; then
    echo "the $name fuzzer failed (exit $status); log and input in $dir:"
    grep -E 'ERROR|SUMMARY|Test unit written|fuzz' "$log" || true
    return 1
  fi
}
