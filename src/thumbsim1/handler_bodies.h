// The bodies of the instruction handlers, one per row of the catalogue
// (internal to the simulator).
//
// Each body takes the operands of its decode-cache entry by name, in the
// struct of its row's layout (operands.h); Body<Id>(sim, op) reads them from
// the operand bits (bits 23..0, so the whole entry may be passed) and runs
// the body. The named handlers of handlers.h call it with sim.OperandWord;
// SimRun's dispatch loop calls it with the entry itself, so the operands
// need not go through memory on every instruction.
// Families share their operand extraction and flag helpers, so each body is
// the instruction's own logic. R15 reads as the instruction's address + 4; a
// body that branches writes the target to R15 and sets PcWritten (the run
// loop then adds 4). Every body returns the instruction's cycle count, taken
// from the catalogue (kSimCycles, instructions.h).
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "thumbsim1/instructions.h"
#include "thumbsim1/operands.h"
#include "thumbsim1/sim.h"

namespace zel::ins {

inline uint32_t& Reg(ThumbSim& s, unsigned n) { return s.Cpu.R[n & 15]; }

// ---------------------------------------------------------------------------
// Flags. APSR keeps N Z C V in bits 31..28 and nothing else.
inline uint32_t FlagsNZ(uint32_t result) { return (result & kApsrN) | (result == 0 ? kApsrZ : 0); }

// N and Z from the result; C and V unchanged.
inline void SetNZ(ThumbSim& s, uint32_t result) {
  s.Cpu.APSR = (s.Cpu.APSR & (kApsrC | kApsrV)) | FlagsNZ(result);
}

// N and Z from the result, C as given; V unchanged.
inline void SetNZC(ThumbSim& s, uint32_t result, uint32_t carry) {
  s.Cpu.APSR = (s.Cpu.APSR & kApsrV) | FlagsNZ(result) | (carry ? kApsrC : 0);
}

// The architecture's AddWithCarry(x, y, carry_in): the 33-bit sum gives the
// carry out of bit 31; V is set when x and y have the same sign and the
// result's sign differs. Sets N Z C V and returns the 32-bit result.
inline uint32_t AddWithCarry(ThumbSim& s, uint32_t x, uint32_t y, uint32_t carry_in) {
  const uint64_t wide = uint64_t(x) + y + carry_in;
  const uint32_t r = uint32_t(wide);
  const uint32_t c = uint32_t(wide >> 32);
  const uint32_t v = ((x ^ r) & (y ^ r)) >> 31;
  s.Cpu.APSR = FlagsNZ(r) | c << 29 | v << 28;
  return r;
}

// AddWithCarry(x, y, 0) and AddWithCarry(x, NOT y, 1), the forms of ADDS,
// SUBS and CMP, with the carry and overflow taken from the host's flags.
inline uint32_t AddFlags(ThumbSim& s, uint32_t x, uint32_t y) {
  uint32_t r;
  int32_t sr;
  const uint32_t c = __builtin_add_overflow(x, y, &r);
  const uint32_t v = __builtin_add_overflow(int32_t(x), int32_t(y), &sr);
  s.Cpu.APSR = FlagsNZ(r) | c << 29 | v << 28;
  return r;
}
inline uint32_t SubFlags(ThumbSim& s, uint32_t x, uint32_t y) {
  const uint32_t r = x - y;
  int32_t sr;
  const uint32_t c = x >= y;  // no borrow
  const uint32_t v = __builtin_sub_overflow(int32_t(x), int32_t(y), &sr);
  s.Cpu.APSR = FlagsNZ(r) | c << 29 | v << 28;
  return r;
}

inline uint32_t CarryIn(const ThumbSim& s) { return (s.Cpu.APSR >> 29) & 1; }

// ---------------------------------------------------------------------------
// The shifter. Each returns the result and stores the carry out in *carry.
// A register amount of 0 never reaches these (the value and C stay as they
// are, see ShiftByReg).

// Shift by an immediate: 1..31 for LSL (the encodings with 0 are MOVS, row
// 0 of the decoder table); for LSR and ASR the encoded 0 means 32.
inline uint32_t LslImm(uint32_t v, unsigned n, uint32_t* carry) {
  *carry = (v >> (32 - n)) & 1;
  return v << n;
}
inline uint32_t LsrImm(uint32_t v, unsigned n, uint32_t* carry) {
  if (n == 0) {
    *carry = v >> 31;
    return 0;
  }
  *carry = (v >> (n - 1)) & 1;
  return v >> n;
}
inline uint32_t AsrImm(uint32_t v, unsigned n, uint32_t* carry) {
  if (n == 0) n = 32;
  if (n >= 32) {
    *carry = v >> 31;
    return uint32_t(int32_t(v) >> 31);
  }
  *carry = (v >> (n - 1)) & 1;
  return uint32_t(int32_t(v) >> n);
}

// Shift by a register: the amount is bits 7..0 of the register.
inline uint32_t LslReg(uint32_t v, unsigned n, uint32_t* carry) {
  if (n < 32) return LslImm(v, n, carry);
  *carry = n == 32 ? (v & 1) : 0;
  return 0;
}
inline uint32_t LsrReg(uint32_t v, unsigned n, uint32_t* carry) {
  if (n < 32) {
    *carry = (v >> (n - 1)) & 1;
    return v >> n;
  }
  *carry = n == 32 ? (v >> 31) : 0;
  return 0;
}
inline uint32_t AsrReg(uint32_t v, unsigned n, uint32_t* carry) { return AsrImm(v, n, carry); }
inline uint32_t RorReg(uint32_t v, unsigned n, uint32_t* carry) {
  const uint32_t r = std::rotr(v, int(n & 31));
  *carry = r >> 31;
  return r;
}

// Shift-by-register instructions: Rdn := Rdn shift (Rm & 0xFF). Amount 0
// leaves Rdn and C as they are, N and Z still follow the value.
template <SimIns Id, uint32_t (*Shift)(uint32_t, unsigned, uint32_t*)>
inline int ShiftByReg(ThumbSim& s, Rm3Rdn3 f) {
  uint32_t& rdn = Reg(s, f.rdn);
  const unsigned n = Reg(s, f.rm) & 0xFF;
  if (n == 0) {
    SetNZ(s, rdn);
    return kSimCycles<Id>;
  }
  uint32_t carry;
  rdn = Shift(rdn, n, &carry);
  SetNZC(s, rdn, carry);
  return kSimCycles<Id>;
}

// Shift-by-immediate instructions (imm5Rm3Rd3): Rd := Rm shift imm5.
template <SimIns Id, uint32_t (*Shift)(uint32_t, unsigned, uint32_t*)>
inline int ShiftByImm(ThumbSim& s, imm5Rm3Rd3 f) {
  uint32_t carry;
  const uint32_t r = Shift(Reg(s, f.rm), f.imm5, &carry);
  Reg(s, f.rd) = r;
  SetNZC(s, r, carry);
  return kSimCycles<Id>;
}

// ---------------------------------------------------------------------------
// Memory lanes, with sign extension where the load asks for it.
inline uint32_t LoadSByte(const ThumbSim& s, uint32_t a) {
  return uint32_t(int32_t(int8_t(SimLoadByte(s, a))));
}
inline uint32_t LoadSHalf(const ThumbSim& s, uint32_t a) {
  return uint32_t(int32_t(int16_t(SimLoadHalf(s, a))));
}

// Register-offset forms: address Rn + Rm.
inline uint32_t AddrRegOffset(ThumbSim& s, Rm3Rn3Rt3 f) { return Reg(s, f.rn) + Reg(s, f.rm); }
// Immediate-offset forms: address Rn + imm5 * scale.
inline uint32_t AddrImmOffset(ThumbSim& s, imm5Rn3Rt3 f, uint32_t scale) { return Reg(s, f.rn) + f.imm5 * scale; }

// ---------------------------------------------------------------------------
// Branch helpers.

// Writes a new PC: the run loop continues at `target`.
inline void WritePc(ThumbSim& s, uint32_t target) {
  s.Cpu.R[15] = target;
  s.Cpu.PcWritten = 1;
}

// B and B<cond> taken, `cycles` their cycles: a target in neither code
// window faults and leaves the PC; a plain branch never switches code banks.
inline int BranchTo(ThumbSim& s, uint32_t target, int cycles) {
  if (SimIsCodeAddress(s, target) != 0)
    s.Cpu.R[15] = target;
  else
    SimFault(s);
  s.Cpu.PcWritten = 1;
  return cycles;
}

// The conditions of B<cond> as a table: bit f of kConditionTable[cond] tells
// whether the condition holds for the flags f = APSR >> 28 (N Z C V in bits
// 3..0). A look-up instead of a switch keeps the hot path free of a second
// indirect jump. Conditions 14 and 15 never hold here.
constexpr uint16_t ConditionMask(unsigned cond) {
  uint16_t mask = 0;
  for (unsigned f = 0; f < 16; f++) {
    const bool n = f & 8, z = f & 4, c = f & 2, v = f & 1;
    bool holds = false;
    switch (cond) {
      case 0:
        holds = z;
        break;  // EQ
      case 1:
        holds = !z;
        break;  // NE
      case 2:
        holds = c;
        break;  // CS
      case 3:
        holds = !c;
        break;  // CC
      case 4:
        holds = n;
        break;  // MI
      case 5:
        holds = !n;
        break;  // PL
      case 6:
        holds = v;
        break;  // VS
      case 7:
        holds = !v;
        break;  // VC
      case 8:
        holds = c && !z;
        break;  // HI
      case 9:
        holds = !c || z;
        break;  // LS
      case 10:
        holds = n == v;
        break;  // GE
      case 11:
        holds = n != v;
        break;  // LT
      case 12:
        holds = !z && n == v;
        break;  // GT
      case 13:
        holds = z || n != v;
        break;  // LE
      default:
        break;
    }
    if (holds) mask |= uint16_t(1u << f);
  }
  return mask;
}
constexpr std::array<uint16_t, 16> kConditionTable = [] {
  std::array<uint16_t, 16> t{};
  for (unsigned c = 0; c < 16; c++) t[c] = ConditionMask(c);
  return t;
}();
inline bool ConditionHolds(uint32_t apsr, unsigned cond) {
  return (kConditionTable[cond & 15] >> (apsr >> 28)) & 1;
}

// BX and BLX: what they do with the
// value v of Rm, shared by the handlers and the run loop's shortcut.
struct Exchange {
  static bool Thumb(uint32_t v) { return (v & 1) != 0; }
  static bool ExceptionReturn(uint32_t v) { return (v >> 28) == 0xF; }  // BX only
  // A value with the Thumb bit and no exception return goes to code at v
  // without its Thumb bit, or to a host-call gate.
  static bool Plain(uint32_t v) { return Thumb(v) && !ExceptionReturn(v); }
  static uint32_t Target(uint32_t v) { return v ^ 1u; }
};

template <SimIns Id>
inline int BranchExchange(ThumbSim& s, Rm4 f) {
  constexpr bool kLink = Id == SimIns::blx;
  const uint32_t v = Reg(s, f.rm);
  // A target without the Thumb bit ends the run; the rest still happens, so
  // a branch to an even gate address performs the service first.
  if (!Exchange::Thumb(v)) SimFault(s);
  if (!kLink && Exchange::ExceptionReturn(v)) {
    SimExceptionReturn(s, v);
    s.Cpu.PcWritten = 1;
    return kSimCycles<Id>;
  }
  if (SimCheckCallTarget(s, v) != 0) {
    if (kLink) s.Cpu.R[14] = (s.Cpu.R[15] - 2) ^ 1u;  // next instruction, Thumb bit set
    WritePc(s, Exchange::Target(v));
    return kSimCycles<Id>;
  }
  // No code there: a host-call gate. On success execution continues after
  // this instruction as if a called function had returned; LR is untouched.
  if (HostCallDispatch(s, v) >= 0) return kSimHostCallCycles;
  SimFault(s);
  s.Cpu.PcWritten = 1;
  return kSimCycles<Id>;
}

// Number of registers in a list of R0..R7 (bits 7..0) plus LR or PC (bit 14
// or 15). A table, as the build targets CPUs without a population-count
// instruction.
constexpr std::array<uint8_t, 256> kBitsIn = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned i = 0; i < 256; i++) t[i] = uint8_t(std::popcount(i));
  return t;
}();
inline unsigned CountRegs(uint32_t list) {
  return kBitsIn[list & 0xFF] + ((list >> 14) & 1) + ((list >> 15) & 1);
}

