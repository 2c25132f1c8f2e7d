// The main window under a real X server (Xvfb started by this test): F6..F11 are grabbed on
// the root window and drive the engine's line words while another window has the focus.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "mainwindow/TZelvaneForm.h"
#include "platform/hotkeys_qt.h"
#include "platform/uiservices.h"
#include "serial/rscom.h"

#ifdef ZEL_HAVE_X11
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#endif

namespace fs = std::filesystem;

namespace {
bool g_haveX = false;

bool PumpUntil(const std::function<bool()>& cond, int timeoutMs = 10000) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

TEST(FormX11, HotKeysDriveTheLinesSystemWide) {
  if (!g_haveX) GTEST_SKIP() << "no X server";
#ifdef ZEL_HAVE_X11
  const fs::path home = fs::temp_directory_path() / ("zel_formx11_" + std::to_string(getpid()));
  fs::create_directories(home);
  setenv("ZELVANE_HOME", home.c_str(), 1);
  setenv("ZELVANE_EXTRA_PORTS", "", 1);
  char runtime[] = "/tmp/zrxXXXXXX";
  ASSERT_NE(mkdtemp(runtime), nullptr);
  setenv("XDG_RUNTIME_DIR", runtime, 1);
  zel::FakeUiServices ui;
  zel::SetUi(&ui);
  {
    zel::rscom engine;
    TZelvaneForm form(engine);  // never shown: the keys must arrive without its focus
    ASSERT_NE(form.HotKeys(), nullptr);
    ASSERT_TRUE(form.HotKeys()->IsSystemWide());
    Display* dpy = XOpenDisplay(nullptr);  // another client presses the keys, as the keyboard would
    ASSERT_NE(dpy, nullptr);
    auto press = [&](KeySym sym) {
      const KeyCode kc = XKeysymToKeycode(dpy, sym);
      XTestFakeKeyEvent(dpy, kc, True, 0);
      XTestFakeKeyEvent(dpy, kc, False, 0);
      XSync(dpy, False);
    };
    press(XK_F10);
    EXPECT_TRUE(PumpUntil([&] { return engine.BreakAsserted.load() == 1 && engine.BreakReapply.load() == 1; }));
    press(XK_F7);
    EXPECT_TRUE(PumpUntil([&] { return engine.DtrCleared.load() == 1 && engine.DtrChanged.load() == 1; }));
    press(XK_F9);
    EXPECT_TRUE(PumpUntil([&] { return engine.RtsCleared.load() == 1 && engine.RtsChanged.load() == 1; }));
    press(XK_F6);
    EXPECT_TRUE(PumpUntil([&] { return engine.DtrCleared.load() == 0; }));
    press(XK_F11);
    EXPECT_TRUE(PumpUntil([&] { return engine.BreakAsserted.load() == 0; }));
    XCloseDisplay(dpy);
  }
  zel::SetUi(nullptr);
  fs::remove_all(home);
  fs::remove_all(runtime);
#endif
}
}  // namespace

int main(int argc, char** argv) {
  // A private X server; without Xvfb the test is skipped.
  const int display = 300 + (::getpid() % 100);
  const std::string disp = ":" + std::to_string(display);
  pid_t xvfb = fork();
  if (xvfb == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execlp("Xvfb", "Xvfb", disp.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp", (char*)nullptr);
    _exit(127);
  }
  const std::string lock = "/tmp/.X11-unix/X" + std::to_string(display);
  for (int i = 0; i < 200 && access(lock.c_str(), F_OK) != 0; ++i) usleep(50000);
  g_haveX = access(lock.c_str(), F_OK) == 0;
  if (g_haveX) {
    setenv("DISPLAY", disp.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  } else {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  int rc;
  {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    rc = RUN_ALL_TESTS();
  }
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  return rc;
}
