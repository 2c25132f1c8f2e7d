// The serial engine on the scripted SerialPort: what a pseudo-terminal cannot
// show (modem lines, DTR, RTS, Break, the settings applied, failures).
#include <gtest/gtest.h>

#include <asm/termbits.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "common/engine_hosts.h"
#include "common/wait_until.h"
#include "platform/serialport_fake.h"
#include "serial/rscom.h"
#include "util/calendar.h"
#include "util/clock.h"

using namespace zel;

namespace {

using zeltest::WaitUntil;

class EngineFake : public ::testing::Test {
 protected:
  EngineFake() {
    auto p = std::make_unique<FakeSerialPort>();
    fake = p.get();
    engine = std::make_unique<rscom>(std::move(p));
  }
  ~EngineFake() override { engine->Shutdown(); }

  void OpenThroughThread(const std::string& name = "ttyUSB0") {
    engine->SetSelectedPortName(name);
    engine->RequestOpen();
    ASSERT_TRUE(WaitUntil([&] { return engine->PortState.load() == kPortOpen; }));
  }
  // The port open and a main App running on it until the test releases it; nullptr when it
  // did not start.
  std::unique_ptr<zeltest::HeldApp> RunHeldApp() {
    auto app = std::make_unique<zeltest::HeldApp>(*engine);
    engine->SetSelectedPortName("ttyUSB0");
    engine->RequestOpen();
    engine->AppRunState = 1;
    if (!WaitUntil([&] { return app->running.load(); })) return nullptr;
    return app;
  }
  std::vector<std::string> Calls() {
    return fake->With([](FakeSerialPort::State& s) { return s.calls; });
  }
  void ClearCalls() {
    fake->With([](FakeSerialPort::State& s) {
      s.calls.clear();
      return 0;
    });
  }
  // Calls of the given prefix, in order.
  std::vector<std::string> LineCalls() {
    std::vector<std::string> out;
    for (auto& c : Calls())
      if (c.rfind("dtr", 0) == 0 || c.rfind("rts", 0) == 0 || c.rfind("break", 0) == 0) out.push_back(c);
    return out;
  }

