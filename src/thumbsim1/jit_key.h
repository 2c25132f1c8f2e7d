// What a set of translations was made for (internal to the simulator).
#pragma once

#include <cstdint>

namespace zel {

// The memory map and decode cache a set of translations was made for: the
// windows clamped to their backings, and the decode generation.
struct SimJitKey {
  uint32_t ram_base, ram_size, flash_base, flash_size, w2_base, w2_size, w2_offset, decode_generation;
  bool operator==(const SimJitKey&) const = default;
};

}  // namespace zel
