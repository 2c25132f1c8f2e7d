// Memory map copying and code banks.
#include <algorithm>
#include <cstring>

#include "thumbsim1/sim.h"

namespace zel {

SimMemoryMap& SimMemoryMap::operator=(const SimMemoryMap& o) {
  if (this == &o) return *this;
  SimBufferSize = o.SimBufferSize;
  SimStopRequest.store(o.SimStopRequest.load());
  RamBase = o.RamBase;
  FlashBase = o.FlashBase;
  RamSize = o.RamSize;
  FlashSize = o.FlashSize;
  Window2Base = o.Window2Base;
  Window2Size = o.Window2Size;
  Window2Offset = o.Window2Offset;
  BankLength = o.BankLength;
  return *this;
}

int SimLoadBank(ThumbSim& sim, uint32_t n) {
  // The store has 64 slots whatever BankCount claims.
  if (n >= sim.BankCount || n >= kSimBankSlotCount) return -1;
  SimMemoryMap& m = sim.Map;
  // A bank never holds more than its slot.
  const uint32_t copy = std::min(m.BankLength, BankSlotSize);
  std::memcpy(sim.SimFlashBacking.data(), sim.SimBankStore.data() + size_t(n) * BankSlotSize, copy);
  m.FlashBase = n * 0x10000;
  m.FlashSize = m.BankLength;
  if (n == 0) {
    // Bank 0 holds its common area itself: no second window.
    m.Window2Base = 0;
    m.Window2Size = 0;
    m.Window2Offset = 0;
  } else {
    // Banks above 0 reach the common area at 0x1400.. through the second window.
    m.Window2Base = kSimCommonAreaStart;
    m.Window2Size = m.BankLength > kSimCommonAreaStart ? m.BankLength - kSimCommonAreaStart : 0;
    m.Window2Offset = kSimCommonAreaStart;
  }
  SimPredecodeFlash(sim);
  return 0;
}

int SimSwitchToCallTarget(ThumbSim& sim, uint32_t target) {
  const uint32_t t = target & ~1u;
  // Only the bank-code part (offset below the common area) of banks 0..13.
  if (t >= 0xE0000 || (t & 0xFFFF) >= kSimCommonAreaStart) return 0;
  const uint32_t n = t >> 16;
  if (SimLoadBank(sim, n) != 0) return 0;
  if (sim.BankSwitchHook) sim.BankSwitchHook(n);
  return 1;
}

}  // namespace zel