  FakeSerialPort* fake;
  std::unique_ptr<rscom> engine;
};

// ------------------------------------------------------------------ termios words

// The program's start values of the settings, before its settings file is read; a fresh
// engine (the tools', the tests') holds one stop bit so that it opens a port 8N1.
TEST(RscomStartValues, AreThoseTheProgramStartsFrom) {
  rscom fresh(std::make_unique<FakeSerialPort>());
  EXPECT_EQ(fresh.CustomBaud.load(), 115200u);
  EXPECT_EQ(fresh.StopBitsCode.load(), 0u);
  fresh.AppRunState = 2;
  fresh.BaudRate = 9600;
  fresh.DataBits = 7;
  fresh.ParityCode = 2;
  fresh.ParityCheck = 1;
  fresh.CustomBaud = 300;
  fresh.SetStartValues();
  EXPECT_EQ(fresh.AppRunState.load(), 0);
  EXPECT_EQ(fresh.CustomBaud.load(), 115200u);
  EXPECT_EQ(fresh.BaudRate.load(), 115200u);
  EXPECT_EQ(fresh.DataBits.load(), 8u);
  EXPECT_EQ(fresh.StopBitsCode.load(), 1u);
  EXPECT_EQ(fresh.ParityCode.load(), 0u);
  EXPECT_EQ(fresh.ParityCheck.load(), 0u);
}

TEST(TermiosWords, EachSettingBuildsItsBits) {
  struct Case {
    SerialSettings s;
    bool ok;
    uint32_t size, stop, parity, iflag, speed;
  };
  const Case cases[] = {
      {{115200, 8, 0, 0, 0}, true, CS8, 0, 0, 0, B115200},
      {{9600, 7, 2, 2, 1}, true, CS7, CSTOPB, PARENB, INPCK | PARMRK, B9600},
      {{1200, 6, 0, 1, 0}, true, CS6, 0, PARENB | PARODD, 0, B1200},
      {{2000000, 5, 1, 3, 0}, true, CS5, CSTOPB, PARENB | CMSPAR | PARODD, 0, B2000000},  // 1.5 with 5 bits
      {{500000, 8, 0, 4, 1}, true, CS8, 0, PARENB | CMSPAR, INPCK | PARMRK, B500000},
      {{600000, 8, 0, 0, 0}, true, CS8, 0, 0, 0, BOTHER},
      {{750000, 8, 0, 0, 0}, true, CS8, 0, 0, 0, BOTHER},
      {{1200000, 8, 0, 0, 0}, true, CS8, 0, 0, 0, BOTHER},
      {{115200, 6, 1, 0, 0}, false, 0, 0, 0, 0, 0},  // 1.5 stop bits need 5 data bits
      {{115200, 8, 1, 0, 0}, false, 0, 0, 0, 0, 0},
      {{115200, 9, 0, 0, 0}, false, 0, 0, 0, 0, 0},
      {{115200, 4, 0, 0, 0}, false, 0, 0, 0, 0, 0},
      {{115200, 8, 3, 0, 0}, false, 0, 0, 0, 0, 0},
      {{115200, 8, 0, 5, 0}, false, 0, 0, 0, 0, 0},
      {{0, 8, 0, 0, 0}, false, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.s.baudRate << " " << c.s.dataBits << " stop" << c.s.stopBitsCode
                                      << " par" << c.s.parityCode << " chk" << c.s.parityCheck);
    TermiosWords w;
    ASSERT_EQ(BuildTermiosWords(c.s, &w), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(w.cflag & CSIZE, c.size);
    EXPECT_EQ(w.cflag & CSTOPB, c.stop);
    EXPECT_EQ(w.cflag & (PARENB | PARODD | CMSPAR), c.parity);
    EXPECT_EQ(w.iflag, c.iflag);
    EXPECT_EQ(w.cflag & CBAUD, c.speed);
    EXPECT_TRUE(w.cflag & CREAD);
    EXPECT_TRUE(w.cflag & CLOCAL);
    EXPECT_FALSE(w.cflag & CRTSCTS);
    EXPECT_FALSE(w.cflag & HUPCL) << "a close leaves DTR and RTS as they were";
    EXPECT_EQ(w.oflag, 0u);
    EXPECT_EQ(w.lflag, 0u);
    EXPECT_EQ(w.ispeed, c.s.baudRate);
    EXPECT_EQ(w.ospeed, c.s.baudRate);
    if (c.speed == BOTHER) {
      EXPECT_EQ((w.cflag >> IBSHIFT) & CBAUD, static_cast<uint32_t>(BOTHER));
    }
    EXPECT_EQ(w.vmin, 0);
    EXPECT_EQ(w.vtime, 0);
  }
}

// ------------------------------------------------------------------ opening

TEST_F(EngineFake, OpenAppliesSettingsThenSetsRtsDtrAndClearsBreak) {
  engine->BaudRate = 57600;
  engine->DataBits = 7;
  engine->ParityCode = 2;
  engine->ParityCheck = 1;
  OpenThroughThread();
  ASSERT_TRUE(fake->WaitFor([](auto& s) { return s.breakCalls >= 1; }));
  auto calls = Calls();
  ASSERT_GE(calls.size(), 7u);
  EXPECT_EQ(calls[0], "open:/dev/ttyUSB0");
  EXPECT_EQ(calls[1], "configure");
  // The open sets the lines, then the first pass sets them again: RTS first,
  // then DTR, then Break.
  EXPECT_EQ(LineCalls(), (std::vector<std::string>{"rts:1", "dtr:1", "rts:1", "dtr:1", "break:0"}));
  auto cfg = fake->With([](auto& s) { return s.configured.at(0); });
  EXPECT_EQ(cfg.baudRate, 57600u);
  EXPECT_EQ(cfg.dataBits, 7u);
  EXPECT_EQ(cfg.parityCode, 2u);
  EXPECT_EQ(cfg.parityCheck, 1u);
}

TEST_F(EngineFake, LineBytesDecideTheLinesAtOpen) {
  engine->DtrCleared = 1;
  engine->RtsCleared = 1;
  engine->BreakAsserted = 1;
  OpenThroughThread();
  ASSERT_TRUE(fake->WaitFor([](auto& s) { return s.breakCalls >= 1; }));
  EXPECT_EQ(LineCalls(), (std::vector<std::string>{"rts:0", "dtr:0", "rts:0", "dtr:0", "break:1"}));
}

// Opening raises DTR and RTS; when OpenPort returns, before the loop's first pass, they are
// as the words ask, set right after the settings. A line that cannot be set fails the open
// like refused settings.
TEST_F(EngineFake, TheLinesAreAsAskedWhenTheOpenReturns) {
  struct Case {
    uint8_t dtrCleared, rtsCleared;
    bool failDtr;
    int result;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {1, 1, false, 0, {"open:/dev/ttyUSB0", "configure", "rts:0", "dtr:0"}},
      {1, 0, false, 0, {"open:/dev/ttyUSB0", "configure", "rts:1", "dtr:0"}},
      {0, 1, false, 0, {"open:/dev/ttyUSB0", "configure", "rts:0", "dtr:1"}},
      {0, 0, false, 0, {"open:/dev/ttyUSB0", "configure", "rts:1", "dtr:1"}},
      {0, 0, true, -2, {"open:/dev/ttyUSB0", "configure", "rts:1", "dtr:1", "close"}},
  };
  engine->SetPortName("ttyUSB0");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "dtrCleared " << int(c.dtrCleared) << " rtsCleared "
                                      << int(c.rtsCleared) << " failDtr " << c.failDtr);
    engine->ClosePort();
    fake->With([&](auto& s) { return s.failDtr = c.failDtr; });
    ClearCalls();
    engine->DtrCleared = c.dtrCleared;
    engine->RtsCleared = c.rtsCleared;
    EXPECT_EQ(engine->OpenPort(), c.result);
    EXPECT_EQ(Calls(), c.calls);
    if (c.result != 0) {
      EXPECT_FALSE(engine->IsPortOpen());
      continue;
    }
    EXPECT_EQ(fake->With([](auto& s) { return s.dtr; }), c.dtrCleared == 0);
    EXPECT_EQ(fake->With([](auto& s) { return s.rts; }), c.rtsCleared == 0);
  }
}

