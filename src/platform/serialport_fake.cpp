/*
 * Implements the scripted test port: each call takes mu_, records itself (stamped when State has a
 * clock), acts on the shared State and calls Changed() so that WaitFor and blocked waits wake.
 * Writes append to written, may move the next scripted reply into input and, with queueDrains, add
 * to a simulated driver queue that QueuedNow empties at the configured rate. Failure switches and
 * writeRoom let a test make opens, configures, reads, writes and line changes fail or wait.
 */
#include "platform/serialport_fake.h"

#include <algorithm>
#include <chrono>

namespace zel {

void FakeSerialPort::Record(std::string call) {
  state_.calls.push_back(std::move(call));
  if (state_.clock) state_.callTimes.push_back(state_.clock());
}

uint64_t FakeSerialPort::QueuedNow() {
  if (!state_.queueDrains || !state_.clock) return 0;
  const uint64_t now = state_.clock();
  if (state_.rate > 0 && now > state_.queueSince) {
    // rate / 10 bytes a second; whole bytes only, the rest of the time stays counted.
    const uint64_t gone = (now - state_.queueSince) * state_.rate / 10000;
    if (gone >= state_.queueBytes) {
      state_.queueBytes = 0;
      state_.queueSince = now;
    } else if (gone > 0) {
      state_.queueBytes -= gone;
      state_.queueSince += gone * 10000 / state_.rate;
    }
  } else if (state_.queueBytes == 0) {
    // An empty queue restarts its time, so time spent empty never drains bytes added later.
    state_.queueSince = now;
  }
  return state_.queueBytes;
}

int FakeSerialPort::Open(const std::string& path) {
  std::lock_guard<std::mutex> lk(mu_);
  Record("open:" + path);
  Changed();
  if (state_.failOpen) {
    state_.lastOpenError = state_.openError;
    return -1;
  }
  state_.lastOpenError = 0;
  state_.open = true;
  state_.dtr = state_.rts = true;
  return 0;
}

int FakeSerialPort::LastOpenError() const {
  std::lock_guard<std::mutex> lk(mu_);
  return state_.lastOpenError;
}

void FakeSerialPort::Close() {
  std::lock_guard<std::mutex> lk(mu_);
  if (state_.open) Record("close");
  state_.open = false;
  state_.queueBytes = 0;
  Changed();
}

bool FakeSerialPort::IsOpen() const {
  std::lock_guard<std::mutex> lk(mu_);
  return state_.open;
}

bool FakeSerialPort::Configure(const SerialSettings& s) {
  std::lock_guard<std::mutex> lk(mu_);
  Record("configure");
  state_.configured.push_back(s);
  // The queue is taken before rate changes, so it shows what the old settings still had to send;
  // this and configured are kept even when the configure is refused.
  state_.queuedAtConfigure.push_back(QueuedNow());
  Changed();
  TermiosWords w;
  if (!state_.open || state_.failConfigure || !BuildTermiosWords(s, &w)) return false;
  // A refused configure leaves the reported and draining rate as it was.
  state_.rate = state_.rateMade ? state_.rateMade : s.baudRate;
  return true;
}

bool FakeSerialPort::GetBaudRate(uint32_t* rate) {
  std::lock_guard<std::mutex> lk(mu_);
  if (!state_.open) return false;
  *rate = state_.rate;
  return true;
}

long FakeSerialPort::Read(uint8_t* buf, size_t n) {
  std::lock_guard<std::mutex> lk(mu_);
  ++state_.reads;
  Changed();
  // The call counts in reads even when it fails.
  if (!state_.open || state_.failRead) return -1;
  size_t k = std::min(n, state_.input.size());
  for (size_t i = 0; i < k; ++i) {
    buf[i] = state_.input.front();
    state_.input.pop_front();
  }
  return static_cast<long>(k);
}

long FakeSerialPort::WriteSome(const uint8_t* buf, size_t n, int waitMs) {
  std::unique_lock<std::mutex> lk(mu_);
  Record("write:" + std::to_string(n));
  Changed();
  // A count of 0 fails every slice, before the open and failWrite checks; a positive count drops
  // by one for each slice.
  if (state_.writesBeforeFailure == 0) return -1;
  if (state_.writesBeforeFailure > 0) --state_.writesBeforeFailure;
  if (!state_.open || state_.failWrite) return -1;
  // A time-out with no room leaves writeRoom 0, so the slice returns 0 below.
  if (n > 0 && state_.writeRoom == 0 && waitMs > 0) {
    ++state_.writeWaits;
    Changed();
    cv_.wait_for(lk, std::chrono::milliseconds(waitMs),
                 [&] { return state_.writeRoom != 0 || !state_.open || state_.failWrite; });
    if (!state_.open || state_.failWrite) return -1;
  }
  size_t k = n;
  // writeRoom -1 takes all n bytes.
  if (state_.writeRoom >= 0) {
    k = std::min(n, static_cast<size_t>(state_.writeRoom));
    state_.writeRoom -= static_cast<long>(k);
  }
  // A slice that took nothing leaves written, the queue and the reply script untouched.
  if (k == 0) return 0;
  if (state_.queueDrains) {
    // The queue is brought up to now first, so the new bytes are not drained for time before they
    // came.
    QueuedNow();
    state_.queueBytes += k;
  }
  state_.written.insert(state_.written.end(), buf, buf + k);
  if (!state_.replyScript.empty()) {
    const auto& r = state_.replyScript.front();
    state_.input.insert(state_.input.end(), r.begin(), r.end());
    state_.replyScript.pop_front();
  }
  Changed();
  return static_cast<long>(k);
}

int FakeSerialPort::OutputQueued() {
  std::lock_guard<std::mutex> lk(mu_);
  if (!state_.open) return 0;
  // Without queueDrains the test's scripted outputQueued is reported.
  return state_.queueDrains ? static_cast<int>(QueuedNow()) : state_.outputQueued;
}

bool FakeSerialPort::DiscardOutput() {
  std::lock_guard<std::mutex> lk(mu_);
  Record("discard-output");
  state_.outputQueued = 0;
  state_.queueBytes = 0;
  Changed();
  return state_.open;
}

int FakeSerialPort::WaitReadable(int timeoutMs) {
  std::unique_lock<std::mutex> lk(mu_);
  // A failing port shows in the wait, as poll() reports an error.
  if (!state_.open || state_.failRead) return -1;
  // A time-out of 0 or less only looks, without waiting.
  if (timeoutMs <= 0) return state_.input.empty() ? 0 : 1;
  bool got = cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                          [&] { return !state_.input.empty() || !state_.open || state_.failRead; });
  if (!state_.open || state_.failRead) return -1;
  return got ? 1 : 0;
}

