// Host code of the data-processing family: moves, shifts by an immediate,
// additions and subtractions with the exact N Z C V rules, logic, compares,
// multiplication, stack-pointer arithmetic, extensions and byte reversals.
#include "thumbsim1/jit_emit.h"
#include "thumbsim1/jit_forms.h"
#include "thumbsim1/sim.h"

namespace zel {

using x64::Cond;
using x64::R32;

// Emits a compare's host operation into eax, whose result is only a flag source.
// EmitDataProcessing calls it with flags when the APSR is wanted and the compare is not fused. The
// branch code calls it again with flags to rematerialise a fused compare's APSR on a way out or an
// internal branch.
void EmitCompare(JitEmitContext& cx, size_t i, bool flags) {
  x64::Emitter& a = cx.a;
  const JitInsn& in = cx.run.insns[i];
  const uint32_t pc = in.address;
  // The compare kind comes from the form table; JitCompare::None gives the run up.
  const JitCompare compare = JitDataOf(in.id).Get<JitCompare>();
  // Rn into eax and, for the register forms, Rm into edx.
  auto registers = [&](unsigned rn, unsigned rm) {
    cx.Get(R32::eax, rn, pc);
    cx.Get(R32::edx, rm, pc);
  };
  switch (compare) {
    case JitCompare::None:
      cx.GiveUp();
      return;
    case JitCompare::SubtractImmediate: {
      const auto f = cx.Operands<ins::Rd3imm8>(in);  // CMP Rn, #imm8: Rn in rd
      cx.Get(R32::eax, f.rd, pc);
      a.Sub(R32::eax, f.imm8);
      break;
    }
    case JitCompare::Subtract: {
      const auto f = cx.Operands<ins::Rm3Rn3>(in);
      registers(f.rn, f.rm);
      a.Sub(R32::eax, R32::edx);
      break;
    }
    case JitCompare::SubtractHigh: {
      const auto f = cx.Operands<ins::n1Rm4Rn3>(in);
      registers(f.rn, f.rm);
      a.Sub(R32::eax, R32::edx);
      break;
    }
    case JitCompare::Add: {
      const auto f = cx.Operands<ins::Rm3Rn3>(in);
      registers(f.rn, f.rm);
      a.Add(R32::eax, R32::edx);
      break;
    }
    case JitCompare::And: {
      const auto f = cx.Operands<ins::Rm3Rdn3>(in);  // TST Rn, Rm: Rn in rdn
      registers(f.rdn, f.rm);
      a.And(R32::eax, R32::edx);
      break;
    }
  }
  // Without flags, the host flags of the sub, add or and stay as they are, for the fused B<cond>
  // right after to test directly.
  if (!flags) return;
  switch (compare) {
    case JitCompare::None:  // given up above
      break;
    // A host subtract sets its carry on a borrow, so FlagsNZCV(true) takes C from NOT carry.
    // Example: 5 - 3 has no borrow, the host carry is 0, so C = 1.
    case JitCompare::SubtractImmediate:
    case JitCompare::Subtract:
    case JitCompare::SubtractHigh:
      cx.FlagsNZCV(true);
      break;
    // CMN: the carry of a host add is the ARM C as it stands.
    case JitCompare::Add:
      cx.FlagsNZCV(false);
      break;
    // TST sets only N and Z; C and V are kept.
    case JitCompare::And:
      cx.FlagsNZ();
      break;
  }
}

namespace {

// LSLS, LSRS, ASRS by an immediate: C is the last bit shifted out (bit 31
// for a shift right by 32, encoded as 0).
void EmitShiftByImmediate(JitEmitContext& cx, const JitInsn& in, JitShift shift, bool flags) {
  x64::Emitter& a = cx.a;
  const auto f = cx.Operands<ins::imm5Rm3Rd3>(in);
  const uint8_t n = uint8_t(f.imm5);
  cx.Get(R32::eax, f.rm, in.address);
  // The bit that becomes C is read before the shift overwrites eax. Example: LSRS #4 tests bit 3,
  // and ASRS #0 (a shift by 32) tests bit 31.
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
    // An LSR immediate of 0 encodes a shift by 32, so the result is 0; the host shift count cannot
    // express 32.
    case JitShift::Right:
      if (n == 0)
        a.Xor(R32::eax, R32::eax);
      else
        a.Shr(R32::eax, n);
      break;
    // ASR by 32 gives every bit equal to the sign, which a host shift by 31 also gives.
    case JitShift::ArithmeticRight:
      a.Sar(R32::eax, n == 0 ? 31 : n);
      break;
  }
  // FlagsNZC takes C from edx, which the xor and the set above left as 0 or 1.
  if (flags) cx.FlagsNZC();
  cx.Put(f.rd, R32::eax);
}

// Additions and subtractions that write a register: the host operation
// into eax, then N Z C V and the result.
void EmitAddSubtract(JitEmitContext& cx, const JitInsn& in, JitAddSubtract operation, bool flags) {
  x64::Emitter& a = cx.a;
  const uint32_t pc = in.address;
  // Selects the carry rule that FlagsNZCV applies to the host carry.
  bool subtract = false;
  unsigned rd = 0;
  switch (operation) {
    case JitAddSubtract::None:
      cx.GiveUp();
      return;
    case JitAddSubtract::AddRegisters:
    case JitAddSubtract::SubtractRegisters: {
      const auto f = cx.Operands<ins::Rm3Rn3Rd3>(in);
      cx.Get(R32::eax, f.rn, pc);
      cx.Get(R32::edx, f.rm, pc);
      subtract = operation == JitAddSubtract::SubtractRegisters;
      subtract ? a.Sub(R32::eax, R32::edx) : a.Add(R32::eax, R32::edx);
      rd = f.rd;
      break;
    }
    case JitAddSubtract::AddImmediate3:
    case JitAddSubtract::SubtractImmediate3: {
      const auto f = cx.Operands<ins::imm3Rn3Rd3>(in);
      cx.Get(R32::eax, f.rn, pc);
      subtract = operation == JitAddSubtract::SubtractImmediate3;
      subtract ? a.Sub(R32::eax, f.imm3) : a.Add(R32::eax, f.imm3);
      rd = f.rd;
      break;
    }
    case JitAddSubtract::AddImmediate8:
    case JitAddSubtract::SubtractImmediate8: {
      const auto f = cx.Operands<ins::Rdn3imm8>(in);
      cx.Get(R32::eax, f.rdn, pc);
      subtract = operation == JitAddSubtract::SubtractImmediate8;
      subtract ? a.Sub(R32::eax, f.imm8) : a.Add(R32::eax, f.imm8);
      rd = f.rdn;
      break;
    }
    case JitAddSubtract::AddWithCarry:
    case JitAddSubtract::SubtractWithCarry: {
      const auto f = cx.Operands<ins::Rm3Rdn3>(in);
      cx.Get(R32::eax, f.rdn, pc);
      cx.Get(R32::edx, f.rm, pc);
      // The xor-free Bt copies APSR bit 29 into the host carry, so ADCS adds C and SBCS (after
      // Cmc) subtracts NOT C. Example: SBCS with C = 0 subtracts one more.
      a.Bt(jitreg::kApsr, 29);  // the host carry := C
      subtract = operation == JitAddSubtract::SubtractWithCarry;
      if (subtract) {
        a.Cmc();  // the host borrow := NOT C
        a.Sbb(R32::eax, R32::edx);
      } else {
        a.Adc(R32::eax, R32::edx);
      }
      rd = f.rdn;
      break;
    }
    case JitAddSubtract::Negate: {  // RSBS Rd, Rn, #0
      const auto f = cx.Operands<ins::Rn3Rd3>(in);
      cx.Get(R32::eax, f.rn, pc);
      // Neg sets the host carry unless Rn is 0. Treated as a subtract, C is therefore 1 only for
      // Rn = 0, as for 0 - Rn.
      a.Neg(R32::eax);
      subtract = true;
      rd = f.rd;
      break;
    }
  }
  if (flags) cx.FlagsNZCV(subtract);
  cx.Put(rd, R32::eax);
}

// MOVS, the logic operations and MULS: the result into eax, then N Z (MOVS
// with an immediate clears N) and the result.
void EmitLogic(JitEmitContext& cx, const JitInsn& in, JitLogic operation, bool flags) {
  x64::Emitter& a = cx.a;
  const uint32_t pc = in.address;
  unsigned rd = 0;
  switch (operation) {
    case JitLogic::None:
      cx.GiveUp();
      return;
    // MOVS #imm8: imm8 is 0..255, so N is always clear. Z is known at emit time, so no host flag
    // code is needed.
    case JitLogic::MoveImmediate: {
      const auto f = cx.Operands<ins::Rd3imm8>(in);
      a.Mov(R32::eax, f.imm8);
      cx.Put(f.rd, R32::eax);
      if (flags) {
        a.And(jitreg::kApsr, kApsrC | kApsrV);
        if (f.imm8 == 0) a.Or(jitreg::kApsr, kApsrZ);
      }
      return;
    }
    case JitLogic::Move:
    case JitLogic::Not: {
      const auto f = cx.Operands<ins::Rm3Rd3>(in);
      cx.Get(R32::eax, f.rm, pc);
      if (operation == JitLogic::Not) a.Not(R32::eax);
      rd = f.rd;
      break;
    }
    case JitLogic::Multiply: {
      const auto f = cx.Operands<ins::Rn3Rdm3>(in);
      cx.Get(R32::eax, f.rn, pc);
      cx.Get(R32::edx, f.rdm, pc);
      // The low 32 bits of Imul are the same for signed and unsigned operands. MULS sets only N
      // and Z, so C and V are kept.
      a.Imul(R32::eax, R32::edx);
      rd = f.rdm;
      break;
    }
    case JitLogic::And:
    case JitLogic::Xor:
    case JitLogic::Or:
    case JitLogic::AndNot: {
      const auto f = cx.Operands<ins::Rm3Rdn3>(in);
      cx.Get(R32::eax, f.rdn, pc);
      cx.Get(R32::edx, f.rm, pc);
      // BICS: Rm is complemented first, then the shared And below applies.
      if (operation == JitLogic::AndNot) a.Not(R32::edx);
      if (operation == JitLogic::And || operation == JitLogic::AndNot) a.And(R32::eax, R32::edx);
      if (operation == JitLogic::Xor) a.Xor(R32::eax, R32::edx);
      if (operation == JitLogic::Or) a.Or(R32::eax, R32::edx);
      rd = f.rdn;
      break;
    }
  }
  if (flags) cx.FlagsNZ();
  cx.Put(rd, R32::eax);
}

// ADD of high registers (not into the PC), ADR and the stack-pointer
// arithmetic: no flags.
void EmitFlagless(JitEmitContext& cx, const JitInsn& in, JitFlagless operation) {
  x64::Emitter& a = cx.a;
  const uint32_t pc = in.address;
  unsigned rd = 0;
  switch (operation) {
    case JitFlagless::None:
      cx.GiveUp();
      return;
    case JitFlagless::AddToSp:
      // R13 lives in SimCpuState, not in a host register, so SP is adjusted in memory. The imm7
      // counts words: an imm of 3 moves SP by 12 bytes.
      a.Add(cx.Reg(13), cx.Operands<ins::imm7>(in).imm * 4);
      return;
    case JitFlagless::SubtractFromSp:
      a.Sub(cx.Reg(13), cx.Operands<ins::imm7>(in).imm * 4);
      return;
    case JitFlagless::PcRelative: {
      const auto f = cx.Operands<ins::Rd3imm8>(in);
      // ADR is a constant at emit time. Example: at 0x102, (0x106 & ~3) = 0x104, plus imm8 * 4.
      a.Mov(R32::eax, ((pc + 4) & ~3u) + f.imm8 * 4);
      rd = f.rd;
      break;
    }
    case JitFlagless::SpRelative: {
      const auto f = cx.Operands<ins::Rd3imm8>(in);
      // Get loads R13 from memory, because it is a high register.
      cx.Get(R32::eax, 13, pc);
      a.Add(R32::eax, f.imm8 * 4);
      rd = f.rd;
      break;
    }
    case JitFlagless::AddHigh: {
      // Both operands may be high registers. Put writes Rdn back to memory when it is 8 or above.
      const auto f = cx.Operands<ins::dnRm4Rdn3>(in);
      cx.Get(R32::eax, f.rdn, pc);
      cx.Get(R32::edx, f.rm, pc);
      a.Add(R32::eax, R32::edx);
      rd = f.rdn;
      break;
    }
  }
  cx.Put(rd, R32::eax);
}

// Rd := a function of Rm, no flags: MOV of high registers (not into the
// PC), the extensions, the byte reversals.
void EmitFromRm(JitEmitContext& cx, const JitInsn& in, JitFromRm operation) {
  x64::Emitter& a = cx.a;
  // Only Copy reads a four-bit Rm (high registers); the extensions and reversals use three-bit
  // fields.
  unsigned rd, rm;
  if (operation == JitFromRm::Copy) {
    const auto f = cx.Operands<ins::dRm4Rd3>(in);
    rd = f.rd;
    rm = f.rm;
  } else {
    const auto f = cx.Operands<ins::Rm3Rd3>(in);
    rd = f.rd;
    rm = f.rm;
  }
  // This Get is emitted even for None, but GiveUp discards the whole run, so none of it runs.
  cx.Get(R32::eax, rm, in.address);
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
    // REV16: Bswap turns bytes b3 b2 b1 b0 into b0 b1 b2 b3, and the rotation by 16 gives b1 b0 b3
    // b2, which swaps the bytes within each half.
    case JitFromRm::ReverseHalves:
      a.Bswap(R32::eax);
      a.Ror(R32::eax, 16);
      break;
    case JitFromRm::ReverseSignedHalf:
      // REVSH: rotating the low halfword by 8 swaps its two bytes, and the sign extension then
      // fills the upper half.
      a.Rol16(R32::eax, 8);
      a.Movsx16(R32::eax, R32::eax);
      break;
  }
  cx.Put(rd, R32::eax);
}

}  // namespace

