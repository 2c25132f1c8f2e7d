// Instruction decoding and the pre-decode cache.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "thumbsim1/instructions.h"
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
  sim.HandlerIndex = kSimFirstInsSlot + uint32_t(p) + sim.Subkind;
  return 0;
}

uint32_t SimDecodeEntry(ThumbSim& sim, uint16_t hw1, uint16_t hw2) {
  const bool wide = hw1 >= kSimFirstWideHalfword;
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

namespace {

using ShortForms = std::array<uint32_t, kSimFirstWideHalfword>;

// The cache entry of every first halfword below kSimFirstWideHalfword
// (instructions.h), which alone decides such an entry; built once with
// SimDecode, so it holds exactly what a decode stores. A pre-decode then
// costs one table read per halfword instead of a binary search and a decoder
// call (a bank switch pre-decodes every time).
const ShortForms& ShortFormEntries(ThumbSim& sim) {
  static const std::unique_ptr<const ShortForms> table = [&sim] {
    auto t = std::make_unique<ShortForms>();
    for (uint32_t hw = 0; hw < kSimFirstWideHalfword; hw++) (*t)[hw] = SimDecodeEntry(sim, uint16_t(hw), 0);
    return t;
  }();
  return *table;
}

inline uint16_t BackingHalf(const ThumbSim& sim, uint32_t offset) {
  uint16_t h;
  std::memcpy(&h, &sim.SimFlashBacking[offset], 2);
  return h;
}

// The cache entries the map can execute: [0, FlashEnd) for the flash window
// and [W2First, W2End) for the part of the second window that lies beyond it
// in the backing (empty when it lies inside). Valid for a clamped map.
struct DecodedRanges {
  uint32_t FlashEnd, W2First, W2End;
  explicit DecodedRanges(const SimMemoryMap& m) {
    FlashEnd = (m.FlashSize + 1) / 2;
    W2First = W2End = FlashEnd;
    if (m.Window2Size != 0 && m.Window2Offset < kSimFlashBackingSize) {
      const uint64_t end = m.Window2Offset / 2 + (uint64_t(m.Window2Size) + 1) / 2;
      W2First = std::max(m.Window2Offset / 2, FlashEnd);
      W2End = std::max<uint32_t>(W2First, uint32_t(std::min<uint64_t>(end, kSimDecodeCacheEntries)));
    }
  }
  uint32_t End() const { return std::max(FlashEnd, W2End); }
};

// The entry of cache slot e under the current map: the halfword at backing
// byte 2e, decoded at the address the flash or second window gives it. The
// second halfword of a 32-bit form is fetched with the window rules at that
// address + 2, so past the end of its window it is 0xFFFF unless the other
// window covers that address. Entries no window can execute: kSimNotDecoded.
uint32_t EntryAt(ThumbSim& sim, const ShortForms& short_forms, const DecodedRanges& r,
                 uint32_t e) {
  const SimMemoryMap& m = sim.Map;
  uint32_t address;
  if (e < r.FlashEnd)
    address = m.FlashBase + 2 * e;
  else if (e >= r.W2First && e < r.W2End)
    address = m.Window2Base + (2 * e - (m.Window2Offset & ~1u));
  else
    return kSimNotDecoded;
  const uint16_t hw1 = BackingHalf(sim, 2 * e);
  if (hw1 < kSimFirstWideHalfword) return short_forms[hw1];
  return SimDecodeEntry(sim, hw1, SimReadHalf(sim, address + 2));
}

}  // namespace

int SimPredecodeFlash(ThumbSim& sim) {
  // The cache has one entry per halfword of the flash backing: a larger
  // window would be decoded past its end.
  SimClampMap(sim.Map);
  const auto& short_forms = ShortFormEntries(sim);
  const DecodedRanges r(sim.Map);
  auto& cache = sim.SimDecodeCache;

  // The second window where it lies beyond the flash window in the backing:
  // its code must never run from entries that were not decoded for it. Then
  // the flash window, in address order.
  for (uint32_t e = r.W2First; e < r.W2End; e++) cache[e] = EntryAt(sim, short_forms, r, e);
  for (uint32_t e = 0; e < r.FlashEnd; e++) cache[e] = EntryAt(sim, short_forms, r, e);

  // Every other entry that an earlier pre-decode wrote is marked as not
  // decoded: the run loop faults on it instead of running stale code.
  const uint32_t high = sim.DecodedEntryEnd;  // entries from here on are marked already
  auto mark = [&](uint32_t from, uint32_t to) {
    to = std::min(to, high);
    if (from < to) std::fill(cache.begin() + from, cache.begin() + to, kSimNotDecoded);
  };
  mark(r.FlashEnd, r.W2First);
  mark(r.W2End, high);
  sim.DecodedEntryEnd = r.End();

  // The decoder state the last halfword of the flash window leaves, as a
  // decode of every halfword in order would.
  if (r.FlashEnd != 0) {
    const uint32_t last = 2 * (r.FlashEnd - 1);
    const uint16_t hw1 = BackingHalf(sim, last);
    SimDecodeEntry(sim, hw1, hw1 >= kSimFirstWideHalfword ? SimReadHalf(sim, sim.Map.FlashBase + last + 2) : 0);
  }
  sim.CodeGeneration++;
  sim.DecodeGeneration++;
  return 0;
}

void SimCodeWritesDone(ThumbSim& sim) {
  // Swapped out first: the list is empty again however the decoding goes.
  std::vector<std::pair<uint32_t, uint32_t>> writes;
  writes.swap(sim.PendingCodeWrites);
  for (const auto& [address, length] : writes) SimCodeWritten(sim, address, length);
}

void SimCodeWritten(ThumbSim& sim, uint32_t address, uint32_t length) {
  SimClampMap(sim.Map);
  const SimMemoryMap& m = sim.Map;
  const auto& short_forms = ShortFormEntries(sim);
  const DecodedRanges r(m);
  auto& cache = sim.SimDecodeCache;
  // Entries whose halfwords lie in backing bytes [from, to), and the one
  // before them (a 32-bit form takes its second halfword from there).
  auto redecode = [&](uint64_t from, uint64_t to) {
    const uint32_t first = from >= 2 ? uint32_t(from / 2 - 1) : 0;
    const uint32_t end = uint32_t(std::min<uint64_t>((to + 1) / 2, kSimDecodeCacheEntries));
    for (uint32_t e = first; e < end; e++) cache[e] = EntryAt(sim, short_forms, r, e);
  };
  // The written range as it falls into each window (64-bit: no wrap-around).
  auto window = [&](uint32_t base, uint32_t size, uint32_t offset) {
    const uint64_t lo = std::max<uint64_t>(address, base),
                   hi = std::min<uint64_t>(uint64_t(address) + length, uint64_t(base) + size);
    if (lo < hi) redecode(lo - base + offset, hi - base + offset);
  };
  window(m.FlashBase, m.FlashSize, 0);
  window(m.Window2Base, m.Window2Size, m.Window2Offset);
  // The last halfword of each window takes its second halfword from the
  // other window.
  if (r.FlashEnd != 0) cache[r.FlashEnd - 1] = EntryAt(sim, short_forms, r, r.FlashEnd - 1);
  if (r.W2End > r.W2First) cache[r.W2End - 1] = EntryAt(sim, short_forms, r, r.W2End - 1);
  sim.DecodedEntryEnd = std::max(sim.DecodedEntryEnd, r.End());
  sim.CodeGeneration++;
  sim.DecodeGeneration++;
}

}  // namespace zel
