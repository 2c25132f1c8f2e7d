// Decoder tables, SimDecode and the pre-decode cache.
//
// The cache entries are a stored format (Apps and programming files carry a
// digest over them), so they are compared with a golden table written by an
// independent Python encoding of the decoder table (gen_decode_golden.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "thumbsim1/sim.h"
#include "thumbsim1/tables.h"

namespace zel {
namespace {

// SHA-256 of the golden file as first generated. A change of the Python
// encoding (which would let it drift together with the C++ decoder) shows here.
constexpr const char* kGoldenSha256 = "118d20264918414c8eb8bb4397d9d00566b2ac5a168240d32f6563c53fe3175e";

struct Golden {
  std::vector<uint32_t> first;  // 65536 entries, hw2 = 0xFFFF for the 32-bit forms
  struct Sample {
    uint16_t hw1, hw2;
    uint32_t entry;
  };
  std::vector<Sample> samples;
};

uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

Golden LoadGolden() {
  std::ifstream f(ZEL_DECODE_GOLDEN, std::ios::binary);
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  Golden g;
  if (b.size() < 65536 * 4 + 4) return g;
  for (size_t i = 0; i < 65536; ++i) g.first.push_back(Le32(&b[4 * i]));
  size_t pos = 65536 * 4;
  uint32_t n = Le32(&b[pos]);
  pos += 4;
  if (b.size() != pos + size_t(n) * 8) return g;
  for (uint32_t i = 0; i < n; ++i, pos += 8)
    g.samples.push_back(
        {uint16_t(b[pos] | b[pos + 1] << 8), uint16_t(b[pos + 2] | b[pos + 3] << 8), Le32(&b[pos + 4])});
  return g;
}

class DecodeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { golden_ = new Golden(LoadGolden()); }
  static void TearDownTestSuite() { delete golden_; }
  void SetUp() override { sim_ = std::make_unique<ThumbSim>(); }

  // Puts halfwords at the start of the flash backing.
  void PutFlash(uint32_t offset, std::initializer_list<uint16_t> hws) {
    for (uint16_t hw : hws) {
      sim_->SimFlashBacking[offset] = uint8_t(hw);
      sim_->SimFlashBacking[offset + 1] = uint8_t(hw >> 8);
      offset += 2;
    }
  }

