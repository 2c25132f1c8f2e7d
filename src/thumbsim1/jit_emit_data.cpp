// Host code of the data-processing family: moves, shifts by an immediate,
// additions and subtractions with the exact N Z C V rules, logic, compares,
// multiplication, stack-pointer arithmetic, extensions and byte reversals.
#include "thumbsim1/handler_bodies.h"
#include "thumbsim1/jit_emit.h"
#include "thumbsim1/jit_forms.h"
#include "thumbsim1/sim.h"

namespace zel {

using x64::Cond;
using x64::R32;

void EmitCompare(JitEmitContext& cx, size_t i, bool flags) {
  x64::Emitter& a = cx.a;
  const JitInsn& in = cx.run.insns[i];
  const uint32_t op = in.entry;
  const JitCompare compare = JitDataOf(in.id).Get<JitCompare>();
  cx.Get(R32::eax, ins::Lo0(op), in.address);
  switch (compare) {
    case JitCompare::None:
      cx.GiveUp();
      return;
    case JitCompare::SubtractImmediate:
      a.Sub(R32::eax, ins::Byte1(op));
      break;
    case JitCompare::Subtract:
      cx.Get(R32::edx, ins::Hi0(op), in.address);
      a.Sub(R32::eax, R32::edx);
      break;
    case JitCompare::Add:
      cx.Get(R32::edx, ins::Hi0(op), in.address);
      a.Add(R32::eax, R32::edx);
      break;
    case JitCompare::And:
      cx.Get(R32::edx, ins::Hi0(op), in.address);
      a.And(R32::eax, R32::edx);
      break;
  }
  if (!flags) return;
  switch (compare) {
    case JitCompare::None:  // given up above
      break;
    case JitCompare::SubtractImmediate:
    case JitCompare::Subtract:
      cx.FlagsNZCV(true);
      break;
    case JitCompare::Add:
      cx.FlagsNZCV(false);
      break;
    case JitCompare::And:
      cx.FlagsNZ();
      break;
  }
}

namespace {

// The operands of instruction i, as the handlers take them from the entry.
struct Operands {
  const JitInsn& in;
  uint32_t pc;
  unsigned lo0, hi0, lo1, byte1;
  explicit Operands(const JitInsn& i)
      : in(i),
        pc(i.address),
        lo0(ins::Lo0(i.entry)),
        hi0(ins::Hi0(i.entry)),
        lo1(ins::Lo1(i.entry)),
        byte1(ins::Byte1(i.entry)) {}
};

// LSLS, LSRS, ASRS by an immediate: C is the last bit shifted out (bit 31
// for a shift right by 32, encoded as 0).
void EmitShiftByImmediate(JitEmitContext& cx, const Operands& o, JitShift shift, bool flags) {
  x64::Emitter& a = cx.a;
  const uint8_t n = o.byte1 & 31;
  cx.Get(R32::eax, o.hi0, o.pc);
  if (flags && shift != JitShift::None) {
    a.Xor(R32::edx, R32::edx);
    a.Bt(R32::eax, uint8_t(shift == JitShift::Left ? 32 - n : (n == 0 ? 31 : n - 1)));
    a.Set(Cond::b, x64::R8::dl);
  }
  switch (shift) {
    case JitShift::None:
      cx.GiveUp();
      return;
    case JitShift::Left:
      a.Shl(R32::eax, n);
      break;
    case JitShift::Right:
      if (n == 0)
        a.Xor(R32::eax, R32::eax);
      else
        a.Shr(R32::eax, n);
      break;
    case JitShift::ArithmeticRight:
      a.Sar(R32::eax, n == 0 ? 31 : n);
      break;
  }
  if (flags) cx.FlagsNZC();
  cx.Put(o.lo0, R32::eax);
}

// Additions and subtractions that write a register: the host operation
// into eax, then N Z C V and the result.
void EmitAddSubtract(JitEmitContext& cx, const Operands& o, JitAddSubtract operation, bool flags) {
  x64::Emitter& a = cx.a;
  bool subtract = false;
  switch (operation) {
    case JitAddSubtract::None:
      cx.GiveUp();
      return;
    case JitAddSubtract::AddRegisters:
    case JitAddSubtract::SubtractRegisters:
      cx.Get(R32::eax, o.lo1, o.pc);
      cx.Get(R32::edx, o.hi0, o.pc);
      subtract = operation == JitAddSubtract::SubtractRegisters;
      subtract ? a.Sub(R32::eax, R32::edx) : a.Add(R32::eax, R32::edx);
      break;
    case JitAddSubtract::AddImmediate3:
    case JitAddSubtract::SubtractImmediate3:
      cx.Get(R32::eax, o.hi0, o.pc);
      subtract = operation == JitAddSubtract::SubtractImmediate3;
      subtract ? a.Sub(R32::eax, o.byte1 & 7) : a.Add(R32::eax, o.byte1 & 7);
      break;
    case JitAddSubtract::AddImmediate8:
    case JitAddSubtract::SubtractImmediate8:
      cx.Get(R32::eax, o.lo0, o.pc);
      subtract = operation == JitAddSubtract::SubtractImmediate8;
      subtract ? a.Sub(R32::eax, o.byte1) : a.Add(R32::eax, o.byte1);
      break;
    case JitAddSubtract::AddWithCarry:
    case JitAddSubtract::SubtractWithCarry:
      cx.Get(R32::eax, o.lo0, o.pc);
      cx.Get(R32::edx, o.hi0, o.pc);
      a.Bt(jitreg::kApsr, 29);  // the host carry := C
      subtract = operation == JitAddSubtract::SubtractWithCarry;
      if (subtract) {
        a.Cmc();  // the host borrow := NOT C
        a.Sbb(R32::eax, R32::edx);
      } else {
        a.Adc(R32::eax, R32::edx);
      }
      break;
    case JitAddSubtract::Negate:  // RSBS Rd, Rn, #0
      cx.Get(R32::eax, o.hi0, o.pc);
      a.Neg(R32::eax);
      subtract = true;
      break;
  }
  if (flags) cx.FlagsNZCV(subtract);
  cx.Put(o.lo0, R32::eax);
}

// MOVS, the logic operations and MULS: the result into eax, then N Z (MOVS
// with an immediate clears N) and the result.
void EmitLogic(JitEmitContext& cx, const Operands& o, JitLogic operation, bool flags) {
  x64::Emitter& a = cx.a;
  switch (operation) {
    case JitLogic::None:
      cx.GiveUp();
      return;
    case JitLogic::MoveImmediate:
      a.Mov(R32::eax, o.byte1);
      cx.Put(o.lo0, R32::eax);
      if (flags) {
        a.And(jitreg::kApsr, kApsrC | kApsrV);
        if (o.byte1 == 0) a.Or(jitreg::kApsr, kApsrZ);
      }
      return;
    case JitLogic::Move:
      cx.Get(R32::eax, o.hi0, o.pc);
      break;
    case JitLogic::Not:
      cx.Get(R32::eax, o.hi0, o.pc);
      a.Not(R32::eax);
      break;
    case JitLogic::Multiply:
      cx.Get(R32::eax, o.lo1, o.pc);
      cx.Get(R32::edx, o.lo0, o.pc);
      a.Imul(R32::eax, R32::edx);
      break;
    case JitLogic::And:
    case JitLogic::Xor:
    case JitLogic::Or:
    case JitLogic::AndNot:
      cx.Get(R32::eax, o.lo0, o.pc);
      cx.Get(R32::edx, o.hi0, o.pc);
      if (operation == JitLogic::AndNot) a.Not(R32::edx);
      if (operation == JitLogic::And || operation == JitLogic::AndNot) a.And(R32::eax, R32::edx);
      if (operation == JitLogic::Xor) a.Xor(R32::eax, R32::edx);
      if (operation == JitLogic::Or) a.Or(R32::eax, R32::edx);
      break;
  }
  if (flags) cx.FlagsNZ();
  cx.Put(o.lo0, R32::eax);
}

// ADD of high registers (not into the PC), ADR and the stack-pointer
// arithmetic: no flags.
void EmitFlagless(JitEmitContext& cx, const Operands& o, JitFlagless operation) {
  x64::Emitter& a = cx.a;
  switch (operation) {
    case JitFlagless::None:
      cx.GiveUp();
      return;
    case JitFlagless::AddToSp:
      a.Add(cx.Reg(13), (o.byte1 & 0x7F) * 4);
      return;
    case JitFlagless::SubtractFromSp:
      a.Sub(cx.Reg(13), (o.byte1 & 0x7F) * 4);
      return;
    case JitFlagless::PcRelative:
      a.Mov(R32::eax, ((o.pc + 4) & ~3u) + o.byte1 * 4);
      break;
    case JitFlagless::SpRelative:
      cx.Get(R32::eax, 13, o.pc);
      a.Add(R32::eax, o.byte1 * 4);
      break;
    case JitFlagless::AddHigh:
      cx.Get(R32::eax, o.lo0, o.pc);
      cx.Get(R32::edx, o.hi0, o.pc);
      a.Add(R32::eax, R32::edx);
      break;
  }
  cx.Put(o.lo0, R32::eax);
}

// Rd := a function of Rm, no flags: MOV of high registers (not into the
// PC), the extensions, the byte reversals.
void EmitFromRm(JitEmitContext& cx, const Operands& o, JitFromRm operation) {
  x64::Emitter& a = cx.a;
  cx.Get(R32::eax, o.hi0, o.pc);
  switch (operation) {
    case JitFromRm::None:
      cx.GiveUp();
      return;
    case JitFromRm::Copy:
      break;
    case JitFromRm::SignExtendHalf:
      a.Movsx16(R32::eax, R32::eax);
      break;
    case JitFromRm::SignExtendByte:
      a.Movsx8(R32::eax, R32::eax);
      break;
    case JitFromRm::ZeroExtendHalf:
      a.Movzx16(R32::eax, R32::eax);
      break;
    case JitFromRm::ZeroExtendByte:
      a.Movzx8(R32::eax, R32::eax);
      break;
    case JitFromRm::ReverseBytes:
      a.Bswap(R32::eax);
      break;
    case JitFromRm::ReverseHalves:
      a.Bswap(R32::eax);
      a.Ror(R32::eax, 16);
      break;
    case JitFromRm::ReverseSignedHalf:
      a.Rol16(R32::eax, 8);
      a.Movsx16(R32::eax, R32::eax);
      break;
  }
  cx.Put(o.lo0, R32::eax);
}

}  // namespace

uint32_t EmitDataProcessing(JitEmitContext& cx, size_t i) {
  const JitInsn& in = cx.run.insns[i];
  const Operands o(in);
  const bool flags = cx.FlagsWanted(i);
  const JitDataOp data = JitDataOf(in.id);
  switch (data.Form()) {
    case JitDataForm::ShiftByImmediate:
      EmitShiftByImmediate(cx, o, data.Get<JitShift>(), flags);
      break;
    case JitDataForm::AddSubtract:
      EmitAddSubtract(cx, o, data.Get<JitAddSubtract>(), flags);
      break;
    case JitDataForm::Compare:
      EmitCompare(cx, i, flags && !in.fused);
      break;
    case JitDataForm::Logic:
      EmitLogic(cx, o, data.Get<JitLogic>(), flags);
      break;
    case JitDataForm::Flagless:
      EmitFlagless(cx, o, data.Get<JitFlagless>());
      break;
    case JitDataForm::FromRm:
      EmitFromRm(cx, o, data.Get<JitFromRm>());
      break;
    case JitDataForm::None:
      cx.GiveUp();
      break;
  }
  return Traits(in.id).cycles;
}

}  // namespace zel
