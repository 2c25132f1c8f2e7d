/*
 * Builds a handler table for the simulator tests by copying InsLFuncTable and overwriting ten
 * slots with small handlers. Each handler reads its fields from s.OperandWord, changes registers
 * and APSR through the Sim* accessors, and returns a cycle count. Any handler that moves the PC
 * sets Cpu.PcWritten. The table is built once and shared.
 */
#include "sim_test_handlers.h"

#include "thumbsim1/tables.h"

namespace zel::simtest {
namespace {

// Field extractors over OperandWord: Lo4 is bits 0-3, Hi4 is bits 4-7, Byte1 is bits 8-15. For
// example, 0x2A13 gives Lo4 3, Hi4 1 and Byte1 0x2A.
uint32_t Lo4(const ThumbSim& s) { return s.OperandWord & 0xF; }
uint32_t Hi4(const ThumbSim& s) { return (s.OperandWord >> 4) & 0xF; }
uint32_t Byte1(const ThumbSim& s) { return (s.OperandWord >> 8) & 0xFF; }

void SetNZ(ThumbSim& s, uint32_t r) {
  // Only N and Z change, and every other APSR bit is kept. N copies the result's bit under the
  // kApsrN mask, and Z is set only when the result is 0.
  s.Cpu.APSR = (s.Cpu.APSR & ~(kApsrN | kApsrZ)) | (r & kApsrN) | (r == 0 ? kApsrZ : 0);
}

int Nop(ThumbSim&, uint32_t) { return 1; }

int Bkpt(ThumbSim& s, uint32_t) {
  SimFault(s);
  return 1;
}

int MovsImm8(ThumbSim& s, uint32_t) {
  SimWriteReg(s, Lo4(s), Byte1(s));
  SetNZ(s, Byte1(s));
  return 1;
}

int AddsImm8(ThumbSim& s, uint32_t) {
  // The sum wraps modulo 2^32, and C and V keep their old values.
  uint32_t r = SimReadReg(s, Lo4(s)) + Byte1(s);
  SimWriteReg(s, Lo4(s), r);
  SetNZ(s, r);
  return 1;
}

int LdrLit(ThumbSim& s, uint32_t) {
  // The PC value is word-aligned before the scaled offset is added: PC 0x1006 with Byte1 3 reads
  // 0x1004 + 12 = 0x1010.
  SimWriteReg(s, Lo4(s), SimReadWord(s, (SimReadReg(s, 15) & ~3u) + Byte1(s) * 4));
  return 2;
}

int MovHigh(ThumbSim& s, uint32_t) {
  uint32_t v = SimReadReg(s, Hi4(s));
  if (Lo4(s) == 15) {
    SimWriteReg(s, 15, v & ~1u);
    s.Cpu.PcWritten = 1;
  } else {
    SimWriteReg(s, Lo4(s), v);
  }
  return 1;
}

int Branch(ThumbSim& s, uint32_t) {
  // For example, imm11 0x7FF becomes 0xFFE00000 after the left shift, then -2 after the arithmetic
  // shift.
  int32_t off = int32_t(s.OperandWord << 21) >> 20;  // imm11 sign-extended, doubled
  uint32_t target = SimReadReg(s, 15) + uint32_t(off);
  if (SimIsCodeAddress(s, target))
    SimWriteReg(s, 15, target);
  else
    SimFault(s);
  // PcWritten is set whether the branch was taken or faulted.
  s.Cpu.PcWritten = 1;
  return 2;
}

int BranchExchange(ThumbSim& s, bool link) {
  uint32_t v = SimReadReg(s, Hi4(s));
  // SimFault is raised for a clear bit 0, but the checks below still run.
  if (!(v & 1)) SimFault(s);
  // Only BX takes a value whose top nibble is 0xF as an exception return.
  if (!link && (v >> 28) == 0xF) {
    SimExceptionReturn(s, v);
    s.Cpu.PcWritten = 1;
    return 2;
  }
  if (SimCheckCallTarget(s, v)) {
    if (link) SimWriteReg(s, 14, (SimReadReg(s, 15) - 2) ^ 1u);
    SimWriteReg(s, 15, v ^ 1u);
    s.Cpu.PcWritten = 1;
    return 2;
  }
  // A non-negative result counts as handled in one cycle, with PcWritten left unset.
  if (HostCallDispatch(s, v) >= 0) return 1;
  SimFault(s);
  s.Cpu.PcWritten = 1;
  return 2;
}
int Bx(ThumbSim& s, uint32_t) { return BranchExchange(s, false); }
int Blx(ThumbSim& s, uint32_t) { return BranchExchange(s, true); }

int Bl(ThumbSim& s, uint32_t) {
  // For example, a field of 0xFFFFFF gives -2.
  int32_t off = int32_t(s.OperandWord << 8) >> 7;  // 24 bits sign-extended, doubled
  uint32_t pc = SimReadReg(s, 15);
  uint32_t target = pc + uint32_t(off);
  if (SimCheckCallTarget(s, target)) {
    SimWriteReg(s, 14, pc ^ 1u);
    SimWriteReg(s, 15, target);
  } else {
    SimFault(s);
  }
  s.Cpu.PcWritten = 1;
  return 3;
}

std::array<SimInsFunc, kSimHandlerSlots> Build() {
  std::array<SimInsFunc, kSimHandlerSlots> t = InsLFuncTable;
  t[88] = Nop;
  t[87] = Bkpt;
  t[24] = MovsImm8;
  t[26] = AddsImm8;
  t[50] = LdrLit;
  t[47] = MovHigh;
  t[94] = Branch;
  t[48] = Bx;
  t[49] = Blx;
  t[96] = Bl;
  return t;
}

}  // namespace

const std::array<SimInsFunc, kSimHandlerSlots>& TestHandlerTable() {
  // The function-local static is built on the first call and reused afterwards.
  static const std::array<SimInsFunc, kSimHandlerSlots> table = Build();
  return table;
}

}  // namespace zel::simtest
