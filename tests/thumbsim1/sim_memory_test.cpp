// The simulated memory map: window rules for fetch, read and write, the byte
// and halfword lanes, code banks and the call-target check.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "thumbsim1/sim.h"

namespace zel {
namespace {

void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// RAM 0x20000000 + 4 KB, flash 0x08000000 + 2 KB, second window 0x1400 + 1 KB
// at flash backing byte 0x400. Each backing holds a marker word at the start
// of each window and one just past the flash window.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<ThumbSim>();
    SimMemoryMap& m = sim_->Map;
    m.RamBase = 0x20000000;
    m.RamSize = 0x1000;
    m.FlashBase = 0x08000000;
    m.FlashSize = 0x800;
    m.Window2Base = 0x1400;
    m.Window2Size = 0x400;
    m.Window2Offset = 0x400;
    Put32(&sim_->SimRamBacking[0], 0x11223344);
    Put32(&sim_->SimRamBacking[0xFFC], 0x99AABBCC);
    Put32(&sim_->SimRamBacking[0x1000], 0x0BADF00D);  // past the RAM window
    Put32(&sim_->SimFlashBacking[0], 0xAABBCCDD);
    Put32(&sim_->SimFlashBacking[0x400], 0x55667788);
    Put32(&sim_->SimFlashBacking[0x800], 0xDEADBEEF);  // past the flash window
  }
  std::unique_ptr<ThumbSim> sim_;
};

struct AddrWord {
  uint32_t address;
  uint32_t value;
};

TEST_F(WindowTest, DataReadsSeeRamFlashAndSecondWindowAlignedElseZero) {
  const AddrWord cases[] = {
      {0x20000000, 0x11223344}, {0x20000002, 0x11223344}, {0x20000003, 0x11223344}, {0x20000FFF, 0x99AABBCC},
      {0x20001000, 0},          {0x1FFFFFFC, 0},          {0x08000000, 0xAABBCCDD}, {0x08000001, 0xAABBCCDD},
      {0x08000800, 0},          {0x07FFFFFC, 0},          {0x00001400, 0x55667788}, {0x00001402, 0x55667788},
      {0x00001800, 0},          {0x000013FC, 0},          {0x10000000, 0},          {0xFFFFFFFC, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SimReadWord(*sim_, c.address), c.value) << std::hex << c.address;
    EXPECT_EQ(SimReadWordEx(*sim_, c.address, 1), c.value) << std::hex << c.address;
  }
}

TEST_F(WindowTest, FetchSeesOnlyTheCodeWindowsElseFFFF) {
  const AddrWord cases[] = {
      {0x08000000, 0xCCDD}, {0x08000001, 0xCCDD}, {0x08000002, 0xAABB}, {0x08000003, 0xAABB},
      {0x00001400, 0x7788}, {0x00001402, 0x5566}, {0x20000000, 0xFFFF},  // RAM is never fetched from
      {0x08000800, 0xFFFF}, {0x10000000, 0xFFFF}, {0x00001800, 0xFFFF},
  };
  for (const auto& c : cases) EXPECT_EQ(SimReadHalf(*sim_, c.address), c.value) << std::hex << c.address;
}

TEST_F(WindowTest, LanesOfLoads) {
  const AddrWord bytes[] = {{0x20000000, 0x44}, {0x20000001, 0x33}, {0x20000002, 0x22}, {0x20000003, 0x11},
                            {0x08000003, 0xAA}, {0x00001401, 0x77}, {0x30000000, 0}};
  for (const auto& c : bytes) EXPECT_EQ(SimLoadByte(*sim_, c.address), c.value) << std::hex << c.address;
  const AddrWord halves[] = {{0x20000000, 0x3344}, {0x20000001, 0x3344}, {0x20000002, 0x1122},
                             {0x20000003, 0x1122}, {0x08000002, 0xAABB}, {0x00001400, 0x7788}};
  for (const auto& c : halves) EXPECT_EQ(SimLoadHalf(*sim_, c.address), c.value) << std::hex << c.address;
}

