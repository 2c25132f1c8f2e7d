// A port claim taken while the engine's read loop is inside a read waits
// until that read has returned, and no read starts while the claim is held.
// A write that waits on a slow line keeps the port, yet the window's questions
// about the port are answered meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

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
  std::atomic<int> inWrite{0};

  int Open(const std::string&) override {
    open_ = true;
    return 0;
  }
  int LastOpenError() const override { return 0; }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  bool Configure(const SerialSettings& s) override {
    rate_ = s.baudRate;
    return true;
  }
  bool GetBaudRate(uint32_t* rate) override {
    *rate = rate_;
    return true;
  }
  long Read(uint8_t*, size_t) override {
    ++inRead;
    ++reads;
    if (slow.load()) SleepMs(150);
    --inRead;
    return 0;
  }
  long WriteSome(const uint8_t*, size_t n, int) override {
    ++inWrite;
    while (holdWrites.load()) SleepMs(5);
    --inWrite;
    return long(n);
  }
  int OutputQueued() override { return 0; }
  bool DiscardOutput() override { return true; }
  int WaitReadable(int) override { return 0; }
  bool Purge() override { return true; }
  bool GetModemStatus(uint32_t* s) override {
    *s = 0;
    return true;
  }
  bool SetDtr(bool) override { return true; }
  bool SetRts(bool) override { return true; }
  bool SetBreak(bool) override { return true; }
  bool HasModemLines() const override { return true; }

 private:
  std::atomic<bool> open_{false};
  uint32_t rate_ = 0;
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

}  // namespace
