// The native-code translator of hot loops: what may change under a
// translated loop (code written by a host call, the memory map) is seen at
// once, PollHook and the stop request reach a translated loop as they reach
// the run loop, and ZEL_SIM_NOJIT turns the translator off. Every case runs
// without the translator, with hot loops translated and with every branch
// target translated, and all must end alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iterator>
#include <fstream>
#include <sstream>
#include <string>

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

// What a stopped run leaves, compared between the modes.
struct StopState {
  uint32_t r0, r1, r2, pc, apsr, cycles;
  uint8_t pc_written;
  bool operator==(const StopState&) const = default;
};
StopState StateOf(const ThumbSim& s) {
  return {s.Cpu.R[0], s.Cpu.R[1], s.Cpu.R[2], s.Cpu.R[15], s.Cpu.APSR, s.SimRunCycles, s.Cpu.PcWritten};
}

// A loop of 196 609 rounds with two forward B<cond>, each taken about every
// other round: every taken branch counts towards PollHook, in translated code
// as in the run loop, and a stop request made by the first, second or third
// call lands in the same state.
TEST(SimJitTest, PollHookCountsEveryTakenBranchOfATranslatedLoop) {
  const Code code = {T::LdrLit(0, 5),                      // 0x100: r0 := 0x30001
                     T::MovsI(1, 0),                       // 0x102
                     T::LsrsI(2, 0, 1),                    // 0x104 loop: C := bit 0 of r0
                     T::Bcond(2, 0),                       // 0x106 bcs 0x10A
                     T::AddsI8(1, 3),                      // 0x108
                     T::LsrsI(2, 0, 2),                    // 0x10A C := bit 1 of r0
                     T::Bcond(3, 0),                       // 0x10C bcc 0x110
                     T::AddsI8(1, 5),                      // 0x10E
                     T::SubsI8(0, 1),                      // 0x110
                     T::Bcond(1, -9),                      // 0x112 bne loop
                     T::Bkpt(0),       T::Nop(),   0x0001, 0x0003};
  int polls_without = -1;
  StopState stopped_without[3] = {};
  for (JitMode mode : kJitModes) {
    SCOPED_TRACE(JitModeName(mode));
    auto sim = MakeProgram(code, mode);
    int polls = 0;
    sim->PollHook = [&](ThumbSim&) { polls++; };
    SimRun(*sim);
    EXPECT_EQ(sim->Cpu.R[1], 8u * 0x18000);
    if (mode == JitMode::kOff) polls_without = polls;
    EXPECT_EQ(polls, polls_without);
    EXPECT_EQ(polls, (0x18000 + 0x18000 + 0x30000) / int(kSimPollInterval));
    if (mode != JitMode::kOff && SimJitAvailable()) {
      EXPECT_GE(sim->Jit->Translations(), 1u);
    }

    for (int stop_at = 1; stop_at <= 3; stop_at++) {
      SCOPED_TRACE(stop_at);
      sim->Map.SimStopRequest.store(0);
      polls = 0;
      sim->PollHook = [&](ThumbSim& s) {
        if (++polls == stop_at) s.Map.SimStopRequest.store(1);
      };
      SimRun(*sim);
      EXPECT_EQ(polls, stop_at);
      if (mode == JitMode::kOff) stopped_without[stop_at - 1] = StateOf(*sim);
      const StopState got = StateOf(*sim), want = stopped_without[stop_at - 1];
      EXPECT_EQ(got, want) << std::hex << "r0 " << got.r0 << " against " << want.r0 << ", pc " << got.pc
                           << " against " << want.pc;
    }
  }
}

// A code write (with SimCodeWritten) and a map change made from PollHook
// reach the loop that is running, translated or not: the first call turns
// "adds r1, #1" into "adds r1, #2"; in the second program the first call
// puts 5 into the word the loop reads and the second call shrinks the RAM
// window below it, so reads give 0 from then on.
TEST(SimJitTest, CodeAndMapChangedByPollHookAreSeen) {
  constexpr uint32_t kRounds = 0x30000, kPoll = kSimPollInterval;
  const Code adder = {T::LdrLit(0, 2), T::MovsI(1, 0),                     // 0x100
                      T::AddsI8(1, 1), T::SubsI8(0, 1),  T::Bcond(1, -4),  // 0x104 loop
                      T::Bkpt(0),      uint16_t(kRounds), uint16_t(kRounds >> 16)};
  const uint32_t word = kRamBase + 0x100;
  const Code reader = {T::LdrLit(0, 3),  T::LdrLit(5, 4),  T::MovsI(1, 0),  // 0x100
                       T::LdrI(2, 5, 0), T::Adds(1, 1, 2), T::SubsI8(0, 1), T::Bcond(1, -5),  // 0x106 loop
                       T::Bkpt(0),       uint16_t(kRounds), uint16_t(kRounds >> 16), uint16_t(word),
                       uint16_t(word >> 16)};
  for (JitMode mode : kJitModes) {
    SCOPED_TRACE(JitModeName(mode));
    auto sim = MakeProgram(adder, mode);
    int polls = 0;
    sim->PollHook = [&](ThumbSim& s) {
      if (++polls != 1) return;
      const uint16_t adds2 = T::AddsI8(1, 2);
      std::memcpy(&s.SimFlashBacking[0x104], &adds2, 2);
      SimCodeWritten(s, kFlashBase + 0x104, 2);
    };
    SimRun(*sim);
    EXPECT_EQ(sim->Cpu.R[1], kPoll + 2 * (kRounds - kPoll));

    sim = MakeProgram(reader, mode);
    polls = 0;
    sim->PollHook = [&](ThumbSim& s) {
      ++polls;
      if (polls == 1) s.SimRamBacking[0x100] = 5;
      if (polls == 2) s.Map.RamSize = 0x100;
    };
    SimRun(*sim);
    EXPECT_EQ(sim->Cpu.R[1], 5 * kPoll);
  }
}