TEST_F(WindowTest, WritesReachOnlyTheRamWindow) {
  SimWriteWord(*sim_, 0x20000006, 0xCAFEBABE);  // aligned down to 0x20000004
  EXPECT_EQ(Get32(&sim_->SimRamBacking[4]), 0xCAFEBABEu);
  SimStoreByte(*sim_, 0x20000001, 0x1FF);
  EXPECT_EQ(Get32(&sim_->SimRamBacking[0]), 0x1122FF44u);
  SimStoreHalf(*sim_, 0x20000003, 0x12345);
  EXPECT_EQ(Get32(&sim_->SimRamBacking[0]), 0x2345FF44u);

  const std::vector<uint8_t> ram(sim_->SimRamBacking.begin(), sim_->SimRamBacking.end());
  const std::vector<uint8_t> flash(sim_->SimFlashBacking.begin(), sim_->SimFlashBacking.end());
  for (uint32_t a : {0x08000000u, 0x08000002u, 0x00001400u, 0x08000800u, 0x20001000u, 0x1FFFFFFCu, 0u}) {
    SimWriteWord(*sim_, a, 0x5A5A5A5A);
    SimStoreByte(*sim_, a + 1, 0xA5);
    SimStoreHalf(*sim_, a + 2, 0xA5A5);
  }
  EXPECT_TRUE(std::equal(ram.begin(), ram.end(), sim_->SimRamBacking.begin()));
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), sim_->SimFlashBacking.begin()));
  EXPECT_EQ(SimLoadByte(*sim_, 0x08000001), 0xCCu);  // the old byte
}

TEST_F(WindowTest, RamIsTestedFirstAndFlashBeforeTheSecondWindow) {
  // RAM over the flash window: data reads see RAM, fetches see flash.
  sim_->Map.RamBase = 0x08000000;
  EXPECT_EQ(SimReadWord(*sim_, 0x08000000), 0x11223344u);
  EXPECT_EQ(SimReadHalf(*sim_, 0x08000000), 0xCCDDu);
  // Second window over the flash window: flash wins.
  sim_->Map.RamBase = 0x20000000;
  sim_->Map.Window2Base = 0x08000000;
  EXPECT_EQ(SimReadWord(*sim_, 0x08000000), 0xAABBCCDDu);
  EXPECT_EQ(SimIsCodeAddress(*sim_, 0x08000000), 1);
}

