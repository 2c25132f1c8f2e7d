// What the translator knows of a run of instructions before it emits any
// host code (internal to the simulator): which instructions it translates,
// where the branches inside the run go, which flags each instruction must
// leave in APSR, and which compares a following B<cond> tests directly in
// the host flags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "thumbsim1/instructions.h"
#include "thumbsim1/jit_key.h"

namespace zel {

struct ThumbSim;

constexpr unsigned kJitAllFlags = simflags::NZCV;

// One instruction of a run.
struct JitInsn {
  uint32_t address;
  uint32_t entry;  // its decode-cache entry
  SimIns id;
  unsigned live_after = kJitAllFlags;  // flags read later before being written
  unsigned live_in = 0;                // the same before it
  bool label = false;                  // a branch of the run goes here
  // A compare (or TST) whose flags the B<cond> after it tests in the host
  // flags; they reach APSR only where something later can see them.
  bool fused = false;
  int fused_cc = -1;  // of that B<cond>: the x86 condition that holds when it is taken
};

// The family an entry is translated by (None: not translated), after the
// catalogue and the operands: ADD and MOV into the PC and B<cond> with
// condition 14 or 15 stay with the handlers.
SimJitFamily JitFamilyOf(uint32_t entry);

// A run: translated instructions in address order from a start address, up
// to the first instruction not translated, a plain branch, the end of the
// flash window or a size limit.
struct JitRun {
  std::vector<JitInsn> insns;

  // The target of a branch of the run.
  static uint32_t BranchTarget(const JitInsn& in);
  // The index of the instruction at `target` in the run, or -1.
  long Find(uint32_t target) const;
  // The index of the instruction a branch of the run goes to, or -1.
  long BranchIndex(size_t i) const;
  // Flags live at the way in of instruction i + 1 (all after the last).
  unsigned LiveInAfter(size_t i) const { return i + 1 < insns.size() ? insns[i + 1].live_in : kJitAllFlags; }
};

// Finds the run that starts at cache index `index` under `key` and analyses
// it; false when there is nothing worth translating (nothing at all, or no
// branch back into the run when `loops_only`).
bool AnalyseRun(const ThumbSim& sim, const SimJitKey& key, uint32_t index, bool loops_only, JitRun& run);

// The x86 condition that holds exactly when ARM condition `cond` holds,
// right after the host operation of the compare `id`; -1 when none does.
int JitFusedCondition(SimIns id, unsigned cond);

}  // namespace zel