// A loop around a BLX stays translated: the BLX runs the run loop's general
// path from the host code, which goes on after a host call that changed
// registers only and hands over to the run loop after anything else. Each
// case ends in the same state with the translator as without it: a call
// that changes registers only, one that says it may have changed more, a
// stop request and a refusal (fault) from the 1000th call, a PollHook that
// stops the run, and a BLX into code (a subroutine that returns with BX LR).
TEST(SimJitTest, HostCallsInATranslatedLoopEndAsInTheRunLoop) {
  constexpr uint32_t kRounds = 70000;  // BLX and the branch back: two PollHook steps a round
  constexpr uint32_t kSub = kCode + 0x12;
  auto program = [](uint32_t target) {
    return Code{T::LdrLit(3, 5),   T::LdrLit(4, 6),  T::MovsI(1, 0),    // 0x100: r3 := target, r4 := rounds
                T::MovsI(0, 1),    T::Blx(3),        T::Adds(1, 1, 0),  // 0x106 loop
                T::SubsI8(4, 1),   T::Bcond(1, -6),  T::Bkpt(0),        // bne loop
                T::AddsI8(0, 2),   T::Bx(14),        T::Nop(),          // 0x112 sub: r0 += 2
                uint16_t(target),  uint16_t(target >> 16), uint16_t(kRounds), uint16_t(kRounds >> 16)};
  };
  struct Case {
    const char* name;
    uint32_t target;
    int result;          // of the hook
    uint32_t stop_call;  // the call that requests a stop (0: none)
    bool fault_call;     // that call answers -1 instead
    int stop_poll;       // the PollHook call that requests a stop (0: none)
  };
  const Case cases[] = {
      {"registers only", kGate, kSimHostCallRegistersOnly, 0, false, 0},
      {"may change more", kGate, 1, 0, false, 0},
      {"stop from a call", kGate, kSimHostCallRegistersOnly, 1000, false, 0},
      {"refused call", kGate, kSimHostCallRegistersOnly, 1000, true, 0},
      {"stop from PollHook", kGate, kSimHostCallRegistersOnly, 0, false, 1},
      {"BLX into code", kSub | 1, 0, 0, false, 0},
  };
  struct End {
    std::array<uint32_t, 16> r;
    uint32_t apsr, cycles, calls, polls;
    uint8_t pc_written, fault;
    bool operator==(const End&) const = default;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    End without{};
    for (JitMode mode : kJitModes) {
      SCOPED_TRACE(JitModeName(mode));
      auto sim = MakeProgram(program(c.target), mode);
      uint32_t calls = 0, polls = 0;
      sim->HostCallHook = [&](ThumbSim& s, uint32_t target) {
        if (target != kGate) return 0;
        s.Cpu.R[0] += 5;
        if (++calls == c.stop_call) {
          if (c.fault_call) return -1;
          s.Map.SimStopRequest.store(1);
        }
        return c.result;
      };
      sim->PollHook = [&](ThumbSim& s) {
        if (int(++polls) == c.stop_poll) s.Map.SimStopRequest.store(1);
      };
      SimRun(*sim);
      End got{};
      std::copy(std::begin(sim->Cpu.R), std::end(sim->Cpu.R), got.r.begin());
      got.apsr = sim->Cpu.APSR;
      got.cycles = sim->SimRunCycles;
      got.calls = calls;
      got.polls = polls;
      got.pc_written = sim->Cpu.PcWritten;
      got.fault = sim->Cpu.FaultFlags;
      if (mode == JitMode::kOff) {
        without = got;
        if (c.stop_call == 0 && c.stop_poll == 0)
          EXPECT_EQ(got.r[1], (c.target == kGate ? 6u : 3u) * kRounds) << "the loop ran to its end";
        else
          EXPECT_LT(got.r[4], kRounds) << "the loop ended early";
      }
      EXPECT_EQ(got, without) << std::hex << "r0 " << got.r[0] << " against " << without.r[0] << ", r1 "
                              << got.r[1] << " against " << without.r[1] << ", pc " << got.r[15] << " against "
                              << without.r[15];
      if (mode != JitMode::kOff && SimJitAvailable()) {
        EXPECT_GE(sim->Jit->Translations(), 1u) << "the loop around the BLX was not translated";
      }
    }
  }
}

