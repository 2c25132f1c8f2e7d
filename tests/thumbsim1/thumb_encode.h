// Encoders for the ARMv6-M Thumb instructions the tests assemble by hand.
// Each returns the halfword(s) as the architecture manual lays them out, so
// a test reads as assembly: T::Adds(0, 1, 2) is "adds r0, r1, r2".
#pragma once

#include <cstdint>
#include <vector>

namespace zel::thumbtest {

using Code = std::vector<uint16_t>;

namespace T {
inline uint16_t Lo(unsigned r) { return static_cast<uint16_t>(r & 7u); }

// Shift by immediate, add/subtract (register and 3-bit immediate).
inline uint16_t LslsI(unsigned d, unsigned m, unsigned imm5) {
  return 0x0000 | (imm5 & 31) << 6 | Lo(m) << 3 | Lo(d);
}
inline uint16_t LsrsI(unsigned d, unsigned m, unsigned imm5) {
  return 0x0800 | (imm5 & 31) << 6 | Lo(m) << 3 | Lo(d);
}
inline uint16_t AsrsI(unsigned d, unsigned m, unsigned imm5) {
  return 0x1000 | (imm5 & 31) << 6 | Lo(m) << 3 | Lo(d);
}
inline uint16_t Adds(unsigned d, unsigned n, unsigned m) { return 0x1800 | Lo(m) << 6 | Lo(n) << 3 | Lo(d); }
inline uint16_t Subs(unsigned d, unsigned n, unsigned m) { return 0x1A00 | Lo(m) << 6 | Lo(n) << 3 | Lo(d); }
inline uint16_t AddsI3(unsigned d, unsigned n, unsigned imm3) {
  return 0x1C00 | (imm3 & 7) << 6 | Lo(n) << 3 | Lo(d);
}
inline uint16_t SubsI3(unsigned d, unsigned n, unsigned imm3) {
  return 0x1E00 | (imm3 & 7) << 6 | Lo(n) << 3 | Lo(d);
}
// 8-bit immediate forms.
inline uint16_t MovsI(unsigned d, unsigned imm8) { return 0x2000 | Lo(d) << 8 | (imm8 & 0xFF); }
inline uint16_t CmpI(unsigned n, unsigned imm8) { return 0x2800 | Lo(n) << 8 | (imm8 & 0xFF); }
inline uint16_t AddsI8(unsigned dn, unsigned imm8) { return 0x3000 | Lo(dn) << 8 | (imm8 & 0xFF); }
inline uint16_t SubsI8(unsigned dn, unsigned imm8) { return 0x3800 | Lo(dn) << 8 | (imm8 & 0xFF); }
// Data processing, op 0..15: ands eors lsls lsrs asrs adcs sbcs rors tst rsbs cmp cmn orrs muls bics mvns.
inline uint16_t Alu(unsigned op, unsigned dn, unsigned m) {
  return 0x4000 | (op & 15) << 6 | Lo(m) << 3 | Lo(dn);
}
enum AluOp : unsigned {
  ANDS,
  EORS,
  LSLS,
  LSRS,
  ASRS,
  ADCS,
  SBCS,
  RORS,
  TST,
  RSBS,
  CMP,
  CMN,
  ORRS,
  MULS,
  BICS,
  MVNS
};
// High-register forms and branch-exchange.
inline uint16_t AddHi(unsigned dn, unsigned m) { return 0x4400 | (dn & 8) << 4 | (m & 15) << 3 | (dn & 7); }
inline uint16_t CmpHi(unsigned n, unsigned m) { return 0x4500 | (n & 8) << 4 | (m & 15) << 3 | (n & 7); }
inline uint16_t MovHi(unsigned d, unsigned m) { return 0x4600 | (d & 8) << 4 | (m & 15) << 3 | (d & 7); }
inline uint16_t Bx(unsigned m) { return 0x4700 | (m & 15) << 3; }
inline uint16_t Blx(unsigned m) { return 0x4780 | (m & 15) << 3; }
inline uint16_t LdrLit(unsigned t, unsigned imm8) { return 0x4800 | Lo(t) << 8 | (imm8 & 0xFF); }
// Loads and stores, register offset; op 0..7: str strh strb ldrsb ldr ldrh ldrb ldrsh.
inline uint16_t MemR(unsigned op, unsigned t, unsigned n, unsigned m) {
  return 0x5000 | (op & 7) << 9 | Lo(m) << 6 | Lo(n) << 3 | Lo(t);
}
enum MemROp : unsigned { STR, STRH, STRB, LDRSB, LDR, LDRH, LDRB, LDRSH };
// Loads and stores, immediate offset (imm5 is the encoded field, scaled by the access size).
inline uint16_t StrI(unsigned t, unsigned n, unsigned imm5) {
  return 0x6000 | (imm5 & 31) << 6 | Lo(n) << 3 | Lo(t);
}
inline uint16_t LdrI(unsigned t, unsigned n, unsigned imm5) {
  return 0x6800 | (imm5 & 31) << 6 | Lo(n) << 3 | Lo(t);
}
inline uint16_t StrbI(unsigned t, unsigned n, unsigned imm5) {
  return 0x7000 | (imm5 & 31) << 6 | Lo(n) << 3 | Lo(t);
}
inline uint16_t LdrbI(unsigned t, unsigned n, unsigned imm5) {
  return 0x7800 | (imm5 & 31) << 6 | Lo(n) << 3 | Lo(t);
}
inline uint16_t StrhI(unsigned t, unsigned n, unsigned imm5) {
  return 0x8000 | (imm5 & 31) << 6 | Lo(n) << 3 | Lo(t);
}
inline uint16_t LdrhI(unsigned t, unsigned n, unsigned imm5) {
  return 0x8800 | (imm5 & 31) << 6 | Lo(n) << 3 | Lo(t);
}
inline uint16_t StrSp(unsigned t, unsigned imm8) { return 0x9000 | Lo(t) << 8 | (imm8 & 0xFF); }
inline uint16_t LdrSp(unsigned t, unsigned imm8) { return 0x9800 | Lo(t) << 8 | (imm8 & 0xFF); }
inline uint16_t Adr(unsigned d, unsigned imm8) { return 0xA000 | Lo(d) << 8 | (imm8 & 0xFF); }
inline uint16_t AddRdSp(unsigned d, unsigned imm8) { return 0xA800 | Lo(d) << 8 | (imm8 & 0xFF); }
inline uint16_t AddSp(unsigned imm7) { return 0xB000 | (imm7 & 0x7F); }
inline uint16_t SubSp(unsigned imm7) { return 0xB080 | (imm7 & 0x7F); }
inline uint16_t Sxth(unsigned d, unsigned m) { return 0xB200 | Lo(m) << 3 | Lo(d); }
inline uint16_t Sxtb(unsigned d, unsigned m) { return 0xB240 | Lo(m) << 3 | Lo(d); }
inline uint16_t Uxth(unsigned d, unsigned m) { return 0xB280 | Lo(m) << 3 | Lo(d); }
inline uint16_t Uxtb(unsigned d, unsigned m) { return 0xB2C0 | Lo(m) << 3 | Lo(d); }
// PUSH/POP: low 8 bits R0..R7, extra = LR for PUSH, PC for POP.
inline uint16_t Push(unsigned list8, bool lr = false) { return 0xB400 | (lr ? 0x100 : 0) | (list8 & 0xFF); }
inline uint16_t Pop(unsigned list8, bool pc = false) { return 0xBC00 | (pc ? 0x100 : 0) | (list8 & 0xFF); }
inline uint16_t Cpsie() { return 0xB662; }
inline uint16_t Cpsid() { return 0xB672; }
inline uint16_t Rev(unsigned d, unsigned m) { return 0xBA00 | Lo(m) << 3 | Lo(d); }
inline uint16_t Rev16(unsigned d, unsigned m) { return 0xBA40 | Lo(m) << 3 | Lo(d); }
inline uint16_t Revsh(unsigned d, unsigned m) { return 0xBAC0 | Lo(m) << 3 | Lo(d); }
inline uint16_t Bkpt(unsigned imm8) { return 0xBE00 | (imm8 & 0xFF); }
inline uint16_t Nop() { return 0xBF00; }
inline uint16_t Sev() { return 0xBF40; }
inline uint16_t Stm(unsigned n, unsigned list8) { return 0xC000 | Lo(n) << 8 | (list8 & 0xFF); }
inline uint16_t Ldm(unsigned n, unsigned list8) { return 0xC800 | Lo(n) << 8 | (list8 & 0xFF); }
// Branches: offsets in halfwords, relative to the instruction's address + 4.
inline uint16_t Bcond(unsigned cond, int off) {
  return 0xD000 | (cond & 15) << 8 | (static_cast<unsigned>(off) & 0xFF);
}
inline uint16_t Udf(unsigned imm8) { return 0xDE00 | (imm8 & 0xFF); }
inline uint16_t Svc(unsigned imm8) { return 0xDF00 | (imm8 & 0xFF); }
inline uint16_t B(int off) { return 0xE000 | (static_cast<unsigned>(off) & 0x7FF); }
// 32-bit forms: {first halfword, second halfword}.
inline Code Bl(int off) {
  const uint32_t o = static_cast<uint32_t>(off) & 0xFFFFFF;
  const uint32_t s = o >> 23 & 1, i1 = o >> 22 & 1, i2 = o >> 21 & 1;
  const uint32_t j1 = (~i1 ^ s) & 1, j2 = (~i2 ^ s) & 1;
  return {static_cast<uint16_t>(0xF000 | s << 10 | (o >> 11 & 0x3FF)),
          static_cast<uint16_t>(0xD000 | j1 << 13 | j2 << 11 | (o & 0x7FF))};
}
inline Code Msr(unsigned sysm, unsigned n) {
  return {static_cast<uint16_t>(0xF380 | (n & 15)), static_cast<uint16_t>(0x8800 | (sysm & 0xFF))};
}
inline Code Mrs(unsigned d, unsigned sysm) {
  return {0xF3EF, static_cast<uint16_t>(0x8000 | (d & 15) << 8 | (sysm & 0xFF))};
}
inline Code Dsb() { return {0xF3BF, 0x8F4F}; }
inline Code Dmb() { return {0xF3BF, 0x8F5F}; }
inline Code Isb() { return {0xF3BF, 0x8F6F}; }
}  // namespace T

// Appends halfwords or 32-bit forms to a code buffer.
inline void Emit(Code& c, uint16_t h) { c.push_back(h); }
inline void Emit(Code& c, const Code& more) { c.insert(c.end(), more.begin(), more.end()); }

}  // namespace zel::thumbtest
