// libFuzzer target for the code-file readers. Built once per reader with
// ZEL_FUZZ_READER = 1 (Intel HEX), 2 (S-record) or 3 (TI-TXT) by
// run_fuzzers.sh. Input: 4 bytes window start and 2 bytes window length
// (little-endian), then the file's text. The window buffer is exactly its
// length, so any store outside it is caught by AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "util/codefile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const uint32_t start =
      uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
  const uint32_t max = uint32_t(data[4]) | uint32_t(data[5]) << 8;
  const std::string_view text(reinterpret_cast<const char*>(data + 6), size - 6);
  std::vector<uint8_t> buf(max);
  uint32_t first = start, last = 0xA5A5A5A5;
#if ZEL_FUZZ_READER == 1
  const int r = zel::ParseIntelHex(text, buf.data(), max, last, first);
#elif ZEL_FUZZ_READER == 2
  const int r = zel::ParseSRecord(text, buf.data(), max, last, first);
#else
  const int r = zel::ParseTiTxt(text, buf.data(), max, last, first);
#endif
  if (r < 0) {
    // A failed read leaves first and last as they were passed in.
    if (first != start || last != 0xA5A5A5A5) __builtin_trap();
  } else if (r == 0 && last == start && first == uint32_t(uint64_t(start) + max)) {
    // Nothing stored (text formats): first = window end, last = window start.
  } else {
    // Stored bytes: the range lies inside the window and the result measures it.
    if (first > last || first < start || uint64_t(last) >= uint64_t(start) + max) __builtin_trap();
    if (uint32_t(r) != last - start) __builtin_trap();
  }
  return 0;
}
