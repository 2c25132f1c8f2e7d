// A display-format change with a full history while data arrives: the history is filled to
// its cap, a socat peer sends at a steady rate (default 200 kB/s), and the format is changed
// to ASCII and then to hex-with-time. For each change: the time until the redraw is complete,
// the longest Timer1 tick and the receive ring's high-water mark meanwhile; at the end the
// bytes lost (the receive log against what was sent).
//
//   form_rerender_bench [bytes_per_second=200000] [give_up_after_s=300]
#include <QApplication>
#include <QPlainTextEdit>
#include <QTextDocument>

#include "stream_rig.h"

int main(int argc, char** argv) {
  const long rate = argc > 1 ? std::atol(argv[1]) : 200000;
  const int giveUpS = argc > 2 ? std::atoi(argv[2]) : 300;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  benchrig::StreamRig rig(3);

  QApplication app(argc, argv);
  benchrig::OpenForm window;
  zel::rscom& engine = window.engine;
  TZelvaneForm* form = window.form;

  // The history filled to its cap with 128-byte chunks, as a long reception leaves it.
  const uint64_t fill0 = zel::MonotonicUs();
  {
    uint8_t chunk[128];
    for (uint32_t ms = 0; form->Receive().HistoryBytes() + 420 < zel::kReceiveViewCapBytes; ms += 1) {
      for (int i = 0; i < 128; ++i) chunk[i] = static_cast<uint8_t>(ms + i);
      form->Receive().AddToHistory(engine.StartTimeSec, zel::RxChunk{ms, 128, chunk});
    }
  }
  std::printf("history filled: %.1f MB of receive lines in %.1f s\n",
              form->Receive().HistoryBytes() / 1048576.0, (zel::MonotonicUs() - fill0) / 1e6);

  rig.StartPeer(rate, engine);
  benchrig::Pump(1000);
  struct Change {
    const char* name;
    void (TReceivePane::*click)();
  };
  const Change changes[] = {{"ASCII", &TReceivePane::menuAsciiClick},
                            {"hex with time", &TReceivePane::menuHEXWithTimeStampCodeClick}};
  bool complete = true;
  for (const Change& c : changes) {
    form->Receive().ResetLongestTick();
    rig.ResetHighWater();
    const uint64_t t0 = zel::MonotonicUs();
    (form->Receive().*c.click)();
    // A redraw that holds the GUI thread returns here only when it is over.
    while (form->Receive().RedrawRequested() &&
           zel::MonotonicUs() - t0 < static_cast<uint64_t>(giveUpS) * 1000000)
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    const double took = (zel::MonotonicUs() - t0) / 1e6;
    complete = complete && !form->Receive().RedrawRequested();
    std::printf(
        "to %-13s: %s in %.2f s; longest Timer1 tick %.1f ms (its own CPU time %.1f ms); ring high-water %u "
        "of %u records; "
        "view %.1f Mchars\n",
        c.name, !form->Receive().RedrawRequested() ? "complete" : "NOT complete", took,
        form->Receive().LongestTickUs() / 1000.0, form->Receive().LongestTickCpuUs() / 1000.0,
        rig.HighWater(), zel::kRxRingRecords,
        form->Receive().View()->document()->characterCount() / 1048576.0);
    std::fflush(stdout);
    benchrig::Pump(1000);
  }
  rig.StopPeer();
  const uint64_t total = rig.Sent();
  for (int i = 0; i < 500 && engine.RxPending() > 0; ++i) benchrig::Pump(10);
  benchrig::Pump(300);
  uint64_t wrong = 0;
  const uint64_t logged = rig.LoggedInOrder(&wrong);
  std::printf("sent %llu bytes at %ld B/s; in the receive log %llu in order, %llu wrong: %lld bytes lost\n",
              static_cast<unsigned long long>(total), rate, static_cast<unsigned long long>(logged),
              static_cast<unsigned long long>(wrong),
              static_cast<long long>(total) - static_cast<long long>(logged));
  std::printf("rss %.1f MB, peak %.1f MB\n", benchrig::RssMb(), benchrig::PeakRssMb());
  return complete && logged == total && wrong == 0 ? 0 : 1;
}
