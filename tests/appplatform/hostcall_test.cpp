// The host-call bridge without a GUI: the gate table, App memory routines
// and every gate of the system, serial-line, time, log, input, progress and
// screen services, on a fresh simulator and an engine over the scripted port.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "appplatform/appmem.h"
#include "appplatform/appplatform.h"
#include "appui/appui_service.h"
#include "appplatform/hostcall_gates.h"
#include "appplatform/runimage.h"
#include "bridge_fixture.h"
#include "platform/serialport_fake.h"
#include "util/clock.h"

using namespace zel;

namespace {

using zeltest::Bridge;
using zeltest::kRamEnd;
using namespace zeltest;

// ------------------------------------------------------------------ the gate table

TEST_F(Bridge, GateTableHoldsTheFiftyThreeGatesOnceInAddressOrder) {
  ASSERT_EQ(kHostGateRowCount, 53u);
  std::set<std::string> names;
  for (uint32_t i = 0; i < kHostGateRowCount; ++i) {
    const HostGateRow& r = kHostGateRows[i];
    EXPECT_EQ(r.offset % 8, 1u) << r.name;
    if (i) {
      EXPECT_LT(kHostGateRows[i - 1].offset, r.offset);
    }
    EXPECT_TRUE(names.insert(r.name).second) << r.name;
    EXPECT_EQ(HostGateAt((r.offset - 1) / 8), &r);
  }
}

TEST_F(Bridge, TargetsThatAreNoGateChangeNothing) {
  for (uint32_t target : {0x20010031u, 0x20010005u, 0x2001000Du, 0x20010471u, 0x20010479u, 0x20000001u,
                          0x20011001u, 0x00000001u, 0xFFFFFFFFu, 0x20010129u, 0x20010239u}) {
    sim->Cpu.R[0] = 0x1234;
    EXPECT_EQ(app->HostCallDispatch(target), 0) << std::hex << target;
    EXPECT_EQ(sim->Cpu.R[0], 0x1234u);
  }
  // Bit 0 is forced to 1: an even gate address still reaches its gate.
  sim->Cpu.R[0] = 0x1234;
  EXPECT_EQ(app->HostCallDispatch(0x20010018), 1);
  EXPECT_EQ(R0(), 0);
}

TEST_F(Bridge, TheUiGateAnswersMinusOneUntilItsServicesCome) {
  EXPECT_EQ(Call(kScreenUi, 3, 0x2000A000), 1);
  EXPECT_EQ(R0(), -1);
}

// A screen that only knows the log view's size.
class SizeOnlyHost : public AppUiHost {
 public:
  bool OnSerialThread() override { return false; }
  void LogViewSize(int* w, int* h) override {
    *w = 640;
    *h = 300;
  }
  void PixelBlock(int32_t, int32_t, uint32_t, uint32_t, const uint8_t*) override {}
  void Bitmap1(uint32_t, uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t) override {}
  void Text(uint32_t, uint32_t, const uint8_t*, uint32_t, size_t, uint32_t) override {}
  void Shapes(const ShapeRequest&) override {}
  bool ResizeTarget(uint32_t, int, int) override { return false; }
  bool SetOverlay(int, int, int, int) override { return false; }
  void SetOverlayOpacity(int) override {}
  uint32_t RefreshMode() override { return 0; }
  void SetRefreshMode(uint32_t) override {}
  uint32_t ScreenColor(uint32_t) override { return 0; }
  void SetScreenColor(uint32_t, uint32_t) override {}
  ScreenRegions& Regions() override { return regions; }
  void SyncPaintAppScreen() override {}
  void SyncRedrawAppScreen() override {}
  void SyncSetLogReadOnly() override {}
  void SyncInsertScrActionRegion() override {}
  void SyncDeleteScrActionRegion() override {}
  void SyncApplyLayout(int32_t, int32_t, int32_t) override {}
  void SyncResizeLogView(int, int) override {}
  int MessageBox(const std::string&, const std::string&, unsigned) override { return 0; }
  std::optional<std::string> SaveFileDialog(const std::string&, const std::string&,
                                            const std::string&) override {
    return std::nullopt;
  }
  std::string ProgramDir() override { return "/tmp/"; }
  std::string LastCodeDir() override { return "/tmp/"; }
  const zel::LanguageChoice& Language() const override { return zel::NoWindowLanguage(); }
  void OpenInShell(int, const std::string&) override {}
  void LogLine(const std::string&) override {}
  std::string DateTimeDigits() override { return "20000101000000"; }
  ScreenRegions regions;
};

TEST_F(Bridge, ScreenUiGoesToTheUiServicesOnceAScreenIsInstalled) {
  Call(kScreenUi, 0, 0);
  EXPECT_EQ(R0(), -1);
  SizeOnlyHost host;
  MakePlatform(&host, kNoPackageServices);
  Call(kScreenUi, 0, 0);
  EXPECT_EQ(uint32_t(R0()), 0x012C0280u);
}

TEST_F(Bridge, ARefusedCallLogsOneLineAndFaults) {
  EXPECT_EQ(RefuseHostCall(*app, *sim, 0x20010209, 0x2000CFFE, 0xFFFFFFFF), -1);
  EXPECT_EQ(R0(), -1);
  EXPECT_EQ(Lines(), std::vector<std::string>{"Host call refused: 20010209 2000CFFE\r\n"});
}

// ------------------------------------------------------------------ App memory

TEST_F(Bridge, GuestSpanChecksWholeRangesIn64Bits) {
  struct Case {
    uint32_t address;
    uint64_t length;
    GuestWindows w;
    bool ok;
    uint32_t avail;
  };
  const Case cases[] = {
      {kMainRamBase, 0, GuestWindows::Any, true, 0x3000},
      {kMainRamBase, 0x3000, GuestWindows::RamOnly, true, 0x3000},
      {kMainRamBase, 0x3001, GuestWindows::Any, false, 0x3000},
      {kRamEnd - 1, 1, GuestWindows::Any, true, 1},
      {kRamEnd - 1, 2, GuestWindows::Any, false, 1},
      {kRamEnd - 2, 0xFFFFFFFF, GuestWindows::Any, false, 2},
      {kRamEnd, 0, GuestWindows::Any, false, 0},
      {kMainRamBase - 1, 1, GuestWindows::Any, false, 0},
      {0x0, 0x1800, GuestWindows::Any, true, 0x1800},  // the flash window
      {0x0, 1, GuestWindows::RamOnly, false, 0},
      {0x17FF, 2, GuestWindows::Any, false, 1},
      {0x1800, 1, GuestWindows::Any, false, 0},
      {0xFFFFFFFF, 1, GuestWindows::Any, false, 0},
  };
  for (const Case& c : cases) {
    uint32_t avail = 12345;
    const uint8_t* p = GuestSpan(*sim, c.address, c.length, c.w, &avail);
    EXPECT_EQ(p != nullptr, c.ok) << std::hex << c.address << " " << c.length;
    EXPECT_EQ(avail, c.avail) << std::hex << c.address << " " << c.length;
  }
  // A window at the top of the address space: address + length past 2^32.
  sim->Map.RamBase = 0xFFFFF000;
  sim->Map.RamSize = 0x1000;
  EXPECT_NE(GuestSpan(*sim, 0xFFFFFFFF, 1, GuestWindows::Any), nullptr);
  EXPECT_EQ(GuestSpan(*sim, 0xFFFFFFFF, 2, GuestWindows::Any), nullptr);
  EXPECT_EQ(GuestSpan(*sim, 0xFFFFF000, 0xFFFFFFFFull + 2, GuestWindows::Any), nullptr);
  // A map larger than its backing never reaches past the backing.
  sim->Map.RamBase = 0x20000000;
  sim->Map.RamSize = 0x80000;
  EXPECT_EQ(GuestSpan(*sim, 0x20000000, 0x40001, GuestWindows::Any), nullptr);
  EXPECT_NE(GuestSpan(*sim, 0x20000000, 0x40000, GuestWindows::Any), nullptr);
}

TEST_F(Bridge, MemoryRoutinesGiveCountsOrTheComplementOfTheFailingIndex) {
  uint8_t buf[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(AppMemWrite(*sim, kRamEnd - 4, buf, 4), 4);
  EXPECT_EQ(AppMemWrite(*sim, kRamEnd - 4, buf, 6), ~int64_t(4));
  EXPECT_EQ(AppMemWrite(*sim, 0x100, buf, 1), ~int64_t(0));  // flash is not written
  EXPECT_EQ(AppMemWrite(*sim, kMainRamBase, buf, 0), -1);
  EXPECT_EQ(AppMemCompare(*sim, kRamEnd - 4, buf, 4), 0);
  EXPECT_EQ(AppMemCompare(*sim, kRamEnd - 4, buf + 1, 4), ~int64_t(0));
  EXPECT_EQ(AppMemCompare(*sim, kRamEnd - 4, buf, 5), ~int64_t(4));
  EXPECT_EQ(AppMemCompare(*sim, kMainRamBase, buf, 0), -1);
  uint8_t out[8] = {};
  EXPECT_EQ(AppMemRead(*sim, kRamEnd - 4, out, 4), 4);
  EXPECT_EQ(std::memcmp(out, buf, 4), 0);
  EXPECT_EQ(AppMemRead(*sim, kRamEnd - 2, out, 4), ~int64_t(2));
  EXPECT_EQ(AppMemRead(*sim, kMainRamBase, out, 0), -1);
  // Byte by byte across two windows: the flash window ends where the RAM
  // window begins.
  sim->Map.FlashBase = kMainRamBase - 0x1800;
  sim->SimFlashBacking[0x17FF] = 0xAB;
  *Ram(kMainRamBase) = 0xCD;
  EXPECT_EQ(AppMemRead(*sim, kMainRamBase - 1, out, 2), 2);
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(out[1], 0xCD);

  const uint8_t* host = nullptr;
  EXPECT_EQ(AppRamPtr(*sim, kRamEnd - 3, &host), 3);
  EXPECT_EQ(host, Ram(kRamEnd - 3));
  host = nullptr;
  EXPECT_EQ(AppRamPtr(*sim, 0x10, &host), -1);
  EXPECT_EQ(host, nullptr);
  sim->Map.FlashBase = 0;
  EXPECT_EQ(AppMemPtr(*sim, 0x10, &host), 0x1800 - 0x10);
  EXPECT_EQ(host, &sim->SimFlashBacking[0x10]);
  EXPECT_EQ(AppMemPtrMin(*sim, 0x17F0, &host, 16), 16);
  EXPECT_EQ(AppMemPtrMin(*sim, 0x17F0, &host, 17), -9999);
  EXPECT_EQ(AppMemPtrMin(*sim, 0x9000, &host, 1), -1);
}

// ------------------------------------------------------------------ pointer-taking gates at window ends

TEST_F(Bridge, PointerGatesAtWindowEndsTouchNothingOutside) {
  OpenPort();
  struct Case {
    const char* what;
    uint32_t gate, r0, r1, r2;
    int32_t want;
  };
  const Case cases[] = {
      {"send 3 at end-2", kSend, 3 << 12, kRamEnd - 2, 0, -1},
      {"send 2 at end-2", kSend, 2 << 12, kRamEnd - 2, 0, 2},
      {"send max at base", kSend, 0xFFFFF000u, kMainRamBase, 0, -1},
      {"send outside", kSend, 1 << 12, 0x30000000, 0, -1},
      {"framed 256 at end-255", kFramed, 0x0A00FF00, kRamEnd - 255, 0, -1},
      {"framed second past end", kFramed, 0x0A000001, kMainRamBase, kRamEnd, -1},
      {"framed long s=7 at base", kFramed, 0xEA00AFFF, kMainRamBase, 0, -1},
      {"lcd bitmap past end", kLcd, kRamEnd - 7, (8u << 24) | (8u << 16), 0, -1},
      {"lcd text past end", kLcd, kRamEnd - 7, 0x80000000u | (2u << 24) | (8u << 16), 0, -1},
      {"system 0 needs 128", kSystem, 0, kRamEnd - 127, 0, -1},
      {"system 1 needs 4", kSystem, 1, kRamEnd - 3, 0, -1},
      {"system 0x103 needs 64", kSystem, 0x103, kRamEnd - 63, 0, -1},
      {"system 0x180 needs 16", kSystem, 0x180, kRamEnd - 15, 0, -1},
      {"system 0x181 needs 19", kSystem, 0x181, kRamEnd - 18, 0, -1},
      {"system outside", kSystem, 1, 0x30000000, 0, -1},
  };
  const auto before = Written();
  for (const Case& c : cases) {
    EXPECT_EQ(Call(c.gate, c.r0, c.r1, c.r2), 1) << c.what;
    EXPECT_EQ(R0(), c.want) << c.what;
  }
  // Only the 2-byte send went out.
  EXPECT_EQ(Written().size(), before.size() + 2);
  EXPECT_EQ(app->HandshakeWord.load(), kHandshakeWord);
}

// ------------------------------------------------------------------ SvcSystem

TEST_F(Bridge, SystemWordsWithoutPointer) {
  EXPECT_EQ(Call(kSystem, 0, 0), 1);
  EXPECT_EQ(uint32_t(R0()), kPlatformTag);
  app->IdentityWord = kIdentityPreload;
  Call(kSystem, 3, 0);
  EXPECT_EQ(uint32_t(R0()), kIdentityPreload);
  Call(kSystem, 7, 0);
  EXPECT_EQ(R0(), -1);

  std::string& slot = slotBox.text;
  const std::pair<std::string, std::string> texts[] = {
      {"7", "007"}, {"12345", "345"}, {"1a5", "105"}, {"", "000"}, {"-3", "003"}};
  for (const auto& [in, out] : texts) {
    slot = in;
    Call(kSystem, 4, 0);
    EXPECT_EQ(slot, out) << in;
    EXPECT_EQ(R0(), std::stoi(out)) << in;
  }
  const uint32_t p = kMainRamBase + 0x100;
  const uint32_t word = 123456;
  std::memcpy(Ram(p), &word, 4);
  Call(kSystem, 4, p);
  EXPECT_EQ(R0(), 456);
  EXPECT_EQ(slot, "456");
  EXPECT_EQ(slotBox.eventRounds, 0) << "SvcSystem leaves the pending events to the window";
}

TEST_F(Bridge, SystemServicesWithPointer) {
  const uint32_t p = kMainRamBase + 0x200;
  for (size_t i = 0; i < security.KpfInfoBlock.size(); ++i) security.KpfInfoBlock[i] = uint8_t(i);
  Call(kSystem, 0, p);
  EXPECT_EQ(R0(), 128);
  EXPECT_EQ(std::memcmp(Ram(p), security.KpfInfoBlock.data(), 128), 0);

  const uint32_t answer = 0xFFFFFFE6;  // -26
  std::memcpy(Ram(p), &answer, 4);
  Call(kSystem, 1, p);
  EXPECT_EQ(uint32_t(R0()), kHandshakeWord);
  EXPECT_EQ(app->HandshakeWord.load(), answer);

  PutText(p, "Project-7");
  Call(kSystem, 2, p);
  EXPECT_EQ(R0(), -1);
  EXPECT_EQ(app->GetProjectText(), "Project-7");
  // A text that the window ends inside changes nothing; 256 characters
  // without a zero are taken as they are.
  PutText(kRamEnd - 4, "abcd", false);
  Call(kSystem, 2, kRamEnd - 4);
  EXPECT_EQ(app->GetProjectText(), "Project-7");
  PutText(p, std::string(300, 'x'));
  Call(kSystem, 2, p);
  EXPECT_EQ(app->GetProjectText(), std::string(256, 'x'));

  window.settings.SegmentFileNames.fill("C:\\d\\B.bin");
  window.settings.SegmentFileNames[3] = "/home/u/data/Image_A.hex";
  std::memset(Ram(p), 0xEE, 70);
  Call(kSystem, 0x103, p);
  EXPECT_EQ(R0(), 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Ram(p)), 8), "Image_A\xEE");
  Call(kSystem, 0x100, p);
  EXPECT_EQ(R0(), 1);
  Call(kSystem, 0x120, p);  // n = 32 is no segment
  EXPECT_EQ(R0(), -1);