TEST_F(EngineFake, PortNamesAreCheckedAndNeverLowerCased) {
  struct Case {
    const char* name;
    const char* opened;  // nullptr: refused without opening
  };
  const Case cases[] = {
      {"ttyUSB0", "open:/dev/ttyUSB0"},
      {"TTYusb1", "open:/dev/TTYusb1"},
      {"ttyACM10", "open:/dev/ttyACM10"},
      {"../etc/passwd", nullptr},
      {"pts/3", nullptr},
      {"/dev/ttyS0", nullptr},
      {"..", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearCalls();
    engine->SetPortName(c.name);
    int r = engine->OpenPort();
    if (c.opened) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(Calls().at(0), c.opened);
      EXPECT_EQ(engine->GetPortName(), c.name);
    } else {
      EXPECT_EQ(r, -1);
      EXPECT_TRUE(Calls().empty());
    }
    engine->ClosePort();
  }
  // A path named in ZELVANE_EXTRA_PORTS is opened as it stands.
  ::setenv("ZELVANE_EXTRA_PORTS", "/tmp/x/Link-A:/tmp/y/linkB", 1);
  ClearCalls();
  engine->SetPortName("/tmp/y/linkB");
  EXPECT_EQ(engine->OpenPort(), 0);
  EXPECT_EQ(Calls().at(0), "open:/tmp/y/linkB");
  engine->SetPortName("/tmp/y/linkC");
  EXPECT_EQ(engine->OpenPort(), -1);
  ::unsetenv("ZELVANE_EXTRA_PORTS");
}

TEST_F(EngineFake, OneAndAHalfStopBitsWithEightDataBitsFailWithMinus2) {
  engine->StopBitsCode = 1;
  engine->DataBits = 8;
  engine->SetPortName("ttyUSB0");
  EXPECT_EQ(engine->OpenPort(), -2);
  EXPECT_EQ(engine->LastOpenFailure().result, -2);
  EXPECT_FALSE(engine->IsPortOpen());
  engine->DataBits = 5;
  EXPECT_EQ(engine->OpenPort(), 0);
  EXPECT_EQ(engine->LastOpenFailure().result, 0) << "a success clears the reason";
  EXPECT_TRUE(engine->IsPortOpen());
}

TEST_F(EngineFake, OpenFailureParksWithAFailureState) {
  fake->With([](auto& s) { return s.failOpen = true; });
  engine->SetSelectedPortName("ttyUSB0");
  engine->RequestOpen();
  ASSERT_TRUE(WaitUntil([&] { return engine->PortState.load() < -10 && engine->ReopenRequest.load() == 0; }));
  EXPECT_TRUE(engine->ThreadRunning());
  // The failure keeps the port's reason (the fake's scripted EBUSY).
  EXPECT_EQ(engine->LastOpenFailure().result, -1);
  EXPECT_EQ(engine->LastOpenFailure().error, EBUSY);
  // No selected port: straight back to parked, nothing opened.
  ClearCalls();
  engine->SetSelectedPortName("");
  engine->RequestOpen();
  ASSERT_TRUE(WaitUntil(
      [&] { return engine->PortState.load() == kPortParked && engine->ReopenRequest.load() == 0; }));
  EXPECT_TRUE(Calls().empty());
}

// A driver that cannot make a rate puts another in its place and reports success: the rate
// read back decides. Off by more than 2 % the settings count as refused, at open and at run
// time: -2, and the port is closed.
TEST_F(EngineFake, ARateThePortCannotMakeIsRefused) {
  struct Case {
    uint32_t asked, made;
    bool refused;
  };
  const Case cases[] = {
      {115200, 115200, false},
      {115200, 117000, false},  // 1.6 %: a divisor's rounding
      {115200, 113000, false},
      {1200000, 1176470, false},
      {115200, 118000, true},  // 2.4 %
      {115200, 112000, true},
      {2000000, 9600, true},  // the driver's fallback
      {250, 300, true},
  };
  engine->SetPortName("ttyUSB0");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.asked << " made as " << c.made);
    fake->With([&](auto& s) { return s.rateMade = c.made; });
    engine->BaudRate = c.asked;
    EXPECT_EQ(engine->OpenPort(), c.refused ? -2 : 0);
    EXPECT_EQ(engine->IsPortOpen(), !c.refused);
    EXPECT_EQ(engine->LastOpenFailure().result, c.refused ? -2 : 0);
    EXPECT_EQ(engine->LastOpenFailure().error, c.refused ? EINVAL : 0);
    // The same rate at run time, on a port opened at a rate it makes.
    fake->With([](auto& s) { return s.rateMade = 0; });
    engine->BaudRate = 9600;
    ASSERT_EQ(engine->OpenPort(), 0);
    fake->With([&](auto& s) { return s.rateMade = c.made; });
    EXPECT_EQ(engine->SetPortParams(c.asked), c.refused ? -2 : 0);
    EXPECT_EQ(engine->IsPortOpen(), !c.refused);
    engine->ClosePort();
  }
}

TEST_F(EngineFake, SetPortParams) {
  EXPECT_EQ(engine->SetPortParams(9600), -1);  // no port
  EXPECT_EQ(engine->BaudRate.load(), 9600u);
  engine->SetPortName("ttyUSB0");
  ASSERT_EQ(engine->OpenPort(), 0);
  EXPECT_EQ(engine->SetPortParams(750000), 0);
  EXPECT_EQ(fake->With([](auto& s) { return s.configured.back().baudRate; }), 750000u);
  fake->With([](auto& s) { return s.failConfigure = true; });
  EXPECT_EQ(engine->SetPortParams(9600), -2);
  EXPECT_FALSE(engine->IsPortOpen());  // refused settings close the port
}

TEST_F(EngineFake, ASettingAskedReachesTheOpenPort) {
  OpenThroughThread();
  engine->RequestPortSetting(&SerialSettings::baudRate, 230400);
  engine->RequestPortSetting(&SerialSettings::stopBitsCode, 2);
  ASSERT_TRUE(WaitUntil([&] { return engine->ApplyParamsRequest.load() == 0; }));
  ASSERT_TRUE(fake->WaitFor([](auto& s) { return s.configured.size() >= 2; }));
  auto cfg = fake->With([](auto& s) { return s.configured.back(); });
  EXPECT_EQ(cfg.baudRate, 230400u);
  EXPECT_EQ(cfg.stopBitsCode, 2u);
}

