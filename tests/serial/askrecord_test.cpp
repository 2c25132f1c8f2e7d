// What the user asks of the port (the settings, DTR, RTS, Break, and where it stands among the
// opens, closes and switches) is one ordered record: carried out in the order asked, each item
// whole, on the port chosen when its turn comes, and never while an App holds the port. An App's
// own settings end with its run, once its bytes have left the driver. Break pulses keep their
// length and their gaps. Carrying out never keeps a claim waiting past the one step under way.
//
// The port is the recording fake; the engine and the fake share a fake clock that moves only
// when the engine sleeps, so the lengths of pulses and gaps are the engine's own doing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/engine_hosts.h"
#include "common/wait_until.h"
#include "platform/serialport_fake.h"
#include "serial/rscom.h"
#include "util/clock.h"

using namespace zel;

namespace {

using zeltest::WaitUntil;

class AskRecord : public ::testing::Test {
 protected:
  AskRecord() {
    auto p = std::make_unique<FakeSerialPort>();
    fake = p.get();
    fake->With([this](FakeSerialPort::State& s) {
      s.clock = [this] { return clockMs.load(); };
      s.queueDrains = true;
      return 0;
    });
    engine = std::make_unique<rscom>(std::move(p));
    engine->SetClock({[this] { return clockMs.load(); },
                      [this](uint32_t ms) {
                        while (sleepGate.load()) SleepMs(1);
                        clockMs += ms;
                      }});
    engine->SetPortSettings(SerialSettings{115200, 8, 0, 0, 0});
  }
  ~AskRecord() override { engine->Shutdown(); }

  void Open(const std::string& name = "ttyA") {
    engine->SetSelectedPortName(name);
    engine->RequestOpen();
    ASSERT_TRUE(WaitUntil([&] { return engine->PortState.load() == kPortOpen && engine->ReopenRequest.load() == 0; }));
  }
  // The port calls from index from on, each with its clock time.
  struct Call {
    std::string what;
    uint64_t at;
  };
  std::vector<Call> CallsFrom(size_t from) {
    return fake->With([&](FakeSerialPort::State& s) {
      std::vector<Call> out;
      for (size_t i = from; i < s.calls.size(); ++i) out.push_back({s.calls[i], s.callTimes[i]});
      return out;
    });
  }
  size_t CallCount() {
    return fake->With([](FakeSerialPort::State& s) { return s.calls.size(); });
  }
  // The settings and line calls from index from on ("cfg:<rate>:p<parity>" for a configure).
  std::vector<std::string> StepsFrom(size_t from) {
    return fake->With([&](FakeSerialPort::State& s) {
      std::vector<std::string> out;
      size_t cfg = 0;
      for (size_t i = 0; i < s.calls.size(); ++i) {
        const std::string& c = s.calls[i];
        const bool isCfg = c == "configure";
        if (i >= from) {
          if (isCfg)
            out.push_back("cfg:" + std::to_string(s.configured[cfg].baudRate) + ":p" +
                          std::to_string(s.configured[cfg].parityCode));
          else if (c.rfind("dtr", 0) == 0 || c.rfind("rts", 0) == 0 || c.rfind("break", 0) == 0 ||
                   c.rfind("open", 0) == 0 || c == "close")
            out.push_back(c);
        }
        if (isCfg) ++cfg;
      }
      return out;
    });
  }
  bool Settled() { return !engine->AsksWait(); }

