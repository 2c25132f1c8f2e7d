// A scripted SerialPort for tests: what a pseudo-terminal cannot show (modem
// lines, DTR, RTS, Break, the settings applied) is recorded here, and input,
// modem status and failures are scripted. Thread-safe: the engine thread and
// the test thread use it at once.
#pragma once
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/serialport.h"

namespace zel {

class FakeSerialPort final : public SerialPort {
 public:
  // Everything the port was asked to do, in order: "open:<path>", "close",
  // "configure", "dtr:1", "rts:0", "break:1", "purge", "write:<n>" (a slice
  // of a write offered n bytes), "discard-output".
  struct State {
    std::vector<std::string> calls;
    // The clock each call is stamped with (callTimes, parallel to calls) and the driver's
    // queue drains by; empty: calls are not stamped and the queue is what outputQueued says.
    std::function<uint64_t()> clock;
    std::vector<uint64_t> callTimes;
    // With a clock: the bytes the port took wait in the driver's queue and leave it at the
    // line's pace (the rate configured, 10 bits a byte); OutputQueued reports what is left.
    bool queueDrains = false;
    uint64_t queueBytes = 0;
    uint64_t queueSince = 0;  // clock time the queue was last brought up to date
    // The driver's queue at each configure, parallel to configured (with queueDrains).
    std::vector<uint64_t> queuedAtConfigure;
    std::vector<SerialSettings> configured;
    std::vector<uint8_t> written;
    std::deque<uint8_t> input;
    // Scripted answers: each write takes the next entry (if any) and
    // appends it to the input, after the write's own bytes are recorded.
    std::deque<std::vector<uint8_t>> replyScript;
    uint32_t modemStatus = 0;
    bool open = false;
    // Opening raises DTR and RTS, as a Linux serial port does.
    bool dtr = false;
    bool rts = false;
    bool brk = false;
    // The rate the port reports after a configure (a driver that puts
    // another rate in place of one it cannot make); 0: the rate asked for.
    uint32_t rateMade = 0;
    uint32_t rate = 0;  // the rate GetBaudRate reports
    // Failure switches.
    bool failOpen = false;
    int openError = EBUSY;  // what LastOpenError gives after a failed open
    int lastOpenError = 0;
    bool failConfigure = false;
    bool failRead = false;
    bool failWrite = false;
    // >= 0: that many more writes succeed, then every write fails.
    int writesBeforeFailure = -1;
    // >= 0: the bytes the line still takes; a write waits (each slice up to
    // its wait) while it is 0, as a line whose far end reads nothing. -1: a
    // line that takes everything at once.
    long writeRoom = -1;
    // What OutputQueued reports (the driver's output queue).
    int outputQueued = 0;
    int writeWaits = 0;  // slices that found no room and waited
    bool failModem = false;
    bool failDtr = false;
    bool failRts = false;
    bool failBreak = false;
    // A port without modem lines (a pseudo-terminal): HasModemLines is false and the modem
    // status reads 0, whatever modemStatus holds.
    bool noModemLines = false;
    int modemReads = 0;  // GetModemStatus calls
    int reads = 0;       // Read calls
    int breakCalls = 0;
  };

  int Open(const std::string& path) override;
  int LastOpenError() const override;
  void Close() override;
  bool IsOpen() const override;
  bool Configure(const SerialSettings& s) override;
  bool GetBaudRate(uint32_t* rate) override;
  long Read(uint8_t* buf, size_t n) override;
  long WriteSome(const uint8_t* buf, size_t n, int waitMs) override;
  int OutputQueued() override;
  bool DiscardOutput() override;
  int WaitReadable(int timeoutMs) override;
  bool Purge() override;
  bool GetModemStatus(uint32_t* status) override;
  bool SetDtr(bool on) override;
  bool SetRts(bool on) override;
  bool SetBreak(bool on) override;
  bool HasModemLines() const override;

  // Runs f on the state under the port's lock and wakes waiters.
  template <class F>
  auto With(F&& f) {
    std::lock_guard<std::mutex> lk(mu_);
    cv_.notify_all();
    return f(state_);
  }
  // Adds input bytes.
  void Feed(const std::vector<uint8_t>& bytes);
  // Waits (up to timeoutMs of real time) until pred(state) holds.
  template <class P>
  bool WaitFor(P&& pred, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return pred(state_); });
  }

 private:
  void Changed() { cv_.notify_all(); }
  // Under mu_: records a call (stamped when the state has a clock).
  void Record(std::string call);
  // Under mu_: the driver's queue brought up to the clock's time.
  uint64_t QueuedNow();
  // One modem line: records "<name>:1" or "<name>:0" (and counts the call in *count when
  // given), then sets the line unless the port is closed or the line's failure switch is on.
  bool SetLine(const char* name, bool State::*line, bool State::*fail, int State::*count, bool on);
  mutable std::mutex mu_;
  std::condition_variable cv_;
  State state_;
};

}  // namespace zel
