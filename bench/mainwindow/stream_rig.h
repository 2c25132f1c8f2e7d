// The rig of the window benchmarks: a socat pseudo-terminal pair, the settings that open one
// end in the window, a peer thread that sends a known byte pattern at a steady rate, a
// sampler of the receive ring's fill, and the check of the receive logs against the pattern.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mainwindow/TZelvaneForm.h"
#include "mainwindow/rxview.h"
#include "platform/programdir.h"
#include "platform/uiservices.h"
#include "serial/rscom.h"
#include "thumbsim1/sim.h"
#include "util/clock.h"

namespace benchrig {

namespace fs = std::filesystem;

// Runs the event loop for ms milliseconds.
inline void Pump(int ms) {
  const uint64_t end = zel::MonotonicUs() + static_cast<uint64_t>(ms) * 1000;
  while (zel::MonotonicUs() < end) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

inline uint8_t PatternByte(uint64_t k) { return static_cast<uint8_t>((k * 7) ^ (k >> 8) ^ (k >> 16)); }

inline long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::char_traits<char>::length(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n);
  return -1;
}
inline double RssMb() { return StatusKb("VmRSS:") / 1024.0; }
inline double PeakRssMb() { return StatusKb("VmHWM:") / 1024.0; }
// Starts the peak resident memory (VmHWM) afresh from the present level.
inline void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

class StreamRig {
 public:
  // Starts socat and writes the settings: the port opened at 2 Mbaud, displayFormat, auto-save on.
  explicit StreamRig(int displayFormat) {
    home_ = fs::temp_directory_path() / ("zel_stream_bench_" + std::to_string(getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_);
    port_ = (home_ / "ttyV0").string();
    peerPath_ = (home_ / "ttyV1").string();
    socat_ = fork();
    if (socat_ == 0) {
      std::string a = "pty,raw,echo=0,link=" + port_, b = "pty,raw,echo=0,link=" + peerPath_;
      execlp("socat", "socat", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 400 && !(fs::exists(port_) && fs::exists(peerPath_)); ++i) zel::SleepMs(10);
    setenv("ZELVANE_HOME", home_.c_str(), 1);
    setenv("ZELVANE_EXTRA_PORTS", port_.c_str(), 1);
    std::ofstream(home_ / zel::ConfigIniName())
        << "[Comm]\nPortStr=" << port_
        << "\nBtnOpenPort=1\nPortBps=2000000\n[FileSetting]\ndisplayformat=" << displayFormat
        << "\nmenuAutoSaveLogs=1\n";
  }
  ~StreamRig() {
    StopPeer();
    kill(socat_, SIGTERM);
    waitpid(socat_, nullptr, 0);
    fs::remove_all(home_);
  }

  // Sends the pattern at rate bytes per second from the peer end until StopPeer; samples the
  // ring's fill of engine every millisecond.
  void StartPeer(long rate, zel::rscom& engine) {
    stop_ = false;
    peerDone_ = false;
    peer_ = std::thread([this, rate] {
      int fd = ::open(peerPath_.c_str(), O_RDWR | O_NOCTTY);
      const uint64_t start = zel::MonotonicUs();
      const uint64_t k0 = sent_.load();
      uint64_t k = k0;
      std::string buf;
      while (!stop_.load()) {
        const uint64_t due = k0 + static_cast<uint64_t>(rate) * (zel::MonotonicUs() - start) / 1000000;
        if (due > k) {
          const uint64_t n = std::min<uint64_t>(due - k, 4096);
          buf.resize(n);
          for (uint64_t i = 0; i < n; ++i) buf[i] = static_cast<char>(PatternByte(k + i));
          ssize_t w = ::write(fd, buf.data(), n);
          if (w > 0) k += static_cast<uint64_t>(w);
          sent_ = k;
        }
        zel::SleepMs(2);
      }
      ::close(fd);
      peerDone_ = true;
    });
    sampler_ = std::thread([this, &engine] {
      while (!stop_.load()) {
        const uint32_t p = engine.RxPending();
        if (p > highWater_.load()) highWater_ = p;
        zel::SleepMs(1);
      }
    });
  }
  // The window keeps draining meanwhile: a peer blocked in a write to a full line ends only
  // when the window reads again.
  void StopPeer() {
    stop_ = true;
    while (peer_.joinable() && !peerDone_.load()) Pump(10);
    if (peer_.joinable()) peer_.join();
    if (sampler_.joinable()) sampler_.join();
  }

  uint64_t Sent() const { return sent_.load(); }
  uint32_t HighWater() const { return highWater_.load(); }
  void ResetHighWater() { highWater_ = 0; }

  // Bytes in the receive logs that follow the pattern in order; *wrong counts the others.
  uint64_t LoggedInOrder(uint64_t* wrong) const {
    std::vector<fs::path> logs;
    for (const auto& e : fs::directory_iterator(home_))
      if (e.path().filename().string().rfind("ttyV0_", 0) == 0) logs.push_back(e.path());
    std::sort(logs.begin(), logs.end());
    uint64_t k = 0, bad = 0;
    // Line by line, so the check does not hold the logs (hundreds of MB) in memory.
    for (const fs::path& p : logs) {
      std::ifstream in(p, std::ios::binary);
      std::string line;
      while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        uint8_t b[128];
        uint32_t n = 0;
        if (zel::ParseReceiveLine(line, b, &n) != 0) {
          ++bad;
          continue;
        }
        for (uint32_t i = 0; i < n; ++i, ++k)
          if (b[i] != PatternByte(k)) ++bad;
      }
    }
    *wrong = bad;
    return k;
  }

 private:
  fs::path home_;
  std::string port_, peerPath_;
  pid_t socat_ = -1;
  std::thread peer_, sampler_;
  std::atomic<bool> stop_{false}, peerDone_{true};
  std::atomic<uint64_t> sent_{0};
  std::atomic<uint32_t> highWater_{0};
};

// The main window opened on the rig's port (its settings name it), dialogs answered by a fake.
// Needs the application object; closes and frees the window at the end.
class OpenForm {
 public:
  explicit OpenForm(size_t logViewCapMb = 0) {
    zel::SetUi(&ui_);
    form = new TZelvaneForm(engine, zel::TheSim());
    if (logViewCapMb > 0) form->Receive().SetLogViewCap(logViewCapMb << 20);
    form->show();
    while (engine.PortState.load() != zel::kPortOpen) Pump(10);
    Pump(500);
  }
  ~OpenForm() {
    form->close();
    delete form;
    zel::SetUi(nullptr);
  }
  OpenForm(const OpenForm&) = delete;
  OpenForm& operator=(const OpenForm&) = delete;

  zel::rscom engine;
  TZelvaneForm* form = nullptr;

 private:
  zel::FakeUiServices ui_;
};

}  // namespace benchrig
