// Host code of the branch family: B<cond> and B. A branch into the run is a
// jump inside the host code; a branch out of it leaves the translation
// before the branch, which the run loop then takes. A B<cond> right after a
// compare tests the host flags of that compare (fusion, jit_analysis.h).
// And the calls out: BLX through the run loop's general path.
#include <cstddef>

#include "thumbsim1/handler_bodies.h"
#include "thumbsim1/jit.h"
#include "thumbsim1/jit_emit.h"
#include "thumbsim1/jit_forms.h"
#include "thumbsim1/sim.h"

namespace zel {

using x64::Cond;
using x64::R32;

namespace {

// B<cond> on the host flags of the compare p = i - 1.
void EmitFusedBranch(JitEmitContext& cx, size_t i, long t) {
  x64::Emitter& a = cx.a;
  const JitInsn& in = cx.run.insns[i];
  const size_t p = i - 1;
  const Cond taken = Cond(uint8_t(in.fused_cc));
  cx.remat = long(p);
  if (t >= 0) {
    const size_t not_taken = a.J(x64::Invert(taken));
    cx.InternalBranch(i, size_t(t), ins::CondBranch::kTaken, long(p));
    a.Patch(not_taken, a.Pos());
  } else {
    cx.ExitBeforeIf(taken, i);
  }
  cx.remat = -1;
  // Not taken: the compare's flags, where what follows sees them.
  if ((cx.run.LiveInAfter(i) & Traits(cx.run.insns[p].id).writes) != 0) EmitCompare(cx, p, true);
}

}  // namespace

uint32_t EmitBranch(JitEmitContext& cx, size_t i) {
  x64::Emitter& a = cx.a;
  const JitInsn& in = cx.run.insns[i];
  const uint32_t target = JitRun::BranchTarget(in);
  const long t = cx.run.Find(target);
  switch (JitBranchFormOf(in.id)) {
    case JitBranchForm::Plain:
      if (t >= 0)
        cx.InternalBranch(i, size_t(t), ins::PlainBranch::kCycles);
      else
        cx.ExitBefore(i);
      return 0;  // nothing runs on after it
    case JitBranchForm::Conditional:
      break;
    case JitBranchForm::None:
      cx.GiveUp();
      return 0;
  }
  // B<cond>: the cycles of its effect, taken or not (handler_bodies.h).
  if (in.fused_cc >= 0) {
    EmitFusedBranch(cx, i, t);
    return ins::CondBranch::kNotTaken;
  }
  // The condition from the table of the handlers: bit (APSR >> 28) of its row.
  a.Mov(R32::eax, jitreg::kApsr);
  a.Shr(R32::eax, 28);
  a.Mov(R32::edx, uint32_t(ins::kConditionTable[ins::OperandsOf<SimIns::b_c>(in.entry).cond]));
  a.Bt(R32::edx, R32::eax);
  if (t >= 0 || target - cx.key.flash_base >= cx.key.flash_size) {
    // Taken: inside the run, or to no code (the handler faults).
    const size_t not_taken = a.J(Cond::ae);
    if (t >= 0)
      cx.InternalBranch(i, size_t(t), ins::CondBranch::kTaken);
    else
      cx.ExitBefore(i);
    a.Patch(not_taken, a.Pos());
  } else {
    cx.ExitBeforeIf(Cond::b, i);  // out of the run: the handler takes the branch
  }
  return ins::CondBranch::kNotTaken;
}

// SimJitCallOut(sim, io, address, entry) with the core in the ThumbSim and
// the cycles and poll steps in the io block (on the stack top, see
// EmitWayInAndOut), all read back after the call; then on after the
// instruction, or to the way out with the address the call returned.
uint32_t EmitCallOut(JitEmitContext& cx, size_t i) {
  using x64::R64;
  x64::Emitter& a = cx.a;
  const JitInsn& in = cx.run.insns[i];
  if (!JitIsCallOut(in.id)) {
    cx.GiveUp();
    return 0;
  }
  const int32_t io_cycles = int32_t(offsetof(SimJitIo, cycles)), io_poll = int32_t(offsetof(SimJitIo, poll)),
                io_left = int32_t(offsetof(SimJitIo, left));
  a.Add(jitreg::kCycles, cx.pending);
  cx.pending = 0;
  EmitStoreCore(a, cx.off);
  a.Load(R64::rsi, x64::At(R64::rsp));
  a.Store(x64::At(R64::rsi, io_cycles), jitreg::kCycles);
  a.Store(x64::At(R64::rsi, io_poll), jitreg::kPoll);
  a.Mov(R64::rdi, jitreg::kSim);
  a.Mov(R32::edx, in.address);
  a.Mov(R32::ecx, in.entry);
  a.Mov(R64::rax, uint64_t(reinterpret_cast<uintptr_t>(&SimJitCallOut)));
  a.Call(R64::rax);
  a.Load(R64::rcx, x64::At(R64::rsp));
  a.Load(jitreg::kCycles, x64::At(R64::rcx, io_cycles));
  a.Load(jitreg::kPoll, x64::At(R64::rcx, io_poll));
  EmitLoadCore(a, cx.off);
  a.Test8(x64::At(R64::rcx, io_left), uint8_t(kSimJitLeftAfterCall));
  a.Patch(a.J(Cond::ne), cx.way_out);
  return 0;  // its cycles are in io->cycles already
}

}  // namespace zel
