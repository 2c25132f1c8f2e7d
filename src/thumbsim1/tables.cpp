// Decoder tables and operand decoders of the Thumb simulator.
#include "thumbsim1/tables.h"

#include <array>

#include "thumbsim1/handlers.h"
#include "thumbsim1/instructions.h"

namespace zel {

namespace {

// Bits hi..lo of x, shifted down.
constexpr uint32_t Bits(uint32_t x, unsigned hi, unsigned lo) {
  return (x >> lo) & ((1u << (hi - lo + 1)) - 1);
}

// Register number from bit 7 (high bit) and bits 2..0 of the halfword.
constexpr uint32_t HighReg(uint32_t hw) { return Bits(hw, 7, 7) << 3 | Bits(hw, 2, 0); }

// OperandWord from its parts: byte 0 low nibble, byte 0 high nibble, byte 1.
constexpr uint32_t Pack(uint32_t b0lo, uint32_t b0hi, uint32_t b1) {
  return (b0lo & 0xF) | (b0hi & 0xF) << 4 | (b1 & 0xFF) << 8;
}

}  // namespace

int InsDefault(ThumbSim&, uint32_t) { return 0; }

// ---------------------------------------------------------------------------
// Operand decoders (layouts in tables.h).
// clang-format off

int Para_Rm3Rd3(ThumbSim& s, uint32_t w) { s.OperandWord = Pack(Bits(w, 2, 0), Bits(w, 5, 3), 0); return 0; }
int Para_imm5Rm3Rd3(ThumbSim& s, uint32_t w) { s.OperandWord = Pack(Bits(w, 2, 0), Bits(w, 5, 3), Bits(w, 10, 6)); return 0; }
int Para_Rm3Rn3Rd3(ThumbSim& s, uint32_t w) { s.OperandWord = Pack(Bits(w, 2, 0), Bits(w, 8, 6), Bits(w, 5, 3)); return 0; }
int Para_imm3Rn3Rd3(ThumbSim& s, uint32_t w) { s.OperandWord = Pack(Bits(w, 2, 0), Bits(w, 5, 3), Bits(w, 8, 6)); return 0; }
int Para_Rd3imm8(ThumbSim& s, uint32_t w) { s.OperandWord = Pack(Bits(w, 10, 8), 0, Bits(w, 7, 0)); return 0; }
int Para_Rdn3imm8(ThumbSim& s, uint32_t w) { s.OperandWord = Pack(Bits(w, 10, 8), 0, Bits(w, 7, 0)); return 0; }
int Para_Rm3Rdn3(ThumbSim& s, uint32_t w) { s.OperandWord = Pack(Bits(w, 2, 0), Bits(w, 5, 3), Bits(w, 2, 0)); return 0; }
int Para_Rn3Rd3(ThumbSim& s, uint32_t w) { s.OperandWord = Pack(Bits(w, 2, 0), Bits(w, 5, 3), Bits(w, 5, 3)); return 0; }
int Para_Rm3Rn3(ThumbSim& s, uint32_t w) { s.OperandWord = Pack(Bits(w, 2, 0), Bits(w, 5, 3), Bits(w, 2, 0)); return 0; }
int Para_Rn3Rdm3(ThumbSim& s, uint32_t w) { s.OperandWord = Pack(Bits(w, 2, 0), Bits(w, 2, 0), Bits(w, 5, 3)); return 0; }
int Para_dnRm4Rdn3(ThumbSim& s, uint32_t w) { s.OperandWord = Pack(HighReg(w), Bits(w, 6, 3), HighReg(w)); return 0; }
int Para_UdpDecode(ThumbSim& s, uint32_t w) { s.OperandWord = Bits(w, 15, 0); return 0; }
int Para_n1Rm4Rn3(ThumbSim& s, uint32_t w) { s.OperandWord = Pack(HighReg(w), Bits(w, 6, 3), HighReg(w)); return 0; }
int Para_dRm4Rd3(ThumbSim& s, uint32_t w) { s.OperandWord = Pack(HighReg(w), Bits(w, 6, 3), HighReg(w)); return 0; }
int Para_Rm4(ThumbSim& s, uint32_t w) { s.OperandWord = Pack(0, Bits(w, 6, 3), 0); return 0; }
int Para_Rt3imm8(ThumbSim& s, uint32_t w) { s.OperandWord = Pack(Bits(w, 10, 8), 0, Bits(w, 7, 0)); return 0; }
int Para_Rm3Rn3Rt3(ThumbSim& s, uint32_t w) { s.OperandWord = Pack(Bits(w, 2, 0), Bits(w, 8, 6), Bits(w, 5, 3)); return 0; }
int Para_imm5Rn3Rt3(ThumbSim& s, uint32_t w) { s.OperandWord = Pack(Bits(w, 2, 0), Bits(w, 5, 3), Bits(w, 10, 6)); return 0; }
int Para_imm7(ThumbSim& s, uint32_t w) { s.OperandWord = Pack(0, 0, Bits(w, 6, 0)); return 0; }
int Para_mreglist16(ThumbSim& s, uint32_t w) { s.OperandWord = Bits(w, 7, 0) | Bits(w, 8, 8) << 14; return 0; }
int Para_im1(ThumbSim& s, uint32_t w) { s.OperandWord = Bits(w, 4, 4); return 0; }
int Para_preglist16(ThumbSim& s, uint32_t w) { s.OperandWord = Bits(w, 7, 0) | Bits(w, 8, 8) << 15; return 0; }
int Para_imm8(ThumbSim& s, uint32_t w) { s.OperandWord = Bits(w, 7, 0); return 0; }
int Para_Rn3reglist8(ThumbSim& s, uint32_t w) { s.OperandWord = Bits(w, 7, 0) | Bits(w, 10, 8) << 8; return 0; }
int Para_condimm8(ThumbSim& s, uint32_t w) { s.OperandWord = Bits(w, 7, 0) | Bits(w, 11, 8) << 8; return 0; }
int Para_imm11(ThumbSim& s, uint32_t w) { s.OperandWord = Bits(w, 10, 0); return 0; }

// The 32-bit encodings (first halfwords of the B32 row). Only the second
// halfword decides BL: any first halfword of this row with a second halfword
// of 0xD000 or more is a BL.
int Para_B32Decode(ThumbSim& s, uint32_t w) {
  uint32_t hw1 = w & 0xFFFF;
  uint32_t hw2 = w >> 16;
  if ((hw2 >> 12) >= 13) {
    uint32_t S = Bits(hw1, 10, 10);
    uint32_t I1 = (~(Bits(hw2, 13, 13) ^ S)) & 1;
    uint32_t I2 = (~(Bits(hw2, 11, 11) ^ S)) & 1;
    s.OperandWord = S << 23 | I1 << 22 | I2 << 21 | Bits(hw1, 9, 0) << 11 | Bits(hw2, 10, 0);
    s.Subkind = simsubkind::BL;
    return 0;
  }
  s.OperandWord = (hw1 & 0x7FF) << 12 | (hw2 & 0xFFF);
  if ((hw2 >> 12) == 8) {
    if (Bits(hw1, 10, 4) == 0x3B)
      s.Subkind = simsubkind::Barrier;
    else if (Bits(hw1, 10, 5) == 28 || Bits(hw1, 10, 5) == 31)
      s.Subkind = simsubkind::MsrMrs;
    else
      s.Subkind = simsubkind::B32;
  } else {
    s.Subkind = simsubkind::Op32Other;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// ActInsDes: {class, name, operand layout, first code, last code, handler,
// decoder}, one per row of the catalogue that a first halfword selects.
// (Defined constexpr, so the handler table below is built at compile time.)
constexpr TInsDescript ActInsDes[kActInsDesRows] = {
#define ZEL_SIM_INS(id, cls, name, layout, first, last, ...) \
  {#cls, name, #layout, first, last, Ins_##id, Para_##layout},
#define ZEL_SIM_INS32(...)
#include "thumbsim1/instructions.inc"
#undef ZEL_SIM_INS
#undef ZEL_SIM_INS32
};

// Row r's handler index is kSimFirstInsSlot + r (SimDecode): the rows come
// first in the catalogue and the 32-bit forms follow the last one
// (instructions.h), so the last row must sit at index kActInsDesRows - 1.
static_assert(uint32_t(SimIns::B32) == kSimFirstInsSlot + kActInsDesRows - 1,
              "ActInsDes row r decodes to handler index kSimFirstInsSlot + r");

// ActParaDes: the catalogue of operand layouts. Decoding does not read it;
// each ActInsDes row carries its decoder.
constexpr TParaFunc ActParaDes[kActParaDesRows] = {
    {"Rm3Rd3", Para_Rm3Rd3},           {"imm5Rm3Rd3", Para_imm5Rm3Rd3},
    {"Rm3Rn3Rd3", Para_Rm3Rn3Rd3},     {"imm3Rn3Rd3", Para_imm3Rn3Rd3},
    {"Rd3imm8", Para_Rd3imm8},         {"Rdn3imm8", Para_Rdn3imm8},
    {"Rm3Rdn3", Para_Rm3Rdn3},         {"Rn3Rd3", Para_Rn3Rd3},
    {"Rm3Rn3", Para_Rm3Rn3},           {"Rn3Rdm3", Para_Rn3Rdm3},
    {"dnRm4Rdn3", Para_dnRm4Rdn3},     {"UdpDecode", Para_UdpDecode},
    {"n1Rm4Rn3", Para_n1Rm4Rn3},       {"dRm4Rd3", Para_dRm4Rd3},
    {"Rm4", Para_Rm4},                 {"Rt3imm8", Para_Rt3imm8},
    {"Rm3Rn3Rt3", Para_Rm3Rn3Rt3},     {"imm5Rn3Rt3", Para_imm5Rn3Rt3},
    {"imm7", Para_imm7},               {"mreglist16", Para_mreglist16},
    {"im1", Para_im1},                 {"preglist16", Para_preglist16},
    {"imm8", Para_imm8},               {"Rn3reglist8", Para_Rn3reglist8},
    {"condimm8", Para_condimm8},       {"imm11", Para_imm11},
    {"B32Decode", Para_B32Decode},
};
// clang-format on

// InsLFuncTable: InsDefault below kSimFirstInsSlot, then the handler of
// every row of the catalogue in its SimIns slot.
namespace {
constexpr std::array<SimInsFunc, kSimHandlerSlots> BuildHandlerTable() {
  std::array<SimInsFunc, kSimHandlerSlots> t{};
  for (uint32_t i = 0; i < kSimFirstInsSlot; ++i) t[i] = InsDefault;
#define ZEL_SIM_INS(id, ...) t[uint32_t(SimIns::id)] = Ins_##id;
#define ZEL_SIM_INS32(id, ...) ZEL_SIM_INS(id)
#include "thumbsim1/instructions.inc"
#undef ZEL_SIM_INS
#undef ZEL_SIM_INS32
  return t;
}
}  // namespace

constexpr std::array<SimInsFunc, kSimHandlerSlots> InsLFuncTable = BuildHandlerTable();

}  // namespace zel