// Byte and halfword loads and stores under windows whose base is not
// word-aligned against their backing take the lane from the address bits
// within the aligned word, in translated code as in the handlers.
TEST(SimJitTest, ByteAndHalfwordLanesUnderUnalignedWindows) {
  const uint32_t w2 = 0x30000000;
  const Code code = {T::LdrLit(5, 10),   T::LdrLit(6, 11), T::MovsI(0, 200), T::MovsI(1, 0),  // 0x100
                     T::StrbI(0, 5, 0),  T::StrhI(0, 5, 1),                                    // 0x108 loop
                     T::LdrbI(2, 5, 1),  T::Adds(1, 1, 2),  T::LdrhI(2, 5, 0), T::Adds(1, 1, 2),
                     T::LdrbI(2, 6, 1),  T::Adds(1, 1, 2),  T::LdrhI(2, 6, 1), T::Adds(1, 1, 2),
                     T::MemR(3, 2, 6, 0), T::Adds(1, 1, 2),                                    // ldrsb r2, [r6, r0]
                     T::AddsI8(5, 1),    T::AddsI8(6, 1),  T::SubsI8(0, 1),  T::Bcond(1, -17),
                     T::Bkpt(0),         T::Nop(),                                             // 0x128
                     uint16_t(kRamBase + 0x201), uint16_t((kRamBase + 0x201) >> 16),           // 0x12C
                     uint16_t(w2 + 1),   uint16_t(w2 >> 16)};
  struct Case {
    uint32_t ram_bias, w2_offset;
  };
  for (const Case c : {Case{1, 0x102}, Case{2, 0x101}, Case{3, 0x103}, Case{0, 0x100}}) {
    SCOPED_TRACE(testing::Message() << "RAM base + " << c.ram_bias << ", second window at backing 0x" << std::hex
                                    << c.w2_offset);
    std::vector<uint8_t> ram_without;
    uint32_t r1_without = 0;
    for (JitMode mode : kJitModes) {
      SCOPED_TRACE(JitModeName(mode));
      auto sim = MakeProgram(code, mode);
      sim->Map.RamBase = kRamBase + c.ram_bias;
      sim->Map.Window2Base = w2;
      sim->Map.Window2Offset = c.w2_offset;
      sim->Map.Window2Size = 0x400;
      SimPredecodeFlash(*sim);
      SimRun(*sim);
      EXPECT_EQ(sim->Cpu.R[0], 0u);
      const std::vector<uint8_t> ram(sim->SimRamBacking.begin(), sim->SimRamBacking.begin() + 0x400);
      if (mode == JitMode::kOff) ram_without = ram, r1_without = sim->Cpu.R[1];
      EXPECT_EQ(sim->Cpu.R[1], r1_without);
      EXPECT_EQ(ram, ram_without);
      if (mode != JitMode::kOff && SimJitAvailable()) {
      EXPECT_GE(sim->Jit->Translations(), 1u);
    }
    }
  }
}

// Once code has been translated, no mapping of the process is writable and
// executable at once; the code runs from a view of its own.
TEST(SimJitTest, NoMappingIsWritableAndExecutable) {
  if (!SimJitAvailable()) GTEST_SKIP() << "no translator on this host";
  const Code code = {T::MovsI(0, 200), T::SubsI8(0, 1), T::Bcond(1, -3), T::Bkpt(0)};
  auto sim = MakeProgram(code, JitMode::kHotLoops);
  SimRun(*sim);
  ASSERT_GE(sim->Jit->Translations(), 1u);
  std::ifstream maps("/proc/self/maps");
  ASSERT_TRUE(maps.good());
  bool code_view = false;
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, perms;
    fields >> range >> perms;
    EXPECT_FALSE(perms.find('w') != std::string::npos && perms.find('x') != std::string::npos) << line;
    if (line.find("zel-sim-code") != std::string::npos && perms.find('x') != std::string::npos) code_view = true;
  }
  EXPECT_TRUE(code_view) << "the executable view of the code buffer";
}

TEST(SimJitTest, EnvironmentSwitchTurnsTheTranslatorOff) {
  ASSERT_EQ(setenv("ZEL_SIM_NOJIT", "1", 1), 0);
  EXPECT_FALSE(std::make_unique<ThumbSim>()->JitEnabled);
  ASSERT_EQ(unsetenv("ZEL_SIM_NOJIT"), 0);
  EXPECT_EQ(std::make_unique<ThumbSim>()->JitEnabled, SimJitAvailable());
}

}  // namespace
}  // namespace zel::thumbtest