// The stack the App runs on: PSP in thread mode with SPSEL set, else MSP.
inline bool PspActive(const ThumbSim& s) { return s.Cpu.ThreadModeFlag && (s.Cpu.CONTROL & 2u); }

// ===========================================================================
// Shifts by immediate and MOVS between low registers (movs_r, lsls_i, lsrs_i, asrs_i).

inline int movs_r(ThumbSim& s, Rm3Rd3 f) {  // MOVS Rd, Rm: C unchanged
  const uint32_t r = Reg(s, f.rm);
  Reg(s, f.rd) = r;
  SetNZ(s, r);
  return kSimCycles<SimIns::movs_r>;
}
inline int lsls_i(ThumbSim& s, imm5Rm3Rd3 f) { return ShiftByImm<SimIns::lsls_i, LslImm>(s, f); }
inline int lsrs_i(ThumbSim& s, imm5Rm3Rd3 f) { return ShiftByImm<SimIns::lsrs_i, LsrImm>(s, f); }
inline int asrs_i(ThumbSim& s, imm5Rm3Rd3 f) { return ShiftByImm<SimIns::asrs_i, AsrImm>(s, f); }

// ===========================================================================
// Add and subtract (adds_r .. subs_i8, adcs, sbcs, rsbs, cmp_r3, cmn_r). SUBS and CMP are
// x + NOT(y) + 1, so C set means no borrow.

