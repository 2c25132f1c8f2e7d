// The operands of each catalogue row by name (internal to the simulator).
//
// One struct per operand layout of the catalogue (its layout column, the
// Para_ decoders of tables.cpp), which reads the fields of that layout from
// the operand bits of a decode-cache entry (bits 23..0; the whole entry may
// be given). A body or an emitter reads f.rn, f.imm8 and so on; a field the
// layout does not have is not there to read, so the mistake does not build.
// OperandsOf<Id>(op) reads the operands of row Id in the layout its
// catalogue row names. The entries themselves are not changed: each struct
// only names the bits the decoder wrote.
#pragma once

#include <cstdint>

#include "thumbsim1/instructions.h"

namespace zel::ins {

// The parts of the operand bits the decoders fill (see tables.h); only the
// layouts below read them.
inline unsigned Lo0(uint32_t op) { return op & 0xF; }         // byte 0, low nibble
inline unsigned Hi0(uint32_t op) { return (op >> 4) & 0xF; }  // byte 0, high nibble
inline unsigned Byte1(uint32_t op) { return (op >> 8) & 0xFF; }
inline unsigned Lo1(uint32_t op) { return (op >> 8) & 0xF; }  // byte 1, low nibble

// clang-format off
// Register numbers are 4-bit; immediates as the instruction encodes them
// (the handler scales them); a layout named after its one immediate calls
// it imm.
struct Rm3Rd3      { unsigned rd, rm;       explicit Rm3Rd3(uint32_t op) : rd(Lo0(op)), rm(Hi0(op)) {} };
struct imm5Rm3Rd3  { unsigned rd, rm, imm5; explicit imm5Rm3Rd3(uint32_t op) : rd(Lo0(op)), rm(Hi0(op)), imm5(Byte1(op) & 31) {} };
struct Rm3Rn3Rd3   { unsigned rd, rm, rn;   explicit Rm3Rn3Rd3(uint32_t op) : rd(Lo0(op)), rm(Hi0(op)), rn(Lo1(op)) {} };
struct imm3Rn3Rd3  { unsigned rd, rn, imm3; explicit imm3Rn3Rd3(uint32_t op) : rd(Lo0(op)), rn(Hi0(op)), imm3(Byte1(op) & 7) {} };
// MOVS Rd, #imm8 and ADR, ADD Rd, SP; CMP Rn, #imm8 shares the layout and
// reads its Rn from rd.
struct Rd3imm8     { unsigned rd, imm8;     explicit Rd3imm8(uint32_t op) : rd(Lo0(op)), imm8(Byte1(op)) {} };
struct Rdn3imm8    { unsigned rdn, imm8;    explicit Rdn3imm8(uint32_t op) : rdn(Lo0(op)), imm8(Byte1(op)) {} };
// The two-register data forms; TST reads its Rn from rdn.
struct Rm3Rdn3     { unsigned rdn, rm;      explicit Rm3Rdn3(uint32_t op) : rdn(Lo0(op)), rm(Hi0(op)) {} };
struct Rn3Rd3      { unsigned rd, rn;       explicit Rn3Rd3(uint32_t op) : rd(Lo0(op)), rn(Hi0(op)) {} };
struct Rm3Rn3      { unsigned rn, rm;       explicit Rm3Rn3(uint32_t op) : rn(Lo0(op)), rm(Hi0(op)) {} };
struct Rn3Rdm3     { unsigned rdm, rn;      explicit Rn3Rdm3(uint32_t op) : rdm(Lo0(op)), rn(Lo1(op)) {} };
struct dnRm4Rdn3   { unsigned rdn, rm;      explicit dnRm4Rdn3(uint32_t op) : rdn(Lo0(op)), rm(Hi0(op)) {} };
struct UdpDecode   { unsigned halfword;     explicit UdpDecode(uint32_t op) : halfword(op & 0xFFFF) {} };
struct n1Rm4Rn3    { unsigned rn, rm;       explicit n1Rm4Rn3(uint32_t op) : rn(Lo0(op)), rm(Hi0(op)) {} };
struct dRm4Rd3     { unsigned rd, rm;       explicit dRm4Rd3(uint32_t op) : rd(Lo0(op)), rm(Hi0(op)) {} };
struct Rm4         { unsigned rm;           explicit Rm4(uint32_t op) : rm(Hi0(op)) {} };
struct Rt3imm8     { unsigned rt, imm8;     explicit Rt3imm8(uint32_t op) : rt(Lo0(op)), imm8(Byte1(op)) {} };
struct Rm3Rn3Rt3   { unsigned rt, rm, rn;   explicit Rm3Rn3Rt3(uint32_t op) : rt(Lo0(op)), rm(Hi0(op)), rn(Lo1(op)) {} };
struct imm5Rn3Rt3  { unsigned rt, rn, imm5; explicit imm5Rn3Rt3(uint32_t op) : rt(Lo0(op)), rn(Hi0(op)), imm5(Byte1(op) & 31) {} };
struct imm7        { unsigned imm;          explicit imm7(uint32_t op) : imm(Byte1(op) & 0x7F) {} };
// registers: R0..R7 in bits 7..0; lr and pc: 1 when listed.
struct mreglist16  { unsigned registers, lr; explicit mreglist16(uint32_t op) : registers(op & 0xFF), lr((op >> 14) & 1) {} };
struct im1         { unsigned im;           explicit im1(uint32_t op) : im(op & 1) {} };
struct preglist16  { unsigned registers, pc; explicit preglist16(uint32_t op) : registers(op & 0xFF), pc((op >> 15) & 1) {} };
struct imm8        { unsigned imm;          explicit imm8(uint32_t op) : imm(op & 0xFF) {} };
struct Rn3reglist8 { unsigned registers, rn; explicit Rn3reglist8(uint32_t op) : registers(op & 0xFF), rn(Lo1(op)) {} };
struct condimm8    { unsigned imm8, cond;   explicit condimm8(uint32_t op) : imm8(op & 0xFF), cond(Lo1(op)) {} };
struct imm11       { unsigned imm;          explicit imm11(uint32_t op) : imm(op & 0x7FF) {} };
// The 32-bit forms but BL: bits 10..0 of the first halfword and 11..0 of
// the second.
struct B32Decode   { unsigned hw1, hw2;     explicit B32Decode(uint32_t op) : hw1((op >> 12) & 0x7FF), hw2(op & 0xFFF) {} };
// BL: S:I1:I2:imm10:imm11, the halfword offset.
struct imm24       { unsigned imm;          explicit imm24(uint32_t op) : imm(op & 0xFFFFFF) {} };
// clang-format on

// The layout of each row, from the catalogue's layout column.
template <SimIns Id>
struct RowLayout;
#define ZEL_SIM_ROW_LAYOUT(id, layout) \
  template <>                          \
  struct RowLayout<SimIns::id> {       \
    using type = layout;               \
  };
#define ZEL_SIM_INS(id, cls, name, layout, ...) ZEL_SIM_ROW_LAYOUT(id, layout)
#define ZEL_SIM_INS32(id, subkind, layout, ...) ZEL_SIM_ROW_LAYOUT(id, layout)
#include "thumbsim1/instructions.inc"
#undef ZEL_SIM_INS
#undef ZEL_SIM_INS32
#undef ZEL_SIM_ROW_LAYOUT

template <SimIns Id>
using Operands = typename RowLayout<Id>::type;

// The operands of row Id in the layout its catalogue row names.
template <SimIns Id>
inline Operands<Id> OperandsOf(uint32_t op) {
  return Operands<Id>(op);
}

// The layout of a row known only at run time, for the translator, which
// reads an instruction's operands in the layout its routine expects:
// LayoutIs<L>(id) tells whether row id has layout L.
template <class Layout>
struct LayoutTag {
  static constexpr char tag = 0;
};
using LayoutId = const void*;
constexpr LayoutId LayoutOf(SimIns id) {
  switch (id) {
#define ZEL_SIM_INS(id, ...) \
  case SimIns::id:           \
    return &LayoutTag<Operands<SimIns::id>>::tag;
#define ZEL_SIM_INS32(id, ...) ZEL_SIM_INS(id)
#include "thumbsim1/instructions.inc"
#undef ZEL_SIM_INS
#undef ZEL_SIM_INS32
  }
  return nullptr;
}
template <class Layout>
constexpr bool LayoutIs(SimIns id) {
  return LayoutOf(id) == &LayoutTag<Layout>::tag;
}

}  // namespace zel::ins
