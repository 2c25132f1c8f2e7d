// libFuzzer target over the FLM reader: the first two bytes choose the
// buffer's capacity (0x1F00..0x11EFF, so capacities below 0x2000 come up
// too), the rest is the file. The buffer has exactly that capacity, so any
// write past it is caught by AddressSanitizer.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "appstate/flm.h"
#include "util/byteorder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t capacity = 0x1F00 + (uint32_t(data[0]) | uint32_t(data[1]) << 8);
  std::vector<uint8_t> segment(capacity, 0xA5);
  zel::PutLE32(segment.data(), capacity);
  // The file as its own allocation, so reads past its end are caught too.
  std::vector<uint8_t> file(data + 2, data + size);
  size_t logged = 0;
  const int32_t r = zel::ParseFlmImage(file.data(), file.size(), segment.data(),
                                       [&](const std::string& line) { logged += line.size(); });
  if (r > int32_t(capacity) || (r < 0 && r != -1 && r != -2)) __builtin_trap();
  return 0;
}
