// The parts of emission every family shares: register access, flags, the
// ways out, the way in, and the walk over a run (see jit_emit.h).
#include <cstddef>
#include <iterator>

#include "thumbsim1/jit.h"
#include "thumbsim1/jit_emit.h"
#include "thumbsim1/jit_forms.h"
#include "thumbsim1/sim.h"

namespace zel {

using x64::Cond;
using x64::R32;
using x64::R64;
using x64::R8;
using x64::At;

JitSimLayout::JitSimLayout(const ThumbSim& s) {
  const auto* base = reinterpret_cast<const uint8_t*>(&s);
  r = int32_t(reinterpret_cast<const uint8_t*>(&s.Cpu.R[0]) - base);
  apsr = int32_t(reinterpret_cast<const uint8_t*>(&s.Cpu.APSR) - base);
  stop = int32_t(reinterpret_cast<const uint8_t*>(&s.Map.SimStopRequest) - base);
  ram = int32_t(s.SimRamBacking.data() - base);
  flash = int32_t(s.SimFlashBacking.data() - base);
}

JitEmitContext::JitEmitContext(const ThumbSim& s, const SimJitKey& k, const JitRun& r, x64::Emitter& e)
    : a(e), run(r), key(k), off(s) {}

void JitEmitContext::Get(R32 h, unsigned n, uint32_t address) {
  n &= 15;
  if (n < 8)
    a.Mov(h, jitreg::Low(n));
  else if (n == 15)
    a.Mov(h, address + 4);
  else
    a.Load(h, Reg(n));
}

void JitEmitContext::Put(unsigned n, R32 h) {
  n &= 15;
  if (n < 8)
    a.Mov(jitreg::Low(n), h);
  else
    a.Store(Reg(n), h);
}

namespace {
// ORs N and Z of the result in eax into esi, whose N and Z are clear.
void OrNZ(x64::Emitter& a) {
  a.Mov(R32::ecx, R32::eax);
  a.And(R32::ecx, kApsrN);
  a.Or(jitreg::kApsr, R32::ecx);
  a.Xor(R32::ecx, R32::ecx);
  a.Test(R32::eax, R32::eax);
  a.Set(Cond::e, R8::cl);
  a.Shl(R32::ecx, 30);
  a.Or(jitreg::kApsr, R32::ecx);
}
}  // namespace

void JitEmitContext::FlagsNZ() {
  a.And(jitreg::kApsr, kApsrC | kApsrV);
  OrNZ(a);
}

void JitEmitContext::FlagsNZC() {
  a.And(jitreg::kApsr, kApsrV);
  a.Shl(R32::edx, 29);
  a.Or(jitreg::kApsr, R32::edx);
  OrNZ(a);
}

void JitEmitContext::FlagsNZCV(bool subtract) {
  a.Set(subtract ? Cond::ae : Cond::b, R8::dl);
  a.Set(Cond::o, R8::cl);
  a.Movzx8(R32::edx, R32::edx);
  a.Movzx8(R32::ecx, R32::ecx);
  a.Shl(R32::edx, 29);
  a.Shl(R32::ecx, 28);
  a.Or(R32::edx, R32::ecx);
  a.Mov(jitreg::kApsr, R32::edx);
  OrNZ(a);
}

bool JitEmitContext::FlagsWanted(size_t i) const {
  return (Traits(run.insns[i].id).writes & run.insns[i].live_after) != 0;
}

void JitEmitContext::ExitBefore(size_t i, bool poll) {
  exits.push_back({a.Jmp(), run.insns[i].address, pending, poll, remat});
}

void JitEmitContext::ExitBeforeIf(Cond c, size_t i, bool poll) {
  exits.push_back({a.J(c), run.insns[i].address, pending, poll, remat});
}

void JitEmitContext::InternalBranch(size_t i, size_t t, uint32_t cycles, long remat_at) {
  if (t <= i) {  // a loop step: a stop request ends the loop here
    a.Test8(At(jitreg::kSim, off.stop), 1);
    ExitBeforeIf(Cond::ne, i);
  }
  // Every taken branch counts towards PollHook, as in the run loop; the
  // branch that is due to call it runs there.
  a.Sub(jitreg::kPoll, 1);
  ExitBeforeIf(Cond::e, i, true);
  if (remat_at >= 0 &&
      (run.insns[t].live_in & Traits(run.insns[size_t(remat_at)].id).writes) != 0)
    EmitCompare(*this, size_t(remat_at), true);
  a.Add(jitreg::kCycles, pending + cycles);
  fixes.push_back({a.Jmp(), t});
}

void EmitStoreCore(x64::Emitter& a, const JitSimLayout& off) {
  for (unsigned n = 0; n < 8; n++) a.Store(At(jitreg::kSim, off.r + int32_t(4 * n)), jitreg::Low(n));
  a.Store(At(jitreg::kSim, off.apsr), jitreg::kApsr);
}

void EmitLoadCore(x64::Emitter& a, const JitSimLayout& off) {
  for (unsigned n = 0; n < 8; n++) a.Load(jitreg::Low(n), At(jitreg::kSim, off.r + int32_t(4 * n)));
  a.Load(jitreg::kApsr, At(jitreg::kSim, off.apsr));
}

size_t EmitWayInAndOut(x64::Emitter& a, const ThumbSim& sim) {
  static constexpr R64 kSaved[] = {R64::rbx, R64::rbp, R64::r12, R64::r13, R64::r14, R64::r15};
  const int32_t io_cycles = int32_t(offsetof(SimJitIo, cycles)), io_poll = int32_t(offsetof(SimJitIo, poll));
  const JitSimLayout off(sim);
  // enter(rdi = sim, rsi = io, rdx = code); the io pointer stays on the
  // stack top while translated code runs (the calls out find it there),
  // which leaves the stack aligned for a call.
  for (R64 r : kSaved) a.Push(r);
  a.Push(R64::rsi);
  a.Mov(jitreg::kSim, R64::rdi);
  a.Load(jitreg::kPoll, At(R64::rsi, io_poll));
  a.Load(jitreg::kCycles, At(R64::rsi, io_cycles));
  EmitLoadCore(a, off);
  a.Jmp(R64::rdx);
  // The way out.
  const size_t out = a.Pos();
  EmitStoreCore(a, off);
  a.Pop(R64::rcx);
  a.Store(At(R64::rcx, io_cycles), jitreg::kCycles);
  a.Store(At(R64::rcx, io_poll), jitreg::kPoll);
  for (size_t k = std::size(kSaved); k-- > 0;) a.Pop(kSaved[k]);
  a.Ret();
  return out;
}

bool EmitRun(JitEmitContext& cx, size_t way_out) {
  x64::Emitter& a = cx.a;
  const auto& insns = cx.run.insns;
  cx.way_out = way_out;
  std::vector<size_t> host(insns.size());
  for (size_t i = 0; i < insns.size(); i++) {
    if (insns[i].label) {
      a.Add(jitreg::kCycles, cx.pending);
      cx.pending = 0;
    }
    host[i] = a.Pos();
    switch (Traits(insns[i].id).family) {
      case SimJitFamily::DataProcessing:
        cx.pending += EmitDataProcessing(cx, i);
        break;
      case SimJitFamily::LoadStore:
        cx.pending += EmitLoadStore(cx, i);
        break;
      case SimJitFamily::Branch:
        cx.pending += EmitBranch(cx, i);
        break;
      case SimJitFamily::CallOut:
        cx.pending += EmitCallOut(cx, i);
        break;
      case SimJitFamily::NoOp:
        cx.pending += Traits(insns[i].id).cycles;
        break;
      case SimJitFamily::None:  // never in a run
        cx.GiveUp();
        break;
    }
    if (cx.given_up) return false;
  }
  // Running off the end of the run (the last instruction is no plain
  // branch): continue after it in the run loop.
  if (insns.back().id != SimIns::branch) {
    a.Add(jitreg::kCycles, cx.pending);
    a.Mov(R32::eax, insns.back().address + 2);
    a.Patch(a.Jmp(), way_out);
  }
  for (const JitEmitContext::Fix& f : cx.fixes) a.Patch(f.at, host[f.insn]);
  for (const JitEmitContext::Exit& e : cx.exits) {
    a.Patch(e.at, a.Pos());
    if (e.poll) a.Mov(jitreg::kPoll, 1u);  // the run loop's step calls PollHook
    if (e.remat >= 0) EmitCompare(cx, size_t(e.remat), true);
    a.Add(jitreg::kCycles, e.cycles);
    a.Mov(R32::eax, e.target);
    a.Patch(a.Jmp(), way_out);
  }
  return !cx.given_up && !a.Overflowed();
}

}  // namespace zel