inline int adds_r(ThumbSim& s, Rm3Rn3Rd3 f) {  // ADDS Rd, Rn, Rm
  Reg(s, f.rd) = AddFlags(s, Reg(s, f.rn), Reg(s, f.rm));
  return kSimCycles<SimIns::adds_r>;
}
inline int subs(ThumbSim& s, Rm3Rn3Rd3 f) {  // SUBS Rd, Rn, Rm
  Reg(s, f.rd) = SubFlags(s, Reg(s, f.rn), Reg(s, f.rm));
  return kSimCycles<SimIns::subs>;
}
inline int adds_i3(ThumbSim& s, imm3Rn3Rd3 f) {  // ADDS Rd, Rn, #imm3
  Reg(s, f.rd) = AddFlags(s, Reg(s, f.rn), f.imm3);
  return kSimCycles<SimIns::adds_i3>;
}
inline int subs_i3(ThumbSim& s, imm3Rn3Rd3 f) {  // SUBS Rd, Rn, #imm3
  Reg(s, f.rd) = SubFlags(s, Reg(s, f.rn), f.imm3);
  return kSimCycles<SimIns::subs_i3>;
}
inline int movs_i8(ThumbSim& s, Rd3imm8 f) {  // MOVS Rd, #imm8: N cleared, Z, C V unchanged
  const uint32_t imm = f.imm8;
  Reg(s, f.rd) = imm;
  SetNZ(s, imm);
  return kSimCycles<SimIns::movs_i8>;
}
inline int cmp_i8(ThumbSim& s, Rd3imm8 f) {  // CMP Rn, #imm8
  SubFlags(s, Reg(s, f.rd), f.imm8);
  return kSimCycles<SimIns::cmp_i8>;
}
inline int adds_i8(ThumbSim& s, Rdn3imm8 f) {  // ADDS Rdn, #imm8
  uint32_t& rdn = Reg(s, f.rdn);
  rdn = AddFlags(s, rdn, f.imm8);
  return kSimCycles<SimIns::adds_i8>;
}
inline int subs_i8(ThumbSim& s, Rdn3imm8 f) {  // SUBS Rdn, #imm8
  uint32_t& rdn = Reg(s, f.rdn);
  rdn = SubFlags(s, rdn, f.imm8);
  return kSimCycles<SimIns::subs_i8>;
}
inline int adcs(ThumbSim& s, Rm3Rdn3 f) {  // ADCS Rdn, Rm
  uint32_t& rdn = Reg(s, f.rdn);
  rdn = AddWithCarry(s, rdn, Reg(s, f.rm), CarryIn(s));
  return kSimCycles<SimIns::adcs>;
}
inline int sbcs(ThumbSim& s, Rm3Rdn3 f) {  // SBCS Rdn, Rm
  uint32_t& rdn = Reg(s, f.rdn);
  rdn = AddWithCarry(s, rdn, ~Reg(s, f.rm), CarryIn(s));
  return kSimCycles<SimIns::sbcs>;
}
inline int rsbs(ThumbSim& s, Rn3Rd3 f) {  // RSBS Rd, Rn, #0
  Reg(s, f.rd) = SubFlags(s, 0, Reg(s, f.rn));
  return kSimCycles<SimIns::rsbs>;
}
inline int cmp_r3(ThumbSim& s, Rm3Rn3 f) {  // CMP Rn, Rm (low registers)
  SubFlags(s, Reg(s, f.rn), Reg(s, f.rm));
  return kSimCycles<SimIns::cmp_r3>;
}
inline int cmn_r(ThumbSim& s, Rm3Rn3 f) {  // CMN Rn, Rm
  AddFlags(s, Reg(s, f.rn), Reg(s, f.rm));
  return kSimCycles<SimIns::cmn_r>;
}