// ------------------------------------------------------------------ modem lines and line control

TEST_F(EngineFake, ModemStatusChangesRaiseTheChangeFlag) {
  fake->With([](auto& s) { return s.modemStatus = kMsCtsOn; });
  OpenThroughThread();
  ASSERT_TRUE(WaitUntil([&] { return engine->ModemStatus.load() == kMsCtsOn; }));
  engine->ModemStatusChanged = 0;
  int reads = fake->With([](auto& s) { return s.modemReads; });
  ASSERT_TRUE(fake->WaitFor([&](auto& s) { return s.modemReads > reads + 2; }));
  EXPECT_EQ(engine->ModemStatusChanged.load(), 0);  // unchanged status: no flag
  fake->With([](auto& s) { return s.modemStatus = kMsDsrOn | kMsRlsdOn | kMsRingOn; });
  ASSERT_TRUE(WaitUntil([&] { return engine->ModemStatusChanged.load() == 1; }));
  EXPECT_EQ(engine->ModemStatus.load(), kMsDsrOn | kMsRlsdOn | kMsRingOn);
  uint32_t st = 0;
  ASSERT_TRUE(engine->GetLineStatus(&st));
  EXPECT_EQ(st, 0x10u);  // DSR on, everything else off
}

// A port without modem lines (a pseudo-terminal) is not asked for its modem status on each
// pass of the read loop: its status is 0 without a call. With modem lines every pass asks.
TEST_F(EngineFake, APortWithoutModemLinesIsNotAskedForItsStatus) {
  for (const bool modemLines : {true, false}) {
    SCOPED_TRACE(modemLines ? "with modem lines" : "without modem lines");
    fake->With([&](auto& s) {
      s.noModemLines = !modemLines;
      return s.modemStatus = kMsCtsOn;
    });
    OpenThroughThread();
    // An idle pass of the read loop reads the port once, finds nothing and goes on to the
    // modem step: the port's reads count the passes.
    const auto counts = [&] {
      return fake->With([](auto& s) { return std::make_pair(s.reads, s.modemReads); });
    };
    const auto [readsBefore, modemReadsBefore] = counts();
    constexpr int kPasses = 100;
    ASSERT_TRUE(fake->WaitFor([&](auto& s) { return s.reads >= readsBefore + kPasses; }, 60000));
    const int modemReads = counts().second - modemReadsBefore;
    if (modemLines) {
      EXPECT_GE(modemReads, kPasses - 1);
      ASSERT_TRUE(WaitUntil([&] { return engine->ModemStatus.load() == kMsCtsOn; }));
    } else {
      EXPECT_EQ(modemReads, 0);
      EXPECT_EQ(engine->ModemStatus.load(), 0u) << "the loop sees status 0, as the port gives";
    }
    engine->RequestClose();
    ASSERT_TRUE(WaitUntil([&] { return engine->PortState.load() == kPortParked; }));
  }
}

TEST_F(EngineFake, DtrAndRtsRequestsAreAppliedRtsFirst) {
  OpenThroughThread();
  ASSERT_TRUE(fake->WaitFor([](auto& s) { return s.breakCalls >= 1; }));
  ClearCalls();
  engine->DtrCleared = 1;
  engine->DtrChanged = 1;
  ASSERT_TRUE(fake->WaitFor([](auto& s) { return !s.dtr; }));
  auto lines = LineCalls();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "rts:1");
  EXPECT_EQ(lines[1], "dtr:0");
  EXPECT_EQ(engine->DtrChanged.load(), 0);
  ClearCalls();
  engine->RtsCleared = 1;
  engine->RtsChanged = 1;
  // RTS is applied first: wait for the DTR call that follows it too.
  ASSERT_TRUE(fake->WaitFor([](auto& s) {
    int n = 0;
    for (auto& c : s.calls) n += c.rfind("dtr", 0) == 0 || c.rfind("rts", 0) == 0;
    return !s.rts && n >= 2;
  }));
  lines = LineCalls();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "rts:0");
  EXPECT_EQ(lines[1], "dtr:0");
}

TEST_F(EngineFake, BreakIsReappliedWithinTwoSeconds) {
  OpenThroughThread();
  ASSERT_TRUE(fake->WaitFor([](auto& s) { return s.breakCalls >= 1; }));
  // SetLineControl records Break without a request; the periodic
  // re-application keeps it.
  ASSERT_TRUE(engine->SetLineControl(kLineSetBreak));
  EXPECT_EQ(engine->BreakReapply.load(), 0);
  int calls = fake->With([](auto& s) { return s.breakCalls; });
  ASSERT_TRUE(fake->WaitFor([&](auto& s) { return s.breakCalls > calls; }, 20000));
  EXPECT_EQ(LineCalls().back(), "break:1");
  EXPECT_TRUE(fake->With([](auto& s) { return s.brk; }));
  uint32_t st = 0;
  ASSERT_TRUE(engine->GetLineStatus(&st));
  EXPECT_EQ(st & 1u, 1u);
}