uint32_t EmitDataProcessing(JitEmitContext& cx, size_t i) {
  const JitInsn& in = cx.run.insns[i];
  // Liveness decides this: flags no later instruction, branch or way out can see are never
  // computed.
  const bool flags = cx.FlagsWanted(i);
  const JitDataOp data = JitDataOf(in.id);
  switch (data.Form()) {
    case JitDataForm::ShiftByImmediate:
      EmitShiftByImmediate(cx, in, data.Get<JitShift>(), flags);
      break;
    case JitDataForm::AddSubtract:
      EmitAddSubtract(cx, in, data.Get<JitAddSubtract>(), flags);
      break;
    case JitDataForm::Compare:
      // A fused compare leaves its result in the host flags for the B<cond> after it.
      // EmitFusedBranch writes them to the APSR only where something still reads them.
      EmitCompare(cx, i, flags && !in.fused);
      break;
    case JitDataForm::Logic:
      EmitLogic(cx, in, data.Get<JitLogic>(), flags);
      break;
    case JitDataForm::Flagless:
      EmitFlagless(cx, in, data.Get<JitFlagless>());
      break;
    case JitDataForm::FromRm:
      EmitFromRm(cx, in, data.Get<JitFromRm>());
      break;
    case JitDataForm::None:
      cx.GiveUp();
      break;
  }
  // Every form returns its table cycles, which EmitRun adds to pending, even when the run was
  // given up.
  return Traits(in.id).cycles;
}

}  // namespace zel
