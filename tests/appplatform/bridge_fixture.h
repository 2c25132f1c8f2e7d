// The bridge on a fresh simulator (main-App map) and an engine over the
// scripted port, for the host-call tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "appplatform/appplatform.h"
#include "appplatform/runimage.h"
#include "common/fake_host_window.h"
#include "common/test_security_environment.h"
#include "common/text_slot_box.h"
#include "platform/serialport_fake.h"
#include "security/securitycontext.h"

namespace zeltest {

using namespace zel;

constexpr uint32_t kRamEnd = kMainRamBase + kMainRamSize;

// The main window as the engine's window: the hand-off to the GUI thread goes through the
// test's runOnGui, the routines are recorded by the window as it records the platform's.
struct FakeEngineWindow final : RscomWindow {
  explicit FakeEngineWindow(FakeHostWindow& w) : window(w) {}
  FakeHostWindow& window;
  void RunOnGuiThread(const std::function<void()>& fn) override { window.RunOnGuiThread(fn); }
  void ShowOutputLines() override {}
  void ProcessMessagesNow() override { window.ProcessMessagesNow(); }
  void PaintAppScreen() override { window.PaintAppScreen(); }
  void RefreshCaption() override { window.RefreshCaption(); }
  const zel::LanguageChoice& Language() const override { return window.language; }
};

class Bridge : public ::testing::Test {
 protected:
  Bridge() {
    auto p = std::make_unique<FakeSerialPort>();
    port = p.get();
    engine = std::make_unique<rscom>(std::move(p));
    engine->AttachWindow(engineWindow);
    sim = std::make_unique<ThumbSim>();
    // The main-App map: bank 0 in the flash window, the common kilobyte as
    // the second window, 12 KiB of RAM.
    SimMemoryMap& m = sim->Map;
    m.FlashBase = 0;
    m.FlashSize = kMainBankLength;
    m.Window2Base = 0x1400;
    m.Window2Size = 0x400;
    m.Window2Offset = 0x1400;
    m.RamBase = kMainRamBase;
    m.RamSize = kMainRamSize;
    security.AttachBoxes(slotBox);
    MakePlatform(kNoAppScreen, kNoPackageServices);
  }
  // The platform over this fixture, with a screen and package services (the one made before
  // goes first, taking its hooks with it).
  void MakePlatform(AppUiHost* screen, std::shared_ptr<AppPackageServices> packages) {
    app.reset();
    app = std::make_unique<AppPlatform>(*sim, *engine, window.HostParts(), security, screen, kNoDataPool,
                                        std::move(packages));
    // Waits take no real time: the fake clock moves on when the gate sleeps.
    app->NowMs = [this] { return fakeNow; };
    app->SleepMs = [this](uint32_t ms) { fakeNow += ms; };
  }
  ~Bridge() override {
    engine->Shutdown();
    engine->DetachWindow(engineWindow);
  }

  void OpenPort() {
    engine->SetPortName("ttyUSB0");
    ASSERT_EQ(engine->OpenPort(), 0);
    port->With([](FakeSerialPort::State& s) {
      s.calls.clear();
      return 0;
    });
  }
  std::vector<uint8_t> Written() {
    return port->With([](FakeSerialPort::State& s) { return s.written; });
  }
  std::vector<std::string> PortCalls() {
    return port->With([](FakeSerialPort::State& s) { return s.calls; });
  }
  // Calls gate k with R0..R3; returns the dispatcher's result.
  int Call(uint32_t k, uint32_t r0 = 0, uint32_t r1 = 0, uint32_t r2 = 0, uint32_t r3 = 0) {
    for (uint32_t i = 4; i < 16; ++i) sim->Cpu.R[i] = 0xC0DE0000 + i;
    sim->Cpu.R[0] = r0;
    sim->Cpu.R[1] = r1;
    sim->Cpu.R[2] = r2;
    sim->Cpu.R[3] = r3;
    const int res = app->HostCallDispatch(HostCallGate(k));
    for (uint32_t i = 4; i < 16; ++i) EXPECT_EQ(sim->Cpu.R[i], 0xC0DE0000 + i) << "register " << i;
    return res;
  }
  int32_t R0() const { return int32_t(sim->Cpu.R[0]); }
  uint8_t* Ram(uint32_t address) { return &sim->SimRamBacking[address - kMainRamBase]; }
  void PutText(uint32_t address, const std::string& t, bool zero = true) {
    std::memcpy(Ram(address), t.data(), t.size());
    if (zero) *Ram(address + uint32_t(t.size())) = 0;
  }
  std::vector<std::string> Lines() { return engine->GetOutputLines(); }

  FakeSerialPort* port;
  std::unique_ptr<rscom> engine;
  std::unique_ptr<ThumbSim> sim;
  DoNothingWindow noWindow;                      // the security manager's: it has none here
  zeltest::TextSlotBox slotBox;                  // the security manager's slot number box
  zeltest::TestSecurityEnvironment env;          // the security manager's environment
  SecurityContext security{noWindow.Parts(), env};  // declared before app: the platform points at it
  FakeHostWindow window;                         // the main window
  FakeEngineWindow engineWindow{window};         // the same, as the engine's window
  std::unique_ptr<AppPlatform> app;
  uint64_t fakeNow = 1000;
};

// Gate numbers.
enum : uint32_t {
  kSystem = 0,
  kGetByte = 1,
  kSend = 2,
  kNull = 3,
  kLineControl = 4,
  kLineStatus = 5,
  kBaud = 10,
  kFrame = 11,
  kFramed = 12,
  kDelayUs = 16,
  kTick = 17,
  kRandom = 18,
  kNop = 24,
  kLog = 32,
  kWaitInput = 33,
  kProgress = 34,
  kLcd = 35,
  kScreenUi = 36,
  kSegSelect = 64,
  kSegRead = 65,
  kSegWrite = 66,
  kSegCompare = 67,
  kLeadRead = 68,
  kLeadWrite = 69,
  kReportOpen = 72,
  kReportWrite = 73,
  kReportInfo = 74,
  kReportRead = 75,
  kCrc32Words = 80,
  kCrc16 = 81,
  kFletcher32 = 82,
  kCrc32Unwind = 84,
  kCrc32Forge = 85,
  kCrc16Forge = 86,
  kCrc16Unwind = 87,
  kU64ToDecimal = 96,
  kMemCompare = 97,
  kCopyBits = 98,
  kPatchWindow = 99,
  kBootConnect = 128,
  kBootWaitDisconnect = 129,
  kBootGet = 130,
  kBootGetVersion = 131,
  kBootGetId = 132,
  kBootReadMemory = 133,
  kBootGo = 134,
  kBootWriteMemory = 135,
  kBootErase = 136,
  kBootExtendedErase = 137,
  kBootWriteProtect = 138,
  kBootWriteUnprotect = 139,
  kBootReadoutProtect = 140,
  kBootReadoutUnprotect = 141
};

}  // namespace zeltest
