// Host code of the data-processing family: moves, shifts by an immediate,
// additions and subtractions with the exact N Z C V rules, logic, compares,
// multiplication, stack-pointer arithmetic, extensions and byte reversals.
#include "thumbsim1/handler_bodies.h"
#include "thumbsim1/jit_emit.h"
#include "thumbsim1/sim.h"

namespace zel {

using x64::Cond;
using x64::R32;

void EmitCompare(JitEmitContext& cx, size_t i, bool flags) {
  x64::Emitter& a = cx.a;
  const JitInsn& in = cx.run.insns[i];
  const uint32_t op = in.entry;
  cx.Get(R32::eax, ins::Lo0(op), in.address);
  if (in.id == SimIns::cmp_i8) {
    a.Sub(R32::eax, ins::Byte1(op));
  } else {
    cx.Get(R32::edx, ins::Hi0(op), in.address);
    if (in.id == SimIns::tst) a.And(R32::eax, R32::edx);
    if (in.id == SimIns::cmn_r) a.Add(R32::eax, R32::edx);
    if (in.id == SimIns::cmp_r3 || in.id == SimIns::cmp_r4) a.Sub(R32::eax, R32::edx);
  }
  if (!flags) return;
  if (in.id == SimIns::tst)
    cx.FlagsNZ();
  else
    cx.FlagsNZCV(in.id != SimIns::cmn_r);
}

uint32_t EmitDataProcessing(JitEmitContext& cx, size_t i) {
  x64::Emitter& a = cx.a;
  const JitInsn& in = cx.run.insns[i];
  const uint32_t op = in.entry, pc = in.address;
  const unsigned lo0 = ins::Lo0(op), hi0 = ins::Hi0(op), lo1 = ins::Lo1(op), byte1 = ins::Byte1(op);
  const bool flags = cx.FlagsWanted(i);
  // After a host add or subtract into eax: the flags, then the result.
  auto arith = [&](bool subtract, unsigned dest) {
    if (flags) cx.FlagsNZCV(subtract);
    cx.Put(dest, R32::eax);
  };
  // A logic result in eax: N Z, then the result.
  auto logic = [&](unsigned dest) {
    if (flags) cx.FlagsNZ();
    cx.Put(dest, R32::eax);
  };
  switch (in.id) {
    case SimIns::movs_r:
      cx.Get(R32::eax, hi0, pc);
      logic(lo0);
      break;
    case SimIns::lsls_i:
    case SimIns::lsrs_i:
    case SimIns::asrs_i: {
      const uint8_t n = byte1 & 31;
      cx.Get(R32::eax, hi0, pc);
      if (flags) {  // C: the last bit shifted out (bit 31 for a shift right by 32)
        a.Xor(R32::edx, R32::edx);
        a.Bt(R32::eax, uint8_t(in.id == SimIns::lsls_i ? 32 - n : (n == 0 ? 31 : n - 1)));
        a.Set(Cond::b, x64::R8::dl);
      }
      if (in.id == SimIns::lsls_i) a.Shl(R32::eax, n);
      if (in.id == SimIns::lsrs_i) {
        if (n == 0)
          a.Xor(R32::eax, R32::eax);
        else
          a.Shr(R32::eax, n);
      }
      if (in.id == SimIns::asrs_i) a.Sar(R32::eax, n == 0 ? 31 : n);
      if (flags) cx.FlagsNZC();
      cx.Put(lo0, R32::eax);
      break;
    }
    case SimIns::adds_r:
    case SimIns::subs:
      cx.Get(R32::eax, lo1, pc);
      cx.Get(R32::edx, hi0, pc);
      if (in.id == SimIns::adds_r)
        a.Add(R32::eax, R32::edx);
      else
        a.Sub(R32::eax, R32::edx);
      arith(in.id == SimIns::subs, lo0);
      break;
    case SimIns::adds_i3:
    case SimIns::subs_i3:
      cx.Get(R32::eax, hi0, pc);
      if (in.id == SimIns::adds_i3)
        a.Add(R32::eax, byte1 & 7);
      else
        a.Sub(R32::eax, byte1 & 7);
      arith(in.id == SimIns::subs_i3, lo0);
      break;
    case SimIns::movs_i8:  // N clear, Z from the value
      a.Mov(R32::eax, byte1);
      cx.Put(lo0, R32::eax);
      if (flags) {
        a.And(jitreg::kApsr, kApsrC | kApsrV);
        if (byte1 == 0) a.Or(jitreg::kApsr, kApsrZ);
      }
      break;
    case SimIns::cmp_i8:
    case SimIns::tst:
    case SimIns::cmp_r3:
    case SimIns::cmn_r:
    case SimIns::cmp_r4:
      EmitCompare(cx, i, flags && !in.fused);
      break;
    case SimIns::adds_i8:
    case SimIns::subs_i8:
      cx.Get(R32::eax, lo0, pc);
      if (in.id == SimIns::adds_i8)
        a.Add(R32::eax, byte1);
      else
        a.Sub(R32::eax, byte1);
      arith(in.id == SimIns::subs_i8, lo0);
      break;
    case SimIns::ands:
    case SimIns::eors:
    case SimIns::orrs:
    case SimIns::bics:
      cx.Get(R32::eax, lo0, pc);
      cx.Get(R32::edx, hi0, pc);
      if (in.id == SimIns::bics) a.Not(R32::edx);
      if (in.id == SimIns::ands || in.id == SimIns::bics) a.And(R32::eax, R32::edx);
      if (in.id == SimIns::eors) a.Xor(R32::eax, R32::edx);
      if (in.id == SimIns::orrs) a.Or(R32::eax, R32::edx);
      logic(lo0);
      break;
    case SimIns::mvns:
      cx.Get(R32::eax, hi0, pc);
      a.Not(R32::eax);
      logic(lo0);
      break;
    case SimIns::muls:
      cx.Get(R32::eax, lo1, pc);
      cx.Get(R32::edx, lo0, pc);
      a.Imul(R32::eax, R32::edx);
      logic(lo0);
      break;
    case SimIns::adcs:
    case SimIns::sbcs:
      cx.Get(R32::eax, lo0, pc);
      cx.Get(R32::edx, hi0, pc);
      a.Bt(jitreg::kApsr, 29);  // the host carry := C
      if (in.id == SimIns::adcs) {
        a.Adc(R32::eax, R32::edx);
      } else {
        a.Cmc();  // the host borrow := NOT C
        a.Sbb(R32::eax, R32::edx);
      }
      arith(in.id == SimIns::sbcs, lo0);
      break;
    case SimIns::rsbs:
      cx.Get(R32::eax, hi0, pc);
      a.Neg(R32::eax);
      arith(true, lo0);
      break;
    case SimIns::add_r:  // not into the PC (JitFamilyOf)
      cx.Get(R32::eax, lo0, pc);
      cx.Get(R32::edx, hi0, pc);
      a.Add(R32::eax, R32::edx);
      cx.Put(lo0, R32::eax);
      break;
    case SimIns::mov_r:  // not into the PC (JitFamilyOf)
      cx.Get(R32::eax, hi0, pc);
      cx.Put(lo0, R32::eax);
      break;
    case SimIns::adr:
      a.Mov(R32::eax, ((pc + 4) & ~3u) + byte1 * 4);
      cx.Put(lo0, R32::eax);
      break;
    case SimIns::add_sp:
      cx.Get(R32::eax, 13, pc);
      a.Add(R32::eax, byte1 * 4);
      cx.Put(lo0, R32::eax);
      break;
    case SimIns::add_sp_i:
      a.Add(cx.Reg(13), (byte1 & 0x7F) * 4);
      break;
    case SimIns::sub_sp_i:
      a.Sub(cx.Reg(13), (byte1 & 0x7F) * 4);
      break;
    case SimIns::sxth:
    case SimIns::sxtb:
    case SimIns::uxth:
    case SimIns::uxtb:
      cx.Get(R32::eax, hi0, pc);
      if (in.id == SimIns::sxth) a.Movsx16(R32::eax, R32::eax);
      if (in.id == SimIns::sxtb) a.Movsx8(R32::eax, R32::eax);
      if (in.id == SimIns::uxth) a.Movzx16(R32::eax, R32::eax);
      if (in.id == SimIns::uxtb) a.Movzx8(R32::eax, R32::eax);
      cx.Put(lo0, R32::eax);
      break;
    case SimIns::rev:
      cx.Get(R32::eax, hi0, pc);
      a.Bswap(R32::eax);
      cx.Put(lo0, R32::eax);
      break;
    case SimIns::rev16:
      cx.Get(R32::eax, hi0, pc);
      a.Bswap(R32::eax);
      a.Ror(R32::eax, 16);
      cx.Put(lo0, R32::eax);
      break;
    case SimIns::revsh:
      cx.Get(R32::eax, hi0, pc);
      a.Rol16(R32::eax, 8);
      a.Movsx16(R32::eax, R32::eax);
      cx.Put(lo0, R32::eax);
      break;
    default:  // no other instruction is of this family
      break;
  }
  return Traits(in.id).cycles;
}

}  // namespace zel
