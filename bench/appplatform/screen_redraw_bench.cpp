// The App screen under a main App that redraws continuously: an App thread fills the screen
// with text (UI sub-code 34) and redraws the log-view overlay (sub-code 1, R1 = 0) in a loop
// while the window shows it. Prints redraws per second and the GUI thread's longest stall
// (the longest gap between two turns of its event loop).
//
//   screen_redraw_bench [SECONDS]      (default 10; run with QT_QPA_PLATFORM=offscreen)
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "appplatform/appui_test_memory.h"
#include "common/gui_thread_window.h"
#include "appui/screen_glyphs.h"
#include "appui/screen_qt.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;

  std::atomic<int32_t> event{-10000};
  std::atomic<uint32_t> serial{1};  // a main App on its own thread
  zeltest::GuiThreadWindow noWindow;
  zel::AppScreen screen(zel::AppInputWords{event, serial}, &zel::BuiltInGlyphTables(), noWindow.Parts());
  QWidget window;
  auto* box = new QVBoxLayout(&window);
  auto* log = new QPlainTextEdit(&window);
  auto* panel = new QWidget(&window);
  panel->setFixedHeight(128);
  box->addWidget(log, 1);
  box->addWidget(panel, 0);
  window.resize(800, 600);
  screen.Attach(log, panel);
  window.show();

  // The GUI thread's turns: a zero timer notes the longest gap between two of them.
  QElapsedTimer clock;
  clock.start();
  qint64 lastTurn = 0, longestStallNs = 0;
  QTimer turn;
  turn.setInterval(0);
  QObject::connect(&turn, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (lastTurn && now - lastTurn > longestStallNs) longestStallNs = now - lastTurn;
    lastTurn = now;
  });
  turn.start();

  std::atomic<bool> stop{false}, finished{false};
  std::atomic<uint64_t> redraws{0};
  std::thread appThread([&] {
    zeltest::WindowMemory mem;
    const uint32_t base = mem.windows[0].base;
    // A screenful of text: 32 lines of 64 characters in 8 x 16 cells, digits and GB2312.
    std::string text;
    for (int i = 0; i < 2048; ++i)
      text += (i % 3 == 0) ? std::string("\xB0\xA1") : std::string(1, '0' + i % 10);
    std::memcpy(mem.Raw(base + 0x1000, static_cast<uint32_t>(text.size())), text.data(), text.size());
    uint32_t n = 0;
    while (!stop) {
      // A different first character each frame, so every frame changes the picture.
      mem.windows[0].bytes[0x1000 + 1] = static_cast<uint8_t>('0' + n++ % 10);
      mem.Words(base + 0x100,
                {0, 0, static_cast<uint32_t>(text.size() > 4000 ? 4000 : text.size()), 0, base + 0x1000});
      uint32_t r0 = 34;
      zel::SvcScreenUi(screen, mem, r0, base + 0x100);
      r0 = 1;
      zel::SvcScreenUi(screen, mem, r0, 0);
      ++redraws;
    }
    finished = true;
  });

  QTimer::singleShot(static_cast<int>(seconds * 1000), [&] {
    stop = true;
    app.quit();
  });
  const qint64 start = clock.nsecsElapsed();
  app.exec();
  const double elapsed = (clock.nsecsElapsed() - start) / 1e9;
  // The App thread may wait in a synchronised call: serve it until it has left.
  while (!finished) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  appThread.join();
  std::printf("redraws per second: %.1f\n", redraws.load() / elapsed);
  std::printf("longest GUI stall: %.2f ms\n", longestStallNs / 1e6);
  std::printf("paints skipped on a busy canvas: %llu\n",
              static_cast<unsigned long long>(screen.SkippedPaints.load()));
  return 0;
}