TEST_F(EngineFake, SetLineControlMasks) {
  engine->SetPortName("ttyUSB0");
  ASSERT_EQ(engine->OpenPort(), 0);
  struct Case {
    uint32_t mask;
    std::vector<std::string> calls;
    uint8_t dtrCleared, rtsCleared, brk;
  };
  const Case cases[] = {
      {0x000, {}, 0, 0, 0},
      {0x001, {"break:1"}, 0, 0, 1},
      {0x101, {"break:1"}, 0, 0, 1},  // the set bit wins
      {0x100, {"break:0"}, 0, 0, 0},
      {0x700, {"dtr:0", "rts:0", "break:0"}, 1, 1, 0},  // DTR, RTS, Break order
      {0x007, {"dtr:1", "rts:1", "break:1"}, 0, 0, 1},
      {0x604, {"dtr:1", "rts:0"}, 0, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    ClearCalls();
    EXPECT_TRUE(engine->SetLineControl(c.mask));
    EXPECT_EQ(LineCalls(), c.calls);
    EXPECT_EQ(engine->DtrCleared.load(), c.dtrCleared);
    EXPECT_EQ(engine->RtsCleared.load(), c.rtsCleared);
    EXPECT_EQ(engine->BreakAsserted.load(), c.brk);
    EXPECT_EQ(engine->DtrChanged.load(), 0);
    EXPECT_EQ(engine->BreakReapply.load(), 0);
  }
  fake->With([](auto& s) { return s.failRts = true; });
  ClearCalls();
  EXPECT_FALSE(engine->SetLineControl(0x007));
  EXPECT_EQ(LineCalls(), (std::vector<std::string>{"dtr:1", "rts:1"}));  // stops at the failure
  uint32_t st = 0;
  engine->BreakAsserted = 1;
  engine->RtsCleared = 1;
  engine->DtrCleared = 0;
  fake->With([](auto& s) { return s.modemStatus = kMsCtsOn | kMsDsrOn; });
  ASSERT_TRUE(engine->GetLineStatus(&st));
  EXPECT_EQ(st, 0x01u | 0x02u | 0x08u | 0x10u);
  fake->With([](auto& s) { return s.failModem = true; });
  st = 0xDEAD;
  EXPECT_FALSE(engine->GetLineStatus(&st));
  EXPECT_EQ(st, 0xDEADu);
}

// The line items and hot keys ask through the thread in the same mask: each request is carried
// out by the thread, in the order made; each line the mask names gets its state word (the set
// bit wins) and is driven so. Nothing changes before the thread has carried the request out.
TEST_F(EngineFake, RequestLineControlMasks) {
  OpenThroughThread();
  ASSERT_TRUE(fake->WaitFor([](auto& s) { return s.breakCalls >= 1; }));
  struct Step {
    uint32_t mask;
    uint8_t dtrCleared, rtsCleared, brk;
    std::vector<std::string> driven;  // the last call of each line the mask names
  };
  const Step steps[] = {
      {0x000, 0, 0, 0, {}},
      {kLineClrDtr, 1, 0, 0, {"dtr:0"}},
      {kLineSetBreak | kLineClrBreak, 1, 0, 1, {"break:1"}},
      {kLineSetDtr | kLineClrRts, 0, 1, 1, {"dtr:1", "rts:0"}},
      {kLineClrBreak, 0, 1, 0, {"break:0"}},
      {kLineSetRts, 0, 0, 0, {"rts:1"}},
      {kLineClrDtr | kLineClrRts | kLineClrBreak, 1, 1, 0, {"dtr:0", "rts:0", "break:0"}},
      {kLineSetDtr | kLineSetRts | kLineSetBreak, 0, 0, 1, {"dtr:1", "rts:1", "break:1"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.mask);
    ClearCalls();
    engine->RequestLineControl(s.mask);
    ASSERT_TRUE(WaitUntil([&] { return !engine->AsksWait() && LineCalls().size() >= s.driven.size(); }));
    EXPECT_EQ(engine->DtrCleared.load(), s.dtrCleared);
    EXPECT_EQ(engine->RtsCleared.load(), s.rtsCleared);
    EXPECT_EQ(engine->BreakAsserted.load(), s.brk);
    for (const std::string& want : s.driven) {
      std::string last;
      for (const std::string& c : LineCalls())
        if (c.compare(0, want.find(':'), want, 0, want.find(':')) == 0) last = c;
      EXPECT_EQ(last, want);
    }
  }
}

// ------------------------------------------------------------------ loss of the port

TEST_F(EngineFake, FailuresInTheReadLoopPark) {
  const std::function<void(FakeSerialPort::State&)> faults[] = {
      [](auto& s) { s.failRead = true; },
      [](auto& s) { s.failModem = true; },
      [](auto& s) { s.failDtr = true; },
      [](auto& s) { s.failBreak = true; },
  };
  int i = 0;
  for (const auto& fault : faults) {
    SCOPED_TRACE(i++);
    fake->With([](auto& s) {
      s.failRead = s.failModem = s.failDtr = s.failBreak = false;
      return 0;
    });
    OpenThroughThread();
    fake->With([&](auto& s) {
      fault(s);
      return 0;
    });
    engine->DtrChanged = 1;
    engine->BreakReapply = 1;
    ASSERT_TRUE(WaitUntil([&] { return engine->PortState.load() == kPortParked; }));
    EXPECT_FALSE(engine->IsPortOpen());
  }
}

TEST_F(EngineFake, CloseRequestParksAndShutdownJoins) {
  OpenThroughThread();
  engine->RequestClose();
  ASSERT_TRUE(WaitUntil([&] { return engine->PortState.load() == kPortParked; }));
  EXPECT_FALSE(engine->IsPortOpen());
  EXPECT_TRUE(engine->ThreadRunning());
  OpenThroughThread();
  engine->Shutdown();
  EXPECT_FALSE(engine->ThreadRunning());
  EXPECT_FALSE(engine->IsPortOpen());
  EXPECT_EQ(engine->AppInputEvent.load(), kAppInputStop);
}

// A close request is carried out when the thread has let the port go: at once without a
// thread or while it is parked, and only after a running main App has ended otherwise. The
// port counts as released only while its descriptor is closed and no open waits: an open that
// follows the close is not a release.
TEST_F(EngineFake, ThePortIsReleasedWhenTheThreadHasLetItGo) {
  EXPECT_TRUE(engine->PortReleased()) << "no thread, no port";
  OpenThroughThread();
  EXPECT_FALSE(engine->PortReleased());
  EXPECT_EQ(engine->PortInUse(), "ttyUSB0");
  engine->RequestClose();
  ASSERT_TRUE(WaitUntil([&] { return engine->PortReleased(); }));
  EXPECT_FALSE(engine->IsPortOpen());
  EXPECT_EQ(engine->PortInUse(), "");
  engine->RequestClose();
  EXPECT_TRUE(engine->PortReleased()) << "parked, nothing to open";

  const auto app = RunHeldApp();
  ASSERT_TRUE(app);
  std::atomic<bool>& running = app->running;
  std::atomic<bool>& release = app->release;
  engine->RequestClose();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(engine->PortReleased()) << "the App holds the port";
  EXPECT_TRUE(engine->IsPortOpen());
  // An open request after the close: the port is let go and opened again, never released.
  engine->RequestOpen();
  EXPECT_FALSE(engine->PortReleased());
  release = true;
  ASSERT_TRUE(WaitUntil([&] { return !running.load() && engine->PortState.load() == kPortOpen; }));
  EXPECT_FALSE(engine->PortReleased()) << "open again";
  EXPECT_EQ(engine->PortInUse(), "ttyUSB0");
}

// Requests are carried out in the order made: a close cancels an open the thread has not taken
// yet, made before the thread first woke, while it was parked, or while a main App ran on the
// open port. Once the port is released it stays closed: no open is left to take.
TEST_F(EngineFake, ACloseCancelsAnOpenNotYetCarriedOut) {
  auto opens = [&] {
    const std::vector<std::string> calls = Calls();
    return std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("open:", 0) == 0; });
  };
  engine->SetSelectedPortName("ttyUSB0");
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    // The first round starts the thread; later rounds find it parked.
    engine->RequestOpen();
    engine->RequestClose();
    ASSERT_TRUE(WaitUntil([&] { return engine->PortReleased(); }));
    EXPECT_FALSE(engine->IsPortOpen());
    EXPECT_NE(engine->PortState.load(), kPortOpen);
  }

  // During a run: the open waits for the App's end, and the close that follows cancels it.
  const auto app = RunHeldApp();
  ASSERT_TRUE(app);
  const auto opensBefore = opens();
  engine->RequestOpen();
  engine->RequestClose();
  app->release = true;
  ASSERT_TRUE(WaitUntil([&] { return engine->PortReleased(); }));
  EXPECT_FALSE(engine->IsPortOpen());
  EXPECT_EQ(engine->PortState.load(), kPortParked);
  EXPECT_EQ(opens(), opensBefore) << "the port was opened again after the close";
}

