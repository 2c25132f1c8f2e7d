// The bootloader emulator proven against a client nobody here wrote:
// stm32flash detects the emulated chip, reads, writes with verify, erases and
// starts code through it. A pseudo-terminal carries no parity: -m 8n1.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <random>

#include "common/pty_pair.h"
#include "stm32_emulator.h"

using zeltest::EmuConfig;
using zeltest::PtyPair;
using zeltest::Stm32Emulator;

namespace {

struct RunResult {
  int status = -1;
  std::string output;
};

// Runs stm32flash with the arguments on the pair's engine end; output of
// stdout and stderr together. `timeout` guards against a hung client.
RunResult Stm32flash(const PtyPair& pair, const std::string& args) {
  std::string cmd = "timeout 120 stm32flash -b 115200 -m 8n1 " + args + " " + pair.enginePath() + " 2>&1";
  RunResult r;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return r;
  std::array<char, 512> buf;
  while (size_t n = std::fread(buf.data(), 1, buf.size(), f)) r.output.append(buf.data(), n);
  int st = ::pclose(f);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

class Stm32flashRuns : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pair.ok());
    EmuConfig cfg;
    cfg.extendedErase = GetParam();
    emu = std::make_unique<Stm32Emulator>(pair.peerFd(), cfg);
    char tmpl[] = "/tmp/zel-stm32flash-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    emu.reset();
    std::filesystem::remove_all(dir);
  }

  PtyPair pair;
  std::unique_ptr<Stm32Emulator> emu;
  std::string dir;
};

TEST_P(Stm32flashRuns, DetectsTheEmulatedChip) {
  auto r = Stm32flash(pair, "");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("0x0410"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(GetParam() ? "Version      : 0x31" : "Version      : 0x22"), std::string::npos)
      << r.output;
}

TEST_P(Stm32flashRuns, WritesWithVerifyReadsBackErasesAndGoes) {
  std::vector<uint8_t> image(5000);
  std::mt19937 rng(GetParam() ? 7 : 11);
  for (auto& b : image) b = static_cast<uint8_t>(rng());
  const std::string in = dir + "/in.bin", out = dir + "/out.bin";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());

  // Something stale in the pages the write will erase first.
  emu->SetFlash(4096, std::vector<uint8_t>(1024, 0x00));

  auto w = Stm32flash(pair, "-w " + in + " -v");
  ASSERT_EQ(w.status, 0) << w.output;
  auto flash = emu->Flash();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  EXPECT_EQ(flash[5100], 0xFF);  // the stale page was erased before the write
  auto log = emu->GetLog();
  EXPECT_EQ(log.erasedPages, (std::vector<uint16_t>{0, 1, 2, 3, 4}));
  if (GetParam()) {
    EXPECT_NE(std::find(log.commands.begin(), log.commands.end(), 0x44), log.commands.end());
  } else {
    EXPECT_NE(std::find(log.commands.begin(), log.commands.end(), 0x43), log.commands.end());
  }

  emu->Reset();
  auto rd = Stm32flash(pair, "-r " + out + " -S 0x08000000:8192");
  ASSERT_EQ(rd.status, 0) << rd.output;
  std::ifstream f(out, std::ios::binary);
  std::vector<uint8_t> back((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_EQ(back.size(), 8192u);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), flash.begin()));

  emu->Reset();
  auto er = Stm32flash(pair, "-o");
  ASSERT_EQ(er.status, 0) << er.output;
  flash = emu->Flash();
  EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](uint8_t b) { return b == 0xFF; }));
  EXPECT_GE(emu->GetLog().massErases, 1);

  emu->Reset();
  auto go = Stm32flash(pair, "-g 0x08000000");
  ASSERT_EQ(go.status, 0) << go.output;
  log = emu->GetLog();
  EXPECT_TRUE(log.running);
  EXPECT_EQ(log.goAddress, 0x08000000u);
}

INSTANTIATE_TEST_SUITE_P(EraseKinds, Stm32flashRuns, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ExtendedErase" : "Erase"; });

}  // namespace
