// The simulated core: reset from the vector table, the run loop, the stop
// bit, faults, exception return and bank switching during a run.
//
// Run-loop tests execute small hand-assembled programs, once with the test
// handlers of sim_test_handlers.cpp and once with the program's own handler
// table.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "sim_test_handlers.h"
#include "thumbsim1/sim.h"
#include "thumbsim1/tables.h"

namespace zel {
namespace {

// --- Thumb encoders (ARMv6-M architecture manual layouts) -------------------
uint16_t MovsI(unsigned d, unsigned imm) { return uint16_t(0x2000 | d << 8 | (imm & 0xFF)); }
uint16_t AddsI8(unsigned dn, unsigned imm) { return uint16_t(0x3000 | dn << 8 | (imm & 0xFF)); }
uint16_t MovHi(unsigned d, unsigned m) { return uint16_t(0x4600 | (d & 8) << 4 | m << 3 | (d & 7)); }
uint16_t Bx(unsigned m) { return uint16_t(0x4700 | m << 3); }
uint16_t Blx(unsigned m) { return uint16_t(0x4780 | m << 3); }
constexpr uint16_t kNop = 0xBF00;
constexpr uint16_t kBkpt = 0xBE00;
uint16_t B(uint32_t from, uint32_t to) { return uint16_t(0xE000 | ((to - from - 4) >> 1 & 0x7FF)); }
// LDR Rt, [PC, #imm] loading the word at lit (word aligned, after the instruction).
uint16_t LdrLit(uint32_t from, unsigned t, uint32_t lit) {
  return uint16_t(0x4800 | t << 8 | ((lit - ((from + 4) & ~3u)) / 4));
}
std::vector<uint16_t> Bl(uint32_t from, uint32_t to) {
  uint32_t off = (to - from - 4) >> 1;
  uint32_t s = off >> 23 & 1, i1 = off >> 22 & 1, i2 = off >> 21 & 1;
  uint32_t j1 = (~i1 ^ s) & 1, j2 = (~i2 ^ s) & 1;
  return {uint16_t(0xF000 | s << 10 | (off >> 11 & 0x3FF)),
          uint16_t(0xD000 | j1 << 13 | j2 << 11 | (off & 0x7FF))};
}

// Writes code and data into a byte image (the flash backing or a bank slot)
// whose first byte has address base.
struct Image {
  uint8_t* bytes;
  uint32_t base;
  void Half(uint32_t a, uint16_t v) {
    bytes[a - base] = uint8_t(v);
    bytes[a - base + 1] = uint8_t(v >> 8);
  }
  void Word(uint32_t a, uint32_t v) {
    Half(a, uint16_t(v));
    Half(a + 2, uint16_t(v >> 16));
  }
  // Consecutive halfwords from a; returns the address after them.
  uint32_t Code(uint32_t a, std::initializer_list<std::vector<uint16_t>> parts) {
    for (const auto& p : parts)
      for (uint16_t hw : p) Half(a, hw), a += 2;
    return a;
  }
};
std::vector<uint16_t> H(uint16_t hw) { return {hw}; }

enum class Table { kTest, kProgram };

class RunTest : public ::testing::TestWithParam<Table> {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<ThumbSim>();
    if (GetParam() == Table::kTest) sim_->Handlers = simtest::TestHandlerTable().data();
    flash_ = Image{sim_->SimFlashBacking.data(), 0x08000000};
    Vectors(0x20001000, 0x08000101);
  }
  void Vectors(uint32_t sp, uint32_t reset) {
    flash_.Word(0x08000000, sp);
    flash_.Word(0x08000004, reset);
  }
  int Run() {
    SimPredecodeFlash(*sim_);
    return SimRun(*sim_);
  }
  uint32_t R(unsigned n) const { return sim_->Cpu.R[n]; }