  Call(kSystem, 0x180, p);
  EXPECT_EQ(R0(), 16);
  const std::string hex(reinterpret_cast<char*>(Ram(p)), 16);
  EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
  Call(kSystem, 0x181, p);
  EXPECT_EQ(R0(), 19);
  const std::string stamp(reinterpret_cast<char*>(Ram(p)), 19);
  EXPECT_EQ(stamp[8], '_');
  EXPECT_EQ(stamp[15], '_');
}

TEST_F(Bridge, PackageAndDataFileSelectorsReachTheServicesOnTheAppThread) {
  auto fake = std::make_shared<FakeAppPackageServices>();
  fake->BuildResult = -889;
  fake->SelectResult = 5;
  MakePlatform(kNoAppScreen, fake);
  int guiCalls = 0;
  window.runOnGui = [&](const std::function<void()>& fn) {
    ++guiCalls;
    fn();
  };
  const uint32_t p = kMainRamBase + 0x300;
  PutText(p, "PRELRD00DAT");
  Call(kSystem, 5, p);
  EXPECT_EQ(R0(), -889);
  Call(kSystem, 0x200 + (1 << 5) + 4, p);  // mode 1, segment 4
  EXPECT_EQ(R0(), 5);
  Call(kSystem, 0x200 + 0xE1, p);  // m = 0xE1: segment 1, mode 7
  EXPECT_EQ(R0(), -1);
  PutText(kRamEnd - 3, "abc", false);
  Call(kSystem, 5, kRamEnd - 3);  // the text runs off the window
  EXPECT_EQ(R0(), -1);
  const auto calls = fake->Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].what, "BuildZelPkg");
  EXPECT_EQ(calls[0].text, "PRELRD00DAT");
  EXPECT_EQ(calls[1].n, 4u);
  EXPECT_EQ(calls[1].mode, 1u);
  EXPECT_EQ(calls[2].n, 1u);
  EXPECT_EQ(calls[2].mode, 7u);
  // The services run on the App's thread and take their dialogs to the GUI thread themselves.
  EXPECT_EQ(guiCalls, 0);
}