// ===========================================================================
// Logical operations, multiply and shifts by register (ands .. asrs_r, rors,
// tst, orrs .. mvns). The logical operations set N and Z only.

inline int ands(ThumbSim& s, Rm3Rdn3 f) {
  uint32_t& rdn = Reg(s, f.rdn);
  rdn &= Reg(s, f.rm);
  SetNZ(s, rdn);
  return kSimCycles<SimIns::ands>;
}
inline int eors(ThumbSim& s, Rm3Rdn3 f) {
  uint32_t& rdn = Reg(s, f.rdn);
  rdn ^= Reg(s, f.rm);
  SetNZ(s, rdn);
  return kSimCycles<SimIns::eors>;
}
inline int orrs(ThumbSim& s, Rm3Rdn3 f) {
  uint32_t& rdn = Reg(s, f.rdn);
  rdn |= Reg(s, f.rm);
  SetNZ(s, rdn);
  return kSimCycles<SimIns::orrs>;
}
inline int bics(ThumbSim& s, Rm3Rdn3 f) {
  uint32_t& rdn = Reg(s, f.rdn);
  rdn &= ~Reg(s, f.rm);
  SetNZ(s, rdn);
  return kSimCycles<SimIns::bics>;
}
inline int mvns(ThumbSim& s, Rm3Rd3 f) {  // MVNS Rd, Rm
  const uint32_t r = ~Reg(s, f.rm);
  Reg(s, f.rd) = r;
  SetNZ(s, r);
  return kSimCycles<SimIns::mvns>;
}
inline int tst(ThumbSim& s, Rm3Rdn3 f) {  // TST Rn, Rm: no register written
  SetNZ(s, Reg(s, f.rdn) & Reg(s, f.rm));
  return kSimCycles<SimIns::tst>;
}
inline int muls(ThumbSim& s, Rn3Rdm3 f) {  // MULS Rdm, Rn, Rdm: low 32 bits of the product
  uint32_t& rdm = Reg(s, f.rdm);
  rdm = Reg(s, f.rn) * rdm;
  SetNZ(s, rdm);
  return kSimCycles<SimIns::muls>;
}
inline int lsls_r(ThumbSim& s, Rm3Rdn3 f) { return ShiftByReg<SimIns::lsls_r, LslReg>(s, f); }
inline int lsrs_r(ThumbSim& s, Rm3Rdn3 f) { return ShiftByReg<SimIns::lsrs_r, LsrReg>(s, f); }
inline int asrs_r(ThumbSim& s, Rm3Rdn3 f) { return ShiftByReg<SimIns::asrs_r, AsrReg>(s, f); }
inline int rors(ThumbSim& s, Rm3Rdn3 f) { return ShiftByReg<SimIns::rors, RorReg>(s, f); }

