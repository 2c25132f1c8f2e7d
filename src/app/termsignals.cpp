#include "app/termsignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>

#include "platform/serialport.h"

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

int g_pipe[2] = {-1, -1};
// Signals written into the pipe and not yet read by the GUI thread.
std::atomic<int> g_unread{0};
struct sigaction g_previous[std::size(kSignals)];

// Async-signal-safe: a byte into the pipe. When an earlier signal is still unread the GUI
// thread is not answering (a hung close, a loop that never ran): the signal then takes its
// default action, so the program can always be ended.
void OnSignal(int sig) {
  const int savedErrno = errno;
  if (g_unread.fetch_add(1) > 0) {
    // The default action ends the process without its exit handlers: the port is taken out
    // of exclusive mode here, so no other program finds it busy afterwards.
    zel::ReleaseSerialPortsForExit();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
  }
  const char c = static_cast<char>(sig);
  if (::write(g_pipe[1], &c, 1) != 1) g_unread.fetch_sub(1);
  errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
    return;
  }
  g_unread = 0;
  notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { Drain(); });
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &sa, &g_previous[i]);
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
    g_unread.fetch_sub(static_cast<int>(n));
    for (ssize_t i = 0; i < n; ++i) onSignal_(static_cast<unsigned char>(buf[i]));
  }
}
