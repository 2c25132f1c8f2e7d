// Pieces the serial benchmarks share (boot_bench, uart_app_bench): an engine
// with its thread and the App platform running main Apps on it, as the
// program runs them (the run loop with the program's own handler table, the
// translator on); a writer that pushes a stream through a pair, an echoing
// peer, an App and a native reader taking a stream; medians; quiet commands.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appplatform/appplatform.h"
#include "appplatform/runimage.h"
#include "common/no_window.h"
#include "common/pty_pair.h"
#include "serial/rscom.h"
#include "util/clock.h"

namespace zelbench {

inline double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline double NowS() { return double(zel::MonotonicUs()) / 1e6; }

// A stream of pseudo-random bytes.
inline std::vector<uint8_t> Stream(size_t bytes) {
  std::vector<uint8_t> s(bytes);
  uint32_t x = 7;
  for (auto& b : s) b = uint8_t((x = x * 1664525u + 1013904223u) >> 24);
  return s;
}

// Writes the bytes to fd as fast as the pair takes them.
inline void WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, std::min<size_t>(65536, bytes.size() - done));
    if (n <= 0) return;
    done += size_t(n);
  }
}

// Echoes every byte on fd until stop.
inline void Echo(int fd, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    struct pollfd p {
      fd, POLLIN, 0
    };
    if (::poll(&p, 1, 20) <= 0) continue;
    uint8_t buf[64];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0 && ::write(fd, buf, size_t(n)) != n) return;
  }
}

// Runs a shell command with its error output dropped; its output goes to out.
// True when it ended with status 0.
inline bool RunQuiet(const std::string& cmd, std::string* out = nullptr) {
  FILE* f = ::popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!f) return false;
  char buf[512];
  std::string text;
  while (size_t n = std::fread(buf, 1, sizeof buf, f)) text.append(buf, n);
  const int st = ::pclose(f);
  if (out) *out = text;
  return st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// The number after prefix in the last output line that starts with it, or -1.
inline int64_t LoggedNumber(zel::rscom& e, const std::string& prefix) {
  int64_t v = -1;
  for (const auto& l : e.GetOutputLines())
    if (l.rfind(prefix, 0) == 0) v = std::stoll(l.substr(prefix.size()));
  return v;
}

// An engine with its thread on a pair's engine end and the App platform
// running main Apps on it, as the program runs them.
struct AppRig {
  explicit AppRig(const std::string& enginePath) : path(enginePath) {}
  std::string path;
  std::unique_ptr<zeltest::ExtraPortsEnv> env;
  std::unique_ptr<zel::ThumbSim> sim = std::make_unique<zel::ThumbSim>();
  zel::rscom engine;
  zeltest::NoWindow noWindow;
  zel::AppPlatform app{*sim,
                       engine,
                       noWindow.Parts(),
                       noWindow.security,
                       zel::kNoAppScreen,
                       zel::kNoDataPool,
                       zel::kNoPackageServices};

  bool Open() {
    env = std::make_unique<zeltest::ExtraPortsEnv>(path);
    engine.SetSelectedPortName(path);
    engine.RequestOpen();
    const uint64_t t0 = zel::MonotonicMs();
    while (engine.PortState.load() != zel::kPortOpen && zel::MonotonicMs() - t0 < 10000) zel::SleepMs(1);
    return engine.PortState.load() == zel::kPortOpen;
  }
  // Starts the image as the main App; once it runs, started() is called
  // (the read loop no longer takes bytes from the port), then it waits for
  // the run's end. False when the image does not load. The App's time is
  // its run as the runner measures it: the wait for the end looks in slices
  // of 20 ms, so that this thread's wake-ups do not compete with the engine
  // thread and the peer for the processors while the App runs.
  template <class F>
  bool Run(const std::string& text, F&& started) {
    if (zel::PrepareRunImage(*sim, text, false) != 0) return false;
    engine.ClearOutputLines();
    engine.AppRunState = 1;
    while (engine.AppRunState.load() == 1) zel::SleepMs(1);
    started();
    while (engine.AppRunState.load() != 0 || app.LastRunEnd() == zel::AppRunEnd::None) zel::SleepMs(20);
    return true;
  }
  ~AppRig() { engine.Shutdown(); }
};

// MB/s of a native reader with 4 KiB reads, first byte to last, or a
// negative value.
inline double NativeReceive(const std::vector<uint8_t>& stream) {
  zeltest::PtyPair pair;
  if (!pair.ok()) return -1;
  const int fd = ::open(pair.enginePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -2;
  zeltest::PtyPair::MakeRaw(fd);
  std::thread writer([&] { WriteAll(pair.peerFd(), stream); });
  std::vector<uint8_t> got;
  got.reserve(stream.size());
  double first = 0;
  uint8_t buf[4096];
  while (got.size() < stream.size()) {
    struct pollfd p {
      fd, POLLIN, 0
    };
    if (::poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) continue;
    if (got.empty()) first = NowS();
    got.insert(got.end(), buf, buf + n);
  }
  const double last = NowS();
  writer.join();
  ::close(fd);
  if (got != stream) return -3;
  return double(stream.size()) / (last - first) / 1e6;
}

// MB/s of an App that takes the stream byte by byte (uart_recv: it logs
// "received N" and "sum S" after a 2 s silence; the run less that wait), or
// a negative value.
inline double AppReceive(const std::string& image, const std::vector<uint8_t>& stream) {
  zeltest::PtyPair pair;
  if (!pair.ok()) return -1;
  AppRig rig(pair.enginePath());
  if (!rig.Open()) return -1;
  std::thread writer;
  const bool ran = rig.Run(image, [&] { writer = std::thread([&] { WriteAll(pair.peerFd(), stream); }); });
  if (writer.joinable()) writer.join();
  if (!ran) return -2;
  const double s = double(rig.app.LastRunMs()) / 1000.0 - 2.0;
  const int64_t n = LoggedNumber(rig.engine, "received ");
  if (n != int64_t(stream.size())) {
    std::fprintf(stderr, "the App received %lld bytes\n", static_cast<long long>(n));
    return -3;
  }
  uint32_t sum = 0;
  for (uint8_t b : stream) sum += b;
  if (LoggedNumber(rig.engine, "sum ") != int64_t(int32_t(sum))) return -4;
  return double(stream.size()) / s / 1e6;
}

}  // namespace zelbench