  static Golden* golden_;
  std::unique_ptr<ThumbSim> sim_;
};
Golden* DecodeTest::golden_ = nullptr;

TEST_F(DecodeTest, GoldenFileIsTheOneFirstGenerated) {
  std::ifstream f(ZEL_DECODE_GOLDEN_SHA);
  std::string sha;
  f >> sha;
  EXPECT_EQ(sha, kGoldenSha256);
  ASSERT_EQ(golden_->first.size(), 65536u);
  ASSERT_EQ(golden_->samples.size(), 6144u * 16);
}

TEST_F(DecodeTest, EveryFirstHalfwordMatchesGolden) {
  ASSERT_EQ(golden_->first.size(), 65536u);
  int mismatches = 0;
  for (uint32_t hw = 0; hw < 0x10000; ++hw) {
    uint32_t e = SimDecodeEntry(*sim_, uint16_t(hw), 0xFFFF);
    if (e != golden_->first[hw] && ++mismatches <= 10)
      ADD_FAILURE() << std::hex << "hw " << hw << ": " << e << " != " << golden_->first[hw];
  }
  EXPECT_EQ(mismatches, 0);
}

TEST_F(DecodeTest, ThirtyTwoBitSamplesMatchGolden) {
  ASSERT_FALSE(golden_->samples.empty());
  int mismatches = 0;
  for (const auto& s : golden_->samples) {
    uint32_t e = SimDecodeEntry(*sim_, s.hw1, s.hw2);
    if (e != s.entry && ++mismatches <= 10)
      ADD_FAILURE() << std::hex << s.hw1 << " " << s.hw2 << ": " << e << " != " << s.entry;
  }
  EXPECT_EQ(mismatches, 0);
}

// The pre-decode of a flash window holding every halfword value once gives the
// golden entries; each 32-bit form is put last in a window of its own, so
// that its second halfword is read past the window's end.
TEST_F(DecodeTest, PredecodeOfAllHalfwordsMatchesGolden) {
  ASSERT_EQ(golden_->first.size(), 65536u);
  for (uint32_t hw = 0; hw < 0x10000; ++hw) PutFlash(2 * hw, {uint16_t(hw)});
  sim_->Map.FlashBase = 0x08000000;
  sim_->Map.FlashSize = 2 * 0xE800;  // all 16-bit forms
  sim_->Map.Window2Size = 0;
  SimPredecodeFlash(*sim_);
  for (uint32_t hw = 0; hw < 0xE800; ++hw)
    ASSERT_EQ(sim_->SimDecodeCache[hw], golden_->first[hw]) << std::hex << hw;
  for (uint32_t hw : {0xE800u, 0xF000u, 0xF3BFu, 0xF7FFu, 0xFFFEu, 0xFFFFu}) {
    sim_->Map.FlashSize = 2 * hw + 2;  // the halfword is the last of the window
    SimPredecodeFlash(*sim_);
    EXPECT_EQ(sim_->SimDecodeCache[hw], golden_->first[hw]) << std::hex << hw;
  }
}

// The decoder table: sorted, gap-free cover of every halfword, rows joined to
// their layout in ActParaDes and to their slot in InsLFuncTable.
TEST(DecodeTables, RowsCoverEveryHalfwordOnceAndMapToTheirSlots) {
  EXPECT_EQ(ActInsDes[0].InsStartCode, 0u);
  EXPECT_EQ(ActInsDes[kActInsDesRows - 1].InsEndCode, 0xFFFFu);
  for (int r = 0; r < kActInsDesRows; ++r) {
    SCOPED_TRACE(ActInsDes[r].InsName);
    EXPECT_LE(ActInsDes[r].InsStartCode, ActInsDes[r].InsEndCode);
    if (r > 0) {
      EXPECT_EQ(ActInsDes[r].InsStartCode, ActInsDes[r - 1].InsEndCode + 1);
    }
    EXPECT_EQ(InsLFuncTable[16 + r], ActInsDes[r].InsFunc);
    int layouts = 0;
    for (const TParaFunc& p : ActParaDes)
      if (std::strcmp(p.InsParaType, ActInsDes[r].InsParaType) == 0) {
        ++layouts;
        EXPECT_EQ(p.ParaFunc, ActInsDes[r].ParaFunc);
      }
    EXPECT_EQ(layouts, 1);
  }
  for (int i = 0; i < 16; ++i) EXPECT_EQ(InsLFuncTable[i], InsDefault);
  for (uint32_t i = 0; i < kSimHandlerSlots; ++i) EXPECT_NE(InsLFuncTable[i], nullptr);
  // Every layout of the catalogue is named once.
  for (int a = 0; a < kActParaDesRows; ++a)
    for (int b = a + 1; b < kActParaDesRows; ++b)
      EXPECT_STRNE(ActParaDes[a].InsParaType, ActParaDes[b].InsParaType);
}

struct DecodeCase {
  uint16_t hw1, hw2;
  uint32_t slot;
  uint32_t operand;  // operand bits of the cache entry
};

TEST_F(DecodeTest, TellingEncodings) {
  const DecodeCase cases[] = {
      {0x0000, 0, 16, 0x0000},         // MOVS R0, R0
      {0xE7FF, 0, 94, 0x07FF},         // B, last of row 78
      {0xE800, 0xFFFF, 96, 0x7FF},     // first 32-bit row, BL by its second halfword
      {0x4770, 0, 48, 0x00E0},         // BX LR
      {0xB501, 0, 77, 0x4001},         // PUSH {R0, LR}
      {0xBD01, 0, 86, 0x8001},         // POP {R0, PC}
      {0xD1FE, 0, 91, 0x01FE},         // BNE .
      {0xF000, 0xF800, 96, 0x000000},  // BL +0
      {0xF7FF, 0xFFFE, 96, 0xFFFFFE},  // BL -2 halfwords
      {0xF3BF, 0x8F4F, 98, 0x3BFF4F},  // DSB
      {0xF383, 0x8808, 99, 0x383808},  // MSR MSP, R3
      {0xF3EF, 0x8508, 99, 0x3EF508},  // MRS R5, MSP
      {0xF7F0, 0xA000, 97, 0x7F0000},  // UDF.W
      {0xF3AF, 0x8000, 95, 0x3AF000},  // top nibble 8, neither barrier nor MSR/MRS
      {0x4485, 0, 44, 0x0D0D},         // ADD SP, R0: Rdn = 13 (bit 7 : 101)
      {0x46F7, 0, 47, 0x0FEF},         // MOV PC, LR
      {0xB660, 0, 79, 0x0000},         // CPSIE I: im = 0
      {0xB672, 0, 79, 0x0001},         // CPSID I: im = 1
      {0xBE12, 0, 87, 0x0012},         // BKPT #0x12
      {0xB0FF, 0, 70, 0x7F00},         // SUB SP, #508
      {0x4348, 0, 41, 0x0100},         // MULS R0, R1, R0: Rdm 0, Rn 1
      {0x5C8A, 0, 57, 0x0122},         // LDRB R2, [R1, R2]
      {0x8A5A, 0, 64, 0x0932},         // LDRH R2, [R3, #18]: imm5 = 9
      {0xC90C, 0, 90, 0x010C},         // LDM R1!, {R2, R3}
      {0xDE00, 0, 92, 0x0E00},         // UDF #0: cond nibble 14
      {0xDF01, 0, 93, 0x0F01},         // SVC #1
      {0x4500, 0, 45, 0x4500},         // unpredictable CMP: the halfword itself
  };
  for (const auto& c : cases) {
    uint32_t e = SimDecodeEntry(*sim_, c.hw1, c.hw2);
    EXPECT_EQ(e >> 24, c.slot) << std::hex << c.hw1 << " " << c.hw2;
    EXPECT_EQ(e & 0xFFFFFF, c.operand) << std::hex << c.hw1 << " " << c.hw2;
    EXPECT_EQ(sim_->HandlerIndex, c.slot);
  }
}

// For the 16-bit forms the cache keeps only the low 16 bits of OperandWord,
// for the 32-bit forms all 24; Subkind is 0 after every 16-bit decode.
TEST_F(DecodeTest, SubkindIsClearedByEveryDecode) {
  SimDecode(*sim_, 0xF800F000);
  EXPECT_EQ(sim_->Subkind, 1u);
  SimDecode(*sim_, 0xBF00);
  EXPECT_EQ(sim_->Subkind, 0u);
  EXPECT_EQ(sim_->HandlerIndex, 88u);
}

TEST_F(DecodeTest, PredecodeReadsThePastWindowHalfwordAsFFFF) {
  // The last halfword of the window is 0xFFFF with nothing after it.
  PutFlash(0, {0xBF00, 0xFFFF, 0x2001});  // the third halfword lies outside the window
  sim_->Map.FlashBase = 0x08000000;
  sim_->Map.FlashSize = 4;
  sim_->Map.Window2Size = 0;
  SimPredecodeFlash(*sim_);
  EXPECT_EQ(sim_->SimDecodeCache[1], SimDecodeEntry(*sim_, 0xFFFF, 0xFFFF));
  EXPECT_EQ(sim_->SimDecodeCache[1] >> 24, 96u);
}

TEST_F(DecodeTest, PredecodeReadsThePastWindowHalfwordFromTheSecondWindow) {
  // BL split across the flash window end; the second window covers the next
  // address with bytes elsewhere in the backing.
  PutFlash(0, {0xF000});
  PutFlash(0x102, {0xF802});
  sim_->Map.FlashBase = 0x1000;
  sim_->Map.FlashSize = 2;
  sim_->Map.Window2Base = 0x1002;
  sim_->Map.Window2Size = 2;
  sim_->Map.Window2Offset = 0x102;
  SimPredecodeFlash(*sim_);
  EXPECT_EQ(sim_->SimDecodeCache[0], (96u << 24) | 2u);
}

TEST_F(DecodeTest, PredecodeDecodesTheSecondHalfwordOfA32BitFormOnItsOwn) {
  PutFlash(0, {0xF000, 0xF800, 0x4770});
  sim_->Map.FlashBase = 0x08000000;
  sim_->Map.FlashSize = 6;
  SimPredecodeFlash(*sim_);
  EXPECT_EQ(sim_->SimDecodeCache[0], 96u << 24);
  EXPECT_EQ(sim_->SimDecodeCache[1], SimDecodeEntry(*sim_, 0xF800, 0x4770));
  EXPECT_EQ(sim_->SimDecodeCache[2], (48u << 24) | 0xE0);
}

// Pre-decode clamps the flash window (and the second window) to the backing
// before it writes the cache, and writes the clamped sizes back.
TEST_F(DecodeTest, PredecodeClampsOversizedWindows) {
  sim_->Map.FlashSize = 0x200000;
  sim_->Map.Window2Offset = 0xF0000;
  sim_->Map.Window2Size = 0x100000;
  sim_->Map.RamSize = 0x80000;
  SimPredecodeFlash(*sim_);
  EXPECT_EQ(sim_->Map.FlashSize, 0x100000u);
  EXPECT_EQ(sim_->Map.Window2Size, 0x10000u);
  EXPECT_EQ(sim_->Map.RamSize, 0x40000u);
  sim_->Map.Window2Offset = 0x100000;
  SimPredecodeFlash(*sim_);
  EXPECT_EQ(sim_->Map.Window2Size, 0u);
  // A zero-filled backing decodes to MOVS R0, R0 everywhere.
  EXPECT_EQ(sim_->SimDecodeCache[kSimDecodeCacheEntries - 1], 16u << 24);
}

// Entries that no window of the current map reaches are marked as not
// decoded, also where an earlier, larger pre-decode wrote them; the part of
// the second window beyond the flash window is decoded.
TEST_F(DecodeTest, PredecodeMarksWhatNoWindowReaches) {
  sim_->Map.FlashBase = 0x08000000;
  sim_->Map.FlashSize = 0x100000;
  sim_->Map.Window2Size = 0;
  SimPredecodeFlash(*sim_);
  EXPECT_EQ(sim_->SimDecodeCache[0x7FFFF], 16u << 24);
  PutFlash(0x1000, {0x2001});
  sim_->Map.FlashSize = 0x100;
  sim_->Map.Window2Base = 0x1000;
  sim_->Map.Window2Offset = 0x1000;
  sim_->Map.Window2Size = 4;
  SimPredecodeFlash(*sim_);
  EXPECT_EQ(sim_->SimDecodeCache[0x7F], 16u << 24);
  EXPECT_EQ(sim_->SimDecodeCache[0x80], kSimNotDecoded);
  EXPECT_EQ(sim_->SimDecodeCache[0x7FF], kSimNotDecoded);
  EXPECT_EQ(sim_->SimDecodeCache[0x800], SimDecodeEntry(*sim_, 0x2001, 0));
  EXPECT_EQ(sim_->SimDecodeCache[0x801], 16u << 24);
  EXPECT_EQ(sim_->SimDecodeCache[0x802], kSimNotDecoded);
  EXPECT_EQ(sim_->SimDecodeCache[0x7FFFF], kSimNotDecoded);
}

// A code write decodes the written halfwords again and the one before them,
// whose 32-bit form takes its second halfword from the write; a write outside
// the code windows changes no entry.
TEST_F(DecodeTest, CodeWrittenDecodesTheWrittenHalfwordsAndTheOneBefore) {
  PutFlash(0, {0xF000, 0xF800, 0xBF00, 0xBF00});
  sim_->Map.FlashBase = 0x08000000;
  sim_->Map.FlashSize = 8;
  sim_->Map.Window2Size = 0;
  SimPredecodeFlash(*sim_);
  EXPECT_EQ(sim_->SimDecodeCache[0], 96u << 24);
  const uint32_t generation = sim_->CodeGeneration;
  PutFlash(2, {0xF802, 0x2005});
  SimCodeWritten(*sim_, 0x08000002, 4);
  EXPECT_EQ(sim_->SimDecodeCache[0], (96u << 24) | 2u);
  EXPECT_EQ(sim_->SimDecodeCache[2], SimDecodeEntry(*sim_, 0x2005, 0));
  EXPECT_EQ(sim_->SimDecodeCache[3], 88u << 24);
  EXPECT_NE(sim_->CodeGeneration, generation);
  const auto before = sim_->SimDecodeCache;
  SimCodeWritten(*sim_, 0x20000000, 0x100);
  EXPECT_TRUE(sim_->SimDecodeCache == before);
}

}  // namespace
}  // namespace zel
