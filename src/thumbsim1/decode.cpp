// Instruction decoding and the pre-decode cache.
#include "thumbsim1/sim.h"
#include "thumbsim1/tables.h"

namespace zel {

int SimDecode(ThumbSim& sim, uint32_t word) {
  sim.OperandWord = 0;
  const uint32_t hw = word & 0xFFFF;
  // Binary search over the rows, which cover 0x0000..0xFFFF without gap, so
  // every search ends on a row.
  int lo = 0, hi = kActInsDesRows, p = kActInsDesRows / 2;
  for (;;) {
    const TInsDescript& row = ActInsDes[p];
    if (hw < row.InsStartCode) {
      hi = p;
      p = lo + (p - lo) / 2;
    } else if (hw > row.InsEndCode) {
      lo = p;
      p = hi - (hi - p) / 2;
    } else {
      break;
    }
  }
  sim.Subkind = 0;
  ActInsDes[p].ParaFunc(sim, word);
  sim.HandlerIndex = uint32_t(p) + 16 + sim.Subkind;
  return 0;
}

uint32_t SimDecodeEntry(ThumbSim& sim, uint16_t hw1, uint16_t hw2) {
  const bool wide = hw1 >= 0xE800;
  SimDecode(sim, wide ? (uint32_t(hw2) << 16 | hw1) : hw1);
  return (sim.HandlerIndex << 24) + (wide ? sim.OperandWord : (sim.OperandWord & 0xFFFF));
}

void SimClampMap(SimMemoryMap& map) {
  if (map.RamSize > kSimRamBackingSize) map.RamSize = kSimRamBackingSize;
  if (map.FlashSize > kSimFlashBackingSize) map.FlashSize = kSimFlashBackingSize;
  if (map.Window2Offset >= kSimFlashBackingSize)
    map.Window2Size = 0;
  else if (map.Window2Size > kSimFlashBackingSize - map.Window2Offset)
    map.Window2Size = kSimFlashBackingSize - map.Window2Offset;
}

int SimPredecodeFlash(ThumbSim& sim) {
  // The cache has one entry per halfword of the flash backing: a larger
  // window would be decoded past its end.
  SimClampMap(sim.Map);
  const uint32_t base = sim.Map.FlashBase;
  const uint32_t size = sim.Map.FlashSize;
  for (uint32_t offset = 0; offset < size; offset += 2) {
    const uint16_t hw1 = SimReadHalf(sim, base + offset);
    // The second halfword is fetched with the window rules: past the end of
    // the flash window it is 0xFFFF unless the second window covers it.
    const uint16_t hw2 = hw1 >= 0xE800 ? SimReadHalf(sim, base + offset + 2) : 0;
    sim.SimDecodeCache[offset / 2] = SimDecodeEntry(sim, hw1, hw2);
  }
  return 0;
}

}  // namespace zel