TEST_F(WindowTest, CodeAddressClassification) {
  const AddrWord cases[] = {{0x08000000, 1}, {0x080007FF, 1}, {0x08000800, 0}, {0x00001400, 2},
                            {0x000017FF, 2}, {0x00001800, 0}, {0x20000000, 0}, {0x000013FF, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(uint32_t(SimIsCodeAddress(*sim_, c.address)), c.value) << std::hex << c.address;
  sim_->Map.Window2Size = 0;  // a window of size 0 holds nothing
  EXPECT_EQ(SimIsCodeAddress(*sim_, 0x1400), 0);
}

// Windows larger than their backing never reach past it.
TEST_F(WindowTest, OversizedWindowsStayInsideTheirBackings) {
  SimMemoryMap& m = sim_->Map;
  m.RamSize = 0xFFFFFFFF;
  m.FlashBase = 0x08000000;
  m.FlashSize = 0xFFFFFFFF;
  m.Window2Base = 0x40000000;
  m.Window2Offset = 0xFFF00;
  m.Window2Size = 0x10000;
  EXPECT_EQ(SimReadWord(*sim_, 0x20000000 + kSimRamBackingSize), 0u);
  SimWriteWord(*sim_, 0x20000000 + kSimRamBackingSize, 1);
  EXPECT_EQ(SimReadHalf(*sim_, 0x08000000 + kSimFlashBackingSize), 0xFFFF);
  EXPECT_EQ(SimReadWord(*sim_, 0x40000000 + 0xFC), 0u);   // backing byte 0xFFFFC: inside
  EXPECT_EQ(SimReadWord(*sim_, 0x40000000 + 0x100), 0u);  // backing byte 0x100000: outside
  EXPECT_EQ(SimIsCodeAddress(*sim_, 0x40000000 + 0x100), 0);
  EXPECT_EQ(SimIsCodeAddress(*sim_, 0x40000000 + 0xFE), 2);
}

struct ClampCase {
  uint32_t ram, flash, w2off, w2size;
  uint32_t ramOut, flashOut, w2sizeOut;
};

TEST(SimClampMapTest, SizesAreCutToTheBackings) {
  const ClampCase cases[] = {
      {0x40000, 0x100000, 0, 0x100000, 0x40000, 0x100000, 0x100000},
      {0x40001, 0x100001, 0x1400, 0x400, 0x40000, 0x100000, 0x400},
      {0xFFFFFFFF, 0x200000, 0xFF000, 0x2000, 0x40000, 0x100000, 0x1000},
      {0x1000, 0x1800, 0x100000, 0x10, 0x1000, 0x1800, 0},
      {0x1000, 0x1800, 0xFFFFFFFF, 0xFFFFFFFF, 0x1000, 0x1800, 0},
  };
  for (const auto& c : cases) {
    SimMemoryMap m;
    m.RamSize = c.ram;
    m.FlashSize = c.flash;
    m.Window2Offset = c.w2off;
    m.Window2Size = c.w2size;
    SimClampMap(m);
    EXPECT_EQ(m.RamSize, c.ramOut);
    EXPECT_EQ(m.FlashSize, c.flashOut);
    EXPECT_EQ(m.Window2Size, c.w2sizeOut);
    EXPECT_EQ(m.Window2Offset, c.w2off);
  }
}

TEST(SimMemoryMapTest, InitialValuesAndCopy) {
  SimMemoryMap m;
  EXPECT_EQ(m.SimBufferSize, 0x00800000u);
  EXPECT_EQ(m.SimStopRequest.load(), 0u);
  EXPECT_EQ(m.RamBase, 0x20000000u);
  EXPECT_EQ(m.FlashBase, 0x08000000u);
  EXPECT_EQ(m.RamSize, 0x40000u);
  EXPECT_EQ(m.FlashSize, 0x100000u);
  EXPECT_EQ(m.Window2Base, 0x08000000u);
  EXPECT_EQ(m.Window2Size, 0x100000u);
  EXPECT_EQ(m.Window2Offset, 0u);
  EXPECT_EQ(m.BankLength, 0x1800u);
  m.SimStopRequest = 1;
  m.Window2Offset = 0x1400;
  SimMemoryMap copy(m);
  EXPECT_EQ(copy.SimStopRequest.load(), 1u);
  EXPECT_EQ(copy.Window2Offset, 0x1400u);
  ThumbSim* fresh = new ThumbSim();
  EXPECT_EQ(fresh->BankCount, 0u);
  delete fresh;
}

// ---------------------------------------------------------------------------
// Code banks.

class BankTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<ThumbSim>();
    // Slot n: every word of the bank code is 0xB0000000 + n (as halfwords
    // 0x000n MOVS and 0xB000 ADD SP), the common area is 0xC0C0C0C0, and the
    // rest of the slot (not copied) 0xEEEEEEEE.
    for (uint32_t n = 0; n < kSimBankSlotCount; ++n) {
      uint8_t* slot = &sim_->SimBankStore[n * BankSlotSize];
      for (uint32_t i = 0; i < BankSlotSize; i += 4)
        Put32(slot + i, i < 0x1400 ? 0xB0000000 + n : i < 0x1800 ? 0xC0C0C0C0 : 0xEEEEEEEE);
    }
    std::memset(sim_->SimFlashBacking.data(), 0x77, sim_->SimFlashBacking.size());
    sim_->BankCount = 4;
  }
  std::unique_ptr<ThumbSim> sim_;
};

