// The native-code translator of hot loops: what may change under a
// translated loop (code written by a host call, the memory map) is seen at
// once, PollHook and the stop request reach a translated loop as they reach
// the run loop, and ZEL_SIM_NOJIT turns the translator off. Every case runs
// without the translator, with hot loops translated and with every branch
// target translated, and all must end alike.
#include <gtest/gtest.h>

#include <cstdlib>

#include "refcore.h"
#include "thumb_encode.h"

namespace zel::thumbtest {
namespace {

constexpr uint32_t kCode = kFlashBase + 0x100;
constexpr uint32_t kGate = 0x30000001;

// A simulator with the vector table (SP, reset to kCode) and `code` at kCode.
std::unique_ptr<ThumbSim> MakeProgram(const Code& code, JitMode mode) {
  std::vector<uint8_t> image(kCode - kFlashBase, 0);
  const uint32_t sp = kRamBase + 0x1000, reset = kCode | 1;
  for (int i = 0; i < 4; i++) {
    image[i] = uint8_t(sp >> (8 * i));
    image[4 + i] = uint8_t(reset >> (8 * i));
  }
  const auto bytes = ToBytes(code);
  image.insert(image.end(), bytes.begin(), bytes.end());
  auto sim = MakeSim(image, 0x1000);
  SetJitMode(*sim, mode);
  return sim;
}

// Outer loop of 10 rounds: an inner loop of 100 x "adds r1, #1", then a host
// call. The third call rewrites the ADDS to "adds r1, #2" and says so.
TEST(SimJitTest, CodeWrittenUnderATranslatedLoopRunsAsWritten) {
  const Code code = {T::MovsI(1, 0),   T::MovsI(2, 10), T::LdrLit(3, 4),  // 0x100: r3 := gate
                     T::MovsI(4, 100),                                    // 0x106 outer
                     T::AddsI8(1, 1),                                     // 0x108 inner
                     T::SubsI8(4, 1),  T::Bcond(1, -4), T::Blx(3),        // bne inner; host call
                     T::SubsI8(2, 1),  T::Bcond(1, -8),                   // bne outer
                     T::Bkpt(0),       T::Nop(),        uint16_t(kGate), uint16_t(kGate >> 16)};
  uint32_t cycles = 0;
  for (JitMode mode : kJitModes) {
    SCOPED_TRACE(JitModeName(mode));
    auto sim = MakeProgram(code, mode);
    int calls = 0;
    sim->HostCallHook = [&](ThumbSim& s, uint32_t) {
      if (++calls == 3) {
        const uint16_t adds2 = T::AddsI8(1, 2);
        std::memcpy(&s.SimFlashBacking[0x108], &adds2, 2);
        SimCodeWritten(s, kFlashBase + 0x108, 2);
      }
      return 1;
    };
    SimRun(*sim);
    EXPECT_EQ(sim->Cpu.R[1], 3u * 100 + 7u * 200);
    EXPECT_EQ(calls, 10);
    if (mode == JitMode::kOff) cycles = sim->SimRunCycles;
    EXPECT_EQ(sim->SimRunCycles, cycles);
    if (mode != JitMode::kOff && SimJitAvailable()) {
      EXPECT_GE(sim->Jit->Translations(), 2u) << "the loop was not translated again after the write";
    }
  }
}

// A translated loop reads RAM; the third host call shrinks the RAM window
// so that the address read lies outside it (reads give 0 from then on).
TEST(SimJitTest, MapChangedByAHostCallIsSeenByATranslatedLoop) {
  const uint32_t word = kRamBase + 0x100;
  const Code code = {
      T::MovsI(1, 0),      T::MovsI(2, 10),  T::LdrLit(3, 5), T::LdrLit(5, 6),  // r3 := gate, r5 := word
      T::Blx(3),                                                                // 0x108 outer
      T::MovsI(4, 100),    T::LdrI(0, 5, 0),                                    // 0x10C inner
      T::Adds(1, 1, 0),    T::SubsI8(4, 1),  T::Bcond(1, -5),                   // bne inner
      T::SubsI8(2, 1),     T::Bcond(1, -9),                                     // bne outer
      T::Bkpt(0),          T::Nop(),         uint16_t(kGate), uint16_t(kGate >> 16), uint16_t(word),
      uint16_t(word >> 16)};
  for (JitMode mode : kJitModes) {
    SCOPED_TRACE(JitModeName(mode));
    auto sim = MakeProgram(code, mode);
    int calls = 0;
    sim->HostCallHook = [&](ThumbSim& s, uint32_t) {
      ++calls;
      if (calls == 1) s.SimRamBacking[0x100] = 5;
      if (calls == 3) s.Map.RamSize = 0x100;
      return 1;
    };
    SimRun(*sim);
    EXPECT_EQ(sim->Cpu.R[1], 2u * 100 * 5);
    EXPECT_EQ(calls, 10);
  }
}

// A loop of 3 145 728 rounds: PollHook is called as often with the
// translator as without it, and a stop request that PollHook makes ends the
// run in the same state.
TEST(SimJitTest, PollHookAndStopReachATranslatedLoop) {
  const Code code = {T::LdrLit(0, 1), T::SubsI8(0, 1), T::Bcond(1, -3), T::Bkpt(0), 0, 0x0030};
  int polls_without = -1;
  uint32_t r0_stopped = 0, cycles_stopped = 0;
  for (JitMode mode : kJitModes) {
    SCOPED_TRACE(JitModeName(mode));
    auto sim = MakeProgram(code, mode);
    int polls = 0;
    sim->PollHook = [&](ThumbSim&) { polls++; };
    SimRun(*sim);
    EXPECT_EQ(sim->Cpu.R[0], 0u);
    EXPECT_EQ(sim->Cpu.R[15] - 4, kCode + 8) << "ended after the BKPT";
    if (mode == JitMode::kOff) polls_without = polls;
    EXPECT_EQ(polls, polls_without);
    EXPECT_GE(polls, 47);

    polls = 0;
    sim->PollHook = [&](ThumbSim& s) {
      if (++polls == 2) s.Map.SimStopRequest.store(1);
    };
    SimRun(*sim);
    EXPECT_EQ(sim->Cpu.FaultFlags, 0);
    EXPECT_EQ(sim->Cpu.PcWritten, 1);
    EXPECT_EQ(sim->Cpu.R[15] - 4, kCode + 2) << "stopped after the branch back";
    if (mode == JitMode::kOff) r0_stopped = sim->Cpu.R[0], cycles_stopped = sim->SimRunCycles;
    EXPECT_EQ(sim->Cpu.R[0], r0_stopped);
    EXPECT_EQ(sim->SimRunCycles, cycles_stopped);
  }
}

TEST(SimJitTest, EnvironmentSwitchTurnsTheTranslatorOff) {
  ASSERT_EQ(setenv("ZEL_SIM_NOJIT", "1", 1), 0);
  EXPECT_FALSE(std::make_unique<ThumbSim>()->JitEnabled);
  ASSERT_EQ(unsetenv("ZEL_SIM_NOJIT"), 0);
  EXPECT_EQ(std::make_unique<ThumbSim>()->JitEnabled, SimJitAvailable());
}

}  // namespace
}  // namespace zel::thumbtest