// ------------------------------------------------------------------ receive ring

TEST_F(EngineFake, RingNeverOverwritesUnreadRecords) {
  OpenThroughThread();
  // Far more than the ring holds (4096 x 128 bytes), with no consumer.
  const size_t total = kRxRingRecords * kRxRecordBytes * 2 + 1000;
  std::vector<uint8_t> data(total);
  for (size_t i = 0; i < total; ++i) data[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
  fake->Feed(data);
  ASSERT_TRUE(WaitUntil([&] { return engine->RxPending() == kRxRingRecords; }));
  // Full: the rest waits in the port.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(engine->RxPending(), kRxRingRecords);
  EXPECT_GT(fake->With([](auto& s) { return s.input.size(); }), 0u);
  std::vector<uint8_t> got;
  WaitUntil([&] {
    RxRecord r;
    while (engine->PopRxRecord(r)) {
      EXPECT_GE(r.length, 1u);
      EXPECT_LE(r.length, 128u);
      got.insert(got.end(), r.data, r.data + r.length);
    }
    return got.size() >= total;
  });
  EXPECT_EQ(got.size(), total);
  EXPECT_TRUE(got == data);
}

TEST_F(EngineFake, ReadOfNothingMakesNoRecord) {
  OpenThroughThread();
  int reads = fake->With([](auto& s) { return s.modemReads; });
  ASSERT_TRUE(fake->WaitFor([&](auto& s) { return s.modemReads > reads + 3; }));
  EXPECT_EQ(engine->RxWriteCount.load(), 0u);
}

// ------------------------------------------------------------------ writes, packets, App words

TEST_F(EngineFake, FailedWritesAreReported) {
  engine->SetPortName("ttyUSB0");
  ASSERT_EQ(engine->OpenPort(), 0);
  uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(engine->SendFramedPacket(0x00000100, a, a), 2);
  fake->With([](auto& s) { return s.failWrite = true; });
  EXPECT_EQ(engine->SendFramedPacket(0x00000100, a, a), -1);
  EXPECT_EQ(engine->WriteBytes(a, 8), -1);
  EXPECT_FALSE(engine->WriteBlock(a, 8));
  EXPECT_FALSE(engine->WriteByte(1));
}

// A main App's write to a line whose far end reads nothing (the port took 100 bytes, then
// none) ends at every stop within the slice in which the stop came: its result is -1, the bytes
// the driver still holds are discarded, and the bytes the port took are counted. The queue
// the driver reports does not move (or it counts none): without the stop the write would
// wait 10 s (60 s). The same on a line that still drains, a byte at a time. Shutdown's own
// stop ends a write also when the bootloader client has cleared its stop request since: a
// connect clears it as it begins, so an App that connects again after the stop would otherwise
// wait out the line.
TEST_F(EngineFake, EveryStopEndsAWriteThatWaitsForTheLineWithinOneSlice) {
  struct Case {
    const char* name;
    int queued;      // what the driver reports of its output queue
    bool trickle;    // the line takes a byte now and then
    std::function<void(rscom&, std::atomic<uint32_t>&)> stop;
    // What the App does once its write has ended (nothing when empty), and the writes that
    // wait for the line after the stop, its own included.
    std::function<void(rscom&)> then = nullptr;
    size_t writesAfterStop = 1;
  };
  const Case cases[] = {
      {"RunApp's stop", 64, false, [](rscom& e, auto& bit) { e.SetStopWords(StopKind::RunClick, &bit); }},
      {"RunApp's stop, no queue counted", 0, false,
       [](rscom& e, auto& bit) { e.SetStopWords(StopKind::RunClick, &bit); }},
      {"RunApp's stop on a line that drains", 0, true,
       [](rscom& e, auto& bit) { e.SetStopWords(StopKind::RunClick, &bit); }},
      // A stop during a load sets only the App's stop bit: the wait hook of the App platform
      // turns it into the client's stop request.
      {"the App's stop bit", 64, false, [](rscom& e, auto& bit) { e.SetStopWords(StopKind::LoadClick, &bit); }},
      {"the window's close", 0, false, [](rscom& e, auto& bit) { e.SetStopWords(StopKind::WindowClose, &bit); }},
      {"a close request", 64, false, [](rscom& e, auto&) { e.RequestClose(); }},
      {"Shutdown", 0, false, [](rscom& e, auto&) { e.Shutdown(); }},
      // A connect that times out after one sync byte, which waits for the line.
      {"Shutdown, then a bootloader connect", 0, false, [](rscom& e, auto&) { e.Shutdown(); },
       [](rscom& e) { (void)e.BootConnect(0); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = std::make_unique<FakeSerialPort>();
    FakeSerialPort& port = *p;
    rscom e(std::move(p));
    std::atomic<uint32_t> stopBit{0};
    e.SetBootWaitHook([&] {
      if (stopBit.load() & 1) e.BootStopRequest = 1;
    });
    port.With([&](auto& s) {
      s.writeRoom = 100;
      s.outputQueued = c.queued;
      return 0;
    });
    const std::vector<uint8_t> data(4096, 0x5A);
    std::atomic<int32_t> result{1};
    std::atomic<bool> ended{false};
    zeltest::ScriptedRunner runner(e, [&](rscom& en) {
      int32_t requested = 1;
      if (!en.AppRunState.compare_exchange_strong(requested, 2)) return -1;
      result = en.WriteBytes(data.data(), static_cast<uint32_t>(data.size()));
      if (c.then) c.then(en);
      en.AppRunState = 0;
      ended = true;
      return 0;
    });
    e.SetSelectedPortName("ttyUSB0");
    e.RequestOpen();
    e.AppRunState = 1;
    ASSERT_TRUE(port.WaitFor([](auto& s) { return s.writeWaits >= 3; })) << "the write never waited";
    std::atomic<bool> trickling{c.trickle};
    std::thread trickle([&] {
      while (trickling.load()) {
        port.With([](auto& s) { return s.writeRoom += 1; });
        SleepMs(2);
      }
    });
    if (c.trickle) {
      ASSERT_TRUE(port.WaitFor([](auto& s) { return s.written.size() >= 110; }));
    }
    // The stop is made while the port is held, so no slice begins meanwhile; the calls made by
    // then are those before the stop. Shutdown has made its stop once the thread is no longer
    // its own (it joins it after that).
    std::atomic<bool> stopReturned{false};
    std::thread stopper;
    const size_t slicesBefore = port.With([&](auto& s) {
      stopper = std::thread([&] {
        c.stop(e, stopBit);
        stopReturned = true;
      });
      EXPECT_TRUE(WaitUntil([&] { return stopReturned.load() || !e.ThreadRunning(); }, 20000))
          << "the stop was never made";
      return s.calls.size();
    });
    const bool stopped = WaitUntil([&] { return ended.load(); }, 30000);
    trickling = false;
    trickle.join();
    // A write the stop did not end is failed by the port, so the App and a Shutdown under way end.
    if (!stopped) port.With([](auto& s) { return s.failWrite = true; });
    stopper.join();
    ASSERT_TRUE(stopped) << "the write went on after the stop";
    const auto calls = port.With([](auto& s) { return s.calls; });
    const size_t written = port.With([](auto& s) { return s.written.size(); });
    // After the stop, each write that waits ends with the driver's queue discarded, within one
    // slice: for the write under way, the one that began just before it could see the stop. The
    // slices of each, in order, and last those after them (none).
    std::vector<size_t> slices{0};
    for (size_t i = slicesBefore; i < calls.size(); ++i) {
      if (calls[i] == "discard-output") slices.push_back(0);
      slices.back() += calls[i].rfind("write:", 0) == 0;
    }
    EXPECT_EQ(slices.size(), c.writesAfterStop + 1) << "writes the stop ended";
    EXPECT_EQ(slices.back(), 0u) << "slices after the writes the stop ended";
    EXPECT_LE(*std::max_element(slices.begin(), slices.end()), 1u) << "slices of a write after the stop";
    EXPECT_EQ(result.load(), -1);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "discard-output"), calls.end());
    EXPECT_EQ(e.SentCount.load(), written);
    EXPECT_LT(written, data.size());
    e.SetBootWaitHook(nullptr);
    e.Shutdown();
  }
}

// A stop ends only the wait: what the line takes at once is written, so an App that sends its
// last words to the target after a stop still gets them out.
TEST_F(EngineFake, AStopLeavesAWriteTheLineTakesAtOnce) {
  engine->SetPortName("ttyUSB0");
  ASSERT_EQ(engine->OpenPort(), 0);
  engine->SetStopWords(StopKind::RunClick, nullptr);
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(engine->WriteBytes(bytes, sizeof bytes), 5);
  const auto calls = Calls();
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "discard-output"), calls.end());
  engine->BootStopRequest = 0;
}

