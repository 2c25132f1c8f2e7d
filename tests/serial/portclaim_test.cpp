// A port claim taken while the engine's read loop is inside a read waits
// until that read has returned, and no read starts while the claim is held.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/wait_until.h"
#include "serial/rscom.h"
#include "util/clock.h"

using namespace zel;

namespace {

// A port whose reads take 150 ms once the test arms them, and which counts
// the reads in progress.
class SlowPort final : public SerialPort {
 public:
  std::atomic<bool> slow{false};
  std::atomic<int> inRead{0};
  std::atomic<int> reads{0};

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
  long Write(const uint8_t*, size_t n) override { return long(n); }
  int WaitReadable(int) override { return 0; }
  bool Purge() override { return true; }
  bool GetModemStatus(uint32_t* s) override {
    *s = 0;
    return true;
  }
  bool SetDtr(bool) override { return true; }
  bool SetRts(bool) override { return true; }
  bool SetBreak(bool) override { return true; }

 private:
  std::atomic<bool> open_{false};
  uint32_t rate_ = 0;
};

TEST(PortClaim, WaitsForAReadInProgressAndKeepsTheLoopOut) {
  auto p = std::make_unique<SlowPort>();
  SlowPort* port = p.get();
  rscom engine(std::move(p));
  engine.SetSelectedPortName("ttyUSB0");
  engine.RequestOpen();
  ASSERT_TRUE(zeltest::WaitUntil([&] { return engine.PortState.load() == kPortOpen; }));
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
  engine.Shutdown();
}

}  // namespace