bool FakeSerialPort::Purge() {
  std::lock_guard<std::mutex> lk(mu_);
  Record("purge");
  state_.input.clear();
  Changed();
  return state_.open;
}

bool FakeSerialPort::GetModemStatus(uint32_t* status) {
  std::lock_guard<std::mutex> lk(mu_);
  ++state_.modemReads;
  Changed();
  if (!state_.open) return false;
  // Checked before failModem, so a port without modem lines reads 0 even with that switch on.
  if (state_.noModemLines) {
    *status = 0;
    return true;
  }
  if (state_.failModem) return false;
  *status = state_.modemStatus;
  return true;
}

bool FakeSerialPort::HasModemLines() const {
  std::lock_guard<std::mutex> lk(mu_);
  return !state_.noModemLines;
}

bool FakeSerialPort::SetLine(const char* name, bool State::*line, bool State::*fail, int State::*count,
                             bool on) {
  std::lock_guard<std::mutex> lk(mu_);
  Record(std::string(name) + (on ? ":1" : ":0"));
  if (count) ++(state_.*count);
  Changed();
  if (!state_.open || state_.*fail) return false;
  state_.*line = on;
  return true;
}

bool FakeSerialPort::SetDtr(bool on) { return SetLine("dtr", &State::dtr, &State::failDtr, nullptr, on); }
bool FakeSerialPort::SetRts(bool on) { return SetLine("rts", &State::rts, &State::failRts, nullptr, on); }
bool FakeSerialPort::SetBreak(bool on) {
  return SetLine("break", &State::brk, &State::failBreak, &State::breakCalls, on);
}

void FakeSerialPort::Feed(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lk(mu_);
  state_.input.insert(state_.input.end(), bytes.begin(), bytes.end());
  Changed();
}

}  // namespace zel
