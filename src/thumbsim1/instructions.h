// Instruction ids and their traits, generated from the catalogue
// (instructions.inc).
#pragma once

#include <array>
#include <cstdint>

namespace zel {

// Handler indices below this hold InsDefault; no decode selects them.
constexpr uint32_t kSimFirstInsSlot = 16;

namespace siminsdetail {
enum Ordinal : uint32_t {
#define ZEL_SIM_INS(id, ...) id,
#define ZEL_SIM_INS32(id, ...) id,
#include "thumbsim1/instructions.inc"
#undef ZEL_SIM_INS
#undef ZEL_SIM_INS32
  kCount
};
}  // namespace siminsdetail

// One id per decoded form; its value is the form's handler index.
enum class SimIns : uint32_t {
#define ZEL_SIM_INS(id, ...) id = kSimFirstInsSlot + siminsdetail::id,
#define ZEL_SIM_INS32(id, ...) id = kSimFirstInsSlot + siminsdetail::id,
#include "thumbsim1/instructions.inc"
#undef ZEL_SIM_INS
#undef ZEL_SIM_INS32
};

// The default slots and one slot per catalogue row: the handler table's
// size (tables.h checks it against kSimHandlerSlots).
constexpr uint32_t kSimInsSlots = kSimFirstInsSlot + siminsdetail::kCount;

// The instruction of a decode-cache entry that lies in a handler slot.
inline SimIns InsOf(uint32_t entry) { return SimIns(entry >> 24); }

// APSR flags as the catalogue names them: N Z C V in bits 3..0.
namespace simflags {
constexpr unsigned None = 0, V = 1, C = 2, Z = 4, N = 8, NZ = N | Z, NZC = N | Z | C, NZCV = N | Z | C | V;
}  // namespace simflags

// How the run loop dispatches an instruction, and which part of the
// translator emits it (see instructions.inc).
enum class SimInsRun : uint8_t { Straight, Branching, Custom };
enum class SimJitFamily : uint8_t { None, NoOp, DataProcessing, LoadStore, Branch, CallOut };

struct SimInsTraits {
  const char* name;  // the id
  uint8_t reads, writes;
  uint8_t cycles;
  SimInsRun run;
  SimJitFamily family;
};

namespace siminsdetail {
constexpr std::array<SimInsTraits, kSimInsSlots> BuildTraits() {
  std::array<SimInsTraits, kSimInsSlots> t{};
  for (uint32_t i = 0; i < kSimFirstInsSlot; i++) t[i] = {"default", 0, 0, 0, SimInsRun::Straight, SimJitFamily::NoOp};
#define ZEL_SIM_TRAITS(id, reads, writes, cycles, run, family)                                              \
  t[uint32_t(SimIns::id)] = {#id, simflags::reads, simflags::writes, cycles, SimInsRun::run, SimJitFamily::family};
#define ZEL_SIM_INS(id, cls, name, layout, first, last, reads, writes, cycles, run, family) \
  ZEL_SIM_TRAITS(id, reads, writes, cycles, run, family)
#define ZEL_SIM_INS32(id, subkind, layout, reads, writes, cycles, run, family) \
  ZEL_SIM_TRAITS(id, reads, writes, cycles, run, family)
#include "thumbsim1/instructions.inc"
#undef ZEL_SIM_INS
#undef ZEL_SIM_INS32
#undef ZEL_SIM_TRAITS
  return t;
}
}  // namespace siminsdetail

constexpr std::array<SimInsTraits, kSimInsSlots> kSimInsTraits = siminsdetail::BuildTraits();
constexpr const SimInsTraits& Traits(SimIns i) { return kSimInsTraits[uint32_t(i)]; }

// The cycles of form Id when it runs straight through (the catalogue's column).
template <SimIns Id>
inline constexpr int kSimCycles = Traits(Id).cycles;
// What a branch that is taken adds to its form's cycles: B<cond>, and ADD
// into the PC.
inline constexpr int kSimTakenBranchCycles = 1;
// BX and BLX to a host-call gate whose service ran: execution goes on after
// the instruction as if a called function had returned.
inline constexpr int kSimHostCallCycles = 1;

// The Subkind that selects each 32-bit form inside the row that decodes
// them (the catalogue's column); 0 selects that row itself.
namespace simsubkind {
inline constexpr uint32_t B32 = 0;
#define ZEL_SIM_INS(...)
#define ZEL_SIM_INS32(id, subkind, ...) inline constexpr uint32_t id = subkind;
#include "thumbsim1/instructions.inc"
#undef ZEL_SIM_INS
#undef ZEL_SIM_INS32
}  // namespace simsubkind

// The first halfword of the 32-bit forms: the first code of the row that
// decodes them. Every halfword below it is a whole instruction.
inline constexpr uint32_t kSimFirstWideHalfword = [] {
  uint32_t first_code = 0;
#define ZEL_SIM_INS(id, cls, name, layout, first, ...) \
  if (SimIns::id == SimIns::B32) first_code = first;
#define ZEL_SIM_INS32(...)
#include "thumbsim1/instructions.inc"
#undef ZEL_SIM_INS
#undef ZEL_SIM_INS32
  return first_code;
}();

// The 32-bit forms follow the row that decodes them, in Subkind order.
#define ZEL_SIM_INS(...)
#define ZEL_SIM_INS32(id, subkind, ...) \
  static_assert(uint32_t(SimIns::id) == uint32_t(SimIns::B32) + (subkind), "32-bit form out of Subkind order");
#include "thumbsim1/instructions.inc"
#undef ZEL_SIM_INS
#undef ZEL_SIM_INS32

}  // namespace zel
