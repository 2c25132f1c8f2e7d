// A handler table that counts the instructions it runs, for the tools that
// report instruction counts (the simulator bench, the headless App runner).
// Install it with sim.Handlers = SimCountingHandlers().data(); each slot adds
// one to SimCountedInstructions() and calls the real handler of its slot.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "thumbsim1/sim.h"
#include "thumbsim1/tables.h"

namespace zel {

// Instructions run through the counting table, for the life of the process
// (one counter: the tools run one simulator at a time).
inline uint64_t& SimCountedInstructions() {
  static uint64_t count = 0;
  return count;
}

namespace simdetail {
template <size_t Slot>
int CountingHandler(ThumbSim& sim, uint32_t entry) {
  ++SimCountedInstructions();
  return InsLFuncTable[Slot](sim, entry);
}
template <size_t... Slots>
constexpr std::array<SimInsFunc, sizeof...(Slots)> MakeCountingTable(std::index_sequence<Slots...>) {
  return {&CountingHandler<Slots>...};
}
}  // namespace simdetail

inline const std::array<SimInsFunc, kSimHandlerSlots>& SimCountingHandlers() {
  static constexpr auto table = simdetail::MakeCountingTable(std::make_index_sequence<kSimHandlerSlots>());
  return table;
}

}  // namespace zel
