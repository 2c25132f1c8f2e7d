// The decoder tables of the Thumb simulator.
//
// ActInsDes: 80 rows sorted by code that cover every first halfword
// 0x0000..0xFFFF exactly once, generated from the catalogue
// (instructions.inc). Row r's handler sits in slot kSimFirstInsSlot + r of
// InsLFuncTable; the last row (B32, all 32-bit encodings) adds Subkind,
// which selects B32 itself (0) or one of the 32-bit forms that follow it in
// the catalogue (its subkind column, simsubkind in instructions.h). Slots
// below kSimFirstInsSlot hold InsDefault.
//
// OperandWord layouts written by the Para_ decoders, whose fields the
// structs of operands.h name for the handlers and the translator (cleared
// to 0 first; "b0lo" = bits 3..0, "b0hi" = bits 7..4, "b1" = bits 15..8,
// "b1lo" = bits 11..8; register numbers are 4-bit; bit numbers are of the
// first halfword):
//   Rm3Rd3       b0lo Rd=2..0   b0hi Rm=5..3
//   imm5Rm3Rd3   b0lo Rd=2..0   b0hi Rm=5..3   b1 imm5=10..6
//   Rm3Rn3Rd3    b0lo Rd=2..0   b0hi Rm=8..6   b1lo Rn=5..3
//   imm3Rn3Rd3   b0lo Rd=2..0   b0hi Rn=5..3   b1 imm3=8..6
//   Rd3imm8      b0lo Rd=10..8                 b1 imm8=7..0
//   Rdn3imm8     b0lo Rdn=10..8                b1 imm8=7..0
//   Rm3Rdn3      b0lo Rdn=2..0  b0hi Rm=5..3   b1lo Rdn
//   Rn3Rd3       b0lo Rd=2..0   b0hi Rn=5..3   b1lo Rn
//   Rm3Rn3       b0lo Rn=2..0   b0hi Rm=5..3   b1lo Rn
//   Rn3Rdm3      b0lo Rdm=2..0  b0hi Rdm       b1lo Rn=5..3
//   dnRm4Rdn3    b0lo Rdn=7:2..0 b0hi Rm=6..3  b1lo Rdn
//   UdpDecode    bits 15..0 = the halfword
//   n1Rm4Rn3     b0lo Rn=7:2..0 b0hi Rm=6..3   b1lo Rn
//   dRm4Rd3      b0lo Rd=7:2..0 b0hi Rm=6..3   b1lo Rd
//   Rm4                         b0hi Rm=6..3
//   Rt3imm8      b0lo Rt=10..8                 b1 imm8=7..0
//   Rm3Rn3Rt3    b0lo Rt=2..0   b0hi Rm=8..6   b1lo Rn=5..3
//   imm5Rn3Rt3   b0lo Rt=2..0   b0hi Rn=5..3   b1 imm5=10..6
//   imm7                                       b1 imm7=6..0
//   mreglist16   bits 7..0 = R0..R7 list, bit 14 = LR (halfword bit 8)
//   im1          bit 0 = halfword bit 4
//   preglist16   bits 7..0 = R0..R7 list, bit 15 = PC (halfword bit 8)
//   imm8         bits 7..0 = halfword bits 7..0
//   Rn3reglist8  byte 0 = register list 7..0   b1lo Rn=10..8
//   condimm8     byte 0 = imm8 7..0            b1lo cond=11..8
//   imm11        bits 10..0 = halfword bits 10..0
//   B32Decode    word = hw2 << 16 | hw1:
//                hw2 >> 12 >= 13: Subkind 1 (BL), OperandWord =
//                  S<<23 | I1<<22 | I2<<21 | imm10<<11 | imm11 (halfword offset,
//                  24 bits; I1 = NOT(J1 XOR S), I2 = NOT(J2 XOR S));
//                else OperandWord = (hw1 & 0x7FF) << 12 | (hw2 & 0xFFF) and
//                  hw2 >> 12 == 8: Subkind 3 (barrier) when hw1 bits 10..4 ==
//                  0x3B, Subkind 4 (MSR/MRS) when hw1 bits 10..5 == 28 / 31,
//                  else 0; any other hw2 >> 12: Subkind 2.
#pragma once