TEST_F(EngineFake, MainAppRunsOnTheSerialThreadThroughTheHook) {
  std::atomic<int> runs{0};
  std::thread::id appThread;
  zeltest::ScriptedRunner runner(*engine, [&](rscom& e) {
    if (e.AppRunState.load() < 1) return -1;
    e.AppRunState = 2;
    appThread = std::this_thread::get_id();
    ++runs;
    e.AppRunState = 0;
    return 0;
  });
  engine->AppRunState = 1;  // requested before any port is open: waits
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(runs.load(), 0);
  OpenThroughThread();
  ASSERT_TRUE(WaitUntil([&] { return runs.load() == 1; }));
  EXPECT_NE(appThread, std::this_thread::get_id());
}

// A runner that leaves takes only itself away: when an older runner goes after a newer one
// attached (a platform made anew over the engine while the old one still stands), the newer
// one goes on running the main App.
TEST_F(EngineFake, ARunnerThatLeavesTakesOnlyItselfAway) {
  std::atomic<int> olderRuns{0}, newerRuns{0};
  auto counting = [](std::atomic<int>& runs) {
    return [&runs](rscom& e) {
      int32_t requested = 1;
      if (!e.AppRunState.compare_exchange_strong(requested, 0)) return -1;
      ++runs;
      return 0;
    };
  };
  auto older = std::make_unique<zeltest::ScriptedRunner>(*engine, counting(olderRuns));
  zeltest::ScriptedRunner newer(*engine, counting(newerRuns));
  older.reset();
  OpenThroughThread();
  engine->AppRunState = 1;
  ASSERT_TRUE(WaitUntil([&] { return newerRuns.load() == 1; }));
  EXPECT_EQ(olderRuns.load(), 0);
}

