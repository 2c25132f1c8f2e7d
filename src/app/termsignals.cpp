#include "app/termsignals.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/serialport.h"

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// How long the first signal has to end the program before a later one ends the process.
constexpr int64_t kGraceNs = 3'000'000'000;

int g_pipe[2] = {-1, -1};
// When the first signal arrived (CLOCK_MONOTONIC, ns; 0 before any). Read and set in the
// handler, so it must be lock-free.
std::atomic<int64_t> g_firstSignalNs{0};
static_assert(std::atomic<int64_t>::is_always_lock_free);
struct sigaction g_previous[std::size(kSignals)];

int64_t MonotonicNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Never 0, which stands for "no signal yet".
  return std::max<int64_t>(1, int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec);
}

// Async-signal-safe: clock_gettime, atomics and a byte into the pipe. A signal that comes
// while the program has still not ended kGraceNs after the first one finds it not answering
// (a GUI thread that never reads the pipe, a close that hangs): it takes its default action,
// so the program can always be ended. A second signal within the grace time only joins the
// first: signals often come in quick pairs (a service manager's SIGTERM and SIGHUP, a
// terminal's hang-up, Ctrl-C pressed twice), and ending the process then would lose the
// settings that the close the first one asked for is about to save.
void OnSignal(int sig) {
  const int savedErrno = errno;
  const int64_t now = MonotonicNs();
  int64_t first = 0;
  if (!g_firstSignalNs.compare_exchange_strong(first, now) && now - first >= kGraceNs) {
    // The default action ends the process without its exit handlers: the port is taken out
    // of exclusive mode here, so no other program finds it busy afterwards.
    zel::ReleaseSerialPortsForExit();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
  }
  const char c = static_cast<char>(sig);
  (void)!::write(g_pipe[1], &c, 1);
  errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
    return;
  }
  g_firstSignalNs = 0;
  notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { Drain(); });
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    // The disposition the program was started with is read first, without changing it: a
    // hang-up or an interrupt ignored at start stays ignored, and at no moment is it handled.
    // So under nohup the program outlives the terminal it was started from, and started in the
    // background by a script (whose shell ignores SIGINT for it) it is not ended by a Ctrl-C
    // meant for the script's foreground job. SIGTERM ends the program however it was started.
    if (::sigaction(kSignals[i], nullptr, &g_previous[i]) != 0) continue;
    if (kSignals[i] != SIGTERM && g_previous[i].sa_handler == SIG_IGN) continue;
    ::sigaction(kSignals[i], &sa, nullptr);
  }
}

TerminationSignals::~TerminationSignals() {
  if (!notifier_) return;
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
  delete notifier_;
  notifier_ = nullptr;
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

void TerminationSignals::Drain() {
  char buf[16];
  ssize_t n;
  while ((n = ::read(g_pipe[0], buf, sizeof buf)) > 0) {
    for (ssize_t i = 0; i < n; ++i) onSignal_(static_cast<unsigned char>(buf[i]));
  }
}
