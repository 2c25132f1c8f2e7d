// The main window offscreen with a socat peer sending without pause (default 200 kB/s, as a
// 2 Mbaud line, for 30 s) in the hex-with-time format with receive logs on. Prints the GUI
// thread's busy share, the longest Timer1 tick, the receive ring's high-water mark, the
// resident memory over time, and whether every byte arrived (checked from the receive log).
//
//   form_stream_bench [seconds=30] [bytes_per_second=200000] [view_cap_mb=64]
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "mainwindow/TZelvaneForm.h"
#include "mainwindow/rxview.h"
#include "platform/clock.h"
#include "platform/programdir.h"
#include "platform/textfile.h"
#include "platform/uiservices.h"
#include "serial/rscom.h"
#include "thumbsim1/sim.h"

namespace fs = std::filesystem;

namespace {

uint8_t PatternByte(uint64_t k) { return static_cast<uint8_t>((k * 7) ^ (k >> 8) ^ (k >> 16)); }

long RssKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  const long rate = argc > 2 ? std::atol(argv[2]) : 200000;
  const size_t capMb = argc > 3 ? static_cast<size_t>(std::atol(argv[3])) : 64;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);

  const fs::path home = fs::temp_directory_path() / ("zel_stream_bench_" + std::to_string(getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  const std::string port = (home / "ttyV0").string(), peerPath = (home / "ttyV1").string();
  pid_t socat = fork();
  if (socat == 0) {
    std::string a = "pty,raw,echo=0,link=" + port, b = "pty,raw,echo=0,link=" + peerPath;
    execlp("socat", "socat", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 400 && !(fs::exists(port) && fs::exists(peerPath)); ++i) zel::SleepMs(10);
  setenv("ZELVANE_HOME", home.c_str(), 1);
  setenv("ZELVANE_EXTRA_PORTS", port.c_str(), 1);
  std::ofstream(home / zel::ConfigIniName()) << "[Comm]\nPortStr=" << port
                                              << "\nBtnOpenPort=1\nPortBps=2000000\n"
                                                 "[FileSetting]\ndisplayformat=3\nmenuAutoSaveLogs=1\n";

  QApplication app(argc, argv);
  zel::FakeUiServices ui;
  zel::SetUi(&ui);
  zel::rscom engine;
  auto* form = new TZelvaneForm(engine, zel::TheSim());
  form->SetReceiveViewCap(capMb << 20);
  form->show();
  while (engine.PortState.load() != zel::kPortOpen) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    zel::SleepMs(5);
  }
  form->LongestTickUs = 0;

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> sent{0};
  std::atomic<uint32_t> highWater{0};
  std::thread peer([&] {
    int fd = ::open(peerPath.c_str(), O_RDWR | O_NOCTTY);
    const uint64_t start = zel::MonotonicUs();
    uint64_t k = 0;
    std::string buf;
    while (!stop.load()) {
      // Keep to the rate: send what is due, then wait a little.
      const uint64_t due = static_cast<uint64_t>(rate) * (zel::MonotonicUs() - start) / 1000000;
      if (due > k) {
        const uint64_t n = std::min<uint64_t>(due - k, 4096);
        buf.resize(n);
        for (uint64_t i = 0; i < n; ++i) buf[i] = static_cast<char>(PatternByte(k + i));
        ssize_t w = ::write(fd, buf.data(), n);
        if (w > 0) k += static_cast<uint64_t>(w);
        sent = k;
      }
      zel::SleepMs(2);
    }
    ::close(fd);
  });
  std::thread sampler([&] {
    while (!stop.load()) {
      uint32_t p = engine.RxPending();
      if (p > highWater.load()) highWater = p;
      zel::SleepMs(1);
    }
  });

  const double cpu0 = ThreadCpuSeconds();
  const uint64_t wall0 = zel::MonotonicUs();
  std::printf("t(s)  rss(MB)  history(MB)  view(Mchars)  received(MB)\n");
  QTimer report;
  int tick = 0;
  QObject::connect(&report, &QTimer::timeout, [&] {
    ++tick;
    std::printf("%4d  %7.1f  %11.1f  %12.1f  %12.2f\n", tick * 5, RssKb() / 1024.0,
                form->Rx.History().Bytes() / 1048576.0,
                form->reResult->document()->characterCount() / 1048576.0, sent.load() / 1048576.0);
    std::fflush(stdout);
  });
  report.start(5000);
  QTimer::singleShot(seconds * 1000, [&] { QApplication::quit(); });
  QApplication::exec();
  const double busy = (ThreadCpuSeconds() - cpu0) / ((zel::MonotonicUs() - wall0) / 1e6);
  stop = true;
  peer.join();
  sampler.join();
  // Let the last bytes arrive and drain.
  const uint64_t total = sent.load();
  for (int i = 0; i < 300 && form->Rx.fmt.ReceivedCount < total; ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    zel::SleepMs(10);
  }

  // Nothing lost: the receive logs hold every byte in order.
  std::vector<fs::path> logs;
  for (const auto& e : fs::directory_iterator(home))
    if (e.path().filename().string().rfind("ttyV0_", 0) == 0) logs.push_back(e.path());
  std::sort(logs.begin(), logs.end());
  uint64_t k = 0, bad = 0;
  for (const fs::path& p : logs) {
    std::string data;
    zel::ReadWholeFile(p, data);
    for (const std::string& line : zel::SplitTextLines(data)) {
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
  std::printf("sent %llu bytes in %d s (%.0f B/s); shown %u; in the receive log %llu, %llu wrong\n",
              static_cast<unsigned long long>(total), seconds, total / static_cast<double>(seconds),
              form->Rx.fmt.ReceivedCount, static_cast<unsigned long long>(k), static_cast<unsigned long long>(bad));
  std::printf("GUI thread busy %.1f%%; longest Timer1 tick %.1f ms; ring high-water %u of %u records; rss %.1f MB\n",
              busy * 100, form->LongestTickUs / 1000.0, highWater.load(), zel::kRxRingRecords, RssKb() / 1024.0);
  form->close();
  delete form;
  zel::SetUi(nullptr);
  kill(socat, SIGTERM);
  waitpid(socat, nullptr, 0);
  fs::remove_all(home);
  return (k == total && bad == 0) ? 0 : 1;
}
