// App memory routines, all on GuestSpan.
#include "appplatform/appmem.h"

#include <algorithm>
#include <cstring>

namespace zel {

namespace {

// One window: its host bytes and how many of them the map exposes.
struct Window {
  uint8_t* base;
  uint64_t size;  // bounded by the backing store as well as by the map
  uint32_t first;
};

// Finds the window that holds address (RAM, flash, second window in this
// order); false when none does.
bool FindWindow(ThumbSim& sim, uint32_t address, GuestWindows windows, Window* w, uint64_t* offset) {
  const SimMemoryMap& m = sim.Map;
  const uint64_t ramSize = std::min<uint64_t>(m.RamSize, kSimRamBackingSize);
  uint64_t off = uint32_t(address - m.RamBase);
  if (off < ramSize) {
    *w = {sim.SimRamBacking.data(), ramSize, m.RamBase};
    *offset = off;
    return true;
  }
  if (windows == GuestWindows::RamOnly) return false;
  const uint64_t flashSize = std::min<uint64_t>(m.FlashSize, kSimFlashBackingSize);
  off = uint32_t(address - m.FlashBase);
  if (off < flashSize) {
    *w = {sim.SimFlashBacking.data(), flashSize, m.FlashBase};
    *offset = off;
    return true;
  }
  // The second window lies in the flash backing from Window2Offset on.
  const uint64_t w2Start = m.Window2Offset;
  const uint64_t w2Size =
      w2Start >= kSimFlashBackingSize ? 0 : std::min<uint64_t>(m.Window2Size, kSimFlashBackingSize - w2Start);
  off = uint32_t(address - m.Window2Base);
  if (off < w2Size) {
    *w = {sim.SimFlashBacking.data() + w2Start, w2Size, m.Window2Base};
    *offset = off;
    return true;
  }
  return false;
}

// The span as GuestSpan gives it, and whether it lies in RAM.
uint8_t* Span(ThumbSim& sim, uint32_t address, uint64_t length, GuestWindows windows, uint32_t* avail,
              bool* inRam) {
  Window w;
  uint64_t off;
  if (!FindWindow(sim, address, windows, &w, &off)) {
    if (avail) *avail = 0;
    return nullptr;
  }
  const uint64_t left = w.size - off;
  if (avail) *avail = uint32_t(std::min<uint64_t>(left, UINT32_MAX));
  if (length > left) return nullptr;
  *inRam = w.base == sim.SimRamBacking.data();
  return w.base + off;
}

}  // namespace

const uint8_t* GuestSpan(ThumbSim& sim, uint32_t address, uint64_t length, GuestWindows windows,
                         uint32_t* avail) {
  bool inRam = false;
  return Span(sim, address, length, windows, avail, &inRam);
}

uint8_t* GuestWriteSpan(ThumbSim& sim, uint32_t address, uint64_t length, GuestWindows windows,
                        uint32_t* avail) {
  bool inRam = false;
  uint8_t* p = Span(sim, address, length, windows, avail, &inRam);
  // A window holds at most 1 MiB, so a span that fits one fits 32 bits.
  if (p && !inRam) SimCodeWriting(sim, address, uint32_t(length));
  return p;
}

int64_t AppMemRead(ThumbSim& sim, uint32_t address, uint8_t* host, uint32_t n) {
  if (n == 0) return -1;
  uint32_t done = 0;
  while (done < n) {
    uint32_t avail = 0;
    const uint8_t* p = GuestSpan(sim, address + done, 1, GuestWindows::Any, &avail);
    if (!p) return ~int64_t(done);
    // A window may end inside the range; the next byte may lie in another one.
    const uint32_t take = std::min(avail, n - done);
    std::memcpy(host + done, p, take);
    done += take;
  }
  return n;
}

int64_t AppMemWrite(ThumbSim& sim, uint32_t address, const uint8_t* host, uint32_t n) {
  if (n == 0) return -1;
  uint32_t avail = 0;
  uint8_t* p = GuestWriteSpan(sim, address, 1, GuestWindows::RamOnly, &avail);
  if (!p) return ~int64_t(0);
  const uint32_t take = std::min(avail, n);
  std::memcpy(p, host, take);
  return take == n ? int64_t(n) : ~int64_t(take);
}

int64_t AppMemCompare(ThumbSim& sim, uint32_t address, const uint8_t* host, uint32_t n) {
  if (n == 0) return -1;
  uint32_t avail = 0;
  const uint8_t* p = GuestSpan(sim, address, 1, GuestWindows::RamOnly, &avail);
  if (!p) return ~int64_t(0);
  const uint32_t take = std::min(avail, n);
  for (uint32_t i = 0; i < take; ++i)
    if (p[i] != host[i]) return ~int64_t(i);
  return take == n ? 0 : ~int64_t(take);
}

namespace {
int64_t PtrIn(ThumbSim& sim, uint32_t address, const uint8_t** host, GuestWindows windows) {
  uint32_t avail = 0;
  const uint8_t* p = GuestSpan(sim, address, 0, windows, &avail);
  if (!p) return -1;
  *host = p;
  return avail;
}
}  // namespace

int64_t AppRamPtr(ThumbSim& sim, uint32_t address, const uint8_t** host) {
  return PtrIn(sim, address, host, GuestWindows::RamOnly);
}

int64_t AppMemPtr(ThumbSim& sim, uint32_t address, const uint8_t** host) {
  return PtrIn(sim, address, host, GuestWindows::Any);
}

int64_t AppMemPtrMin(ThumbSim& sim, uint32_t address, const uint8_t** host, uint32_t n) {
  const int64_t avail = AppMemPtr(sim, address, host);
  if (avail < 0) return avail;
  return avail < int64_t(n) ? -9999 : avail;
}

}  // namespace zel
