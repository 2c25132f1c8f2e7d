// The App screen in the program's main window under a main App that fills the screen with
// text and redraws the log view's overlay (UI sub-codes 34 and 1) in a loop, run by the App
// platform as the serial thread runs it. After the given time the App is stopped as RunApp
// stops it. Prints redraws per second and the GUI thread's longest stall (the longest gap
// between two turns of its event loop).
//
//   screen_app_bench [SECONDS [IMAGE]]   (default 10 and the built screen_redraw App;
//                                         run with QT_QPA_PLATFORM=offscreen)
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/startup.h"
#include "appplatform/appplatform.h"
#include "appplatform/runimage.h"
#include "appui/screen_qt.h"
#include "mainwindow/TZelvaneForm.h"
#include "platform/uiservices.h"
#include "security/securityenvironment.h"
#include "serial/rscom.h"
#include "thumbsim1/sim.h"

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const std::string image = argc > 2 ? argv[2] : std::string(ZEL_THUMB_APP_DIR) + "/screen_redraw_main.hex";
  std::ifstream in(image, std::ios::binary);
  std::stringstream hex;
  hex << in.rdbuf();
  // A program folder of its own, and no dialogs.
  char home[] = "/tmp/zel_screen_benchXXXXXX";
  if (!::mkdtemp(home)) return 2;
  ::setenv("ZELVANE_HOME", home, 1);
  ::setenv("ZELVANE_EXTRA_PORTS", "", 1);
  zel::FakeUiServices ui;
  zel::SetUi(&ui);
  QApplication app(argc, argv);
  int rc = 0;
  {
    zel::rscom engine;
    CreateStartupForms(engine, zel::TheSim(), zel::TheSecurityEnvironment());
    ZelvaneForm->resize(800, 600);
    ZelvaneForm->show();
    zel::AppPlatform& platform = *TheAppPlatform();
    if (zel::PrepareRunImage(zel::TheSim(), hex.str(), false) != 0) {
      std::fprintf(stderr, "screen_app_bench: %s is no main image\n", image.c_str());
      rc = 2;
    } else {
      // The window's first show and activation settle before the App starts.
      QElapsedTimer settle;
      settle.start();
      while (settle.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QElapsedTimer clock;
      clock.start();
      qint64 lastTurn = 0, longestStallNs = 0, longestAtNs = 0;
      QTimer turn;
      turn.setInterval(0);
      QObject::connect(&turn, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (lastTurn && now - lastTurn > longestStallNs) {
          longestStallNs = now - lastTurn;
          longestAtNs = now;
        }
        lastTurn = now;
      });
      turn.start();
      zel::AppScreen& screen = ZelvaneForm->ScreenPanel().Screen();
      const uint64_t redrawsBefore = screen.Redraws.load();
      std::atomic<bool> done{false};
      // This thread stands in for the engine's, which runs the main App with a port open.
      std::thread runner([&] {
        engine.AppRunState = 1;
        platform.RunMcuApp(engine);
        done = true;
      });
      QTimer::singleShot(static_cast<int>(seconds * 1000), [&] { platform.RequestStop(); });
      QTimer finished;
      finished.setInterval(10);
      QObject::connect(&finished, &QTimer::timeout, [&] {
        if (done) app.quit();
      });
      finished.start();
      const qint64 start = clock.nsecsElapsed();
      app.exec();
      const double elapsed = (clock.nsecsElapsed() - start) / 1e9;
      runner.join();
      std::printf("redraws per second: %.1f\n", (screen.Redraws.load() - redrawsBefore) / elapsed);
      std::printf("longest GUI stall: %.2f ms (ending %.2f s into the run)\n", longestStallNs / 1e6,
                  (longestAtNs - start) / 1e9);
      std::printf("paints skipped on a busy canvas: %llu\n",
                  static_cast<unsigned long long>(screen.SkippedPaints.load()));
    }
    DestroyStartupForms();
  }
  zel::SetUi(nullptr);
  std::filesystem::remove_all(home);
  return rc;
}