  std::unique_ptr<ThumbSim> sim_;
  Image flash_{};
};

TEST_P(RunTest, ResetVectorWithThumbBitStartsAtTheEvenAddress) {
  Vectors(0x20001003, 0x08000101);
  flash_.Code(0x08000100, {H(MovHi(1, 15)), H(MovsI(0, 1)), H(kBkpt)});
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(R(1), 0x08000104u);  // R15 read by the first instruction
  EXPECT_EQ(R(0), 1u);
  EXPECT_EQ(R(13), 0x20001000u);
  EXPECT_EQ(sim_->Cpu.MSP, 0x20001000u);
  EXPECT_EQ(sim_->Cpu.FaultFlags, 1);  // from the BKPT
  EXPECT_EQ(sim_->SimRunCycles, 3u);
}

TEST_P(RunTest, ResetVectorWithoutThumbBitRunsOneInstruction) {
  Vectors(0x20001000, 0x08000100);
  flash_.Code(0x08000100, {H(MovsI(0, 0x42)), H(MovsI(0, 0x43))});
  Run();
  EXPECT_EQ(R(0), 0x42u);
  EXPECT_EQ(sim_->Cpu.FaultFlags, 1);
  EXPECT_EQ(sim_->SimRunCycles, 1u);
}

TEST_P(RunTest, ResetVectorOutsideTheCodeWindowsRunsNothing) {
  Vectors(0x20001000, 0x20000001);
  sim_->SimCycleTotal = 100;
  Run();
  EXPECT_EQ(sim_->Cpu.FaultFlags, 1);
  EXPECT_EQ(sim_->SimRunCycles, 0u);
  EXPECT_EQ(sim_->SimCycleTotal, 100u);
}

TEST_P(RunTest, EntryReturningWithBxLrEndsTheRun) {
  flash_.Code(0x08000100, {H(MovsI(0, 5)), H(Bx(14)), H(MovsI(0, 7))});
  Run();
  EXPECT_EQ(R(0), 5u);
  EXPECT_EQ(R(14), 0u);
  EXPECT_EQ(sim_->Cpu.FaultFlags, 1);
}

TEST_P(RunTest, RunningOffTheEndOfTheWindowEndsTheRun) {
  sim_->Map.FlashSize = 0x104;
  sim_->Map.Window2Size = 0;
  flash_.Code(0x08000100, {H(MovsI(0, 1)), H(AddsI8(0, 1)), H(AddsI8(0, 1))});
  Run();
  EXPECT_EQ(R(0), 2u);
  EXPECT_EQ(sim_->Cpu.FaultFlags, 1);
  EXPECT_EQ(sim_->SimRunCycles, 2u);
}

TEST_P(RunTest, StopRequestBeforeTheRunLetsOneInstructionRun) {
  flash_.Code(0x08000100, {H(AddsI8(0, 1)), H(B(0x08000102, 0x08000100))});
  sim_->Map.SimStopRequest = 1;
  Run();
  EXPECT_EQ(R(0), 1u);
  EXPECT_EQ(sim_->Cpu.FaultFlags, 0);
  EXPECT_EQ(sim_->Map.SimStopRequest.load(), 1u);  // never cleared by the simulator
  // Only bit 0 stops.
  sim_->Map.SimStopRequest = 2;
  sim_->Map.FlashSize = 0x104;
  sim_->Map.Window2Size = 0;
  flash_.Code(0x08000102, {H(AddsI8(0, 1))});
  Run();
  EXPECT_EQ(R(0), 2u);
  EXPECT_EQ(sim_->Cpu.FaultFlags, 1);  // ran until it left the window
}

TEST_P(RunTest, StopRequestFromAnotherThreadEndsAnEndlessLoop) {
  flash_.Code(0x08000100, {H(AddsI8(0, 1)), H(B(0x08000102, 0x08000100))});
  SimPredecodeFlash(*sim_);
  std::thread runner([&] { SimRun(*sim_); });
  while (!sim_->Running.load()) std::this_thread::yield();
  sim_->Map.SimStopRequest.store(1);
  runner.join();
  EXPECT_FALSE(sim_->Running.load());
  EXPECT_EQ(sim_->Cpu.FaultFlags, 0);
  EXPECT_GE(sim_->SimRunCycles, 1u);
}

TEST_P(RunTest, RunClampsOversizedWindowsAndZeroesRam) {
  sim_->Map.FlashSize = 0x200000;
  sim_->Map.RamSize = 0x80000;
  std::memset(sim_->SimRamBacking.data(), 0xA5, sim_->SimRamBacking.size());
  flash_.Code(0x08000100, {H(kBkpt)});
  Run();
  EXPECT_EQ(sim_->Map.FlashSize, 0x100000u);
  EXPECT_EQ(sim_->Map.RamSize, 0x40000u);
  for (uint8_t b : sim_->SimRamBacking) ASSERT_EQ(b, 0);
}

TEST_P(RunTest, CyclesPerRunAndForTheLifeOfTheSimulator) {
  flash_.Code(0x08000100, {H(kNop), H(kNop), H(B(0x08000104, 0x08000106)), H(kBkpt)});
  Run();
  EXPECT_EQ(sim_->SimRunCycles, 5u);
  EXPECT_EQ(sim_->SimCycleTotal, 5u);
  Run();
  EXPECT_EQ(sim_->SimRunCycles, 5u);
  EXPECT_EQ(sim_->SimCycleTotal, 10u);
}

TEST_P(RunTest, HostCallContinuesAfterTheBranchAndARunCannotBeReentered) {
  flash_.Code(0x08000100, {H(LdrLit(0x08000100, 1, 0x08000200)), H(Blx(1)), H(MovsI(2, 9)), H(kBkpt)});
  flash_.Word(0x08000200, 0x20010001);
  int inner = 1;
  uint32_t seenTarget = 0;
  sim_->HostCallHook = [&](ThumbSim& s, uint32_t target) {
    seenTarget = target;
    inner = SimRun(s);
    s.Cpu.R[0] = 0x77;
    return 1;
  };
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(seenTarget, 0x20010001u);
  EXPECT_EQ(inner, -1);
  EXPECT_EQ(R(0), 0x77u);
  EXPECT_EQ(R(2), 9u);
  EXPECT_EQ(R(14), 0u);  // a host call does not link
  EXPECT_FALSE(sim_->Running.load());
  // Without a bridge every target is "no gate": the App continues as well.
  sim_->HostCallHook = nullptr;
  Run();
  EXPECT_EQ(R(2), 9u);
}

TEST_P(RunTest, RefusedHostCallFaults) {
  flash_.Code(0x08000100, {H(LdrLit(0x08000100, 1, 0x08000200)), H(Blx(1)), H(MovsI(2, 9)), H(kBkpt)});
  flash_.Word(0x08000200, 0x20010201);
  sim_->HostCallHook = [](ThumbSim&, uint32_t) { return -1; };
  Run();
  EXPECT_EQ(sim_->Cpu.FaultFlags, 1);
  EXPECT_EQ(R(2), 0u);
}

// An exception return pops the frame (here in flash, which data reads see)
// and continues at the restored PC; a value with an invalid low nibble does
// the same and then ends the run.
TEST_P(RunTest, ExceptionReturnThroughBx) {
  const uint32_t frame = 0x08000300;
  const uint32_t values[] = {0x11, 0x22, 0x33, 0x44, 0x1212, 0x08000141, 0x08000181, 0xFF00000F};
  for (int i = 0; i < 8; ++i) flash_.Word(frame + 4 * i, values[i]);
  flash_.Code(0x08000100, {H(LdrLit(0x08000100, 0, 0x08000200)), H(MovHi(13, 0)),
                           H(LdrLit(0x08000104, 1, 0x08000204)), H(Bx(1))});
  flash_.Word(0x08000200, frame);
  flash_.Code(0x08000180, {H(MovHi(5, 15)), H(kBkpt)});
  for (uint32_t exc : {0xFFFFFFF9u, 0xFFFFFFF5u}) {
    SCOPED_TRACE(exc);
    flash_.Word(0x08000204, exc);
    Run();
    EXPECT_EQ(R(0), 0x11u);
    EXPECT_EQ(R(3), 0x44u);
    EXPECT_EQ(R(12), 0x1212u);
    EXPECT_EQ(R(14), 0x08000141u);
    EXPECT_EQ(R(13), frame + 32);
    EXPECT_EQ(sim_->Cpu.APSR, 0xF0000000u);
    EXPECT_EQ(sim_->Cpu.FaultFlags, 1);  // BKPT, or the invalid nibble at once
    EXPECT_EQ(R(5), exc == 0xFFFFFFF9u ? 0x08000184u : 0u);
  }
}

// A call into another bank loads it; calls into the common kilobyte go
// through the second window without a switch; the return loads bank 0 again.
TEST_P(RunTest, CallsAndReturnsSwitchBanks) {
  sim_->BankCount = 2;
  Image bank0{sim_->SimBankStore.data(), 0x00000};
  Image bank1{sim_->SimBankStore.data() + BankSlotSize, 0x10000};
  bank0.Word(0x0, 0x20002000);
  bank0.Word(0x4, 0x101);
  bank0.Code(0x100, {Bl(0x100, 0x10100), H(MovHi(4, 15)), H(kBkpt)});
  bank1.Code(0x10100, {H(MovsI(0, 0x11)), H(MovHi(6, 14)), Bl(0x10104, 0x1400), H(MovHi(14, 6)), H(Bx(14))});
  // The common kilobyte lies at 0x1400 of every slot.
  for (Image* img : {&bank0, &bank1}) {
    Image common{img->bytes + 0x1400, 0x1400};
    common.Code(0x1400, {H(MovsI(1, 0x22)), H(Bx(14))});
  }
  ASSERT_EQ(SimLoadBank(*sim_, 0), 0);
  EXPECT_EQ(SimRun(*sim_), 0);
  EXPECT_EQ(R(0), 0x11u);
  EXPECT_EQ(R(1), 0x22u);
  EXPECT_EQ(R(4), 0x108u);  // back in bank 0 after the BL
  EXPECT_EQ(R(13), 0x20002000u);
  EXPECT_EQ(sim_->Map.FlashBase, 0u);
  EXPECT_EQ(sim_->Map.Window2Size, 0u);
  EXPECT_EQ(sim_->Cpu.FaultFlags, 1);  // the final BKPT
  EXPECT_EQ(sim_->SimRunCycles, 3u + 1 + 1 + 3 + 1 + 2 + 1 + 2 + 1 + 1);
}

// A call to a bank that is not there is no code: the BL faults.
TEST_P(RunTest, CallToAMissingBankFaults) {
  sim_->BankCount = 1;
  Image bank0{sim_->SimBankStore.data(), 0};
  bank0.Word(0x0, 0x20002000);
  bank0.Word(0x4, 0x101);
  bank0.Code(0x100, {Bl(0x100, 0x10100), H(MovsI(0, 1))});
  ASSERT_EQ(SimLoadBank(*sim_, 0), 0);
  SimRun(*sim_);
  EXPECT_EQ(sim_->Cpu.FaultFlags, 1);
  EXPECT_EQ(R(0), 0u);
  EXPECT_EQ(sim_->Map.FlashBase, 0u);
}

// Code in the part of the second window that lies beyond the flash window in
// the backing is pre-decoded with it and runs as written.
TEST_P(RunTest, SecondWindowBeyondTheFlashWindowRunsAsWritten) {
  sim_->Map.FlashSize = 0x200;
  sim_->Map.Window2Base = 0x09000000;
  sim_->Map.Window2Size = 0x100;
  sim_->Map.Window2Offset = 0x1000;
  flash_.Code(0x08000100, {H(LdrLit(0x08000100, 0, 0x08000108)), H(Bx(0))});
  flash_.Word(0x08000108, 0x09000001);
  Image w2{sim_->SimFlashBacking.data() + 0x1000, 0x09000000};
  w2.Code(0x09000000, {H(MovsI(1, 42)), H(kBkpt)});
  Run();
  EXPECT_EQ(R(1), 42u);
  EXPECT_EQ(R(15) - 4, 0x09000004u);  // ended at the BKPT
  EXPECT_EQ(sim_->SimRunCycles, 2u + 2 + 1 + 1);
}

// A window enlarged after the pre-decode reaches entries no pre-decode wrote:
// the fetch there faults and nothing runs, instead of running stale or
// empty entries.
TEST_P(RunTest, CodeThatWasNeverPredecodedFaultsAtTheFetch) {
  sim_->Map.FlashSize = 0x104;
  sim_->Map.Window2Size = 0;
  flash_.Code(0x08000100, {H(MovsI(0, 1)), H(AddsI8(0, 1)), H(MovsI(1, 42))});
  SimPredecodeFlash(*sim_);
  sim_->Map.FlashSize = 0x200;
  SimRun(*sim_);
  EXPECT_EQ(R(0), 2u);
  EXPECT_EQ(R(1), 0u);
  EXPECT_EQ(R(15) - 4, 0x08000104u);
  EXPECT_EQ(sim_->Cpu.FaultFlags, 1);
  EXPECT_EQ(sim_->SimRunCycles, 2u);
}

// A host call that writes App code and says so with SimCodeWritten: the
// instruction after the call runs as written, in both code windows.
TEST_P(RunTest, CodeWrittenByAHostCallRunsAsWritten) {
  sim_->Map.FlashSize = 0x1000;
  sim_->Map.Window2Base = 0x09000000;
  sim_->Map.Window2Size = 0x100;
  sim_->Map.Window2Offset = 0x2000;
  flash_.Code(0x08000100, {H(LdrLit(0x08000100, 3, 0x08000110)), H(Blx(3)), H(MovsI(1, 1)),
                           H(LdrLit(0x08000106, 0, 0x08000114)), H(Bx(0))});
  flash_.Word(0x08000110, 0x20010001);
  flash_.Word(0x08000114, 0x09000001);
  Image w2{sim_->SimFlashBacking.data() + 0x2000, 0x09000000};
  w2.Code(0x09000000, {H(MovsI(2, 2)), H(kBkpt)});
  sim_->HostCallHook = [&](ThumbSim& s, uint32_t) {
    flash_.Half(0x08000104, MovsI(1, 42));
    w2.Half(0x09000000, MovsI(2, 43));
    SimCodeWritten(s, 0x08000104, 2);
    SimCodeWritten(s, 0x09000000, 2);
    return 1;
  };
  Run();
  EXPECT_EQ(R(1), 42u);
  EXPECT_EQ(R(2), 43u);
  EXPECT_EQ(R(15) - 4, 0x09000004u);  // ended at the BKPT
}

// A stop request from another thread ends a loop that never leaves its few
// instructions, each of several times: the run returns, without a fault. The
// bound only catches a hang; how soon the run ends is measured by
// thumbsim_stop_bench.
TEST_P(RunTest, StopRequestFromAnotherThreadEndsATightLoop) {
  flash_.Code(0x08000100, {H(AddsI8(0, 1)), H(B(0x08000102, 0x08000100))});
  SimPredecodeFlash(*sim_);
  for (int attempt = 0; attempt < 3; attempt++) {
    sim_->Map.SimStopRequest.store(0);
    std::atomic<bool> ended{false};
    std::thread runner([&] {
      SimRun(*sim_);
      ended.store(true);
    });
    while (!sim_->Running.load()) std::this_thread::yield();
    sim_->Map.SimStopRequest.store(1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended.load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!ended.load()) {
      // The run ignores the stop: nothing can end the thread, so the test process ends here.
      ADD_FAILURE() << "the run did not end after the stop request";
      std::abort();
    }
    runner.join();
    EXPECT_EQ(sim_->Cpu.FaultFlags, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Handlers, RunTest, ::testing::Values(Table::kTest, Table::kProgram),
                         [](const auto& info) {
                           return info.param == Table::kTest ? "TestHandlers" : "ProgramHandlers";
                         });

// ---------------------------------------------------------------------------
// Reset and exception return called directly.

TEST(SimResetTest, ClearsTheCoreAndLoadsTheVectors) {
  auto sim = std::make_unique<ThumbSim>();
  Image flash{sim->SimFlashBacking.data(), 0x08000000};
  flash.Word(0x08000000, 0x2000FFFF);
  flash.Word(0x08000004, 0x08000401);
  std::memset(&sim->Cpu, 0x5A, sizeof sim->Cpu);
  sim->SimRunCycles = 77;
  sim->SimCycleTotal = 88;
  SimReset(*sim);
  const SimCpuState& c = sim->Cpu;
  for (int i = 0; i < 13; ++i) EXPECT_EQ(c.R[i], 0u) << i;
  EXPECT_EQ(c.R[13], 0x2000FFFCu);
  EXPECT_EQ(c.MSP, 0x2000FFFCu);
  EXPECT_EQ(c.R[14], 0u);
  EXPECT_EQ(c.R[15], 0x08000400u);
  EXPECT_EQ(c.APSR, 0u);
  EXPECT_EQ(c.IPSR, 0u);
  EXPECT_EQ(c.EPSR, 0x01000000u);
  EXPECT_EQ(c.PRIMASK, 0u);
  EXPECT_EQ(c.CONTROL, 0u);
  EXPECT_EQ(c.PSP, 0u);
  EXPECT_EQ(c.PcWritten, 0);
  EXPECT_EQ(c.ThreadModeFlag, 0);
  EXPECT_EQ(c.FaultFlags, 0);
  EXPECT_EQ(sim->SimRunCycles, 0u);
  EXPECT_EQ(sim->SimCycleTotal, 88u);
}

TEST(SimResetTest, VectorsAreReadWithTheDataReadRule) {
  auto sim = std::make_unique<ThumbSim>();
  Image flash{sim->SimFlashBacking.data(), 0x08000000};
  flash.Word(0x08000000, 0x20001000);
  flash.Word(0x08000004, 0x08000101);
  // RAM laid over the vector table: data reads see RAM first.
  sim->Map.RamBase = 0x08000000;
  SimWriteWord(*sim, 0x08000000, 0x20000800);
  SimWriteWord(*sim, 0x08000004, 0x08000201);
  SimReset(*sim);
  EXPECT_EQ(sim->Cpu.MSP, 0x20000800u);
  EXPECT_EQ(sim->Cpu.R[15], 0x08000200u);
  // A vector table in no window reads as zeros: reset address 0 XOR 1 faults.
  sim->Map.RamBase = 0x20000000;
  sim->Map.FlashBase = 0x30000000;
  sim->Map.FlashSize = 0;
  SimReset(*sim);
  EXPECT_EQ(sim->Cpu.MSP, 0u);
  EXPECT_EQ(sim->Cpu.R[15], 1u);
  EXPECT_EQ(sim->Cpu.FaultFlags, 1);
}

struct ExcCase {
  uint32_t value;
  uint8_t thread;
  uint32_t control;
  uint8_t fault;
};

TEST(SimExceptionReturnTest, EachLowNibble) {
  const ExcCase cases[] = {
      {0xFFFFFFF1, 0, 0, 0}, {0xFFFFFFF9, 1, 0, 0}, {0xFFFFFFFD, 1, 2, 0}, {0xFFFFFFF0, 0, 2, 1},
      {0xFFFFFFF5, 0, 2, 1}, {0xFFFFFFFF, 0, 2, 1}, {0x00000009, 1, 0, 0},  // only the low nibble counts here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto sim = std::make_unique<ThumbSim>();
    const uint32_t sp = 0x20000100;
    for (int i = 0; i < 8; ++i) SimWriteWord(*sim, sp + 4 * i, 0x100 + i);
    SimWriteWord(*sim, sp + 24, 0x08000201);
    SimWriteWord(*sim, sp + 28, 0x6123ABCD);
    sim->Cpu.R[13] = sp;
    sim->Cpu.CONTROL = 2;  // invalid values leave CONTROL as it was
    sim->Cpu.IPSR = 3;
    sim->Cpu.ThreadModeFlag = 0;
    sim->Cpu.R[4] = 0x4444;
    SimExceptionReturn(*sim, c.value);
    const SimCpuState& r = sim->Cpu;
    EXPECT_EQ(r.ThreadModeFlag, c.thread);
    EXPECT_EQ(r.CONTROL, c.control);
    EXPECT_EQ(r.FaultFlags, c.fault);
    EXPECT_EQ(r.IPSR, 0u);
    EXPECT_EQ(r.R[0], 0x100u);
    EXPECT_EQ(r.R[1], 0x101u);
    EXPECT_EQ(r.R[2], 0x102u);
    EXPECT_EQ(r.R[3], 0x103u);
    EXPECT_EQ(r.R[12], 0x104u);
    EXPECT_EQ(r.R[14], 0x105u);
    EXPECT_EQ(r.R[15], 0x08000200u);
    EXPECT_EQ(r.APSR, 0x60000000u);
    EXPECT_EQ(r.R[13], sp + 32);
    EXPECT_EQ(r.R[4], 0x4444u);
    EXPECT_EQ(r.PcWritten, 1);
  }
}

TEST(TheSimTest, OneInstanceWithTheProgramHandlers) {
  EXPECT_EQ(&TheSim(), &TheSim());
  EXPECT_EQ(TheSim().Handlers, InsLFuncTable.data());
  EXPECT_EQ(TheSim().Map.FlashBase, 0x08000000u);
}

}  // namespace
}  // namespace zel
