// The bootloader client against the target emulator on a socat
// pseudo-terminal pair (the emulator itself is proven against stm32flash).
// The engine runs on the stretched clock where a reply is expected and on the
// wall clock where a time-out is (common/engine_clock.h).
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <thread>

#include "common/engine_clock.h"
#include "common/pty_pair.h"
#include "serial/rscom.h"
#include "stm32_emulator.h"

using namespace zel;
using zeltest::EmuConfig;
using zeltest::EmuFault;
using zeltest::ExtraPortsEnv;
using zeltest::PtyPair;
using zeltest::Stm32Emulator;
using zeltest::WaitUntil;
using Bytes = std::vector<uint8_t>;

namespace {

class BootPty : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pair.ok());
    env = std::make_unique<ExtraPortsEnv>(pair.enginePath());
    EmuConfig cfg;
    cfg.extendedErase = GetParam();
    emu = std::make_unique<Stm32Emulator>(pair.peerFd(), cfg);
    engine.SetClock(zeltest::StretchedClock());
    engine.SetPortName(pair.enginePath());
    ASSERT_EQ(engine.OpenPort(), 0);
  }
  void TearDown() override {
    engine.ClosePort();
    emu.reset();
  }
  void Connect() { ASSERT_EQ(engine.BootConnect(5000), 0); }

  PtyPair pair;
  std::unique_ptr<ExtraPortsEnv> env;
  std::unique_ptr<Stm32Emulator> emu;
  rscom engine;
};

TEST_P(BootPty, ConnectQueryReadWriteEraseGo) {
  Connect();
  auto lines = engine.GetOutputLines();
  ASSERT_EQ(lines.size(), 2u);
  // ACK to the first sync, NACK to the later ones (normally "Connectting...2, Received:79 1F ").
  EXPECT_EQ(lines[0].rfind("Connectting...", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(", Received:79 "), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].rfind("Connect Ok @" + pair.enginePath() + "@115200bps,@", 0), 0u) << lines[1];

  uint8_t out[300];
  ASSERT_EQ(engine.BootGet(out), 13);
  EXPECT_EQ(out[0], 11);
  EXPECT_EQ(out[1], GetParam() ? 0x31 : 0x22);
  EXPECT_EQ(out[8], GetParam() ? 0x44 : 0x43);
  ASSERT_EQ(engine.BootGetVersion(out), 3);
  ASSERT_EQ(engine.BootGetId(out), 3);
  EXPECT_EQ(engine.GetOutputLines().back(), "PID:00000410  STM32F10xxx_Medium-density\r\n");

  // Write 256 bytes to flash and RAM, read them back.
  Bytes data(256);
  std::mt19937 rng(3);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  ASSERT_EQ(engine.BootWriteMemory(0x08000400, data.data(), 256), 256);
  ASSERT_EQ(engine.BootWriteMemory(0x20001000, data.data(), 100), 100);
  ASSERT_EQ(engine.BootReadMemory(0x08000400, out, 256), 256);
  EXPECT_EQ(Bytes(out, out + 256), data);
  const Bytes ram = emu->Ram();
  EXPECT_EQ(Bytes(ram.begin() + 0x1000, ram.begin() + 0x1000 + 100), Bytes(data.begin(), data.begin() + 100));
  // Outside every memory area: NACK.
  EXPECT_EQ(engine.BootReadMemory(0x40000000, out, 4), -9999);
  EXPECT_EQ(engine.BootWriteMemory(0x1FFFF000, data.data(), 4), -6);

  // Erase the page written above.
  if (GetParam()) {
    const uint8_t pages[2] = {0x00, 0x01};  // page 1, most significant byte first
    ASSERT_EQ(engine.BootExtendedErase(0, pages), 0);
    EXPECT_EQ(emu->GetLog().erasedPages, std::vector<uint16_t>{1});
    EXPECT_EQ(engine.BootErase(0xFF, pages), -2);  // this bootloader has no 0x43
  } else {
    const uint8_t pages[1] = {1};
    ASSERT_EQ(engine.BootErase(0, pages), 0);
    EXPECT_EQ(emu->GetLog().erasedPages, std::vector<uint16_t>{1});
    EXPECT_EQ(engine.BootExtendedErase(0xFFFF, pages), -2);
  }
  ASSERT_EQ(engine.BootReadMemory(0x08000400, out, 16), 16);
  EXPECT_EQ(Bytes(out, out + 16), Bytes(16, 0xFF));

  ASSERT_EQ(engine.BootGo(0x08000000), 0);
  EXPECT_TRUE(emu->GetLog().running);
  EXPECT_EQ(emu->GetLog().goAddress, 0x08000000u);
  // User code runs: the target stops answering.
  engine.SetClock(zeltest::WallClock());
  EXPECT_EQ(engine.BootWaitDisconnect(300), 0);
}

