#include "platform/serialport_fake.h"

#include <algorithm>
#include <chrono>

namespace zel {

int FakeSerialPort::Open(const std::string& path) {
  std::lock_guard<std::mutex> lk(mu_);
  state_.calls.push_back("open:" + path);
  Changed();
  if (state_.failOpen) return -1;
  state_.open = true;
  return 0;
}

void FakeSerialPort::Close() {
  std::lock_guard<std::mutex> lk(mu_);
  if (state_.open) state_.calls.push_back("close");
  state_.open = false;
  Changed();
}

bool FakeSerialPort::IsOpen() const {
  std::lock_guard<std::mutex> lk(mu_);
  return state_.open;
}

bool FakeSerialPort::Configure(const SerialSettings& s) {
  std::lock_guard<std::mutex> lk(mu_);
  state_.calls.push_back("configure");
  state_.configured.push_back(s);
  Changed();
  TermiosWords w;
  if (!state_.open || state_.failConfigure) return false;
  return BuildTermiosWords(s, &w);
}

long FakeSerialPort::Read(uint8_t* buf, size_t n) {
  std::lock_guard<std::mutex> lk(mu_);
  if (!state_.open || state_.failRead) return -1;
  size_t k = std::min(n, state_.input.size());
  for (size_t i = 0; i < k; ++i) {
    buf[i] = state_.input.front();
    state_.input.pop_front();
  }
  if (k) Changed();
  return static_cast<long>(k);
}

long FakeSerialPort::Write(const uint8_t* buf, size_t n) {
  std::lock_guard<std::mutex> lk(mu_);
  state_.calls.push_back("write:" + std::to_string(n));
  Changed();
  if (state_.writesBeforeFailure == 0) return -1;
  if (state_.writesBeforeFailure > 0) --state_.writesBeforeFailure;
  if (!state_.open || state_.failWrite) return -1;
  state_.written.insert(state_.written.end(), buf, buf + n);
  if (!state_.replyScript.empty()) {
    const auto& r = state_.replyScript.front();
    state_.input.insert(state_.input.end(), r.begin(), r.end());
    state_.replyScript.pop_front();
  }
  return static_cast<long>(n);
}

int FakeSerialPort::WaitReadable(int timeoutMs) {
  std::unique_lock<std::mutex> lk(mu_);
  // A failing port shows in the wait, as poll() reports an error.
  if (!state_.open || state_.failRead) return -1;
  if (timeoutMs <= 0) return state_.input.empty() ? 0 : 1;
  bool got = cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                          [&] { return !state_.input.empty() || !state_.open || state_.failRead; });
  if (!state_.open || state_.failRead) return -1;
  return got ? 1 : 0;
}

bool FakeSerialPort::Purge() {
  std::lock_guard<std::mutex> lk(mu_);
  state_.calls.push_back("purge");
  state_.input.clear();
  Changed();
  return state_.open;
}

bool FakeSerialPort::GetModemStatus(uint32_t* status) {
  std::lock_guard<std::mutex> lk(mu_);
  ++state_.modemReads;
  Changed();
  if (!state_.open || state_.failModem) return false;
  *status = state_.modemStatus;
  return true;
}

bool FakeSerialPort::SetDtr(bool on) {
  std::lock_guard<std::mutex> lk(mu_);
  state_.calls.push_back(on ? "dtr:1" : "dtr:0");
  Changed();
  if (!state_.open || state_.failDtr) return false;
  state_.dtr = on;
  return true;
}

bool FakeSerialPort::SetRts(bool on) {
  std::lock_guard<std::mutex> lk(mu_);
  state_.calls.push_back(on ? "rts:1" : "rts:0");
  Changed();
  if (!state_.open || state_.failRts) return false;
  state_.rts = on;
  return true;
}

bool FakeSerialPort::SetBreak(bool on) {
  std::lock_guard<std::mutex> lk(mu_);
  state_.calls.push_back(on ? "break:1" : "break:0");
  ++state_.breakCalls;
  Changed();
  if (!state_.open || state_.failBreak) return false;
  state_.brk = on;
  return true;
}

void FakeSerialPort::Feed(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lk(mu_);
  state_.input.insert(state_.input.end(), bytes.begin(), bytes.end());
  Changed();
}

}  // namespace zel
