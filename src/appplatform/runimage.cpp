// Headless preparation of main and loader images.
#include "appplatform/runimage.h"

#include <algorithm>
#include <vector>

#include "util/codefile.h"

namespace zel {

namespace {

int PrepareLoader(ThumbSim& sim, std::string_view text) {
  SimMemoryMap& m = sim.Map;
  m.FlashBase = kLoaderFlashBase;
  m.RamBase = kLoaderRamBase;
  m.RamSize = kLoaderRamSize;
  // Erased flash reads 0xFF, so gaps in the HEX text stay blank instead of keeping bytes from an
  // earlier image.
  std::fill(sim.SimFlashBacking.begin(), sim.SimFlashBacking.end(), uint8_t{0xFF});
  uint32_t first = kLoaderFlashBase, last = 0;
  const int n = ParseIntelHex(text, sim.SimFlashBacking.data(), kLoaderFlashSize, last, first);
  if (n < 0) return -1;
  // first is preset to the base, so any other value after parsing means the image starts
  // elsewhere, which is reported as -2.
  if (first != kLoaderFlashBase) return -2;
  m.FlashSize = uint32_t(n) + 1;
  m.Window2Base = m.FlashBase;
  m.Window2Size = 0;
  m.Window2Offset = 0;
  sim.BankCount = 0;
  // Predecoding runs last, once FlashSize and the window are set.
  SimPredecodeFlash(sim);
  return 0;
}

int PrepareMain(ThumbSim& sim, std::string_view text) {
  // Each slot: the bank's code, the common kilobyte at 0x1400, 0xFF elsewhere.
  std::fill(sim.SimBankStore.begin(), sim.SimBankStore.end(), uint8_t{0xFF});
  uint8_t* slot0 = sim.SimBankStore.data();
  uint32_t first = 0, last = 0;
  if (ParseIntelHex(text, slot0, kMainBankLength, last, first) < 0 || first != 0) return -1;
  // Starting at 1 makes BankCount at least 2, even when no bank beyond 0 parses.
  uint32_t lastBank = 1;
  for (uint32_t k = 1; k <= kMainMaxBank; ++k) {
    uint8_t* slot = slot0 + k * BankSlotSize;
    first = k << 16;
    // A bank missing from the text is skipped. For example, with banks 1 and 3 present, BankCount
    // is 4 and slot 2 stays all 0xFF, without the common kilobyte.
    if (ParseIntelHex(text, slot, kMainBankCodeLength, last, first) < 0) continue;
    lastBank = k;
    std::copy(slot0 + kSimCommonAreaStart, slot0 + kMainBankLength, slot + kSimCommonAreaStart);
  }
  sim.BankCount = lastBank + 1;
  SimMemoryMap& m = sim.Map;
  m.BankLength = kMainBankLength;
  m.RamBase = kMainRamBase;
  m.RamSize = kMainRamSize;
  std::copy(sim.SimBankStore.begin(), sim.SimBankStore.end(), sim.SimFlashBacking.begin());
  return SimLoadBank(sim, 0) == 0 ? 0 : -1;
}

}  // namespace

int PrepareRunImage(ThumbSim& sim, std::string_view hexText, bool loader) {
  // Cleared first, so a stop request left from an earlier run does not end this one.
  sim.Map.SimStopRequest.store(0);
  return loader ? PrepareLoader(sim, hexText) : PrepareMain(sim, hexText);
}

}  // namespace zel
