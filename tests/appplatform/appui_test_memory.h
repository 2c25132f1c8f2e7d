// App memory for the UI service tests: a few windows at App addresses, each a byte vector,
// answering spans as the host-call bridge does (whole inside one window, 64-bit checked).
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "appui/appui_service.h"
#include "util/byteorder.h"

namespace zeltest {

class WindowMemory : public zel::AppMemory {
 public:
  struct Window {
    uint32_t base;
    std::vector<uint8_t> bytes;
  };
  std::vector<Window> windows;

  WindowMemory() { windows.push_back({0x20000000u, std::vector<uint8_t>(0x10000, 0)}); }

  const uint8_t* Span(uint32_t address, uint32_t length) override { return Raw(address, length); }
  uint8_t* WriteSpan(uint32_t address, uint32_t length) override { return Raw(address, length); }
  // The bytes [address, address + length) when one window holds them all, else nullptr.
  uint8_t* Raw(uint32_t address, uint32_t length) {
    for (auto& w : windows) {
      const uint64_t off = static_cast<uint64_t>(address) - w.base;
      if (address >= w.base && off + length <= w.bytes.size()) return w.bytes.data() + off;
    }
    return nullptr;
  }
  const uint8_t* Tail(uint32_t address, uint32_t* available) override {
    for (auto& w : windows) {
      const uint64_t off = static_cast<uint64_t>(address) - w.base;
      if (address >= w.base && off < w.bytes.size()) {
        *available = static_cast<uint32_t>(w.bytes.size() - off);
        return w.bytes.data() + off;
      }
    }
    *available = 0;
    return nullptr;
  }

  // The RAM window's end address (first address after it).
  uint32_t End() const { return windows[0].base + static_cast<uint32_t>(windows[0].bytes.size()); }
  uint8_t* At(uint32_t address) { return Raw(address, 1); }
  void Words(uint32_t address, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
      zel::PutLE32(Raw(address, 4), w);
      address += 4;
    }
  }
  void Bytes(uint32_t address, const std::string& s) {
    std::memcpy(Raw(address, static_cast<uint32_t>(s.size())), s.data(), s.size());
  }
};

}  // namespace zeltest
