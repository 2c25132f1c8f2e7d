// A port claim taken while the engine's read loop is inside a read waits
// until that read has returned, and no read starts while the claim is held.
// Nor does any request of the window's: the App that holds the claim keeps
// the port as it found it until it lets go.
// A write that waits on a slow line keeps the port, yet the window's questions
// about the port are answered meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/wait_until.h"
#include "serial/rscom.h"
#include "util/clock.h"

using namespace zel;

namespace {

// A port whose reads take 150 ms once the test arms them, and which counts
// the reads in progress; its writes wait, while the test holds them, as a
// write to a line that drains slowly does.
class SlowPort final : public SerialPort {
 public:
  std::atomic<bool> slow{false};
  std::atomic<int> inRead{0};
  std::atomic<int> reads{0};
  std::atomic<bool> holdWrites{false};
  std::atomic<bool> stuck{false};  // writes take nothing
  std::atomic<int> discardsWhileOpen{0};
  std::atomic<int> inWrite{0};
  std::atomic<int> opens{0};
  std::atomic<int> changes{0};     // opens and closes of an open port
  std::atomic<int> dtrCleared{0};  // SetDtr(false) calls
  std::atomic<uint32_t> rate{0};
  std::atomic<uint32_t> dataBits{0};
  std::atomic<uint32_t> openDelayMs{0};  // an open that takes this long (a slow driver)
  std::atomic<bool> streaming{false};  // reads deliver a stream, as a target's log at a high rate
  std::atomic<long> bytesRead{0};

  int Open(const std::string& path) override {
    if (openDelayMs.load()) SleepMs(openDelayMs.load());
    ++opens;
    ++changes;
    {
      std::lock_guard<std::mutex> lk(pathMu_);
      path_ = path;
    }
    open_ = true;
    return 0;
  }
  int LastOpenError() const override { return 0; }
  void Close() override {
    if (open_.exchange(false)) ++changes;
  }
  // The device the port has open (the last one opened), and the one the last write went to.
  std::string Path() const {
    std::lock_guard<std::mutex> lk(pathMu_);
    return path_;
  }
  std::string LastWritePath() const {
    std::lock_guard<std::mutex> lk(pathMu_);
    return lastWritePath_;
  }
  bool IsOpen() const override { return open_; }
  bool Configure(const SerialSettings& s) override {
    rate = s.baudRate;
    dataBits = s.dataBits;
    Note("cfg:" + std::to_string(s.baudRate) + ":" + std::to_string(s.dataBits));
    return true;
  }
  // The settings and line calls in the order made.
  std::vector<std::string> Ops() const {
    std::lock_guard<std::mutex> lk(opsMu_);
    return ops_;
  }
  bool GetBaudRate(uint32_t* made) override {
    *made = rate.load();
    return true;
  }
  long Read(uint8_t* buf, size_t n) override {
    ++inRead;
    ++reads;
    if (slow.load()) SleepMs(150);
    long got = 0;
    // A streaming target: 11 bytes for every millisecond since the last delivery.
    if (streaming.load() && n >= 11 && MonotonicMs() > lastDelivery_.load()) {
      lastDelivery_ = MonotonicMs();
      std::memset(buf, 'x', 11);
      got = 11;
      bytesRead += 11;
    }
    --inRead;
    return got;
  }
  long WriteSome(const uint8_t*, size_t n, int waitMs) override {
    if (!open_) return -1;
    if (stuck.load()) {
      // A line that takes nothing: the slice waits for room in vain.
      SleepMs(static_cast<uint32_t>(std::min(waitMs, 10)));
      return 0;
    }
    {
      std::lock_guard<std::mutex> lk(pathMu_);
      lastWritePath_ = open_ ? path_ : std::string();
    }
    ++inWrite;
    while (holdWrites.load()) SleepMs(5);
    --inWrite;
    return long(n);
  }
  int OutputQueued() override { return 0; }
  bool DiscardOutput() override {
    if (open_) ++discardsWhileOpen;
    return true;
  }
  int WaitReadable(int ms) override {
    if (!streaming.load()) return 0;
    SleepMs(static_cast<uint32_t>(std::max(ms, 1)));
    return 1;
  }
  bool Purge() override { return true; }
  bool GetModemStatus(uint32_t* s) override {
    *s = 0;
    return true;
  }
  bool SetDtr(bool on) override {
    if (!on) ++dtrCleared;
    Note(on ? "dtr:1" : "dtr:0");
    return true;
  }
  bool SetRts(bool on) override {
    Note(on ? "rts:1" : "rts:0");
    return true;
  }
  bool SetBreak(bool on) override {
    Note(on ? "break:1" : "break:0");
    return true;
  }
  bool HasModemLines() const override { return true; }

