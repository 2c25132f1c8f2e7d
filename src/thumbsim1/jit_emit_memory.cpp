// Host code of the load and store family: the address is tested against the
// windows the inline code handles (RAM for stores; RAM, flash and the second
// window for loads, in the order the handlers test them); any other address
// leaves the translation before the instruction, for its handler.
#include "thumbsim1/jit_emit.h"
#include "thumbsim1/jit_forms.h"
#include "thumbsim1/sim.h"

namespace zel {

using x64::At;
using x64::Cond;
using x64::R32;
using x64::R64;

namespace {

// A window the inline code tests: addresses base .. base + size - 1 at
// backing offset backing_offset.., the backing at disp from rbx.
struct Window {
  uint32_t base, size, backing_offset;
  int32_t disp;
};

std::vector<Window> DataWindows(const JitEmitContext& cx, bool store) {
  const SimJitKey& k = cx.key;
  std::vector<Window> w;
  if (k.ram_size) w.push_back({k.ram_base, k.ram_size, 0, cx.off.ram});
  if (!store) {
    if (k.flash_size) w.push_back({k.flash_base, k.flash_size, 0, cx.off.flash});
    if (k.w2_size) w.push_back({k.w2_base, k.w2_size, k.w2_offset, cx.off.flash});
  }
  return w;
}

// The access of instruction i, its address in edx.
void EmitAccess(JitEmitContext& cx, size_t i, unsigned rt) {
  x64::Emitter& a = cx.a;
  const JitInsn& in = cx.run.insns[i];
  const JitAccess acc = JitAccessOf(in.id);
  if (acc.store) cx.Get(R32::ecx, rt, in.address);  // the value, before any scratch use
  std::vector<size_t> done;
  for (const Window& w : DataWindows(cx, acc.store)) {
    a.Mov(R32::eax, R32::edx);
    a.Sub(R32::eax, w.base);
    a.Cmp(R32::eax, w.size);
    const size_t outside = a.J(Cond::ae);
    if (w.backing_offset) a.Add(R32::eax, w.backing_offset);
    // The lane of a byte or halfword comes from the address bits within the
    // aligned word, as in SimLoadByte and SimStoreByte: where the window's
    // base is not word-aligned against its backing, the backing offset's
    // low bits differ from the address's, so they are replaced:
    // ((offset ^ address) & ~3) ^ address.
    if (acc.width != JitWidth::Word && ((w.base - w.backing_offset) & 3) != 0) {
      a.Xor(R32::eax, R32::edx);
      a.And(R32::eax, ~3u);
      a.Xor(R32::eax, R32::edx);
    }
    if (acc.width == JitWidth::Word) a.And(R32::eax, ~3u);
    if (acc.width == JitWidth::Half) a.And(R32::eax, ~1u);
    const x64::Mem m = At(jitreg::kSim, R64::rax, w.disp);
    if (acc.store) {
      if (acc.width == JitWidth::Word) a.Store(m, R32::ecx);
      if (acc.width == JitWidth::Half) a.Store16(m, R32::ecx);
      if (acc.width == JitWidth::Byte) a.Store8(m, x64::R8::cl);
    } else {
      if (acc.width == JitWidth::Word) a.Load(R32::eax, m);
      if (acc.width == JitWidth::Half) acc.sign ? a.Movsx16(R32::eax, m) : a.Movzx16(R32::eax, m);
      if (acc.width == JitWidth::Byte) acc.sign ? a.Movsx8(R32::eax, m) : a.Movzx8(R32::eax, m);
      cx.Put(rt, R32::eax);
    }
    done.push_back(a.Jmp());
    a.Patch(outside, a.Pos());
  }
  cx.ExitBefore(i);  // outside the windows tested here: the handler does it
  for (size_t d : done) a.Patch(d, a.Pos());
}

// A load of a literal: the window of its address is known now.
void EmitLiteralLoad(JitEmitContext& cx, unsigned rt, uint32_t address) {
  x64::Emitter& a = cx.a;
  const SimJitKey& k = cx.key;
  uint32_t off = address - k.ram_base;
  if (off < k.ram_size) {
    a.Load(R32::eax, At(jitreg::kSim, cx.off.ram + int32_t(off & ~3u)));
  } else if ((off = address - k.flash_base) < k.flash_size) {
    a.Load(R32::eax, At(jitreg::kSim, cx.off.flash + int32_t(off & ~3u)));
  } else if ((off = address - k.w2_base) < k.w2_size) {
    a.Load(R32::eax, At(jitreg::kSim, cx.off.flash + int32_t((off + k.w2_offset) & ~3u)));
  } else {
    a.Xor(R32::eax, R32::eax);
  }
  cx.Put(rt, R32::eax);
}

}  // namespace

uint32_t EmitLoadStore(JitEmitContext& cx, size_t i) {
  x64::Emitter& a = cx.a;
  const JitInsn& in = cx.run.insns[i];
  const uint32_t pc = in.address;
  const JitAccess acc = JitAccessOf(in.id);
  switch (acc.addressing) {
    case JitAddressing::Literal: {
      const auto f = cx.Operands<ins::Rt3imm8>(in);
      EmitLiteralLoad(cx, f.rt, ((pc + 4) & ~3u) + f.imm8 * 4);
      break;
    }
    case JitAddressing::SpOffset: {
      const auto f = cx.Operands<ins::Rt3imm8>(in);
      cx.Get(R32::edx, 13, pc);
      if (f.imm8 != 0) a.Add(R32::edx, f.imm8 * 4);
      EmitAccess(cx, i, f.rt);
      break;
    }
    case JitAddressing::ImmOffset: {
      const auto f = cx.Operands<ins::imm5Rn3Rt3>(in);
      const uint32_t scale = acc.width == JitWidth::Word ? 4 : acc.width == JitWidth::Half ? 2 : 1;
      cx.Get(R32::edx, f.rn, pc);
      if (f.imm5 != 0) a.Add(R32::edx, f.imm5 * scale);
      EmitAccess(cx, i, f.rt);
      break;
    }
    case JitAddressing::RegOffset: {
      const auto f = cx.Operands<ins::Rm3Rn3Rt3>(in);
      cx.Get(R32::edx, f.rn, pc);
      cx.Get(R32::eax, f.rm, pc);
      a.Add(R32::edx, R32::eax);
      EmitAccess(cx, i, f.rt);
      break;
    }
    case JitAddressing::None:
      cx.GiveUp();
      break;
  }
  return Traits(in.id).cycles;
}

}  // namespace zel