// ===========================================================================
// High-register forms (add_r, UdpIns1, cmp_r4, mov_r).

// ADD and MOV of high registers are branches when they write the PC.
inline bool HighWritesPc(dnRm4Rdn3 f) { return f.rdn == 15; }
inline bool HighWritesPc(dRm4Rd3 f) { return f.rd == 15; }

// ADD Rdn, Rm without flags. Into the PC it is a branch: the sum is written
// with bit 0 cleared, as the architecture's BranchWritePC does, so the even
// entries of gcc's jump tables land where they point. Both operands the PC
// faults.
inline int add_r(ThumbSim& s, dnRm4Rdn3 f) {
  const unsigned d = f.rdn, m = f.rm;
  const uint32_t sum = Reg(s, d) + Reg(s, m);
  if (d != 15) {
    Reg(s, d) = sum;
    return kSimCycles<SimIns::add_r>;
  }
  if (m == 15) SimFault(s);
  WritePc(s, sum & ~1u);
  return kSimCycles<SimIns::add_r> + kSimTakenBranchCycles;
}

inline int UdpIns1(ThumbSim&, UdpDecode) { return kSimCycles<SimIns::UdpIns1>; }  // CMP with two low registers in the high form

inline int cmp_r4(ThumbSim& s, n1Rm4Rn3 f) {  // CMP Rn, Rm with 4-bit register numbers
  SubFlags(s, Reg(s, f.rn), Reg(s, f.rm));
  return kSimCycles<SimIns::cmp_r4>;
}

// MOV Rd, Rm without flags; into the PC a branch with bit 0 cleared (the jump
// of gcc's switch tables: ldr r3, [r2, r3]; mov pc, r3).
inline int mov_r(ThumbSim& s, dRm4Rd3 f) {
  const unsigned d = f.rd;
  const uint32_t v = Reg(s, f.rm);
  if (d != 15)
    Reg(s, d) = v;
  else
    WritePc(s, v & ~1u);
  return kSimCycles<SimIns::mov_r>;
}

inline int bx(ThumbSim& s, Rm4 f) { return BranchExchange<SimIns::bx>(s, f); }
inline int blx(ThumbSim& s, Rm4 f) { return BranchExchange<SimIns::blx>(s, f); }

// ===========================================================================
// Loads and stores (ldr_lit .. ldr_sp): 2 cycles each, no flags. Word accesses use
// the aligned word; byte and halfword accesses the lane of the aligned word.

inline int ldr_lit(ThumbSim& s, Rt3imm8 f) {  // LDR Rt, [PC, #imm8*4]
  Reg(s, f.rt) = SimReadWord(s, (s.Cpu.R[15] & ~3u) + f.imm8 * 4);
  return kSimCycles<SimIns::ldr_lit>;
}

inline int str_r(ThumbSim& s, Rm3Rn3Rt3 f) {
  SimWriteWord(s, AddrRegOffset(s, f), Reg(s, f.rt));
  return kSimCycles<SimIns::str_r>;
}
inline int strh_r(ThumbSim& s, Rm3Rn3Rt3 f) {
  SimStoreHalf(s, AddrRegOffset(s, f), Reg(s, f.rt));
  return kSimCycles<SimIns::strh_r>;
}
inline int strb_r(ThumbSim& s, Rm3Rn3Rt3 f) {
  SimStoreByte(s, AddrRegOffset(s, f), Reg(s, f.rt));
  return kSimCycles<SimIns::strb_r>;
}
inline int ldrsb_r(ThumbSim& s, Rm3Rn3Rt3 f) {
  Reg(s, f.rt) = LoadSByte(s, AddrRegOffset(s, f));
  return kSimCycles<SimIns::ldrsb_r>;
}
inline int ldr_r(ThumbSim& s, Rm3Rn3Rt3 f) {
  Reg(s, f.rt) = SimReadWord(s, AddrRegOffset(s, f));
  return kSimCycles<SimIns::ldr_r>;
}
inline int ldrh_r(ThumbSim& s, Rm3Rn3Rt3 f) {
  Reg(s, f.rt) = SimLoadHalf(s, AddrRegOffset(s, f));
  return kSimCycles<SimIns::ldrh_r>;
}
inline int ldrb_r(ThumbSim& s, Rm3Rn3Rt3 f) {
  Reg(s, f.rt) = SimLoadByte(s, AddrRegOffset(s, f));
  return kSimCycles<SimIns::ldrb_r>;
}
inline int ldrsh_r(ThumbSim& s, Rm3Rn3Rt3 f) {
  Reg(s, f.rt) = LoadSHalf(s, AddrRegOffset(s, f));
  return kSimCycles<SimIns::ldrsh_r>;
}