// ------------------------------------------------------------------ serial line

TEST_F(Bridge, UartSendAndReceive) {
  OpenPort();
  Call(kSend, 0x41);
  EXPECT_EQ(R0(), 0);
  Call(kSend, 0x141);  // below 4096: the byte value's low bits
  EXPECT_EQ(Written(), (std::vector<uint8_t>{0x41, 0x41}));
  PutText(kMainRamBase, "xyz", false);
  Call(kSend, 3 << 12, kMainRamBase);
  EXPECT_EQ(R0(), 3);
  port->Feed({0x99});
  Call(kGetByte, 0);
  EXPECT_EQ(R0(), 0x99);
  Call(kGetByte, 0);
  EXPECT_EQ(R0(), -1);
  port->With([](FakeSerialPort::State& s) {
    s.failWrite = true;
    return 0;
  });
  Call(kSend, 0x42);
  EXPECT_EQ(R0(), -1);
}

// The App and the engine share the fixture's fake clock, which moves only when a wait sleeps:
// a wait that gives up at once leaves it where it was, whatever the machine's load.
TEST_F(Bridge, UartGetByteGivesUpPromptlyOnAStopOrALostPort) {
  engine->SetClock({[this] { return fakeNow; }, [this](uint32_t ms) { fakeNow += ms; }});
  OpenPort();
  // Nothing stops it: the wait takes its whole time.
  uint64_t t0 = fakeNow;
  Call(kGetByte, 120);
  EXPECT_EQ(R0(), -1);
  EXPECT_GE(fakeNow - t0, 120u);
  sim->Map.SimStopRequest = 1;
  t0 = fakeNow;
  Call(kGetByte, 60000);
  EXPECT_EQ(R0(), -1);
  EXPECT_EQ(fakeNow - t0, 0u) << "the App's stop";
  sim->Map.SimStopRequest = 0;
  engine->BootStopRequest = 1;
  t0 = fakeNow;
  Call(kGetByte, 60000);
  EXPECT_EQ(R0(), -1);
  EXPECT_EQ(fakeNow - t0, 0u) << "the bootloader client's stop";
  port->Feed({0x55});  // a byte already there still comes: one attempt is made
  Call(kGetByte, 60000);
  EXPECT_EQ(R0(), 0x55);
  engine->BootStopRequest = 0;
  engine->ClosePort();
  t0 = fakeNow;
  Call(kGetByte, 60000);
  EXPECT_EQ(R0(), -1);
  EXPECT_EQ(fakeNow - t0, 0u) << "a lost port";
}