  std::atomic<uint64_t> clockMs{1000};
  // While set, the engine's sleeps wait (the clock stands still).
  std::atomic<bool> sleepGate{false};
  FakeSerialPort* fake;
  std::unique_ptr<rscom> engine;
};

// The Break calls: each pulse held at least 100 ms, and at least 100 ms from one pulse's end to
// the next one's start. The line changes only where a call changes its state: a call that drives
// the state again (the engine drives Break again every 2 s) is left out.
void ExpectPulsesKeepTheirLength(const std::vector<std::pair<std::string, uint64_t>>& calls, size_t pulses) {
  std::vector<std::pair<std::string, uint64_t>> breaks;
  for (const auto& c : calls)
    if (breaks.empty() ? c.first == "break:1" : c.first != breaks.back().first) breaks.push_back(c);
  ASSERT_EQ(breaks.size(), 2 * pulses);
  for (size_t i = 0; i < breaks.size(); ++i) {
    EXPECT_EQ(breaks[i].first, i % 2 == 0 ? "break:1" : "break:0") << i;
    if (i > 0) {
      EXPECT_GE(breaks[i].second - breaks[i - 1].second, 100u) << (i % 2 ? "pulse " : "gap before pulse ") << i / 2;
    }
  }
}

// A main App that a load hands the port to sets 9600 for itself; after its run the port, the rate
// word and the settings asked are the user's 115200, whether the port was open during the load or
// opened only afterwards. What the App finds at its start is what the load left, either way.
TEST_F(AskRecord, AMainAppsOwnRateEndsWithItWhereverItStarted) {
  std::atomic<uint32_t> rateAtStart{0};
  std::atomic<int> dtrClearedAtStart{-1};
  std::atomic<int> runs{0};
  zeltest::ScriptedRunner runner(*engine, [&](rscom& e) {
    int32_t requested = 1;
    if (!e.AppRunState.compare_exchange_strong(requested, 2)) return -1;
    rateAtStart = e.BaudRate.load();
    dtrClearedAtStart = e.DtrCleared.load();
    EXPECT_EQ(e.SetPortParams(9600), 0);
    e.AppRunState = 0;
    ++runs;
    return 0;
  });
  for (const bool openDuringLoad : {true, false}) {
    SCOPED_TRACE(openDuringLoad ? "port open during the load" : "port opened after the load");
    runs = 0;
    if (openDuringLoad) Open();
    {
      rscom::PortClaim load(*engine);
      (void)engine->SetPortParams(57600);  // the load's own rate
      engine->RequestLineControl(kLineClrDtr);
      engine->AppRunState = 1;
      engine->HandPortToMainApp();
    }
    if (!openDuringLoad) Open();
    ASSERT_TRUE(WaitUntil([&] { return runs.load() == 1; }));
    EXPECT_EQ(rateAtStart.load(), 57600u) << "the main App did not start with what the load left";
    EXPECT_EQ(dtrClearedAtStart.load(), 0) << "a line asked during the load came before the main App";
    ASSERT_TRUE(WaitUntil([&] { return Settled() && engine->BaudRate.load() == 115200; }))
        << "the App's rate stayed: " << engine->BaudRate.load();
    EXPECT_EQ(fake->With([](auto& s) { return s.rate; }), 115200u);
    EXPECT_EQ(engine->AskedSettings().baudRate, 115200u);
    EXPECT_EQ(engine->DtrCleared.load(), 1) << "the line asked during the load";
    engine->RequestLineControl(kLineSetDtr);
    engine->RequestClose();
    ASSERT_TRUE(WaitUntil([&] { return engine->PortReleased() && Settled(); }));
  }
  engine->Shutdown();  // the engine no longer calls the runner, which goes with the test
}

// The user's settings go back on only once the App's last bytes have left the driver. A stop of
// the App, or a close, that comes at its end discards them instead of waiting for the line.
TEST_F(AskRecord, ThePutBackWaitsForTheDriversQueue) {
  Open();
  enum class End { Ends, Stopped, Closed };
  std::atomic<End> end{End::Ends};
  std::atomic<int> runs{0};
  zeltest::ScriptedRunner runner(*engine, [&](rscom& e) {
    int32_t requested = 1;
    if (!e.AppRunState.compare_exchange_strong(requested, 2)) return -1;
    EXPECT_EQ(e.SetPortParams(9600), 0);
    const std::vector<uint8_t> last(100, 0x55);
    EXPECT_TRUE(e.WriteBlock(last.data(), static_cast<uint32_t>(last.size())));
    if (end.load() == End::Stopped) e.SetStopWords(StopKind::RunClick, nullptr);
    if (end.load() == End::Closed) e.RequestClose();
    e.AppRunState = 0;
    ++runs;
    return 0;
  });
  for (const End how : {End::Ends, End::Stopped, End::Closed}) {
    SCOPED_TRACE(how == End::Ends ? "the App ends" : how == End::Stopped ? "stopped at its end" : "closed at its end");
    end = how;
    runs = 0;
    engine->BootStopRequest = 0;  // as a new load leaves it
    const size_t from = CallCount();
    engine->AppRunState = 1;
    ASSERT_TRUE(WaitUntil([&] { return runs.load() == 1; }));
    if (how == End::Closed) {
      ASSERT_TRUE(WaitUntil([&] { return engine->PortReleased(); }));
    } else {
      ASSERT_TRUE(WaitUntil([&] { return engine->BaudRate.load() == 115200 && Settled(); }));
      const auto [rate, queued] = fake->With([](auto& s) { return std::make_pair(s.configured.back().baudRate, s.queuedAtConfigure.back()); });
      EXPECT_EQ(rate, 115200u);
      EXPECT_EQ(queued, 0u) << "the user's rate went on with the App's bytes still queued";
    }
    // After the App's last write, up to the put-back or the close.
    bool written = false, discarded = false;
    for (const Call& c : CallsFrom(from)) {
      if (c.what.rfind("write:", 0) == 0) written = true;
      if (!written) continue;
      if (c.what == "discard-output") discarded = true;
      if (c.what == "close" || c.what == "configure") break;
    }
    EXPECT_EQ(discarded, how != End::Ends) << "a stop or a close waited for the App's bytes, or an end dropped them";
  }
  engine->Shutdown();  // the engine no longer calls the runner, which goes with the test
}

// Three Break pulses keyed while an App holds the port reach the line as three pulses, each held
// 100 ms with a gap of 100 ms before the next; a Break set, DTR cleared and the Break cleared hold
// the Break 100 ms too.
TEST_F(AskRecord, BreakPulsesKeepTheirLengthAndTheirGaps) {
  Open();
  struct Row {
    const char* name;
    std::vector<uint32_t> asks;
    size_t pulses;
  };
  const Row rows[] = {
      {"F10 F11 three times",
       {kLineSetBreak, kLineClrBreak, kLineSetBreak, kLineClrBreak, kLineSetBreak, kLineClrBreak},
       3},
      {"Break on, DTR off, Break off", {kLineSetBreak, kLineClrDtr, kLineClrBreak}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    size_t from;
    {
      rscom::PortClaim app(*engine);
      from = CallCount();
      for (uint32_t mask : row.asks) engine->RequestLineControl(mask);
    }
    ASSERT_TRUE(WaitUntil([&] { return Settled(); }));
    std::vector<std::pair<std::string, uint64_t>> breaks;
    for (const Call& c : CallsFrom(from))
      if (c.what.rfind("break", 0) == 0) breaks.emplace_back(c.what, c.at);
    ExpectPulsesKeepTheirLength(breaks, row.pulses);
    engine->RequestLineControl(kLineSetDtr);
    ASSERT_TRUE(WaitUntil([&] { return Settled(); }));
  }
}

// Six pulses queued, then a claim asked while the first is held: the claim is taken once that
// pulse has ended, nothing is driven while it is held, and it is not counted past the bound. The
// rest follows once it has gone.
TEST_F(AskRecord, AClaimWaitsForOnePulseAtMost) {
  Open();
  size_t from;
  sleepGate = true;  // the engine stops in the first pulse's hold
  {
    rscom::PortClaim app(*engine);
    from = CallCount();
    for (int i = 0; i < 6; ++i) {
      engine->RequestLineControl(kLineSetBreak);
      engine->RequestLineControl(kLineClrBreak);
    }
  }
  ASSERT_TRUE(fake->WaitFor([&](auto& s) {
    for (size_t i = from; i < s.calls.size(); ++i)
      if (s.calls[i] == "break:1") return true;
    return false;
  }));
  const uint32_t pastBound = engine->ClaimsPastBound();
  std::atomic<uint64_t> taken{0};
  std::atomic<bool> takenNow{false}, release{false};
  std::atomic<size_t> atClaim{0};
  std::thread claimer([&] {
    rscom::PortClaim next(*engine);
    taken = clockMs.load();
    atClaim = CallCount();
    takenNow = true;
    while (!release.load()) SleepMs(1);
  });
  ASSERT_TRUE(WaitUntil([&] { return engine->AppHoldsPort(); })) << "the claim was not asked";
  const uint64_t asked = clockMs.load();
  sleepGate = false;
  ASSERT_TRUE(WaitUntil([&] { return takenNow.load(); }));
  EXPECT_LE(taken.load() - asked, 110u) << "the claim waited for more than the pulse under way";
  EXPECT_FALSE(engine->PendingLineAsks().empty()) << "the whole record was carried out before the claim";
  SleepMs(50);
  EXPECT_EQ(CallCount(), atClaim.load()) << "a line was driven under the claim";
  release = true;
  claimer.join();
  EXPECT_EQ(engine->ClaimsPastBound(), pastBound);
  ASSERT_TRUE(WaitUntil([&] { return Settled(); }));
  std::vector<std::pair<std::string, uint64_t>> breaks;
  for (const Call& c : CallsFrom(from))
    if (c.what.rfind("break", 0) == 0) breaks.emplace_back(c.what, c.at);
  ExpectPulsesKeepTheirLength(breaks, 6);
}

// The runner says its App has ended before it tells the window, and then waits for the window:
// a claim asked meanwhile (a RunApp click as the window learns of the end) is taken at once, not
// at the bound, and finds the user's settings back in force. A line asked during the App comes
// after that claim.
TEST_F(AskRecord, AClaimAtAnAppsEndNeverWaitsForTheWindow) {
  Open();
  std::atomic<bool> asked{false}, inTail{false}, windowFree{false};
  std::atomic<int> runs{0};
  zeltest::ScriptedRunner runner(*engine, [&](rscom& e) {
    int32_t requested = 1;
    if (!e.AppRunState.compare_exchange_strong(requested, 2)) return -1;
    WaitUntil([&] { return asked.load(); });
    EXPECT_EQ(e.SetPortParams(9600), 0);
    e.EndMainAppRun();
    e.AppRunState = 0;
    inTail = true;
    // The window's call: it returns once the window's thread is free again.
    WaitUntil([&] { return windowFree.load(); });
    ++runs;
    return 0;
  });
  engine->AppRunState = 1;
  ASSERT_TRUE(WaitUntil([&] { return engine->AppRunState.load() == 2; }));
  engine->RequestLineControl(kLineClrDtr);
  asked = true;
  ASSERT_TRUE(WaitUntil([&] { return inTail.load(); }));
  const uint32_t pastBound = engine->ClaimsPastBound();
  {
    rscom::PortClaim click(*engine);
    EXPECT_EQ(engine->ClaimsPastBound(), pastBound) << "the claim waited for the bound";
    EXPECT_EQ(engine->BaudRate.load(), 115200u) << "the claim found the App's rate";
    EXPECT_EQ(fake->With([](auto& s) { return s.rate; }), 115200u);
    EXPECT_EQ(engine->DtrCleared.load(), 0) << "a line asked during the App was driven before the claim";
    windowFree = true;
    SleepMs(20);
    EXPECT_EQ(engine->DtrCleared.load(), 0) << "a line was driven under the claim";
  }
  ASSERT_TRUE(WaitUntil([&] { return runs.load() == 1 && Settled(); }));
  EXPECT_EQ(engine->DtrCleared.load(), 1);
  engine->Shutdown();  // the engine no longer calls the runner, which goes with the test
}

// A rate asked while the engine passes through its loop is never lost: each ask of 2,000 is in
// force on the port, in the rate word and in what the settings asked say.
TEST_F(AskRecord, ARateAskedAsPassesStartIsNeverLost) {
  Open();
  int lost = 0;
  for (int round = 0; round < 2000 && lost == 0; ++round) {
    const uint32_t rate = round % 2 ? 57600 : 9600;
    engine->RequestPortSetting(&SerialSettings::baudRate, rate);
    if (!WaitUntil([&] { return Settled() && fake->With([](auto& s) { return s.rate; }) == rate; }, 5000)) ++lost;
    EXPECT_EQ(engine->BaudRate.load(), rate);
    EXPECT_EQ(engine->AskedSettings().baudRate, rate);
  }
  EXPECT_EQ(lost, 0);
}

// A rate the port refuses does not drop the line requests asked after it: their states are
// recorded, and the next open drives them.
TEST_F(AskRecord, ARefusedRateDropsNothingAskedAfterIt) {
  Open();
  {
    rscom::PortClaim app(*engine);
    fake->With([](auto& s) { return s.failConfigure = true; });
    engine->RequestPortSetting(&SerialSettings::baudRate, 2000000);
    engine->RequestLineControl(kLineClrDtr);
    engine->RequestLineControl(kLineClrRts);
  }
  ASSERT_TRUE(WaitUntil([&] { return Settled() && !engine->IsPortOpen(); }));
  EXPECT_EQ(engine->DtrCleared.load(), 1);
  EXPECT_EQ(engine->RtsCleared.load(), 1);
  fake->With([](auto& s) { return s.failConfigure = false; });
  engine->RequestPortSetting(&SerialSettings::baudRate, 115200);
  const size_t from = CallCount();
  Open();
  ASSERT_TRUE(WaitUntil([&] { return Settled(); }));
  EXPECT_FALSE(fake->With([](auto& s) { return s.dtr || s.rts; })) << "the next open drove DTR or RTS high";
  const std::vector<std::string> steps = StepsFrom(from);
  EXPECT_NE(std::find(steps.begin(), steps.end(), "dtr:0"), steps.end());
  EXPECT_NE(std::find(steps.begin(), steps.end(), "rts:0"), steps.end());
}

// Each item is carried out whole, in the order asked, on the port chosen when its turn comes.
TEST_F(AskRecord, WhatWasAskedIsCarriedOutInOrderOnThePortChosen) {
  struct Row {
    const char* name;
    bool handOver;  // the claim is a load that hands the port to its main App
    std::function<void(rscom&)> ask;
    std::vector<std::string> want;  // the steps from the claim's end on
  };
  const Row rows[] = {
      {"a switch, then a pulse: on the new port", false,
       [](rscom& e) {
         e.SetSelectedPortName("ttyB");
         e.RequestOpen();
         e.RequestLineControl(kLineSetBreak);
         e.RequestLineControl(kLineClrBreak);
       },
       {"close", "open:/dev/ttyB", "cfg:115200:p0", "rts:1", "dtr:1", "break:1", "break:0"}},
      {"a switch during a load, then a pulse: on the new port after the main App", true,
       [](rscom& e) {
         e.SetSelectedPortName("ttyB");
         e.RequestOpen();
         e.RequestLineControl(kLineSetBreak);
         e.RequestLineControl(kLineClrBreak);
       },
       {"close", "open:/dev/ttyB", "cfg:115200:p0", "rts:1", "dtr:1", "break:1", "break:0"}},
      {"rate, DTR off, Break on, parity, Break off, RTS off", false,
       [](rscom& e) {
         e.RequestPortSetting(&SerialSettings::baudRate, 9600);
         e.RequestLineControl(kLineClrDtr);
         e.RequestLineControl(kLineSetBreak);
         e.RequestPortSetting(&SerialSettings::parityCode, 2);
         e.RequestLineControl(kLineClrBreak);
         e.RequestLineControl(kLineClrRts);
       },
       {"cfg:9600:p0", "dtr:0", "break:1", "cfg:9600:p2", "break:0", "rts:0"}},
      {"a pulse, then a close: the pulse before the close", false,
       [](rscom& e) {
         e.RequestLineControl(kLineSetBreak);
         e.RequestLineControl(kLineClrBreak);
         e.RequestClose();
       },
       {"break:1", "break:0", "close"}},
  };
  std::atomic<int> runs{0};
  zeltest::ScriptedRunner runner(*engine, [&](rscom& e) {
    int32_t requested = 1;
    if (!e.AppRunState.compare_exchange_strong(requested, 2)) return -1;
    e.AppRunState = 0;
    ++runs;
    return 0;
  });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    engine->SetPortSettings(SerialSettings{115200, 8, 0, 0, 0});
    Open("ttyA");
    ASSERT_TRUE(WaitUntil([&] { return Settled(); }));
    const int runsBefore = runs.load();
    size_t from;
    {
      rscom::PortClaim app(*engine);
      from = CallCount();
      row.ask(*engine);
      if (row.handOver) {
        engine->AppRunState = 1;
        engine->HandPortToMainApp();
      }
    }
    if (row.handOver) {
      ASSERT_TRUE(WaitUntil([&] { return runs.load() == runsBefore + 1; }));
    }
    ASSERT_TRUE(WaitUntil([&] {
      return Settled() && engine->ReopenRequest.load() == 0 && engine->PortState.load() != kPortOpening &&
             StepsFrom(from).size() >= row.want.size();
    }));
    // The open's own steps (the lines driven again on the loop's first pass) may follow.
    std::vector<std::string> steps = StepsFrom(from);
    steps.resize(row.want.size());
    EXPECT_EQ(steps, row.want);
    engine->RequestClose();
    ASSERT_TRUE(WaitUntil([&] { return engine->PortReleased(); }));
  }
  engine->Shutdown();  // the engine no longer calls the runner, which goes with the test
}

}  // namespace
