// A small x86-64 code emitter for the translator (internal to the
// simulator): typed registers, conditions and memory operands, and one named
// operation per instruction form the translator uses. Writes into a byte
// buffer the caller owns; positions are offsets from its start. Every write
// checks the space left: one that would pass the end of the buffer writes
// nothing and marks the emitter overflowed, after which nothing more is
// written (Patch included), and the caller gives the code up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zel::x64 {

// General registers by their hardware numbers, as 32-bit, 64-bit and (for
// the four that need no REX prefix) 8-bit operands.
enum class R32 : uint8_t { eax, ecx, edx, ebx, esp, ebp, esi, edi, r8d, r9d, r10d, r11d, r12d, r13d, r14d, r15d };
enum class R64 : uint8_t { rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8, r9, r10, r11, r12, r13, r14, r15 };
enum class R8 : uint8_t { al, cl, dl, bl };

constexpr R32 R32Of(unsigned n) { return R32(uint8_t(n)); }

// Condition codes (the low nibble of Jcc and SETcc); Invert gives the
// condition that holds exactly when the other does not.
enum class Cond : uint8_t { o, no, b, ae, e, ne, be, a, s, ns, p, np, l, ge, le, g };
constexpr Cond Invert(Cond c) { return Cond(uint8_t(c) ^ 1); }

// A memory operand [base + disp] or [base + index + disp].
struct Mem {
  R64 base;
  int32_t disp = 0;
  bool indexed = false;
  R64 index = R64::rax;
};
constexpr Mem At(R64 base, int32_t disp = 0) { return Mem{base, disp, false, R64::rax}; }
constexpr Mem At(R64 base, R64 index, int32_t disp) { return Mem{base, disp, true, index}; }

class Emitter {
 public:
  // Emits at offset `at` of the `size` bytes at `start`.
  Emitter(uint8_t* start, size_t at, size_t size) : start_(start), p_(start + at), end_(start + size) {}

  size_t Pos() const { return size_t(p_ - start_); }
  // True once a write did not fit: what was emitted must not run.
  bool Overflowed() const { return overflowed_; }

  // 32-bit register and immediate operations.
  void Mov(R32 d, R32 s) {
    if (d != s) RegReg(0x89, d, s);
  }
  void Mov(R32 d, uint32_t imm) {
    Rex(false, 0, N(d));
    B(0xB8 | (N(d) & 7));
    D32(imm);
  }
  void Add(R32 d, R32 s) { RegReg(0x01, d, s); }
  void Or(R32 d, R32 s) { RegReg(0x09, d, s); }
  void Adc(R32 d, R32 s) { RegReg(0x11, d, s); }
  void Sbb(R32 d, R32 s) { RegReg(0x19, d, s); }
  void And(R32 d, R32 s) { RegReg(0x21, d, s); }
  void Sub(R32 d, R32 s) { RegReg(0x29, d, s); }
  void Xor(R32 d, R32 s) { RegReg(0x31, d, s); }
  void Cmp(R32 d, R32 s) { RegReg(0x39, d, s); }
  void Test(R32 d, R32 s) { RegReg(0x85, d, s); }
  void Add(R32 d, uint32_t imm) { Group1(0, d, imm); }
  void Or(R32 d, uint32_t imm) { Group1(1, d, imm); }
  void And(R32 d, uint32_t imm) { Group1(4, d, imm); }
  void Sub(R32 d, uint32_t imm) { Group1(5, d, imm); }
  void Xor(R32 d, uint32_t imm) { Group1(6, d, imm); }
  void Cmp(R32 d, uint32_t imm) { Group1(7, d, imm); }
  void Rol(R32 d, uint8_t n) { Shift(0, d, n); }
  void Ror(R32 d, uint8_t n) { Shift(1, d, n); }
  void Shl(R32 d, uint8_t n) { Shift(4, d, n); }
  void Shr(R32 d, uint8_t n) { Shift(5, d, n); }
  void Sar(R32 d, uint8_t n) { Shift(7, d, n); }
  void Rol16(R32 d, uint8_t n) {  // rotates the low 16 bits only
    B(0x66);
    Shift(0, d, n);
  }
  void Not(R32 d) { Unary(2, d); }
  void Neg(R32 d) { Unary(3, d); }
  void Imul(R32 d, R32 s) {
    Rex(false, N(d), N(s));
    B(0x0F);
    B(0xAF);
    ModRm(3, N(d), N(s));
  }
  void Bswap(R32 d) {
    Rex(false, 0, N(d));
    B(0x0F);
    B(0xC8 | (N(d) & 7));
  }
  void Bt(R32 d, uint8_t bit) {  // CF := bit of d
    Rex(false, 0, N(d));
    B(0x0F);
    B(0xBA);
    ModRm(3, 4, N(d));
    B(bit);
  }
  void Bt(R32 d, R32 bit) {  // CF := bit (bit & 31) of d
    Rex(false, N(bit), N(d));
    B(0x0F);
    B(0xA3);
    ModRm(3, N(bit), N(d));
  }
  void Cmc() { B(0xF5); }
  void Set(Cond c, R8 d) {
    B(0x0F);
    B(0x90 | uint8_t(c));
    ModRm(3, 0, N(d));
  }
  void Movzx8(R32 d, R32 s) { Extend(0xB6, d, s); }
  void Movzx16(R32 d, R32 s) { Extend(0xB7, d, s); }
  void Movsx8(R32 d, R32 s) { Extend(0xBE, d, s); }
  void Movsx16(R32 d, R32 s) { Extend(0xBF, d, s); }