// The delay sleeps for real; a stop ends even the longest (71 minutes) at once, so the call
// returns well within the hang bound.
TEST_F(Bridge, DelayEndsOnAStop) {
  Call(kDelayUs, 2000);
  EXPECT_EQ(R0(), 0);
  sim->Map.SimStopRequest = 1;
  const uint64_t t0 = MonotonicMs();
  Call(kDelayUs, 0xFFFFFFFF);
  EXPECT_EQ(R0(), 0);
  EXPECT_LT(MonotonicMs() - t0, 30000u);
}

TEST_F(Bridge, LineServicesRateAndFrame) {
  OpenPort();
  engine->BaudRate = 9600;
  Call(kBaud, 0);
  EXPECT_EQ(R0(), 9600);
  EXPECT_TRUE(PortCalls().empty());  // the rate is read without touching the port
  Call(kBaud, 57600);
  EXPECT_EQ(R0(), 0);
  EXPECT_EQ(engine->BaudRate.load(), 57600u);
  EXPECT_EQ(PortCalls(), std::vector<std::string>{"configure"});
  port->With([](FakeSerialPort::State& s) {
    s.failConfigure = true;
    return 0;
  });
  Call(kBaud, 1200);
  EXPECT_EQ(R0(), -1);
  Call(kBaud, 1200);  // the refused settings closed the port
  EXPECT_EQ(R0(), -1);

  Call(kFrame, 0x249);
  EXPECT_EQ(R0(), 0x248);
  EXPECT_EQ(engine->DataBits.load(), 8u);
  EXPECT_EQ(engine->StopBitsCode.load(), 0u);
  EXPECT_EQ(engine->ParityCheck.load(), 1u);
  EXPECT_EQ(engine->ParityCode.load(), 2u);
  Call(kFrame, 0x735);  // 5 bits, stop code 3 -> 0, parity 7 -> 0
  EXPECT_EQ(R0(), 0x05);
  engine->DataBits = 4;
  Call(kFrame, 0);
  EXPECT_EQ(R0(), 0x08);
}