TEST_P(BootPty, MassEraseBothWays) {
  Connect();
  emu->SetFlash(0, Bytes(3000, 0x12));
  const uint8_t none[2] = {0, 0};
  if (GetParam()) {
    ASSERT_EQ(engine.BootExtendedErase(0xFFFF, none), 0);
    EXPECT_EQ(emu->GetLog().lastEraseFrame, (Bytes{0xFF, 0xFF, 0x00}));
    EXPECT_EQ(emu->GetLog().lastSpecialErase, 0xFFFF);
  } else {
    ASSERT_EQ(engine.BootErase(0xFF, none), 0);
    EXPECT_EQ(emu->GetLog().lastEraseFrame, (Bytes{0xFF, 0x00}));
  }
  auto flash = emu->Flash();
  EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST_P(BootPty, ExtendedErasePagesGoOutAsTheAppLaidThemOut) {
  if (!GetParam()) GTEST_SKIP() << "the 0x44 bootloader only";
  Connect();
  // Page numbers laid out least significant byte first reach the target as
  // pages 0x0500 and 0x0600: the client does not reorder them.
  const uint8_t pages[4] = {0x05, 0x00, 0x06, 0x00};
  ASSERT_EQ(engine.BootExtendedErase(1, pages), 0);
  EXPECT_EQ(emu->GetLog().erasedPages, (std::vector<uint16_t>{0x0500, 0x0600}));
  const uint8_t msbFirst[4] = {0x00, 0x05, 0x00, 0x06};
  ASSERT_EQ(engine.BootExtendedErase(1, msbFirst), 0);
  EXPECT_EQ(emu->GetLog().erasedPages, (std::vector<uint16_t>{5, 6}));
}

TEST_P(BootPty, ProtectionCommandsAndTheSimulatedReset) {
  Connect();
  const uint8_t sectors[2] = {0, 3};
  ASSERT_EQ(engine.BootWriteProtect(1, sectors), 0);
  EXPECT_EQ(emu->GetLog().protectedSectors, (Bytes{0, 3}));
  Connect();  // the target reset itself
  ASSERT_EQ(engine.BootWriteUnprotect(), 0);
  EXPECT_TRUE(emu->GetLog().protectedSectors.empty());
  Connect();
  ASSERT_EQ(engine.BootReadoutProtect(), 0);
  EXPECT_TRUE(emu->ReadoutProtected());
  Connect();
  uint8_t out[8];
  EXPECT_EQ(engine.BootReadMemory(0x08000000, out, 4), -9999);
  EXPECT_EQ(engine.BootReadoutProtect(), -2);  // refused: a failure
  emu->SetFlash(0, Bytes(64, 0x00));
  ASSERT_EQ(engine.BootReadoutUnprotect(), 0);
  EXPECT_FALSE(emu->ReadoutProtected());
  EXPECT_EQ(emu->Flash()[10], 0xFF);
  // The target resets itself after its last ACK.
  EXPECT_TRUE(WaitUntil([&] { return emu->GetLog().resets == 4; })) << emu->GetLog().resets;
}

TEST_P(BootPty, FaultyTargets) {
  uint8_t out[300];
  Bytes data(8, 0xAB);
  // Always NACK: the sync counts as a reply, so it connects.
  emu->fault = EmuFault::AlwaysNack;
  ASSERT_EQ(engine.BootConnect(3000), 0);
  EXPECT_EQ(engine.BootReadMemory(0x08000000, out, 4), -9999);
  EXPECT_EQ(engine.BootWriteMemory(0x08000000, data.data(), 4), -4);
  EXPECT_EQ(engine.BootGo(0x08000000), -2);
  EXPECT_EQ(engine.BootReadoutProtect(), -2);
  EXPECT_EQ(engine.BootReadoutUnprotect(), -2);
  EXPECT_EQ(engine.BootWriteUnprotect(), -2);

  // Foreign answers: not ACK.
  emu->fault = EmuFault::Foreign;
  EXPECT_EQ(engine.BootReadMemory(0x08000000, out, 4), -4);
  EXPECT_EQ(engine.BootGo(0x08000000), -2);
  EXPECT_EQ(engine.BootReadoutProtect(), -3);
  EXPECT_EQ(engine.BootWriteProtect(0, data.data()), -3);
  // From here on no reply can come.
  engine.SetClock(zeltest::WallClock());
  EXPECT_EQ(engine.BootConnect(1000), -1);  // foreign bytes are no replies
  auto lines = engine.GetOutputLines();
  EXPECT_EQ(lines.back(), "Timeout,Connect Failed\r\n");

  // Silent.
  emu->fault = EmuFault::Silent;
  EXPECT_EQ(engine.BootGetVersion(out), -6);
  EXPECT_EQ(engine.BootGo(0x08000000), -1);
}

TEST_P(BootPty, LateRepliesArePurgedByTheNextCommand) {
  Connect();
  uint8_t out[300];
  // Each reply held past the command's time-out: treated as none.
  emu->holdReplies = true;
  engine.SetClock(zeltest::WallClock());
  EXPECT_EQ(engine.BootGetVersion(out), -6);  // 400 ms
  engine.SetClock(zeltest::StretchedClock());
  int replies = emu->GetLog().replies;
  emu->holdReplies = false;
  // The late reply arrives after the time-out and waits in the port ...
  ASSERT_TRUE(WaitUntil([&] { return emu->GetLog().replies >= replies + 5; }));
  ASSERT_TRUE(WaitUntil([&] { return pair.EngineInputPending() >= 5; }));
  // ... and a command that would take its ACK for its own still works,
  // because every command discards stale input first.
  ASSERT_EQ(engine.BootReadoutProtect(), 0);
  EXPECT_TRUE(emu->ReadoutProtected());

  Connect();
  emu->holdReplies = true;
  engine.SetClock(zeltest::WallClock());
  EXPECT_EQ(engine.BootGet(out), -1);  // 800 ms
  engine.SetClock(zeltest::StretchedClock());
  replies = emu->GetLog().replies;
  emu->holdReplies = false;
  ASSERT_TRUE(WaitUntil([&] { return emu->GetLog().replies >= replies + 15; }));
  ASSERT_TRUE(WaitUntil([&] { return pair.EngineInputPending() >= 15; }));  // all of it arrived
  ASSERT_EQ(engine.BootGetId(out), 3);
  EXPECT_EQ(out[2], 0x10);
}

// A target that sends one more ACK 150 ms after each command's last reply (a
// late or doubled answer). Each row starts on a fresh target with a command
// that ends with all of its answer read; the command under test starts with
// that command's late byte in the port and still gives its own result: the
// byte never passes for its reply.
TEST_P(BootPty, ALateByteNeverPassesForTheNextReply) {
  uint8_t out[300];
  Bytes data(256);
  std::mt19937 rng(5);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  const uint8_t pages[2] = {6, 7};
  const uint8_t extPages[4] = {0x00, 0x06, 0x00, 0x07};
  const uint8_t sectors[2] = {8, 9};
  auto getVersion = [&] { return engine.BootGetVersion(out) == 3; };
  auto write = [&] { return engine.BootWriteMemory(0x08000400, data.data(), 256) == 256; };
  struct Row {
    const char* name;
    std::function<bool()> first;  // leaves the late byte
    std::function<int()> call;
    int result;
  };
  const Row rows[] = {
      {"Get", getVersion, [&] { return engine.BootGet(out); }, 13},
      {"Get Version", getVersion, [&] { return engine.BootGetVersion(out); }, 3},
      {"Get ID", getVersion, [&] { return engine.BootGetId(out); }, 3},
      {"Write Memory", getVersion, [&] { return engine.BootWriteMemory(0x08000400, data.data(), 256); }, 256},
      {"Read Memory", write,
       [&] {
         const int r = engine.BootReadMemory(0x08000400, out, 256);
         EXPECT_EQ(Bytes(out, out + 256), data);
         return r;
       },
       256},
      {"Erase of a refused page", getVersion,
       [&] { return GetParam() ? engine.BootExtendedErase(1, extPages) : engine.BootErase(1, pages); }, -2},
      {"Write Protect of a refused sector", getVersion, [&] { return engine.BootWriteProtect(1, sectors); },
       -2},
      {"Go", getVersion, [&] { return engine.BootGo(0x08000000); }, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EmuConfig cfg;
    cfg.extendedErase = GetParam();
    emu.reset();
    emu = std::make_unique<Stm32Emulator>(pair.peerFd(), cfg);
    emu->lateAckMs = 150;
    emu->refusedPage = 7;
    emu->refusedSector = 9;
    Connect();
    ASSERT_TRUE(row.first());
    ASSERT_TRUE(WaitUntil([&] { return emu->GetLog().lateAcks == 1; }));
    EXPECT_TRUE(WaitUntil([&] { return pair.EngineInputPending() >= 1; }));
    EXPECT_EQ(row.call(), row.result);
  }
  EXPECT_TRUE(emu->GetLog().running);  // the Go was carried out
}

TEST_P(BootPty, SlowEraseAndAStopDuringIt) {
  Connect();
  const uint8_t pages[2] = {0x00, 0x02};
  emu->eraseDelayMs = 1500;  // many 100 ms attempts of the 10 s wait
  engine.BootEraseTimeoutSec = 10;
  engine.SetClock(zeltest::WallClock());
  if (GetParam())
    EXPECT_EQ(engine.BootExtendedErase(0, pages), 0);
  else
    EXPECT_EQ(engine.BootErase(0, pages + 1), 0);
  EXPECT_EQ(emu->GetLog().erasedPages, std::vector<uint16_t>{2});

  engine.SetClock(zeltest::StretchedClock());

  // A stop request ends the wait, far below its 200 s.
  emu->eraseDelayMs = 60000;
  engine.BootEraseTimeoutSec = 200;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    engine.BootStopRequest = 1;
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(GetParam() ? engine.BootExtendedErase(0xFFFF, pages) : engine.BootErase(0xFF, pages), -1);
  stopper.join();
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, std::chrono::seconds(30));  // far below the 200 s wait
}

TEST_P(BootPty, StopDuringConnect) {
  emu->fault = EmuFault::Silent;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    engine.BootStopRequest = 1;
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(engine.BootConnect(600000), -1);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
  EXPECT_EQ(engine.GetOutputLines().back(), "Connecting ISP Stoped...\r\n");
}

INSTANTIATE_TEST_SUITE_P(EraseKinds, BootPty, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ExtendedErase" : "Erase"; });

}  // namespace