  // Memory operations.
  void Load(R32 d, Mem m) { MemOp(false, 0x8B, N(d), m); }
  void Store(Mem m, R32 s) { MemOp(false, 0x89, N(s), m); }
  void Store8(Mem m, R8 s) { MemOp(false, 0x88, N(s), m); }
  void Store16(Mem m, R32 s) {
    B(0x66);
    MemOp(false, 0x89, N(s), m);
  }
  void Movzx8(R32 d, Mem m) { MemOp2(0xB6, N(d), m); }
  void Movzx16(R32 d, Mem m) { MemOp2(0xB7, N(d), m); }
  void Movsx8(R32 d, Mem m) { MemOp2(0xBE, N(d), m); }
  void Movsx16(R32 d, Mem m) { MemOp2(0xBF, N(d), m); }
  void Add(Mem m, uint32_t imm) { Group1Mem(0, m, imm); }
  void Sub(Mem m, uint32_t imm) { Group1Mem(5, m, imm); }
  void Test8(Mem m, uint8_t imm) {
    MemOp(false, 0xF6, 0, m);
    B(imm);
  }

  // 64-bit operations of the way in and out.
  void Push(R64 r) {
    Rex(false, 0, N(r));
    B(0x50 | (N(r) & 7));
  }
  void Pop(R64 r) {
    Rex(false, 0, N(r));
    B(0x58 | (N(r) & 7));
  }
  void Mov(R64 d, R64 s) {
    Rex(true, N(s), N(d));
    B(0x89);
    ModRm(3, N(s), N(d));
  }
  void Load(R64 d, Mem m) { MemOp(true, 0x8B, N(d), m); }
  void Store(Mem m, R64 s) { MemOp(true, 0x89, N(s), m); }
  void Add(R64 d, uint32_t imm) {
    if (imm == 0) return;
    Rex(true, 0, N(d));
    Group1Body(0, N(d), imm);
  }
  void Jmp(R64 r) {
    Rex(false, 0, N(r));
    B(0xFF);
    ModRm(3, 4, N(r));
  }
  // A call of a host function: its address into d, then through d.
  void Mov(R64 d, uint64_t imm) {
    Rex(true, 0, N(d));
    B(0xB8 | (N(d) & 7));
    D32(uint32_t(imm));
    D32(uint32_t(imm >> 32));
  }
  void Call(R64 r) {
    Rex(false, 0, N(r));
    B(0xFF);
    ModRm(3, 2, N(r));
  }
  void Ret() { B(0xC3); }

  // Jumps with 32-bit displacements. Each returns the position of its
  // displacement, which Patch later points at a position of the buffer.
  size_t J(Cond c) {
    B(0x0F);
    B(0x80 | uint8_t(c));
    D32(0);
    return Pos() - 4;
  }
  size_t Jmp() {
    B(0xE9);
    D32(0);
    return Pos() - 4;
  }
  void Patch(size_t at, size_t target) {
    if (overflowed_) return;
    const int32_t rel = int32_t(int64_t(target) - int64_t(at + 4));
    std::memcpy(start_ + at, &rel, 4);
  }