TEST_F(Bridge, LineControlAndStatus) {
  OpenPort();
  Call(kLineControl, 0x004 | 0x200);
  EXPECT_EQ(R0(), 0);
  Call(kLineStatus);
  EXPECT_EQ(R0(), 0x02);  // RTS cleared
  port->With([](FakeSerialPort::State& s) {
    s.failModem = true;
    s.failDtr = true;
    return 0;
  });
  Call(kLineControl, 0x004);
  EXPECT_EQ(R0(), -1);
  Call(kLineStatus);
  EXPECT_EQ(R0(), -1);
}

// A mask that changes nothing succeeds whatever the port: none open, open, and
// open with lines that fail.
TEST_F(Bridge, LineControlWithMaskZeroSucceedsWhateverThePort) {
  Call(kLineControl, 0);
  EXPECT_EQ(R0(), 0) << "no port open";
  OpenPort();
  Call(kLineControl, 0);
  EXPECT_EQ(R0(), 0) << "port open";
  port->With([](FakeSerialPort::State& s) {
    s.failModem = true;
    s.failDtr = true;
    return 0;
  });
  Call(kLineControl, 0);
  EXPECT_EQ(R0(), 0) << "failing lines";
}

TEST_F(Bridge, FramedPacketsByteForByte) {
  OpenPort();
  for (uint32_t i = 0; i < 600; ++i) *Ram(kMainRamBase + i) = uint8_t(i * 7 + 3);
  Call(kFramed, 0x0A00FF00, kMainRamBase, 0);  // s 0, type 5, hi 0xFF, lo 0
  EXPECT_EQ(R0(), 256);
  auto w = Written();
  ASSERT_EQ(w.size(), 260u);
  uint8_t x = 0;
  for (uint32_t i = 0; i < 256; ++i) x ^= *Ram(kMainRamBase + i);
  EXPECT_EQ(w[0], 0x65);
  EXPECT_EQ(w[1], 0xFF);
  EXPECT_EQ(w[2], x);
  EXPECT_EQ(w[3], uint8_t(0x65 ^ 0xFF ^ x));
  EXPECT_EQ(std::memcmp(w.data() + 4, Ram(kMainRamBase), 256), 0);
  Call(kFramed, 0x2A00A100, kMainRamBase, 0);  // s 1, hi 0xA1: 514 bytes
  EXPECT_EQ(R0(), 514);
  w = Written();
  ASSERT_EQ(w.size(), 260u + 4 + 514);
  EXPECT_EQ(w[261], 0xA5);
  // Short form with a second block: 2 + 1 bytes, count byte 2.
  *Ram(kMainRamBase + 0x400) = 0x77;
  Call(kFramed, 0x0A000101, kMainRamBase, kMainRamBase + 0x400);
  EXPECT_EQ(R0(), 3);
  w = Written();
  EXPECT_EQ(w[w.size() - 6], 0x02);
  EXPECT_EQ(w.back(), 0x77);
}

// ------------------------------------------------------------------ time, random, null

TEST_F(Bridge, NullNopTickAndRandom) {
  Call(kNull, 55);
  EXPECT_EQ(R0(), 0);
  Call(kNop, 55);
  EXPECT_EQ(R0(), 0);
  fakeNow = 0x123456789ull;
  Call(kTick);
  EXPECT_EQ(uint32_t(R0()), 0x23456789u);
  std::set<uint32_t> seen;
  for (int i = 0; i < 20; ++i) {
    Call(kRandom);
    EXPECT_NE(uint32_t(R0()), 0xFFFFFFFFu);
    seen.insert(uint32_t(R0()));
  }
  EXPECT_GT(seen.size(), 15u);
}