#include <array>
#include <cstdint>

#include "thumbsim1/instructions.h"
#include "thumbsim1/sim.h"

namespace zel {

static_assert(kSimInsSlots == kSimHandlerSlots,
              "the handler table holds the default slots and one slot per catalogue row");

// One row of ActInsDes.
struct TInsDescript {
  char InsClass[16];      // "T1L", "T1H", ...; carried, not used in decoding
  char InsName[16];       // instruction name
  char InsParaType[16];   // operand layout; names an ActParaDes row
  uint32_t InsStartCode;  // first halfword of the row
  uint32_t InsEndCode;    // last halfword of the row (inclusive)
  SimInsFunc InsFunc;     // handler
  SimParaFunc ParaFunc;   // operand decoder
};

// One row of ActParaDes (the catalogue of operand layouts).
struct TParaFunc {
  char InsParaType[16];
  SimParaFunc ParaFunc;
};

constexpr int kActInsDesRows = 80;
constexpr int kActParaDesRows = 27;

extern const TInsDescript ActInsDes[kActInsDesRows];
extern const TParaFunc ActParaDes[kActParaDesRows];
extern const std::array<SimInsFunc, kSimHandlerSlots> InsLFuncTable;

// Slot 0..15: never selected by a decode; returns 0.
int InsDefault(ThumbSim& sim, uint32_t entry);

// Operand decoders: each clears nothing (SimDecode clears OperandWord and
// Subkind first), fills sim.OperandWord (and sim.Subkind for B32Decode) from
// the instruction word, returns 0.
int Para_Rm3Rd3(ThumbSim& sim, uint32_t word);
int Para_imm5Rm3Rd3(ThumbSim& sim, uint32_t word);
int Para_Rm3Rn3Rd3(ThumbSim& sim, uint32_t word);
int Para_imm3Rn3Rd3(ThumbSim& sim, uint32_t word);
int Para_Rd3imm8(ThumbSim& sim, uint32_t word);
int Para_Rdn3imm8(ThumbSim& sim, uint32_t word);
int Para_Rm3Rdn3(ThumbSim& sim, uint32_t word);
int Para_Rn3Rd3(ThumbSim& sim, uint32_t word);
int Para_Rm3Rn3(ThumbSim& sim, uint32_t word);
int Para_Rn3Rdm3(ThumbSim& sim, uint32_t word);
int Para_dnRm4Rdn3(ThumbSim& sim, uint32_t word);
int Para_UdpDecode(ThumbSim& sim, uint32_t word);
int Para_n1Rm4Rn3(ThumbSim& sim, uint32_t word);
int Para_dRm4Rd3(ThumbSim& sim, uint32_t word);
int Para_Rm4(ThumbSim& sim, uint32_t word);
int Para_Rt3imm8(ThumbSim& sim, uint32_t word);
int Para_Rm3Rn3Rt3(ThumbSim& sim, uint32_t word);
int Para_imm5Rn3Rt3(ThumbSim& sim, uint32_t word);
int Para_imm7(ThumbSim& sim, uint32_t word);
int Para_mreglist16(ThumbSim& sim, uint32_t word);
int Para_im1(ThumbSim& sim, uint32_t word);
int Para_preglist16(ThumbSim& sim, uint32_t word);
int Para_imm8(ThumbSim& sim, uint32_t word);
int Para_Rn3reglist8(ThumbSim& sim, uint32_t word);
int Para_condimm8(ThumbSim& sim, uint32_t word);
int Para_imm11(ThumbSim& sim, uint32_t word);
int Para_B32Decode(ThumbSim& sim, uint32_t word);

}  // namespace zel