 private:
  template <typename Reg>
  static unsigned N(Reg r) {
    return unsigned(r);
  }
  static bool Fits8(uint32_t imm) { return int32_t(imm) >= -128 && int32_t(imm) <= 127; }
  // Whether n more bytes fit; when not, the emitter is overflowed.
  bool Room(size_t n) {
    if (!overflowed_ && size_t(end_ - p_) >= n) return true;
    overflowed_ = true;
    return false;
  }
  void B(unsigned b) {
    if (Room(1)) *p_++ = uint8_t(b);
  }
  void D32(uint32_t v) {
    if (!Room(4)) return;
    std::memcpy(p_, &v, 4);
    p_ += 4;
  }
  // REX with W, R (from reg) and B (from rm); left out when plain.
  void Rex(bool w, unsigned reg, unsigned rm, bool force = false) {
    const unsigned v = 0x40 | (w ? 8 : 0) | ((reg & 8) ? 4 : 0) | ((rm & 8) ? 1 : 0);
    if (v != 0x40 || force) B(v);
  }
  void RexIndexed(bool w, unsigned reg, const Mem& m) {
    const unsigned v = 0x40 | (w ? 8 : 0) | ((reg & 8) ? 4 : 0) | ((m.indexed && (N(m.index) & 8)) ? 2 : 0) |
                       ((N(m.base) & 8) ? 1 : 0);
    if (v != 0x40) B(v);
  }
  void ModRm(unsigned mod, unsigned reg, unsigned rm) { B(mod << 6 | (reg & 7) << 3 | (rm & 7)); }
  // The ModRM (and SIB and displacement) of a memory operand.
  void Address(unsigned reg, const Mem& m) {
    const unsigned base = N(m.base) & 7;
    const unsigned mod = (m.disp == 0 && base != 5) ? 0 : Fits8(uint32_t(m.disp)) ? 1 : 2;
    if (m.indexed || base == 4) {
      ModRm(mod, reg, 4);
      B((m.indexed ? (N(m.index) & 7) : 4) << 3 | base);  // scale 1
    } else {
      ModRm(mod, reg, base);
    }
    if (mod == 1) B(uint8_t(m.disp));
    if (mod == 2) D32(uint32_t(m.disp));
  }
  void MemOp(bool w, unsigned opcode, unsigned reg, const Mem& m) {
    RexIndexed(w, reg, m);
    B(opcode);
    Address(reg, m);
  }
  void MemOp2(unsigned opcode, unsigned reg, const Mem& m) {  // 0F-prefixed
    RexIndexed(false, reg, m);
    B(0x0F);
    B(opcode);
    Address(reg, m);
  }
  void RegReg(unsigned opcode, R32 d, R32 s) {
    Rex(false, N(s), N(d));
    B(opcode);
    ModRm(3, N(s), N(d));
  }
  void Group1Body(unsigned ext, unsigned rm, uint32_t imm) {
    if (Fits8(imm)) {
      B(0x83);
      ModRm(3, ext, rm);
      B(uint8_t(imm));
    } else {
      B(0x81);
      ModRm(3, ext, rm);
      D32(imm);
    }
  }
  void Group1(unsigned ext, R32 d, uint32_t imm) {
    Rex(false, 0, N(d));
    Group1Body(ext, N(d), imm);
  }
  void Group1Mem(unsigned ext, const Mem& m, uint32_t imm) {
    MemOp(false, Fits8(imm) ? 0x83 : 0x81, ext, m);
    if (Fits8(imm))
      B(uint8_t(imm));
    else
      D32(imm);
  }
  void Shift(unsigned ext, R32 d, uint8_t n) {
    Rex(false, 0, N(d));
    B(0xC1);
    ModRm(3, ext, N(d));
    B(n);
  }
  void Unary(unsigned ext, R32 d) {
    Rex(false, 0, N(d));
    B(0xF7);
    ModRm(3, ext, N(d));
  }
  // movzx/movsx from a register: the low bytes of esp..edi need a REX
  // prefix, even an empty one (without it the encoding means ah..bh).
  void Extend(unsigned opcode, R32 d, R32 s) {
    const bool byte = opcode == 0xB6 || opcode == 0xBE;
    Rex(false, N(d), N(s), byte && N(s) >= 4 && N(s) < 8);
    B(0x0F);
    B(opcode);
    ModRm(3, N(d), N(s));
  }

  uint8_t* start_;
  uint8_t* p_;
  uint8_t* end_;
  bool overflowed_ = false;
};

}  // namespace zel::x64