// ------------------------------------------------------------------ log lines

TEST_F(Bridge, LogLinesWithLimitsCapAndCommands) {
  Call(kLog, 0, 0);
  EXPECT_EQ(R0(), 0);
  EXPECT_TRUE(Lines().empty());
  const uint32_t p = kMainRamBase + 0x10;
  PutText(p, "abcdefgh");
  Call(kLog, p, 5u << 20);
  EXPECT_EQ(R0(), 5);
  Call(kLog, p, 0);
  EXPECT_EQ(R0(), 8);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"abcde", "abcdefgh"}));
  Call(kLog, 0, 0xFFFFFFFE);
  EXPECT_EQ(uint32_t(R0()), 0xFFFFFFFEu);
  EXPECT_EQ(Lines(), std::vector<std::string>{"abcde"});
  Call(kLog, 0, 0x60000000);  // an LCD bitmap request draws nothing
  EXPECT_EQ(R0(), 0x60000000);
  EXPECT_EQ(Lines().size(), 1u);
  Call(kLog, 0, 0xFFFFFFFF);
  EXPECT_TRUE(Lines().empty());
  // Cap: 1039 characters whatever the limit; limit 0 means 1024.
  PutText(kMainRamBase, std::string(2000, 'q'));
  Call(kLog, kMainRamBase, 0x7FFu << 20);
  EXPECT_EQ(R0(), 1039);
  Call(kLog, kMainRamBase, 0);
  EXPECT_EQ(R0(), 1024);
  // A byte that cannot be read: no line. The byte at the limit is read too.
  PutText(kRamEnd - 3, "xyz", false);
  const size_t n = Lines().size();
  Call(kLog, kRamEnd - 3, 0);
  EXPECT_EQ(R0(), -1);
  Call(kLog, kRamEnd - 3, 3u << 20);
  EXPECT_EQ(R0(), -1);
  Call(kLog, kRamEnd - 3, 2u << 20);
  EXPECT_EQ(R0(), 2);
  EXPECT_EQ(Lines().size(), n + 1);
  // Texts in the code windows are read too.
  std::memcpy(&sim->SimFlashBacking[0x1500], "common\0", 7);
  Call(kLog, 0x1500, 0);
  EXPECT_EQ(R0(), 6);
}

// ------------------------------------------------------------------ input

TEST_F(Bridge, WaitInputKeepsOrDiscardsAPendingEvent) {
  std::atomic<int32_t>& ev = engine->AppInputEvent;
  ev = 5;
  Call(kWaitInput, 50);
  EXPECT_EQ(R0(), 5);
  EXPECT_EQ(ev.load(), kAppInputNone);
  EXPECT_EQ(fakeNow, 1010u);  // the first 10 ms step found it
  ev = 5;
  const uint64_t t0 = fakeNow;
  Call(kWaitInput, 500);
  EXPECT_EQ(R0(), kAppInputNone);
  EXPECT_EQ(fakeNow - t0, 500u);
  // A key that comes during the wait ends it.
  app->SleepMs = [&](uint32_t ms) {
    fakeNow += ms;
    if (fakeNow - t0 > 700) ev = 21;
  };
  Call(kWaitInput, 0);
  EXPECT_EQ(R0(), 21);
  // Polls.
  ev = 40;
  Call(kWaitInput, uint32_t(-1));
  EXPECT_EQ(R0(), 40);
  Call(kWaitInput, uint32_t(-2));
  EXPECT_EQ(R0(), kAppInputNone);
  ev = 3;
  Call(kWaitInput, uint32_t(-3));
  EXPECT_EQ(R0(), -1);
  EXPECT_EQ(ev.load(), 3);
  // The longest wait is cut to 0x7FFFFFF ms; the stop ends it.
  app->SleepMs = [&](uint32_t ms) {
    fakeNow += ms;
    if (fakeNow > 1000000) {
      ev = kAppInputStop;
    }
  };
  Call(kWaitInput, 0x7FFFFFFF);
  EXPECT_EQ(R0(), kAppInputStop);
}

TEST_F(Bridge, WaitInputProcessesMessagesOnTheGuiPath) {
  Call(kWaitInput, uint32_t(-1));
  EXPECT_EQ(window.Count("messages"), 1);
  Call(kWaitInput, 100);
  EXPECT_EQ(window.Count("messages"), 1 + 1 + 10);
}

// ------------------------------------------------------------------ progress, LCD

TEST_F(Bridge, ProgressTextIsComputedIn64Bits) {
  const std::vector<std::string>& order = window.calls;
  const std::pair<uint32_t, uint32_t> cases[] = {
      {50, 200}, {1, 0}, {42949672, 42949672}, {42949673, 42949673}, {0xFFFFFFFF, 0xFFFFFFFF}, {1, 3}};
  for (auto [d, t] : cases) {
    Call(kProgress, d, t);
    EXPECT_EQ(R0(), -1);
  }
  std::vector<std::string> texts;
  for (const auto& p : window.progress) texts.push_back(p.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"25%", "", "100%", "100%", "100%", "33%"}));
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 3),
            (std::vector<std::string>{"paint", "caption", "messages"}));
}

