// Decoder tables and operand decoders of the Thumb simulator.
#include "thumbsim1/tables.h"

#include <array>

#include "thumbsim1/handlers.h"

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

// The 32-bit encodings (first halfword 0xE800..0xFFFF). Only the second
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
    s.Subkind = 1;
    return 0;
  }
  s.OperandWord = (hw1 & 0x7FF) << 12 | (hw2 & 0xFFF);
  if ((hw2 >> 12) == 8) {
    if (Bits(hw1, 10, 4) == 0x3B)
      s.Subkind = 3;
    else if (Bits(hw1, 10, 5) == 28 || Bits(hw1, 10, 5) == 31)
      s.Subkind = 4;
    else
      s.Subkind = 0;
  } else {
    s.Subkind = 2;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// ActInsDes: {class, name, operand layout, first code, last code, handler, decoder}.
// The handler slot of row r is r + 16.
// (Defined constexpr, so the handler table below is built at compile time.)
constexpr TInsDescript ActInsDes[kActInsDesRows] = {
    {"T2L", "movs_r",      "Rm3Rd3",      0x0000, 0x003F, Ins_movs_r,    Para_Rm3Rd3},  // 0
    {"T1L", "lsls_i",      "imm5Rm3Rd3",  0x0040, 0x07FF, Ins_lsls_i,    Para_imm5Rm3Rd3},  // 1
    {"T1L", "lsrs_i",      "imm5Rm3Rd3",  0x0800, 0x0FFF, Ins_lsrs_i,    Para_imm5Rm3Rd3},  // 2
    {"T1L", "asrs_i",      "imm5Rm3Rd3",  0x1000, 0x17FF, Ins_asrs_i,    Para_imm5Rm3Rd3},  // 3
    {"T1L", "adds_r",      "Rm3Rn3Rd3",   0x1800, 0x19FF, Ins_adds_r,    Para_Rm3Rn3Rd3},  // 4
    {"T1L", "subs",        "Rm3Rn3Rd3",   0x1A00, 0x1BFF, Ins_subs,      Para_Rm3Rn3Rd3},  // 5
    {"T1L", "adds_i3",     "imm3Rn3Rd3",  0x1C00, 0x1DFF, Ins_adds_i3,   Para_imm3Rn3Rd3},  // 6
    {"T1L", "subs_i3",     "imm3Rn3Rd3",  0x1E00, 0x1FFF, Ins_subs_i3,   Para_imm3Rn3Rd3},  // 7
    {"T1L", "movs_i8",     "Rd3imm8",     0x2000, 0x27FF, Ins_movs_i8,   Para_Rd3imm8},  // 8
    {"T1L", "cmp_i8",      "Rd3imm8",     0x2800, 0x2FFF, Ins_cmp_i8,    Para_Rd3imm8},  // 9
    {"T2L", "adds_i8",     "Rdn3imm8",    0x3000, 0x37FF, Ins_adds_i8,   Para_Rdn3imm8},  // 10
    {"T2L", "subs_i8",     "Rdn3imm8",    0x3800, 0x3FFF, Ins_subs_i8,   Para_Rdn3imm8},  // 11
    {"T1L", "ands",        "Rm3Rdn3",     0x4000, 0x403F, Ins_ands,      Para_Rm3Rdn3},  // 12
    {"T1L", "eors",        "Rm3Rdn3",     0x4040, 0x407F, Ins_eors,      Para_Rm3Rdn3},  // 13
    {"T1L", "lsls_r",      "Rm3Rdn3",     0x4080, 0x40BF, Ins_lsls_r,    Para_Rm3Rdn3},  // 14
    {"T1L", "lsrs_r",      "Rm3Rdn3",     0x40C0, 0x40FF, Ins_lsrs_r,    Para_Rm3Rdn3},  // 15
    {"T1L", "asrs_r",      "Rm3Rdn3",     0x4100, 0x413F, Ins_asrs_r,    Para_Rm3Rdn3},  // 16
    {"T1L", "adcs",        "Rm3Rdn3",     0x4140, 0x417F, Ins_adcs,      Para_Rm3Rdn3},  // 17
    {"T1L", "sbcs",        "Rm3Rdn3",     0x4180, 0x41BF, Ins_sbcs,      Para_Rm3Rdn3},  // 18
    {"T1L", "rors",        "Rm3Rdn3",     0x41C0, 0x41FF, Ins_rors,      Para_Rm3Rdn3},  // 19
    {"T1L", "tst",         "Rm3Rdn3",     0x4200, 0x423F, Ins_tst,       Para_Rm3Rdn3},  // 20
    {"T1L", "rsbs",        "Rn3Rd3",      0x4240, 0x427F, Ins_rsbs,      Para_Rn3Rd3},  // 21
    {"T1L", "cmp_r3",      "Rm3Rn3",      0x4280, 0x42BF, Ins_cmp_r3,    Para_Rm3Rn3},  // 22
    {"T1L", "cmn_r",       "Rm3Rn3",      0x42C0, 0x42FF, Ins_cmn_r,     Para_Rm3Rn3},  // 23
    {"T1L", "orrs",        "Rm3Rdn3",     0x4300, 0x433F, Ins_orrs,      Para_Rm3Rdn3},  // 24
    {"T1L", "muls",        "Rn3Rdm3",     0x4340, 0x437F, Ins_muls,      Para_Rn3Rdm3},  // 25
    {"T1L", "bics",        "Rm3Rdn3",     0x4380, 0x43BF, Ins_bics,      Para_Rm3Rdn3},  // 26
    {"T1L", "mvns",        "Rm3Rd3",      0x43C0, 0x43FF, Ins_mvns,      Para_Rm3Rd3},  // 27
    {"T2H", "add_r",       "dnRm4Rdn3",   0x4400, 0x44FF, Ins_add_r,     Para_dnRm4Rdn3},  // 28
    {"T1H", "UdpIns1",     "UdpDecode",   0x4500, 0x453F, Ins_UdpIns1,   Para_UdpDecode},  // 29
    {"T2H", "cmp_r4",      "n1Rm4Rn3",    0x4540, 0x45FF, Ins_cmp_r4,    Para_n1Rm4Rn3},  // 30
    {"T1H", "mov_r",       "dRm4Rd3",     0x4600, 0x46FF, Ins_mov_r,     Para_dRm4Rd3},  // 31
    {"T1H", "bx",          "Rm4",         0x4700, 0x477F, Ins_bx,        Para_Rm4},  // 32
    {"T1H", "blx",         "Rm4",         0x4780, 0x47FF, Ins_blx,       Para_Rm4},  // 33
    {"T1L", "ldr_lit",     "Rt3imm8",     0x4800, 0x4FFF, Ins_ldr_lit,   Para_Rt3imm8},  // 34
    {"T1H", "str_r",       "Rm3Rn3Rt3",   0x5000, 0x51FF, Ins_str_r,     Para_Rm3Rn3Rt3},  // 35
    {"T1H", "strh_r",      "Rm3Rn3Rt3",   0x5200, 0x53FF, Ins_strh_r,    Para_Rm3Rn3Rt3},  // 36
    {"T1H", "strb_r",      "Rm3Rn3Rt3",   0x5400, 0x55FF, Ins_strb_r,    Para_Rm3Rn3Rt3},  // 37
    {"T1H", "ldrsb_r",     "Rm3Rn3Rt3",   0x5600, 0x57FF, Ins_ldrsb_r,   Para_Rm3Rn3Rt3},  // 38
    {"T1H", "ldr_r",       "Rm3Rn3Rt3",   0x5800, 0x59FF, Ins_ldr_r,     Para_Rm3Rn3Rt3},  // 39
    {"T1H", "ldrh_r",      "Rm3Rn3Rt3",   0x5A00, 0x5BFF, Ins_ldrh_r,    Para_Rm3Rn3Rt3},  // 40
    {"T1H", "ldrb_r",      "Rm3Rn3Rt3",   0x5C00, 0x5DFF, Ins_ldrb_r,    Para_Rm3Rn3Rt3},  // 41
    {"T1H", "ldrsh_r",     "Rm3Rn3Rt3",   0x5E00, 0x5FFF, Ins_ldrsh_r,   Para_Rm3Rn3Rt3},  // 42
    {"T1H", "str_i",       "imm5Rn3Rt3",  0x6000, 0x67FF, Ins_str_i,     Para_imm5Rn3Rt3},  // 43
    {"T1H", "ldr_i",       "imm5Rn3Rt3",  0x6800, 0x6FFF, Ins_ldr_i,     Para_imm5Rn3Rt3},  // 44
    {"T1H", "strb_i",      "imm5Rn3Rt3",  0x7000, 0x77FF, Ins_strb_i,    Para_imm5Rn3Rt3},  // 45
    {"T1H", "ldrb_i",      "imm5Rn3Rt3",  0x7800, 0x7FFF, Ins_ldrb_i,    Para_imm5Rn3Rt3},  // 46
    {"T1H", "strh_i",      "imm5Rn3Rt3",  0x8000, 0x87FF, Ins_strh_i,    Para_imm5Rn3Rt3},  // 47
    {"T1H", "ldrh_i",      "imm5Rn3Rt3",  0x8800, 0x8FFF, Ins_ldrh_i,    Para_imm5Rn3Rt3},  // 48
    {"T2M", "str_sp",      "Rt3imm8",     0x9000, 0x97FF, Ins_str_sp,    Para_Rt3imm8},  // 49
    {"T2M", "ldr_sp",      "Rt3imm8",     0x9800, 0x9FFF, Ins_ldr_sp,    Para_Rt3imm8},  // 50
    {"T1M", "adr",         "Rd3imm8",     0xA000, 0xA7FF, Ins_adr,       Para_Rd3imm8},  // 51
    {"T1H", "add_sp",      "Rd3imm8",     0xA800, 0xAFFF, Ins_add_sp,    Para_Rd3imm8},  // 52
    {"T1H", "add_sp_i",    "imm7",        0xB000, 0xB07F, Ins_add_sp_i,  Para_imm7},  // 53
    {"T1H", "sub_sp_i",    "imm7",        0xB080, 0xB0FF, Ins_sub_sp_i,  Para_imm7},  // 54
    {"T1H", "UdpIns2",     "UdpDecode",   0xB100, 0xB1FF, Ins_UdpIns2,   Para_UdpDecode},  // 55
    {"T1L", "sxth",        "Rm3Rd3",      0xB200, 0xB23F, Ins_sxth,      Para_Rm3Rd3},  // 56
    {"T1L", "sxtb",        "Rm3Rd3",      0xB240, 0xB27F, Ins_sxtb,      Para_Rm3Rd3},  // 57
    {"T1L", "uxth",        "Rm3Rd3",      0xB280, 0xB2BF, Ins_uxth,      Para_Rm3Rd3},  // 58
    {"T1L", "uxtb",        "Rm3Rd3",      0xB2C0, 0xB2FF, Ins_uxtb,      Para_Rm3Rd3},  // 59
    {"T1H", "UdpIns3",     "UdpDecode",   0xB300, 0xB3FF, Ins_UdpIns3,   Para_UdpDecode},  // 60
    {"T1H", "push",        "mreglist16",  0xB400, 0xB5FF, Ins_push,      Para_mreglist16},  // 61
    {"T1H", "UdpIns4",     "UdpDecode",   0xB600, 0xB65F, Ins_UdpIns4,   Para_UdpDecode},  // 62
    {"T1H", "cpi",         "im1",         0xB660, 0xB67F, Ins_cpi,       Para_im1},  // 63
    {"T1H", "UdpIns5",     "UdpDecode",   0xB680, 0xB9FF, Ins_UdpIns5,   Para_UdpDecode},  // 64
    {"T1L", "rev",         "Rm3Rd3",      0xBA00, 0xBA3F, Ins_rev,       Para_Rm3Rd3},  // 65
    {"T1L", "rev16",       "Rm3Rd3",      0xBA40, 0xBA7F, Ins_rev16,     Para_Rm3Rd3},  // 66
    {"T1H", "UdpIns6",     "UdpDecode",   0xBA80, 0xBABF, Ins_UdpIns6,   Para_UdpDecode},  // 67
    {"T1L", "revsh",       "Rm3Rd3",      0xBAC0, 0xBAFF, Ins_revsh,     Para_Rm3Rd3},  // 68
    {"T1H", "UdpIns7",     "UdpDecode",   0xBB00, 0xBBFF, Ins_UdpIns7,   Para_UdpDecode},  // 69
    {"T1H", "pop",         "preglist16",  0xBC00, 0xBDFF, Ins_pop,       Para_preglist16},  // 70
    {"T1H", "breakpoint",  "imm8",        0xBE00, 0xBEFF, Ins_breakpoint,Para_imm8},  // 71
    {"T1H", "Hint",        "imm8",        0xBF00, 0xBFFF, Ins_Hint,      Para_imm8},  // 72
    {"T1H", "stm",         "Rn3reglist8", 0xC000, 0xC7FF, Ins_stm,       Para_Rn3reglist8},  // 73
    {"T1H", "ldm",         "Rn3reglist8", 0xC800, 0xCFFF, Ins_ldm,       Para_Rn3reglist8},  // 74
    {"T1M", "b_c",         "condimm8",    0xD000, 0xDDFF, Ins_b_c,       Para_condimm8},  // 75
    {"T1H", "Ins_UDF16",   "condimm8",    0xDE00, 0xDEFF, Ins_UDF16,     Para_condimm8},  // 76
    {"T1H", "Ins_SVC",     "condimm8",    0xDF00, 0xDFFF, Ins_SVC,       Para_condimm8},  // 77
    {"T2M", "branch",      "imm11",       0xE000, 0xE7FF, Ins_branch,    Para_imm11},  // 78
    {"T1H", "Ins_B32",     "B32Decode",   0xE800, 0xFFFF, Ins_B32,       Para_B32Decode},  // 79
};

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

// InsLFuncTable: slots 0..15 InsDefault, 16..95 the row handlers, 96..99 the
// 32-bit forms selected by Subkind 1..4.
namespace {
constexpr std::array<SimInsFunc, kSimHandlerSlots> BuildHandlerTable() {
  std::array<SimInsFunc, kSimHandlerSlots> t{};
  for (uint32_t i = 0; i < 16; ++i) t[i] = InsDefault;
  for (int r = 0; r < kActInsDesRows; ++r) t[16 + r] = ActInsDes[r].InsFunc;
  t[96] = Ins_BL;
  t[97] = Ins_Op32Other;
  t[98] = Ins_Barrier;
  t[99] = Ins_MsrMrs;
  return t;
}
}  // namespace

constexpr std::array<SimInsFunc, kSimHandlerSlots> InsLFuncTable = BuildHandlerTable();

}  // namespace zel