 private:
  void Note(const std::string& op) {
    std::lock_guard<std::mutex> lk(opsMu_);
    ops_.push_back(op);
  }
  mutable std::mutex opsMu_;
  std::vector<std::string> ops_;
  std::atomic<bool> open_{false};
  std::atomic<uint64_t> lastDelivery_{0};
  mutable std::mutex pathMu_;
  std::string path_, lastWritePath_;
};

// The terminal's side while it lives: it takes what the engine stores, so the ring never fills
// and the engine always has room to read.
class RingDrain {
 public:
  explicit RingDrain(rscom& engine)
      : thread_([this, &engine] {
          RxRecord r;
          while (!stop_.load()) {
            while (engine.PopRxRecord(r)) {
            }
            SleepMs(1);
          }
        }) {}
  ~RingDrain() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// An engine whose loop runs on an open SlowPort.
class PortClaim : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.SetSelectedPortName("ttyUSB0");
    engine.RequestOpen();
    ASSERT_TRUE(zeltest::WaitUntil([&] { return engine.PortState.load() == kPortOpen; }));
  }
  void TearDown() override { engine.Shutdown(); }

  SlowPort* port = new SlowPort;
  rscom engine{std::unique_ptr<SerialPort>(port)};
};

TEST_F(PortClaim, WaitsForAReadInProgressAndKeepsTheLoopOut) {
  port->slow = true;
  ASSERT_TRUE(zeltest::WaitUntil([&] { return port->inRead.load() > 0; }));
  {
    rscom::PortClaim claim(engine);
    EXPECT_EQ(port->inRead.load(), 0) << "the claim came back while the loop was still reading";
    const int before = port->reads.load();
    SleepMs(200);
    EXPECT_EQ(port->reads.load(), before) << "the loop read while the port was claimed";
  }
  port->slow = false;
  const int after = port->reads.load();
  EXPECT_TRUE(zeltest::WaitUntil([&] { return port->reads.load() > after; }));
}

// A target that streams (11 bytes every millisecond) keeps the engine's read pass going for as
// long as bytes come; a claim asked for meanwhile ends the pass before its next read, so the
// claim is taken after the read under way (not after the whole pass or the claim's own time
// limit), and the engine reads nothing while it is held: every byte is the App's.
TEST_F(PortClaim, IsTakenAtTheNextReadOfAStreamAndTheEngineReadsNothingWhileHeld) {
  RingDrain drain(engine);
  port->streaming = true;
  ASSERT_TRUE(zeltest::WaitUntil([&] { return port->bytesRead.load() > 11 * 50; })) << "no stream";
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int readsAsked = port->reads.load();
    rscom::PortClaim claim(engine);
    const int readsToTake = port->reads.load() - readsAsked;
    EXPECT_LE(readsToTake, 2) << "the engine went on reading the stream before it left the port";
    const long bytes = port->bytesRead.load();
    const int reads = port->reads.load();
    SleepMs(100);
    EXPECT_EQ(port->reads.load(), reads) << "the engine read while the port was claimed";
    EXPECT_EQ(port->bytesRead.load(), bytes);
  }
  // The engine reads the stream again once the claims have gone.
  const long after = port->bytesRead.load();
  EXPECT_TRUE(zeltest::WaitUntil([&] { return port->bytesRead.load() > after; }));
}

// A close asked for during such a stream ends the pass at its next read too: the port is let go
// after the read under way, not after the pass.
TEST_F(PortClaim, ACloseDuringAStreamEndsThePassAtItsNextRead) {
  RingDrain drain(engine);
  port->streaming = true;
  ASSERT_TRUE(zeltest::WaitUntil([&] { return port->bytesRead.load() > 11 * 50; })) << "no stream";
  const int readsAsked = port->reads.load();
  engine.RequestClose();
  ASSERT_TRUE(zeltest::WaitUntil([&] { return engine.PortReleased(); }));
  EXPECT_LE(port->reads.load() - readsAsked, 2) << "the engine went on reading the stream after the close";
}

