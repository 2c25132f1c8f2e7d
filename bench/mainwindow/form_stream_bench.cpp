// The main window offscreen with a socat peer sending without pause (default 200 kB/s, as a
// 2 Mbaud line, for 30 s) in the hex-with-time format with receive logs on, twice: a first
// burst fills the history to its cap, the view is cleared, then a second burst of the same
// length. Prints the GUI thread's busy share, the longest Timer1 tick, the receive ring's
// high-water mark, the resident memory over time, its peak, its level after each clear of the
// view, and whether every byte arrived (checked from the receive log).
//
//   form_stream_bench [seconds=30] [bytes_per_second=200000] [view_cap_mb=program's]
#include <time.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTimer>

#include "stream_rig.h"

namespace {

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  const long rate = argc > 2 ? std::atol(argv[2]) : 200000;
  const long capMb = argc > 3 ? std::atol(argv[3]) : 0;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  benchrig::StreamRig rig(3);

  QApplication app(argc, argv);
  benchrig::OpenForm window(capMb > 0 ? static_cast<size_t>(capMb) : 0);
  zel::rscom& engine = window.engine;
  TZelvaneForm* form = window.form;
  const double rssStart = benchrig::RssMb();
  std::printf("rss before any data %.1f MB\n", rssStart);
  std::printf("burst  t(s)  rss(MB)  history(MB)  view(Mchars)  sent(MB)\n");

  double levelBefore = 0, levelAfter = 0, peakSecond = 0;
  bool ok = true;
  for (int burst = 1; burst <= 2; ++burst) {
    form->Receive().ResetLongestTick();
    rig.ResetHighWater();
    benchrig::ResetPeakRss();
    const uint64_t sent0 = rig.Sent();
    rig.StartPeer(rate, engine);
    const double cpu0 = ThreadCpuSeconds();
    const uint64_t wall0 = zel::MonotonicUs();
    double peak = 0;
    for (int t = 1; t <= seconds; ++t) {
      benchrig::Pump(1000);
      peak = std::max(peak, benchrig::RssMb());
      if (t % 5 == 0 || t == seconds)
        std::printf("%5d  %4d  %7.1f  %11.1f  %12.2f  %8.2f\n", burst, t, benchrig::RssMb(),
                    form->Receive().HistoryBytes() / 1048576.0,
                    form->Receive().View()->document()->characterCount() / 1048576.0, rig.Sent() / 1048576.0);
      std::fflush(stdout);
    }
    const double busy = (ThreadCpuSeconds() - cpu0) / ((zel::MonotonicUs() - wall0) / 1e6);
    rig.StopPeer();
    const double peakHwm = benchrig::PeakRssMb();
    const uint64_t total = rig.Sent();
    for (int i = 0; i < 300 && engine.RxPending() > 0; ++i) benchrig::Pump(10);
    benchrig::Pump(300);
    uint64_t wrong = 0;
    const uint64_t logged = rig.LoggedInOrder(&wrong);
    std::printf(
        "burst %d: sent %llu bytes in it (%.0f B/s); in the receive logs %llu of all %llu sent in order, "
        "%llu wrong\n",
        burst, static_cast<unsigned long long>(total - sent0), (total - sent0) / static_cast<double>(seconds),
        static_cast<unsigned long long>(logged), static_cast<unsigned long long>(total),
        static_cast<unsigned long long>(wrong));
    std::printf(
        "burst %d: GUI thread busy %.1f%%; longest Timer1 tick %.1f ms (its own CPU time %.1f ms); ring "
        "high-water %u of %u records; "
        "rss peak in the burst %.1f MB (sampled each second %.1f MB), at its end %.1f MB\n",
        burst, busy * 100, form->Receive().LongestTickUs() / 1000.0,
        form->Receive().LongestTickCpuUs() / 1000.0, rig.HighWater(), zel::kRxRingRecords, peakHwm, peak,
        benchrig::RssMb());
    ok = ok && logged == total && wrong == 0;
    // The view cleared, as a format change or the App's output does before it draws again.
    form->Receive().ClearLogView();
    benchrig::Pump(4000);
    const double level = benchrig::RssMb();
    std::printf("burst %d: rss with the view cleared %.1f MB (history %.1f MB of receive lines kept)\n",
                burst, level, form->Receive().HistoryBytes() / 1048576.0);
    if (burst == 1)
      levelBefore = level;
    else {
      levelAfter = level;
      peakSecond = peakHwm;
    }
  }
  std::printf(
      "summary: rss before data %.1f MB; before the second burst %.1f MB; peak in it %.1f MB; "
      "after it with the view cleared %.1f MB (%+.1f%%)\n",
      rssStart, levelBefore, peakSecond, levelAfter, 100.0 * (levelAfter - levelBefore) / levelBefore);
  return ok ? 0 : 1;
}