TEST_F(EngineFake, OutputLinesAndSynchronisedCalls) {
  zeltest::CountingEngineWindow window(*engine);
  const int& shown = window.outputShows;
  const int& viaGui = window.guiCalls;
  engine->AppendOutputLine("a\r\n");
  engine->AppendOutputLine("b\r\n");
  EXPECT_EQ(engine->OutputLinesText(), "a\r\nb\r\n");
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(viaGui, 2);  // always through the window's hand-off, whatever the thread flag
  engine->OnSerialThreadFlag = 1;
  engine->DeleteLastOutputLine();
  EXPECT_EQ(engine->GetOutputLines(), std::vector<std::string>{"a\r\n"});
  EXPECT_EQ(shown, 3);
  EXPECT_EQ(viaGui, 3);
  engine->ClearOutputLines();
  EXPECT_TRUE(engine->GetOutputLines().empty());
  EXPECT_EQ(shown, 4);
  engine->DeleteLastOutputLine();  // empty: nothing shown
  EXPECT_EQ(shown, 4);
}

}  // namespace

namespace {

TEST(EngineClockBase, StartTimeIsTheLocalTimeSince2000) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  uint64_t before = zel::NowSecondsSince2000();
  rscom e(std::make_unique<FakeSerialPort>());
  uint64_t after = zel::NowSecondsSince2000();
  EXPECT_GE(e.StartTimeSec, before);
  EXPECT_LE(e.StartTimeSec, after);
  // 2026 or later, before 2100.
  EXPECT_GT(e.StartTimeSec, 26u * 365 * 86400);
}

TEST(EngineClockBase, RecordStampsCountFromStartTick) {
  auto p = std::make_unique<FakeSerialPort>();
  FakeSerialPort* fake = p.get();
  rscom e(std::move(p));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  e.SetSelectedPortName("ttyUSB0");
  e.RequestOpen();
  ASSERT_TRUE(WaitUntil([&] { return e.PortState.load() == kPortOpen; }));
  uint64_t lo = zel::MonotonicMs() - e.StartTick;
  fake->Feed({1, 2, 3});
  RxRecord r{};
  ASSERT_TRUE(WaitUntil([&] { return e.PopRxRecord(r); }));
  uint64_t hi = zel::MonotonicMs() - e.StartTick;
  EXPECT_GE(r.time, lo);
  EXPECT_LE(r.time, hi);
  EXPECT_GE(r.time, 30u);
  EXPECT_EQ(r.length, 3u);
  e.Shutdown();
}

}  // namespace