TEST_F(PortClaim, AWriteOnASlowLineLeavesThePortsStateReadable) {
  port->holdWrites = true;
  const uint8_t bytes[4] = {1, 2, 3, 4};
  std::thread app([&] { EXPECT_TRUE(engine.WriteBlock(bytes, sizeof bytes)); });
  ASSERT_TRUE(zeltest::WaitUntil([&] { return port->inWrite.load() > 0; }));
  // Asked on another thread, so a question that waits for the write cannot hang the test.
  auto asked = std::async(std::launch::async, [&] { return std::make_pair(engine.IsPortOpen(), engine.PortReleased()); });
  const bool answered = asked.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  port->holdWrites = false;
  app.join();
  ASSERT_TRUE(answered) << "the port's state waited for the write";
  EXPECT_EQ(asked.get(), std::make_pair(true, false));
}

// Every request the window can make while a pre-load or loader App holds the port waits for
// the claim to go, as it waits for a running main App: no byte of the App's goes to another
// port, to the port opened again, or out with other settings or lines. Each row makes its
// request under the claim, sees it not carried out for a while, and carried out once the claim
// has gone.
TEST(PortClaimRequests, EachWaitsForTheClaimToGo) {
  struct Row {
    const char* name;
    bool startOpen;
    std::function<void(rscom&)> ask;
    std::function<bool(const SlowPort&, const rscom&)> carriedOut;
  };
  const Row rows[] = {
      {"close", true, [](rscom& e) { e.RequestClose(); },
       [](const SlowPort&, const rscom& e) { return e.PortReleased(); }},
      {"switch", true,
       [](rscom& e) {
         e.SetSelectedPortName("ttyUSB1");
         e.RequestOpen();
       },
       [](const SlowPort& p, const rscom& e) { return p.opens.load() == 2 && e.PortInUse() == "ttyUSB1" && e.IsPortOpen(); }},
      {"reopen", true, [](rscom& e) { e.RequestOpen(); },
       [](const SlowPort& p, const rscom& e) { return p.opens.load() == 2 && e.IsPortOpen(); }},
      {"open of the closed port", false, [](rscom& e) { e.RequestOpen(); },
       [](const SlowPort&, const rscom& e) { return e.IsPortOpen(); }},
      {"rate", true, [](rscom& e) { e.RequestPortSetting(&SerialSettings::baudRate, 9600); },
       [](const SlowPort& p, const rscom&) { return p.rate.load() == 9600; }},
      {"DTR", true, [](rscom& e) { e.RequestLineControl(kLineClrDtr); },
       [](const SlowPort& p, const rscom&) { return p.dtrCleared.load() > 0; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto* port = new SlowPort;
    rscom engine{std::unique_ptr<SerialPort>(port)};
    engine.SetSelectedPortName("ttyUSB0");
    if (row.startOpen) {
      engine.RequestOpen();
      ASSERT_TRUE(zeltest::WaitUntil([&] { return engine.PortState.load() == kPortOpen; }));
    }
    {
      rscom::PortClaim claim(engine);
      EXPECT_TRUE(engine.AppHoldsPort());
      row.ask(engine);
      SleepMs(300);
      EXPECT_FALSE(row.carriedOut(*port, engine)) << "carried out while an App held the port";
      EXPECT_EQ(engine.IsPortOpen(), row.startOpen) << "the port changed under the claim";
    }
    EXPECT_FALSE(engine.AppHoldsPort());
    EXPECT_TRUE(zeltest::WaitUntil([&] { return row.carriedOut(*port, engine); })) << "not carried out after the claim";
    engine.Shutdown();
  }
}

// A close, reopen or switch asked for just before a claim is carried out before the claim is
// taken: the App that takes the port finds it as the requests before it left it, and the port
// does not change under it. Many rounds, as the engine may be anywhere in its loop when asked.
TEST(PortClaimRequests, ARequestMadeBeforeAClaimIsCarriedOutBeforeIt) {
  struct Row {
    const char* name;
    std::function<void(rscom&)> ask;
    std::function<bool(const SlowPort&, const rscom&, int opensBefore)> done;
  };
  const Row rows[] = {
      {"close", [](rscom& e) { e.RequestClose(); },
       [](const SlowPort&, const rscom& e, int) { return e.PortReleased(); }},
      {"reopen", [](rscom& e) { e.RequestOpen(); },
       [](const SlowPort& p, const rscom& e, int before) { return p.opens.load() == before + 1 && e.IsPortOpen(); }},
      {"switch",
       [](rscom& e) {
         e.SetSelectedPortName(e.GetSelectedPortName() == "ttyUSB0" ? "ttyUSB1" : "ttyUSB0");
         e.RequestOpen();
       },
       [](const SlowPort& p, const rscom& e, int before) {
         return p.opens.load() == before + 1 && e.IsPortOpen() && p.Path() == "/dev/" + e.GetSelectedPortName();
       }},
      // A rate and a line asked just before the claim reach the port before it, too.
      {"rate",
       [](rscom& e) { e.RequestPortSetting(&SerialSettings::baudRate, e.AskedSettings().baudRate == 9600 ? 57600 : 9600); },
       [](const SlowPort& p, const rscom& e, int) { return p.rate.load() == e.AskedSettings().baudRate; }},
      {"DTR",
       [](rscom& e) { e.RequestLineControl(e.DtrCleared.load() ? kLineSetDtr : kLineClrDtr); },
       [](const SlowPort& p, const rscom& e, int) {
         // The last DTR call on the port is the one asked (the state word follows it).
         std::string last;
         for (const std::string& op : p.Ops())
           if (op.rfind("dtr:", 0) == 0) last = op;
         return !e.AsksWait() && last == (e.DtrCleared.load() ? "dtr:0" : "dtr:1");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto* port = new SlowPort;
    rscom engine{std::unique_ptr<SerialPort>(port)};
    engine.SetSelectedPortName("ttyUSB0");
    int misses = 0;
    for (int round = 0; round < 40; ++round) {
      engine.RequestOpen();
      ASSERT_TRUE(zeltest::WaitUntil([&] { return engine.PortState.load() == kPortOpen && engine.ReopenRequest.load() == 0; }));
      SleepMs(round % 4);
      const int opensBefore = port->opens.load();
      row.ask(engine);
      rscom::PortClaim claim(engine);
      if (!row.done(*port, engine, opensBefore)) ++misses;
    }
    EXPECT_EQ(misses, 0) << "claims that found a request made before them not carried out";
    engine.Shutdown();
  }
}

// Random sequences of the window's requests (open or switch to one of two ports, close, a rate,
// a line) and of an App that takes the port, writes and lets it go: while the App holds the port
// it never changes (no open, close or switch) and every write of the App's reaches the port it
// found; once the App has let go, the port becomes what the last request asked. The sequences
// come from a fixed seed.
TEST(PortClaimRequests, RandomSequencesNeverChangeThePortUnderAnApp) {
  std::mt19937 rng(0x75);
  const char* const kNames[] = {"ttyUSB0", "ttyUSB1"};
  const uint32_t kRates[] = {9600, 57600, 115200};
  int claims = 0, writes = 0;
  for (int sequence = 0; sequence < 100; ++sequence) {
    SCOPED_TRACE("sequence " + std::to_string(sequence));
    auto* port = new SlowPort;
    rscom engine{std::unique_ptr<SerialPort>(port)};
    std::unique_ptr<rscom::PortClaim> claim;
    bool wantOpen = false;
    std::string want;
    int changesAtClaim = 0;
    bool openAtClaim = false;
    std::string pathAtClaim;
    // Once no App holds the port: the port becomes what the last request asked.
    const auto settles = [&] {
      return zeltest::WaitUntil([&] {
        if (!wantOpen) return engine.PortReleased();
        return engine.ReopenRequest.load() == 0 && engine.PortInUse() == want && engine.IsPortOpen() &&
               port->Path() == "/dev/" + want;
      });
    };
    for (int action = 0; action < 40; ++action) {
      switch (rng() % 7) {
        case 0:
        case 1:
          want = kNames[rng() % 2];
          wantOpen = true;
          engine.SetSelectedPortName(want);
          engine.RequestOpen();
          break;
        case 2:
          wantOpen = false;
          engine.RequestClose();
          break;
        case 3:
          engine.RequestPortSetting(&SerialSettings::baudRate, kRates[rng() % 3]);
          break;
        case 4:
          engine.RequestLineControl(rng() % 2 ? kLineSetDtr : kLineClrDtr);
          break;
        case 5:
          if (!claim) {
            claim = std::make_unique<rscom::PortClaim>(engine);
            ++claims;
            changesAtClaim = port->changes.load();
            openAtClaim = engine.IsPortOpen();
            pathAtClaim = port->Path();
          } else {
            claim.reset();
            EXPECT_TRUE(settles()) << "not as asked after the App let go";
          }
          break;
        case 6:
          if (claim && openAtClaim) {
            const uint8_t bytes[16] = {};
            EXPECT_TRUE(engine.WriteBlock(bytes, sizeof bytes));
            EXPECT_EQ(port->LastWritePath(), pathAtClaim) << "the App's write went to another port";
            ++writes;
          }
          SleepMs(rng() % 3);
          break;
      }
      if (claim) {
        EXPECT_EQ(port->changes.load(), changesAtClaim) << "the port changed under the App";
        EXPECT_EQ(engine.IsPortOpen(), openAtClaim);
      }
    }
    claim.reset();
    EXPECT_TRUE(settles()) << "not as asked at the end";
    engine.Shutdown();
  }
  EXPECT_GT(claims, 100) << "too few claims";
  EXPECT_GT(writes, 0) << "no write under a claim";
}

// A close that the engine makes while a write of another thread waits for a line that takes
// nothing (between two of its slices) discards the driver's queue before it closes, so the close
// never waits for the line to drain it (a real UART's close would wait up to half a minute with
// the port's lock held, and the writer's thread, the window's for a load's App, with it). The
// writer is held in its stop check, which runs between slices, until the engine has closed.
TEST(PortClaimRequests, ACloseDuringAWaitingWriteDiscardsTheQueueFirst) {
  auto* port = new SlowPort;
  rscom engine{std::unique_ptr<SerialPort>(port)};
  engine.SetSelectedPortName("ttyUSB0");
  engine.RequestOpen();
  ASSERT_TRUE(zeltest::WaitUntil([&] { return engine.PortState.load() == kPortOpen; }));
  std::atomic<bool> inStopCheck{false}, go{false};
  engine.SetBootWaitHook([&] {
    inStopCheck = true;
    while (!go.load()) SleepMs(1);
  });
  port->stuck = true;
  std::atomic<long> written{0};
  std::thread writer([&] {
    const uint8_t bytes[64] = {};
    written = engine.WriteBytes(bytes, sizeof bytes);
  });
  ASSERT_TRUE(zeltest::WaitUntil([&] { return inStopCheck.load(); }));
  engine.RequestClose();
  const bool released = zeltest::WaitUntil([&] { return engine.PortReleased(); });
  go = true;
  writer.join();
  engine.SetBootWaitHook(nullptr);
  ASSERT_TRUE(released);
  EXPECT_EQ(port->discardsWhileOpen.load(), 1) << "the port closed with the write's bytes still queued";
  EXPECT_EQ(written.load(), -1) << "the write the close cut short reports a failure";
  engine.Shutdown();
}


// A main App that records, when it starts, what the port and the terminal have seen; it runs for
// a short while and ends.
class RecordingRunner final : public McuAppRunner {
 public:
  RecordingRunner(rscom& engine, SlowPort& port) : engine_(engine), port_(port) { engine_.AttachRunner(*this); }
  ~RecordingRunner() { engine_.DetachRunner(*this); }
  int RunMcuApp(rscom& e) override {
    int32_t requested = 1;
    if (!e.AppRunState.compare_exchange_strong(requested, 2)) return -1;
    readsAtStart = port_.reads.load();
    ringAtStart = e.RxPending();
    opsAtStart = port_.Ops();
    rateInForce = e.BaudRate.load();
    SleepMs(30);
    e.AppRunState = 0;
    ++runs;
    return 0;
  }
  std::atomic<int> runs{0};
  std::atomic<long> readsAtStart{-1};
  std::atomic<uint32_t> ringAtStart{0};
  std::atomic<uint32_t> rateInForce{0};
  std::vector<std::string> opsAtStart;  // read once runs has counted the run

 private:
  rscom& engine_;
  SlowPort& port_;
};

// A load hands the port straight to the main App it asked for: between the load's release and
// the App's start the engine reads nothing (the target's answer to the load's last command stays
// for the App, none of it reaches the terminal) and drives no line asked during the load; what
// was asked comes after the App, in the order asked. Many rounds: the engine may wait anywhere in
// its loop when the load takes the port.
TEST(PortHandover, TheMainAppGetsThePortAsTheLoadLeftIt) {
  auto* port = new SlowPort;
  rscom engine{std::unique_ptr<SerialPort>(port)};
  RecordingRunner runner(engine, *port);
  RingDrain drain(engine);
  engine.SetSelectedPortName("ttyUSB0");
  engine.RequestOpen();
  ASSERT_TRUE(zeltest::WaitUntil([&] { return engine.PortState.load() == kPortOpen; }));
  int readBeforeTheApp = 0, ringBeforeTheApp = 0, linesBeforeTheApp = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    SleepMs(round % 7);
    const int runsBefore = runner.runs.load();
    {
      rscom::PortClaim load(engine);
      engine.RequestLineControl(kLineClrDtr);
      engine.RequestLineControl(kLineSetBreak);
      engine.RequestLineControl(kLineClrBreak);
      engine.RequestLineControl(kLineSetDtr);
      engine.AppRunState = 1;
      engine.HandPortToMainApp();
      port->streaming = true;  // the target answers the load's last command from here on
      SleepMs(2);
      // The load lets the port go.
    }
    const long readsAtRelease = port->reads.load();
    const size_t opsAtRelease = port->Ops().size();
    ASSERT_TRUE(zeltest::WaitUntil([&] { return runner.runs.load() == runsBefore + 1; }));
    port->streaming = false;
    if (runner.readsAtStart.load() != readsAtRelease) ++readBeforeTheApp;
    if (runner.ringAtStart.load() != 0) ++ringBeforeTheApp;
    if (runner.opsAtStart.size() != opsAtRelease) ++linesBeforeTheApp;
    // After the App, the lines as asked, in the order asked: a Break pulse among them.
    std::vector<std::string> after;
    const auto linesAfter = [&] {
      const std::vector<std::string> ops = port->Ops();
      after.assign(ops.begin() + static_cast<long>(opsAtRelease), ops.end());
      after.erase(std::remove_if(after.begin(), after.end(), [](const std::string& op) { return op.rfind("cfg:", 0) == 0; }),
                  after.end());
      return after.size() >= 4;
    };
    ASSERT_TRUE(zeltest::WaitUntil(linesAfter));
    EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 4),
              (std::vector<std::string>{"dtr:0", "break:1", "break:0", "dtr:1"}));
    // The terminal's drain takes what the engine reads after the App; the next round starts clean.
    ASSERT_TRUE(zeltest::WaitUntil([&] { return engine.RxPending() == 0; }));
  }
  EXPECT_EQ(readBeforeTheApp, 0) << "rounds in which the engine read between the load and its main App";
  EXPECT_EQ(ringBeforeTheApp, 0) << "rounds in which the target's answer went to the terminal";
  EXPECT_EQ(linesBeforeTheApp, 0) << "rounds in which a line asked during the load was driven before the main App";
  engine.Shutdown();
}

// The user picks 7 data bits while an App holds the port, and the App then sets its own rate:
// the port keeps the App's frame, and the rate word (what SvcBaudRate(0) answers) is the rate in
// force. Once the App has let go, the user's settings are in force: the frame asked and the rate
// the user had, not the App's.
TEST(PortClaimRequests, ASettingAskedDuringAnAppWaitsAndTheAppsOwnRateEndsWithIt) {
  auto* port = new SlowPort;
  rscom engine{std::unique_ptr<SerialPort>(port)};
  engine.SetPortSettings(SerialSettings{9600, 8, 0, 0, 0});
  engine.SetSelectedPortName("ttyUSB0");
  engine.RequestOpen();
  ASSERT_TRUE(zeltest::WaitUntil([&] { return engine.PortState.load() == kPortOpen; }));
  {
    rscom::PortClaim app(engine);
    engine.RequestPortSetting(&SerialSettings::dataBits, 7);
    EXPECT_EQ(engine.AskedSettings().dataBits, 7u);
    ASSERT_EQ(engine.SetPortParams(57600), 0);  // the App's own rate
    EXPECT_EQ(port->dataBits.load(), 8u) << "the frame asked went on the line under the App";
    EXPECT_EQ(port->rate.load(), 57600u);
    EXPECT_EQ(engine.BaudRate.load(), 57600u) << "the App reads back another rate than the port's";
    EXPECT_EQ(engine.DataBits.load(), 8u);
    SleepMs(50);
    EXPECT_EQ(port->dataBits.load(), 8u);
  }
  EXPECT_TRUE(zeltest::WaitUntil([&] { return port->dataBits.load() == 7 && port->rate.load() == 9600; }))
      << port->dataBits.load() << " " << port->rate.load();
  EXPECT_EQ(engine.BaudRate.load(), 9600u);
  EXPECT_EQ(engine.AskedSettings().baudRate, 9600u);
  engine.Shutdown();
}

// A claim waits for nothing the engine will not do: a close asked while the port is already
// closed, or a reopen asked during the load that the load's own App's claim is part of. Neither
// needs the bound that is kept for a stuck driver.
TEST(PortClaimRequests, AClaimNeverWaitsForWhatTheEngineWillNotDo) {
  auto* port = new SlowPort;
  rscom engine{std::unique_ptr<SerialPort>(port)};
  engine.SetSelectedPortName("ttyUSB0");
  engine.RequestOpen();
  ASSERT_TRUE(zeltest::WaitUntil([&] { return engine.PortState.load() == kPortOpen; }));
  engine.RequestClose();
  ASSERT_TRUE(zeltest::WaitUntil([&] { return engine.PortReleased(); }));
  engine.RequestClose();  // a second close of the closed port
  for (int i = 0; i < 3; ++i) rscom::PortClaim claim(engine);
  EXPECT_EQ(engine.ClaimsPastBound(), 0u) << "a claim waited for a close of a closed port";

  engine.RequestOpen();
  ASSERT_TRUE(zeltest::WaitUntil([&] { return engine.PortState.load() == kPortOpen && engine.ReopenRequest.load() == 0; }));
  {
    rscom::PortClaim load(engine);
    // Only the load's own claims count here: the load's claim itself waits for the engine to
    // finish its step, which a busy machine may delay.
    const uint32_t pastBound = engine.ClaimsPastBound();
    engine.RequestOpen();  // a reopen word during the load
    engine.RequestPortSetting(&SerialSettings::baudRate, 57600);
    { rscom::PortClaim loaderApp(engine); }
    { rscom::PortClaim loaderApp(engine); }
    EXPECT_EQ(engine.ClaimsPastBound(), pastBound) << "a load's own App waited for a request made during the load";
  }
  EXPECT_TRUE(zeltest::WaitUntil([&] { return port->opens.load() == 3 && port->rate.load() == 57600; }));
  engine.Shutdown();
}

// When the bound does run out (an open that takes 900 ms), nothing of the port changes under the
// claim taken then: a rate asked while the claim is held is not put on the port by the open still
// under way, nor later while the claim lasts; it comes once the claim has gone.
TEST(PortClaimRequests, PastTheBoundNothingOfThePortChangesUnderTheClaim) {
  auto* port = new SlowPort;
  rscom engine{std::unique_ptr<SerialPort>(port)};
  engine.SetPortSettings(SerialSettings{9600, 8, 0, 0, 0});
  port->openDelayMs = 900;
  engine.SetSelectedPortName("ttyUSB0");
  engine.RequestOpen();
  ASSERT_TRUE(zeltest::WaitUntil([&] { return !engine.PortInUse().empty(); }));
  {
    rscom::PortClaim claim(engine);
    engine.RequestPortSetting(&SerialSettings::baudRate, 115200);
    ASSERT_TRUE(zeltest::WaitUntil([&] { return engine.IsPortOpen(); }));
    SleepMs(100);
    EXPECT_EQ(port->rate.load(), 9600u) << "the rate asked under the claim reached the port";
  }
  EXPECT_TRUE(zeltest::WaitUntil([&] { return port->rate.load() == 115200; }));
  engine.Shutdown();
}

}  // namespace
