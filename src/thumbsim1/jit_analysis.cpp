// Run discovery, compare-and-branch fusion and flag liveness (see
// jit_analysis.h).
#include "thumbsim1/jit_analysis.h"

#include "thumbsim1/handler_bodies.h"
#include "thumbsim1/jit_forms.h"
#include "thumbsim1/sim.h"
#include "thumbsim1/x64_emitter.h"

namespace zel {

namespace {
constexpr unsigned kMaxInstructions = 96;
}  // namespace

SimJitFamily JitFamilyOf(uint32_t entry) {
  if ((entry >> 24) < kSimFirstInsSlot || (entry >> 24) >= kSimHandlerSlots) return SimJitFamily::None;
  const SimIns id = InsOf(entry);
  if (id == SimIns::add_r && ins::HighWritesPc(ins::OperandsOf<SimIns::add_r>(entry)))
    return SimJitFamily::None;
  if (id == SimIns::mov_r && ins::HighWritesPc(ins::OperandsOf<SimIns::mov_r>(entry)))
    return SimJitFamily::None;
  if (id == SimIns::b_c && !ins::CondBranch::Valid(ins::OperandsOf<SimIns::b_c>(entry)))
    return SimJitFamily::None;
  return Traits(id).family;
}

uint32_t JitRun::BranchTarget(const JitInsn& in) {
  const uint32_t r15 = in.address + 4;
  return in.id == SimIns::b_c ? ins::CondBranch::Target(r15, ins::OperandsOf<SimIns::b_c>(in.entry))
                              : ins::PlainBranch::Target(r15, ins::OperandsOf<SimIns::branch>(in.entry));
}

long JitRun::Find(uint32_t target) const {
  if (insns.empty() || target < insns.front().address || (target & 1)) return -1;
  const uint32_t k = (target - insns.front().address) / 2;
  return k < insns.size() ? long(k) : -1;
}

long JitRun::BranchIndex(size_t i) const {
  return JitFamilyOf(insns[i].entry) == SimJitFamily::Branch ? Find(BranchTarget(insns[i])) : -1;
}

int JitFusedCondition(SimIns id, unsigned cond) {
  using x64::Cond;
  constexpr int kNone = -1;
  // ARM EQ NE CS CC MI PL VS VC HI LS GE LT GT LE after a host subtract (the
  // host's carry is the ARM borrow), a host add, and a host AND.
  static constexpr int kSub[14] = {int(Cond::e), int(Cond::ne), int(Cond::ae), int(Cond::b), int(Cond::s),
                                   int(Cond::ns), int(Cond::o), int(Cond::no), int(Cond::a), int(Cond::be),
                                   int(Cond::ge), int(Cond::l), int(Cond::g), int(Cond::le)};
  static constexpr int kAdd[14] = {int(Cond::e), int(Cond::ne), int(Cond::b), int(Cond::ae), int(Cond::s),
                                   int(Cond::ns), int(Cond::o), int(Cond::no), kNone, kNone,
                                   int(Cond::ge), int(Cond::l), int(Cond::g), int(Cond::le)};
  static constexpr int kAnd[14] = {int(Cond::e), int(Cond::ne), kNone, kNone, int(Cond::s), int(Cond::ns), kNone,
                                   kNone, kNone, kNone, kNone, kNone, kNone, kNone};
  if (cond >= 14) return kNone;
  switch (JitDataOf(id).Get<JitCompare>()) {
    case JitCompare::None:
      return kNone;
    case JitCompare::SubtractImmediate:
    case JitCompare::Subtract:
    case JitCompare::SubtractHigh:
      return kSub[cond];
    case JitCompare::Add:
      return kAdd[cond];
    case JitCompare::And:
      return kAnd[cond];
  }
  return kNone;
}

bool AnalyseRun(const ThumbSim& sim, const SimJitKey& k, uint32_t index, bool loops_only, JitRun& run) {
  auto& insns = run.insns;
  insns.clear();
  // Discovery.
  for (uint32_t address = k.flash_base + 2 * index; insns.size() < kMaxInstructions; address += 2) {
    const uint32_t off = address - k.flash_base;
    if (off >= k.flash_size) break;
    const uint32_t entry = sim.SimDecodeCache[off / 2];
    const SimJitFamily family = JitFamilyOf(entry);
    if (family == SimJitFamily::None) break;
    insns.push_back({address, entry, InsOf(entry)});
    if (insns.back().id == SimIns::branch) break;
  }
  if (insns.empty()) return false;
  // Branch targets inside the run.
  bool loops = false;
  for (size_t i = 0; i < insns.size(); i++) {
    const long t = run.BranchIndex(i);
    if (t >= 0) {
      insns[size_t(t)].label = true;
      if (size_t(t) <= i) loops = true;
    }
  }
  if (loops_only && !loops) return false;
  // A compare right before a B<cond> that no other branch targets: the
  // branch tests the host flags.
  for (size_t i = 1; i < insns.size(); i++) {
    const SimIns prev = insns[i - 1].id;
    if (insns[i].id != SimIns::b_c || insns[i].label || !JitIsCompare(prev)) continue;
    insns[i].fused_cc = JitFusedCondition(prev, ins::OperandsOf<SimIns::b_c>(insns[i].entry).cond);
    insns[i - 1].fused = insns[i].fused_cc >= 0;
  }
  // Flags that are read before being written again, over the branches
  // inside the run. Every way out sees all of them: a load or store through
  // a register may leave before it runs, and so may every branch (out of the run, or to
  // call PollHook); a call out stores them all for the general path and may
  // leave after it. A fused compare's flags are put into APSR on each way
  // out of its branch that needs them.
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = insns.size(); i-- > 0;) {
      const SimInsTraits& tr = Traits(insns[i].id);
      const SimJitFamily family = tr.family;
      const long t = run.BranchIndex(i);
      const unsigned fall = run.LiveInAfter(i);
      const unsigned taken = t >= 0 ? insns[size_t(t)].live_in : kJitAllFlags;
      unsigned after = fall;
      if (insns[i].id == SimIns::branch) after = taken;
      if (insns[i].id == SimIns::b_c) after = fall | taken;
      unsigned live = (after & ~unsigned(tr.writes)) | tr.reads;
      if (insns[i].fused_cc >= 0) live = after;
      if ((family == SimJitFamily::LoadStore && insns[i].id != SimIns::ldr_lit) || family == SimJitFamily::Branch ||
          family == SimJitFamily::CallOut)
        live = kJitAllFlags;
      insns[i].live_after = after;
      if (live != insns[i].live_in) {
        insns[i].live_in = live;
        changed = true;
      }
    }
  }
  return true;
}

}  // namespace zel