TEST_F(BankTest, LoadBankZeroHasNoSecondWindow) {
  ASSERT_EQ(SimLoadBank(*sim_, 0), 0);
  const SimMemoryMap& m = sim_->Map;
  EXPECT_EQ(m.FlashBase, 0u);
  EXPECT_EQ(m.FlashSize, 0x1800u);
  EXPECT_EQ(m.Window2Base, 0u);
  EXPECT_EQ(m.Window2Size, 0u);
  EXPECT_EQ(m.Window2Offset, 0u);
  EXPECT_EQ(SimReadWord(*sim_, 0x0000), 0xB0000000u);
  EXPECT_EQ(SimReadWord(*sim_, 0x17FC), 0xC0C0C0C0u);
  EXPECT_EQ(SimReadWord(*sim_, 0x1800), 0u);       // outside the window
  EXPECT_EQ(sim_->SimFlashBacking[0x1800], 0x77);  // only BankLength bytes are copied
  // The new window is pre-decoded: halfword 0x0000 is MOVS R0, R0; 0xB000 is ADD SP, #0.
  EXPECT_EQ(sim_->SimDecodeCache[0], 16u << 24);
  EXPECT_EQ(sim_->SimDecodeCache[1], 69u << 24);
}

TEST_F(BankTest, LoadHigherBankMapsTheCommonKilobyteThroughTheSecondWindow) {
  ASSERT_EQ(SimLoadBank(*sim_, 3), 0);
  const SimMemoryMap& m = sim_->Map;
  EXPECT_EQ(m.FlashBase, 0x30000u);
  EXPECT_EQ(m.FlashSize, 0x1800u);
  EXPECT_EQ(m.Window2Base, 0x1400u);
  EXPECT_EQ(m.Window2Size, 0x400u);
  EXPECT_EQ(m.Window2Offset, 0x1400u);
  EXPECT_EQ(SimReadWord(*sim_, 0x30000), 0xB0000003u);
  EXPECT_EQ(SimReadWord(*sim_, 0x1400), 0xC0C0C0C0u);
  EXPECT_EQ(SimReadHalf(*sim_, 0x17FE), 0xC0C0);
  EXPECT_EQ(SimIsCodeAddress(*sim_, 0x1400), 2);
  EXPECT_EQ(SimIsCodeAddress(*sim_, 0x31400), 1);
  EXPECT_EQ(SimIsCodeAddress(*sim_, 0x13FF), 0);
}

TEST_F(BankTest, LoadBankBeyondCountChangesNothing) {
  sim_->BankCount = 2;
  SimMemoryMap before = sim_->Map;
  EXPECT_EQ(SimLoadBank(*sim_, 2), -1);
  EXPECT_EQ(SimLoadBank(*sim_, 0xFFFFFFFF), -1);
  EXPECT_EQ(sim_->Map.FlashBase, before.FlashBase);
  EXPECT_EQ(sim_->Map.FlashSize, before.FlashSize);
  EXPECT_EQ(sim_->Map.Window2Size, before.Window2Size);
  EXPECT_EQ(sim_->SimFlashBacking[0], 0x77);
  // The store has 64 slots, whatever the count says.
  sim_->BankCount = 1000;
  EXPECT_EQ(SimLoadBank(*sim_, 64), -1);
  EXPECT_EQ(SimLoadBank(*sim_, 63), 0);
  EXPECT_EQ(sim_->Map.FlashBase, 63u * 0x10000);
}