inline int str_i(ThumbSim& s, imm5Rn3Rt3 f) {
  SimWriteWord(s, AddrImmOffset(s, f, 4), Reg(s, f.rt));
  return kSimCycles<SimIns::str_i>;
}
inline int ldr_i(ThumbSim& s, imm5Rn3Rt3 f) {
  Reg(s, f.rt) = SimReadWord(s, AddrImmOffset(s, f, 4));
  return kSimCycles<SimIns::ldr_i>;
}
inline int strb_i(ThumbSim& s, imm5Rn3Rt3 f) {
  SimStoreByte(s, AddrImmOffset(s, f, 1), Reg(s, f.rt));
  return kSimCycles<SimIns::strb_i>;
}
inline int ldrb_i(ThumbSim& s, imm5Rn3Rt3 f) {
  Reg(s, f.rt) = SimLoadByte(s, AddrImmOffset(s, f, 1));
  return kSimCycles<SimIns::ldrb_i>;
}
inline int strh_i(ThumbSim& s, imm5Rn3Rt3 f) {
  SimStoreHalf(s, AddrImmOffset(s, f, 2), Reg(s, f.rt));
  return kSimCycles<SimIns::strh_i>;
}
inline int ldrh_i(ThumbSim& s, imm5Rn3Rt3 f) {
  Reg(s, f.rt) = SimLoadHalf(s, AddrImmOffset(s, f, 2));
  return kSimCycles<SimIns::ldrh_i>;
}

inline int str_sp(ThumbSim& s, Rt3imm8 f) {
  SimWriteWord(s, s.Cpu.R[13] + f.imm8 * 4, Reg(s, f.rt));
  return kSimCycles<SimIns::str_sp>;
}
inline int ldr_sp(ThumbSim& s, Rt3imm8 f) {
  Reg(s, f.rt) = SimReadWord(s, s.Cpu.R[13] + f.imm8 * 4);
  return kSimCycles<SimIns::ldr_sp>;
}

// ===========================================================================
// Address arithmetic and the stack pointer (adr, add_sp, add_sp_i, sub_sp_i).

inline int adr(ThumbSim& s, Rd3imm8 f) {  // ADR Rd, #imm8*4: from the word-aligned PC
  Reg(s, f.rd) = (s.Cpu.R[15] & ~3u) + f.imm8 * 4;
  return kSimCycles<SimIns::adr>;
}
inline int add_sp(ThumbSim& s, Rd3imm8 f) {  // ADD Rd, SP, #imm8*4
  Reg(s, f.rd) = s.Cpu.R[13] + f.imm8 * 4;
  return kSimCycles<SimIns::add_sp>;
}
inline int add_sp_i(ThumbSim& s, imm7 f) {  // ADD SP, SP, #imm7*4
  s.Cpu.R[13] += f.imm * 4;
  return kSimCycles<SimIns::add_sp_i>;
}
inline int sub_sp_i(ThumbSim& s, imm7 f) {  // SUB SP, SP, #imm7*4
  s.Cpu.R[13] -= f.imm * 4;
  return kSimCycles<SimIns::sub_sp_i>;
}

// ===========================================================================
// Extends and byte reversals (sxth .. uxtb, rev, rev16, revsh): no flags.

inline int sxth(ThumbSim& s, Rm3Rd3 f) {
  Reg(s, f.rd) = uint32_t(int32_t(int16_t(Reg(s, f.rm))));
  return kSimCycles<SimIns::sxth>;
}
inline int sxtb(ThumbSim& s, Rm3Rd3 f) {
  Reg(s, f.rd) = uint32_t(int32_t(int8_t(Reg(s, f.rm))));
  return kSimCycles<SimIns::sxtb>;
}
inline int uxth(ThumbSim& s, Rm3Rd3 f) {
  Reg(s, f.rd) = Reg(s, f.rm) & 0xFFFF;
  return kSimCycles<SimIns::uxth>;
}
inline int uxtb(ThumbSim& s, Rm3Rd3 f) {
  Reg(s, f.rd) = Reg(s, f.rm) & 0xFF;
  return kSimCycles<SimIns::uxtb>;
}
inline int rev(ThumbSim& s, Rm3Rd3 f) {
  Reg(s, f.rd) = __builtin_bswap32(Reg(s, f.rm));
  return kSimCycles<SimIns::rev>;
}
inline int rev16(ThumbSim& s, Rm3Rd3 f) {
  const uint32_t m = Reg(s, f.rm);
  Reg(s, f.rd) = ((m & 0x00FF00FFu) << 8) | ((m >> 8) & 0x00FF00FFu);
  return kSimCycles<SimIns::rev16>;
}
// REVSH: bits 31..8 from Rm bits 7..0 sign-extended, bits 7..0 from Rm bits 15..8.
inline int revsh(ThumbSim& s, Rm3Rd3 f) {
  const uint32_t m = Reg(s, f.rm);
  Reg(s, f.rd) = uint32_t(int32_t(int16_t(uint16_t((m & 0xFF) << 8 | ((m >> 8) & 0xFF)))));
  return kSimCycles<SimIns::revsh>;
}

// ===========================================================================
// Stack and multiple transfers (push, pop, stm, ldm).

// PUSH {list, LR?}: the lowest register at the lowest address, SP -= 4n.
inline int push(ThumbSim& s, mreglist16 f) {
  const uint32_t list = f.registers | f.lr << 14;
  const unsigned n = CountRegs(list);
  uint32_t a = s.Cpu.R[13] - 4 * n;
  for (uint32_t l = list; l != 0; l &= l - 1) {
    SimWriteWord(s, a, s.Cpu.R[std::countr_zero(l)]);
    a += 4;
  }
  s.Cpu.R[13] -= 4 * n;
  return kSimCycles<SimIns::push> + int(n);
}