TEST_F(Bridge, LcdDrawChecksItsBytesAndDrawsNothing) {
  const uint32_t p = kRamEnd - 16;
  Call(kLcd, p, (16u << 24) | (8u << 16));  // bitmap 8 wide, 16 high: 16 bytes
  EXPECT_EQ(R0(), -1);
  Call(kLcd, p, 0x80000000u | (3u << 24) | (16u << 16));  // text of 16 bytes, style 3
  EXPECT_EQ(R0(), 3);
  Call(kLcd, p, 0xC0000000u | (3u << 24) | (17u << 16));
  EXPECT_EQ(R0(), -1);
  Call(kLcd, kMainRamBase, 0);  // 256 wide, 64 high: 2048 bytes
  EXPECT_EQ(R0(), -1);
}

// ------------------------------------------------------------------ the runner

// A main image whose entry loops n times around SvcNull, then returns to 0.
//   ldr r1, =n; ldr r2, =gate; loop: blx r2; subs r1, #1; bne loop; movs r0,#0; bx r0
void PutLoopImage(ThumbSim& sim, uint32_t n) {
  const uint16_t code[] = {0x4903, 0x4A04, 0x4790, 0x3901, 0xD1FC, 0x2000, 0x4700, 0x46C0};
  uint8_t* f = sim.SimFlashBacking.data();
  const uint32_t sp = kMainRamBase + kMainRamSize, reset = 0x101;
  std::memcpy(f, &sp, 4);
  std::memcpy(f + 4, &reset, 4);
  std::memcpy(f + 0x100, code, sizeof code);
  const uint32_t gate = HostCallGate(3);
  std::memcpy(f + 0x110, &n, 4);
  std::memcpy(f + 0x114, &gate, 4);
  SimPredecodeFlash(sim);
}

TEST_F(Bridge, RunMcuAppRunsOnlyARequestedAppAndWritesItsLines) {
  PutLoopImage(*sim, 1000);
  const std::vector<std::string>& gui = window.calls;
  engine->AppRunState = 0;
  EXPECT_EQ(app->RunMcuApp(*engine), -1);
  engine->AppRunState = 2;
  EXPECT_EQ(app->RunMcuApp(*engine), -1);
  EXPECT_TRUE(gui.empty());
  engine->AppRunState = 1;
  engine->BaudRate = 115200;
  engine->AppInputEvent = 7;
  EXPECT_EQ(app->RunMcuApp(*engine), 0);
  EXPECT_EQ(engine->AppRunState.load(), 0);
  EXPECT_EQ(engine->OnSerialThreadFlag.load(), 1u);
  EXPECT_EQ(engine->AppInputEvent.load(), kAppInputNone);
  EXPECT_EQ(app->LastRunEnd(), AppRunEnd::Fault);
  EXPECT_EQ(sim->Cpu.R[1], 0u);  // the loop ran to its end
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Mcu App Start...\r\n");
  EXPECT_EQ(lines[1].rfind("\r\nMcu App End...", 0), 0u);
  EXPECT_EQ(lines[1].substr(lines[1].size() - 2), "ms");
  EXPECT_EQ(gui,
            (std::vector<std::string>{"running 1", "caption stop", "caption run", "progress", "running 0"}));
}

// The App's own rate is in force for its run, and the rate word says so (SvcBaudRate(0) reads
// it); the engine's thread puts the user's settings back once the run has ended (run alone here,
// without the thread, nothing puts them back).
TEST_F(Bridge, TheAppsOwnRateIsInForceAndReadBackForItsRun) {
  // ldr r0, =57600; ldr r2, =SvcBaudRate; blx r2; movs r0,#0; bx r0
  const uint16_t code[] = {0x4802, 0x4A03, 0x4790, 0x2000, 0x4700, 0x46C0};
  uint8_t* f = sim->SimFlashBacking.data();
  const uint32_t sp = kRamEnd, reset = 0x101, rate = 57600, gate = HostCallGate(kBaud);
  std::memcpy(f, &sp, 4);
  std::memcpy(f + 4, &reset, 4);
  std::memcpy(f + 0x100, code, sizeof code);
  std::memcpy(f + 0x10C, &rate, 4);
  std::memcpy(f + 0x110, &gate, 4);
  SimPredecodeFlash(*sim);
  OpenPort();
  engine->BaudRate = 115200;
  engine->AppRunState = 1;
  EXPECT_EQ(app->RunMcuApp(*engine), 0);
  EXPECT_EQ(engine->BaudRate.load(), 57600u);
  auto configured = port->With([](FakeSerialPort::State& s) { return s.configured; });
  ASSERT_FALSE(configured.empty());
  EXPECT_EQ(configured.back().baudRate, 57600u);
}

TEST_F(Bridge, AStopFromAnotherThreadEndsABusyApp) {
  PutLoopImage(*sim, 0xFFFFFFFF);
  // The stop comes once the App's loop has reached its gate: the run has started whatever the
  // scheduler did meanwhile.
  std::atomic<bool> looping{false};
  sim->HostCallHook = [&looping, inner = sim->HostCallHook](ThumbSim& s, uint32_t target) {
    looping = true;
    return inner(s, target);
  };
  engine->AppRunState = 1;
  std::thread stopper([&] {
    while (!looping.load()) SleepMs(1);
    app->RequestStop();
  });
  EXPECT_EQ(app->RunMcuApp(*engine), 0);
  stopper.join();
  EXPECT_EQ(app->LastRunEnd(), AppRunEnd::Stop);
  EXPECT_EQ(engine->AppInputEvent.load(), kAppInputStop);
  EXPECT_EQ(engine->BootStopRequest.load(), 1);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "\r\nStop App\r\n");
}