// A bank never copies more than its slot, and a bank length shorter than the
// bank code leaves no second window instead of a wrapped-around size.
TEST_F(BankTest, UnusualBankLengthsStayInsideTheStores) {
  sim_->Map.BankLength = 0x8000;
  ASSERT_EQ(SimLoadBank(*sim_, 3), 0);
  EXPECT_EQ(Get32(&sim_->SimFlashBacking[0x3FFC]), 0xEEEEEEEEu);
  EXPECT_EQ(sim_->SimFlashBacking[0x4000], 0x77);  // bank 4 is not copied along
  EXPECT_EQ(sim_->Map.FlashSize, 0x8000u);
  sim_->Map.BankLength = 0x1000;
  ASSERT_EQ(SimLoadBank(*sim_, 1), 0);
  EXPECT_EQ(sim_->Map.FlashSize, 0x1000u);
  EXPECT_EQ(sim_->Map.Window2Size, 0u);
}

struct TargetCase {
  uint32_t loadedBank;
  uint32_t target;
  int result;
  uint32_t flashBaseAfter;
};

TEST_F(BankTest, CallTargetCheck) {
  const TargetCase cases[] = {
      {3, 0x00001501, 2, 0x30000},  // common area through the second window; no switch
      {3, 0x00030101, 1, 0x30000},  // the loaded bank
      {3, 0x00010101, 1, 0x10000},  // bank 1's code: loads bank 1
      {3, 0x00010100, 1, 0x10000},  // bit 0 does not matter
      {3, 0x00000001, 1, 0x00000},  // bank 0
      {3, 0x00011401, 0, 0x30000},  // bank 1's common area: no switch
      {3, 0x00040001, 0, 0x30000},  // bank 4 >= BankCount
      {3, 0x000E0001, 0, 0x30000},  // beyond bank 13
      {3, 0x20010001, 0, 0x30000},  // a host-call gate
      {0, 0x00001501, 1, 0x00000},  // bank 0 holds the common area in its flash window
      {0, 0x00031801, 0, 0x00000},  // bank 3 beyond its code
  };
  for (const auto& c : cases) {
    ASSERT_EQ(SimLoadBank(*sim_, c.loadedBank), 0);
    EXPECT_EQ(SimCheckCallTarget(*sim_, c.target), c.result) << std::hex << c.target;
    EXPECT_EQ(sim_->Map.FlashBase, c.flashBaseAfter) << std::hex << c.target;
  }
  sim_->BankCount = 2;
  ASSERT_EQ(SimLoadBank(*sim_, 0), 0);
  EXPECT_EQ(SimCheckCallTarget(*sim_, 0x20001), 0);
}

std::vector<uint32_t> g_switches;

TEST_F(BankTest, BankSwitchHookSeesEverySwitchAndNothingElse) {
  g_switches.clear();
  sim_->BankSwitchHook = [](uint32_t bank) { g_switches.push_back(bank); };
  ASSERT_EQ(SimLoadBank(*sim_, 3), 0);  // a direct load is no branch
  EXPECT_EQ(SimCheckCallTarget(*sim_, 0x30101), 1);
  EXPECT_EQ(SimCheckCallTarget(*sim_, 0x1501), 2);
  EXPECT_EQ(SimCheckCallTarget(*sim_, 0x10101), 1);
  EXPECT_EQ(SimCheckCallTarget(*sim_, 0x00101), 1);
  EXPECT_EQ(SimCheckCallTarget(*sim_, 0x50101), 0);
  EXPECT_EQ(g_switches, (std::vector<uint32_t>{1, 0}));
}

TEST_F(BankTest, BanksUpToThirteenAreReachable) {
  sim_->BankCount = 64;
  ASSERT_EQ(SimLoadBank(*sim_, 0), 0);
  EXPECT_EQ(SimCheckCallTarget(*sim_, 0xD0001), 1);
  EXPECT_EQ(sim_->Map.FlashBase, 0xD0000u);
  EXPECT_EQ(SimReadWord(*sim_, 0xD0000), 0xB000000Du);
  EXPECT_EQ(SimCheckCallTarget(*sim_, 0xE0001), 0);
}

}  // namespace
}  // namespace zel
