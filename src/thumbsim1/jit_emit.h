// Emission of host code for an analysed run (internal to the simulator).
//
// Register use inside translated code:
//   r8d..r15d  R0..R7 of the simulated core (R8..R14 stay in SimCpuState)
//   esi        APSR
//   rbx        the ThumbSim
//   rdi        cycles run so far in host code
//   ebp        steps left until PollHook is due
//   eax ecx edx scratch
// Flags are computed only where a later instruction, a branch or a way out
// of the translation can see them (the liveness of jit_analysis.h).
//
// Every way out of a translation jumps to the shared way out with the
// address of the next instruction for the run loop in eax, after adding the
// cycles run since the last update to rdi.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "thumbsim1/jit_analysis.h"
#include "thumbsim1/operands.h"
#include "thumbsim1/x64_emitter.h"

namespace zel {

namespace jitreg {
constexpr x64::R64 kSim = x64::R64::rbx;
constexpr x64::R64 kCycles = x64::R64::rdi;
constexpr x64::R32 kApsr = x64::R32::esi;
constexpr x64::R32 kPoll = x64::R32::ebp;
// The host register of Thumb register n < 8.
constexpr x64::R32 Low(unsigned n) { return x64::R32Of(8 + n); }
}  // namespace jitreg

// Where the code finds what it reads and writes: offsets from rbx.
struct JitSimLayout {
  explicit JitSimLayout(const ThumbSim& sim);
  int32_t r, apsr, stop, ram, flash;
};

// What the emitters of one run share.
class JitEmitContext {
 public:
  JitEmitContext(const ThumbSim& sim, const SimJitKey& key, const JitRun& run, x64::Emitter& a);

  x64::Emitter& a;
  const JitRun& run;
  const SimJitKey& key;
  const JitSimLayout off;

  // Thumb register n into host register h (R15 reads as address + 4), and
  // host register h into Thumb register n (never R15).
  void Get(x64::R32 h, unsigned n, uint32_t address);
  void Put(unsigned n, x64::R32 h);
  x64::Mem Reg(unsigned n) const { return x64::At(jitreg::kSim, off.r + int32_t(4 * n)); }

  // Flag writers into APSR; each leaves eax (the result) alone.
  void FlagsNZ();                // N Z from eax; C V kept
  void FlagsNZC();               // N Z from eax, C from edx (0 or 1); V kept
  void FlagsNZCV(bool subtract);  // right after a host add (carry = C) or subtract (carry = NOT C)
  // Whether instruction i must leave its flags in APSR.
  bool FlagsWanted(size_t i) const;

  // Leaves the translation before instruction i (nothing of it done); with
  // `poll` the run loop's step of that instruction calls PollHook.
  void ExitBefore(size_t i, bool poll = false);
  void ExitBeforeIf(x64::Cond c, size_t i, bool poll = false);
  // The taken side of a branch of instruction i to instruction t of the run,
  // `cycles` its cycles. `remat`: the fused compare whose flags the target
  // may need, or -1.
  void InternalBranch(size_t i, size_t t, uint32_t cycles, long remat = -1);

  // Gives up the translation: an emitter met an id it does not list
  // (jit_forms.h). Nothing of the run is used; the run loop interprets it.
  void GiveUp() { given_up = true; }

  // The operands of `in` by name, in the layout the emitter's case reads
  // (operands.h). A row of another layout gives the translation up, so a
  // form put into a case that reads other fields is interpreted, never
  // emitted from the wrong bits.
  template <class Layout>
  Layout Operands(const JitInsn& in) {
    if (!ins::LayoutIs<Layout>(in.id)) GiveUp();
    return Layout(in.entry);
  }
  bool given_up = false;

  // Cycles since the last update of rdi.
  uint32_t pending = 0;
  // The position of the shared way out.
  size_t way_out = 0;
  // The fused compare whose flags the ways out made now put into APSR, or -1.
  long remat = -1;

  struct Exit {
    size_t at;        // jump displacement to patch
    uint32_t target;  // instruction to continue at
    uint32_t cycles;
    bool poll;
    long remat;
  };
  std::vector<Exit> exits;
  struct Fix {
    size_t at;
    size_t insn;
  };
  std::vector<Fix> fixes;
};

// The emitters of the families (jit_emit_data.cpp, jit_emit_memory.cpp,
// jit_emit_branch.cpp): each emits instruction i of the run and returns the
// cycles of its way on to the next instruction.
uint32_t EmitDataProcessing(JitEmitContext& cx, size_t i);
uint32_t EmitLoadStore(JitEmitContext& cx, size_t i);
uint32_t EmitBranch(JitEmitContext& cx, size_t i);
uint32_t EmitCallOut(JitEmitContext& cx, size_t i);
// A compare's host operation, and with `flags` its flags into APSR.
void EmitCompare(JitEmitContext& cx, size_t i, bool flags);

// R0..R7 and APSR from their host registers into the ThumbSim, and back.
void EmitStoreCore(x64::Emitter& a, const JitSimLayout& off);
void EmitLoadCore(x64::Emitter& a, const JitSimLayout& off);

// The way in, shared by every translation: uint32_t enter(ThumbSim*,
// SimJitIo*, const uint8_t* code) saves the callee-saved registers, loads
// R0..R7, APSR, the cycles and the poll steps and jumps to `code`; and the
// way out, which stores them back and returns eax. Returns the position of
// the way out.
size_t EmitWayInAndOut(x64::Emitter& a, const ThumbSim& sim);

// Emits the translation of `run` at the emitter's position, ending at the
// way out at `way_out`. False when it was given up: an emitter met an id it
// does not list, or the code did not fit into the emitter's buffer (see
// x64::Emitter::Overflowed); nothing emitted may then run.
bool EmitRun(JitEmitContext& cx, size_t way_out);

}  // namespace zel