// The engine's wrappers hand over to the GUI thread by the calling thread, whatever the thread
// flag says (it is still 0 while a main App writes its start line on the serial thread).
TEST_F(Bridge, WrappersGoThroughTheGuiPathWhateverTheThreadFlag) {
  std::vector<std::thread::id> viaGui;
  window.runOnGui = [&](const std::function<void()>& fn) {
    viaGui.push_back(std::this_thread::get_id());
    fn();
  };
  for (uint32_t flag : {0u, 1u}) {
    engine->OnSerialThreadFlag = flag;
    std::thread t([&] {
      engine->SyncProcessMessages();
      engine->SyncRepaintScreen();  // PaintAppScreen and RefreshCaption, each wrapped
      app->SyncApplyLayout();
    });
    t.join();
  }
  EXPECT_EQ(viaGui.size(), 8u);
  for (const char* routine : {"messages", "paint", "caption", "layout"})
    EXPECT_EQ(window.Count(routine), 2) << routine;
  EXPECT_EQ(std::vector<std::string>(window.calls.end() - 4, window.calls.end()),
            (std::vector<std::string>{"messages", "paint", "caption", "layout"}));
}

// Runs code placed at 0x100 of the flash window with R2 = target; returns
// the core's state after the run.
struct GateRun {
  bool fault;
  uint32_t r0, r5, lr;
};

GateRun RunBranch(ThumbSim& sim, uint16_t branch, uint32_t target) {
  // ldr r2, [pc, #8]; movs r5, #0; mov lr, r5; <branch r2>; adds r5, r0, #7; movs r0, #0; bx r0
  const uint16_t code[] = {0x4A02, 0x2500, 0x46AE, branch, 0x1DC5, 0x2000, 0x4700, 0x46C0};
  uint8_t* f = sim.SimFlashBacking.data();
  const uint32_t sp = kRamEnd, reset = 0x101;
  std::memcpy(f, &sp, 4);
  std::memcpy(f + 4, &reset, 4);
  std::memcpy(f + 0x100, code, sizeof code);
  std::memcpy(f + 0x10C, &target, 4);
  SimPredecodeFlash(sim);
  SimRun(sim);
  return {(sim.Cpu.FaultFlags & 1) != 0, sim.Cpu.R[0], sim.Cpu.R[5], sim.Cpu.R[14]};
}

TEST_F(Bridge, BranchesToGatesInARunningApp) {
  fakeNow = 0xABCD;
  constexpr uint16_t kBlxR2 = 0x4790, kBxR2 = 0x4710;
  // BLX to SvcTickMs: R0 = the tick and the App goes on after the branch
  // (R5 = R0 + 7); the link register is not written.
  GateRun r = RunBranch(*sim, kBlxR2, 0x20010089);
  EXPECT_EQ(r.r5, 0xABCDu + 7);
  EXPECT_EQ(r.lr, 0u);
  // Bit 0 clear: the service still runs, and the branch faults the App.
  r = RunBranch(*sim, kBlxR2, 0x20010088);
  EXPECT_TRUE(r.fault);
  EXPECT_EQ(r.r0, 0xABCDu);
  EXPECT_EQ(r.r5, 0u);
  // Between the gates: nothing happens and the App goes on.
  r = RunBranch(*sim, kBxR2, 0x20010031);
  EXPECT_EQ(r.r5, 7u);
}

TEST_F(Bridge, WritesIntoACodeWindowChangeTheImageInPlace) {
  security.KpfInfoBlock.fill(0x5A);
  Call(kSystem, 0, 0x1500);  // in the common kilobyte (second window)
  EXPECT_EQ(R0(), 128);
  EXPECT_EQ(sim->SimFlashBacking[0x1500], 0x5A);
  EXPECT_EQ(sim->SimFlashBacking[0x157F], 0x5A);
  // The simulator runs what is there now.
  EXPECT_EQ(sim->SimDecodeCache[0x1500 / 2], SimDecodeEntry(*sim, 0x5A5A, 0x5A5A));
}

// The clock moves 25 ms each time it is read, so the spacing is counted, not timed: events
// are processed at every second poll.
TEST_F(Bridge, LongRunsOnTheGuiThreadProcessEventsAboutEvery50Ms) {
  app->NowMs = [this] { return fakeNow += 25; };
  bool& onGui = window.onGui;
  onGui = true;
  std::vector<uint64_t> processedAt;
  window.onMessages = [&] {
    processedAt.push_back(fakeNow);
    if (processedAt.size() == 4) sim->Map.SimStopRequest = 1;
  };
  PutLoopImage(*sim, 0xFFFFFFFF);
  app->RunLoaderApp();
  ASSERT_EQ(processedAt.size(), 4u);
  for (size_t i = 1; i < processedAt.size(); ++i) {
    EXPECT_GE(processedAt[i] - processedAt[i - 1], 50u) << i;
    EXPECT_LE(processedAt[i] - processedAt[i - 1], 60u) << i;
  }
  // Off the GUI thread nothing is processed, however long since the last time.
  onGui = false;
  processedAt.clear();
  fakeNow += 1000;
  app->PollGuiEvents();
  EXPECT_TRUE(processedAt.empty());
}

}  // namespace
