// Compiled test Apps (arm-none-eabi-gcc -O2 -mcpu=cortex-m0 -mthumb, see
// tests/apps) run in lockstep on the simulator and on the reference
// Cortex-M0 (Unicorn): registers, flags and PC are compared after every
// instruction, RAM when the App ends. Each App then runs once more through
// SimRun, which must end in the same state, and its results are checked
// against values computed here.
//
// An App starts from its vector table with LR 0 and ends when its reset
// handler returns: the POP of the PC value 0 ends the simulator's run with a
// fault; the reference is not stepped past that point.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "refcore.h"

#ifndef ZEL_THUMB_APP_DIR
#error "ZEL_THUMB_APP_DIR must name the folder of the built test Apps"
#endif

namespace zel::thumbtest {
namespace {

constexpr uint32_t kAppDone = 0x600DF00D;  // AppOut.magic once main has returned
constexpr uint64_t kMaxSteps = 20'000'000;

struct AppOut {
  uint32_t magic, result, aux[14];
};

AppOut ReadAppOut(const ThumbSim& sim) {
  AppOut o{};
  const uint8_t* p = sim.SimRamBacking.data();
  o.magic = Le32(p);
  o.result = Le32(p + 4);
  for (int i = 0; i < 14; i++) o.aux[i] = Le32(p + 8 + 4 * i);
  return o;
}

std::vector<uint8_t> LoadApp(const std::string& name) {
  return ReadFileBytes(std::string(ZEL_THUMB_APP_DIR) + "/" + name + ".bin");
}

// Runs the App in lockstep; returns the stepped simulator at the App's end.
std::unique_ptr<ThumbSim> RunLockstep(const std::string& name, const std::vector<uint8_t>& image,
                                      uint64_t* steps_out) {
  auto sim = MakeSim(image);
  // Start exactly as SimRun does: zero RAM, reset, R15 := first instruction + 4.
  std::fill(sim->SimRamBacking.begin(), sim->SimRamBacking.end(), uint8_t{0});
  SimReset(*sim);
  sim->Cpu.R[15] += 4;
  EXPECT_FALSE(SimFaulted(*sim));

  UnicornM0 uc;
  EXPECT_TRUE(uc.Ok()) << uc.Error();
  EXPECT_TRUE(uc.MapLoaderMap());
  EXPECT_TRUE(uc.Write(kFlashBase, image.data(), image.size()));
  for (unsigned r = 0; r < 16; r++) uc.SetReg(r, 0);
  uc.SetReg(13, Le32(image.data()) & ~3u);
  uc.SetReg(15, Le32(image.data() + 4) & ~1u);
  uc.SetFlags(0);
  EXPECT_EQ(CompareCores(*sim, uc), "") << name << ": after reset";

  uint64_t steps = 0;
  for (; steps < kMaxSteps; steps++) {
    const uint32_t pc = SimPc(*sim);
    const uint16_t insn = SimReadHalf(*sim, pc);
    SimStepOnce(*sim);
    if (SimFaulted(*sim)) break;  // the App's end (or a trap); the reference stops here too
    const uc_err err = uc.Step();
    if (err != UC_ERR_OK) {
      ADD_FAILURE() << name << ": reference stopped at " << Hex(pc) << " insn " << Hex(insn) << ": "
                    << uc_strerror(err);
      break;
    }
    const std::string diff = CompareCores(*sim, uc);
    if (!diff.empty()) {
      ADD_FAILURE() << name << ": step " << steps << " at " << Hex(pc) << " insn " << Hex(insn) << ":"
                    << diff;
      break;
    }
  }
  EXPECT_LT(steps, kMaxSteps) << name << ": the App did not end";

  // RAM of both cores at the end.
  const auto ref = uc.Read(kRamBase, kRamSize);
  for (uint32_t i = 0; i < kRamSize; i += 4) {
    if (Le32(&sim->SimRamBacking[i]) != Le32(&ref[i])) {
      ADD_FAILURE() << name << ": RAM differs at " << Hex(kRamBase + i) << ": sim "
                    << Hex(Le32(&sim->SimRamBacking[i])) << " ref " << Hex(Le32(&ref[i]));
      break;
    }
  }
  *steps_out = steps;
  return sim;
}

// SimRun's own loop must end where the step-by-step run ended, with and
// without the native-code translator.
void CheckSimRunAgrees(const std::string& name, const std::vector<uint8_t>& image, const ThumbSim& stepped) {
  for (JitMode mode : kJitModes) {
    SCOPED_TRACE(JitModeName(mode));
    auto sim = MakeSim(image);
    SetJitMode(*sim, mode);
    EXPECT_EQ(SimRun(*sim), 0);
    EXPECT_TRUE(SimFaulted(*sim)) << name;
    for (unsigned r = 0; r < 16; r++) EXPECT_EQ(sim->Cpu.R[r], stepped.Cpu.R[r]) << name << " " << RegName(r);
    EXPECT_EQ(sim->Cpu.APSR, stepped.Cpu.APSR) << name;
    EXPECT_EQ(sim->Cpu.PcWritten, stepped.Cpu.PcWritten) << name;
    EXPECT_EQ(sim->SimRunCycles, stepped.SimRunCycles) << name;
    EXPECT_TRUE(sim->SimRamBacking == stepped.SimRamBacking) << name << ": RAM after SimRun differs";
    if (mode == JitMode::kEveryTarget && SimJitAvailable() && name != "trap") {
      EXPECT_GT(sim->Jit->Translations(), 0u) << name << ": nothing was translated";
    }
  }
}

uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFF;
  while (n--) {
    crc ^= *p++;
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

struct AppCase {
  const char* name;
  std::function<void(const AppOut&)> check;
  bool completes = true;  // main returns and the reset handler stores APP_DONE
};

void PrintTo(const AppCase& c, std::ostream* os) { *os << c.name; }

class LockstepApps : public ::testing::TestWithParam<AppCase> {};

TEST_P(LockstepApps, AgreeWithReferenceCore) {
  const AppCase& c = GetParam();
  const auto image = LoadApp(c.name);
  ASSERT_GE(image.size(), 8u) << "missing test App " << c.name;
  uint64_t steps = 0;
  auto sim = RunLockstep(c.name, image, &steps);
  ASSERT_FALSE(HasFailure());
  const AppOut out = ReadAppOut(*sim);
  if (c.completes) {
    EXPECT_EQ(out.magic, kAppDone) << "the App did not return from main";
    EXPECT_EQ(SimPc(*sim) & ~1u, 0u) << "a completed App ends by returning to the reset LR of 0";
  } else {
    EXPECT_NE(out.magic, kAppDone);
  }
  c.check(out);
  CheckSimRunAgrees(c.name, image, *sim);
  RecordProperty("instructions", std::to_string(steps));
}

const AppCase kApps[] = {
    {"crc",
     [](const AppOut& o) {
       EXPECT_EQ(o.aux[0], 0xCBF43926u);  // the catalogue's check value of CRC-32
       std::vector<uint8_t> buf(4096);
       uint32_t x = 12345;
       for (auto& b : buf) {
         x = x * 1103515245u + 12345u;
         b = uint8_t(x >> 16);
       }
       const uint32_t want = Crc32(buf.data(), buf.size());
       EXPECT_EQ(o.aux[1], want);
       EXPECT_EQ(o.aux[2], want);
     }},
    {"sort",
     [](const AppOut& o) {
       EXPECT_EQ(o.aux[0], 1u) << "sorted and both sorts agree";
       EXPECT_LE(int32_t(o.aux[2]), int32_t(o.aux[3]));
     }},
    {"mem", [](const AppOut& o) { EXPECT_EQ(o.aux[0], 0u) << "mismatches found by the App"; }},
    {"div", [](const AppOut& o) { EXPECT_EQ(o.aux[0], 0u) << "q * d + r != n"; }},
    {"switch", [](const AppOut& o) { EXPECT_GT(o.aux[0], 100u) << "calls made from the switch's cases"; }},
    {"recur",
     [](const AppOut& o) {
       EXPECT_EQ(o.aux[0], 2584u);  // fib(18)
       EXPECT_EQ(o.aux[1], 9u);     // ackermann(2, 3)
     }},
    {"bits",
     [](const AppOut& o) {
       EXPECT_EQ(o.aux[1], 0x3412u);
       EXPECT_EQ(o.aux[2], 0x44332211u);
     }},
    {"trap", [](const AppOut& o) { EXPECT_EQ(o.aux[0], 1u) << "execution fell through __builtin_trap()"; },
     false},
};

INSTANTIATE_TEST_SUITE_P(Apps, LockstepApps, ::testing::ValuesIn(kApps),
                         [](const ::testing::TestParamInfo<AppCase>& i) {
                           return std::string(i.param.name);
                         });

// The switch App pins the jump through the table: gcc emitted "mov pc, rN"
// with even table entries, and execution went on calling functions after it.
TEST(LockstepAppsSwitch, UsesAJumpTableThroughMovPc) {
  const auto image = LoadApp("switch");
  ASSERT_GE(image.size(), 8u);
  bool mov_pc = false;
  for (size_t i = 0; i + 1 < image.size(); i += 2) {
    const uint16_t h = uint16_t(image[i] | image[i + 1] << 8);
    if ((h & 0xFF87) == 0x4687) mov_pc = true;  // MOV PC, Rm
  }
  EXPECT_TRUE(mov_pc) << "the compiled switch no longer jumps with MOV PC";
}

}  // namespace
}  // namespace zel::thumbtest