// POP {list, PC?}: ascending from SP. A popped PC is a return: it may switch
// the code bank, and it moves SP by four like any listed register. A popped
// value without the Thumb bit ends the run with a fault, as on the hardware
// (an App's entry returning with the reset LR of 0 ends its run here).
inline int pop(ThumbSim& s, preglist16 f) {
  const uint32_t list = f.registers;
  uint32_t a = s.Cpu.R[13];
  for (uint32_t l = list; l != 0; l &= l - 1) {
    s.Cpu.R[std::countr_zero(l)] = SimReadWord(s, a);
    a += 4;
  }
  if (f.pc) {
    const uint32_t v = SimReadWord(s, a);
    a += 4;
    if (v & 1)
      SimCheckCallTarget(s, v);  // may load the target's bank; the fetch decides the rest
    else
      SimFault(s);
    WritePc(s, v & ~1u);
  }
  s.Cpu.R[13] = a;
  return kSimCycles<SimIns::pop>;
}

// STM Rn!, {list}: ascending from Rn, then Rn := Rn + 4n. Rn listed but not
// the lowest has no defined stored value: the store uses Rn's old value and
// the instruction faults.
inline int stm(ThumbSim& s, Rn3reglist8 f) {
  const uint32_t list = f.registers;
  const unsigned rn = f.rn;
  const uint32_t base = s.Cpu.R[rn];
  uint32_t a = base;
  for (uint32_t l = list; l != 0; l &= l - 1) {
    SimWriteWord(s, a, s.Cpu.R[std::countr_zero(l)]);
    a += 4;
  }
  if ((list >> rn) & 1 && (list & ((1u << rn) - 1)) != 0) SimFault(s);
  s.Cpu.R[rn] = a;
  return kSimCycles<SimIns::stm> + int(CountRegs(list));
}

// LDM Rn{!}, {list}: ascending from Rn; write-back only when Rn is not listed.
inline int ldm(ThumbSim& s, Rn3reglist8 f) {
  const uint32_t list = f.registers;
  const unsigned rn = f.rn;
  uint32_t a = s.Cpu.R[rn];
  for (uint32_t l = list; l != 0; l &= l - 1) {
    s.Cpu.R[std::countr_zero(l)] = SimReadWord(s, a);
    a += 4;
  }
  if (((list >> rn) & 1) == 0) s.Cpu.R[rn] = a;
  return kSimCycles<SimIns::ldm> + int(CountRegs(list));
}

// ===========================================================================
// Branches (b_c, branch, BL). What each does is defined once, here: its
// handler below, the run loop's shortcut for a target in the flash window
// (core.cpp) and the translator (jit_analysis.cpp, jit_emit_branch.cpp) all
// take the target, the condition, the link and the cycles from these. R15 is
// the branch's address + 4.

// B<cond>: a condition, an 8-bit offset, sign-extended and doubled.
struct CondBranch {
  static constexpr int kNotTaken = kSimCycles<SimIns::b_c>;
  static constexpr int kTaken = kNotTaken + kSimTakenBranchCycles;
  // Conditions 14 and 15 are never decoded here (UDF and SVC rows).
  static bool Valid(condimm8 f) { return f.cond < 14; }
  static bool Taken(uint32_t apsr, condimm8 f) { return ConditionHolds(apsr, f.cond); }
  static uint32_t Target(uint32_t r15, condimm8 f) { return r15 + uint32_t(int32_t(int8_t(f.imm8)) * 2); }
};

// B: an 11-bit offset, sign-extended and doubled; always taken.
struct PlainBranch {
  static constexpr int kCycles = kSimCycles<SimIns::branch>;
  static uint32_t Target(uint32_t r15, imm11 f) { return r15 + uint32_t(int32_t(f.imm << 21) >> 20); }
};

// BL: a 24-bit offset, sign-extended and doubled; LR := the return address
// with the Thumb bit set.
struct BranchLink {
  static constexpr int kCycles = kSimCycles<SimIns::BL>;
  static uint32_t Target(uint32_t r15, imm24 f) { return r15 + uint32_t(int32_t(f.imm << 8) >> 7); }
  static uint32_t Link(uint32_t r15) { return r15 ^ 1u; }
};

inline int b_c(ThumbSim& s, condimm8 f) {  // B<cond> label
  if (!CondBranch::Valid(f)) {
    SimFault(s);
    return CondBranch::kNotTaken;
  }
  if (!CondBranch::Taken(s.Cpu.APSR, f)) return CondBranch::kNotTaken;
  return BranchTo(s, CondBranch::Target(s.Cpu.R[15], f), CondBranch::kTaken);
}

inline int branch(ThumbSim& s, imm11 f) {  // B label
  return BranchTo(s, PlainBranch::Target(s.Cpu.R[15], f), PlainBranch::kCycles);
}

// BL label: a call, which may load the bank that holds the target. A target
// that is no code (host-call gates included) faults.
inline int BL(ThumbSim& s, imm24 f) {
  const uint32_t ret = s.Cpu.R[15];
  const uint32_t target = BranchLink::Target(ret, f);
  if (SimCheckCallTarget(s, target) != 0) {
    s.Cpu.R[14] = BranchLink::Link(ret);
    s.Cpu.R[15] = target;
  } else {
    SimFault(s);
  }
  s.Cpu.PcWritten = 1;
  return BranchLink::kCycles;
}

// ===========================================================================
// System instructions and the encodings that do nothing.

inline int UdpIns2(ThumbSim&, UdpDecode) { return kSimCycles<SimIns::UdpIns2>; }
inline int UdpIns3(ThumbSim&, UdpDecode) { return kSimCycles<SimIns::UdpIns3>; }
inline int UdpIns4(ThumbSim&, UdpDecode) { return kSimCycles<SimIns::UdpIns4>; }
inline int UdpIns5(ThumbSim&, UdpDecode) { return kSimCycles<SimIns::UdpIns5>; }
inline int UdpIns6(ThumbSim&, UdpDecode) { return kSimCycles<SimIns::UdpIns6>; }
inline int UdpIns7(ThumbSim&, UdpDecode) { return kSimCycles<SimIns::UdpIns7>; }
inline int cpi(ThumbSim&, im1) { return kSimCycles<SimIns::cpi>; }   // CPSIE/CPSID: PRIMASK is not modelled
inline int Hint(ThumbSim&, imm8) { return kSimCycles<SimIns::Hint>; }  // NOP, YIELD, WFE, WFI, SEV
inline int SVC(ThumbSim&, condimm8) { return kSimCycles<SimIns::SVC>; }   // supervisor calls are not modelled

inline int breakpoint(ThumbSim& s, imm8) {  // BKPT ends the run
  SimFault(s);
  return kSimCycles<SimIns::breakpoint>;
}

// UDF ends the run: gcc's __builtin_trap() is UDF #255 and must not fall through.
inline int UDF16(ThumbSim& s, condimm8) {
  SimFault(s);
  return kSimCycles<SimIns::UDF16>;
}

// A first halfword of a 32-bit form whose second halfword matches no
// instruction: only this halfword is consumed (the PC advances by 2).
inline int B32(ThumbSim&, B32Decode) { return kSimCycles<SimIns::B32>; }

// Any other 32-bit encoding is skipped whole, except UDF.W (first halfword
// 0xF7F0..0xF7FF), which ends the run like the 16-bit UDF.
inline int Op32Other(ThumbSim& s, B32Decode f) {
  if ((f.hw1 >> 4) == 0x7F) SimFault(s);  // hw1 bits 10..4 = 0x7F
  s.Cpu.PcWritten = 1;
  return kSimCycles<SimIns::Op32Other>;
}

inline int Barrier(ThumbSim& s, B32Decode) {  // DSB, DMB, ISB
  s.Cpu.PcWritten = 1;
  return kSimCycles<SimIns::Barrier>;
}

// MSR and MRS of MSP and PSP; the other special registers are ignored. R13
// is the live stack pointer of the stack in use (PSP in thread mode with
// SPSEL set, else MSP): MRS of that stack returns R13, MSR of it sets both
// the saved value and R13; the other stack is only its saved value, so
// setting up a process stack does not move the stack the App runs on.
inline int MsrMrs(ThumbSim& s, B32Decode f) {
  const unsigned kind = f.hw1 >> 5;  // hw1 bits 10..5
  const unsigned sysm = f.hw2 & 0xFF;
  SimCpuState& c = s.Cpu;
  const bool psp_active = PspActive(s);
  if (kind == 28) {  // MSR special register, Rn
    const uint32_t v = c.R[f.hw1 & 0xF];  // Rn: hw1 bits 3..0
    if (sysm == 8) {
      c.MSP = v;
      if (!psp_active) c.R[13] = v;
    } else if (sysm == 9) {
      c.PSP = v;
      if (psp_active) c.R[13] = v;
    }
  } else if (kind == 31) {  // MRS Rd, special register
    const unsigned d = (f.hw2 >> 8) & 0xF;  // Rd: hw2 bits 11..8
    if (sysm == 8)
      c.R[d] = psp_active ? c.MSP : c.R[13];
    else if (sysm == 9)
      c.R[d] = psp_active ? c.R[13] : c.PSP;
  }
  c.PcWritten = 1;
  return kSimCycles<SimIns::MsrMrs>;
}

// ===========================================================================
// Body<Id>(sim, op): the body of row Id with the operands of `op` (bits
// 23..0) read in the row's layout. A body that names another layout than
// its row's does not build.
template <SimIns Id>
int Body(ThumbSim& s, uint32_t op);
#define ZEL_SIM_INS(id, ...)                                                                      \
  template <>                                                                                     \
  inline int Body<SimIns::id>(ThumbSim& s, uint32_t op) { return id(s, OperandsOf<SimIns::id>(op)); }
#define ZEL_SIM_INS32(id, ...) ZEL_SIM_INS(id)
#include "thumbsim1/instructions.inc"
#undef ZEL_SIM_INS
#undef ZEL_SIM_INS32

}  // namespace zel::ins
