// The system-wide grab of F6..F11 under a real X server (Xvfb started by this test).
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWidget>

#include "common/xvfb.h"
#include "platform/hotkeys_qt.h"

#ifdef ZEL_HAVE_X11
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#endif

namespace {
bool g_haveX = false;

TEST(GlobalHotKeysX11, KeysReachTheHandlerWhileAnotherWindowHasTheFocus) {
  if (!g_haveX) GTEST_SKIP() << "no X server";
#ifdef ZEL_HAVE_X11
  QWidget w;  // never shown: the keys must arrive without our window having the focus
  std::vector<int> got;
  zel::GlobalHotKeys keys(&w, {Qt::Key_F6, Qt::Key_F7, Qt::Key_F11}, [&](int k) { got.push_back(k); });
  ASSERT_TRUE(keys.IsSystemWide());
  Display* dpy = XOpenDisplay(nullptr);  // a second client presses the keys, as the user's keyboard would
  ASSERT_NE(dpy, nullptr);
  for (KeySym sym : {XK_F7, XK_F11, XK_F5}) {
    KeyCode kc = XKeysymToKeycode(dpy, sym);
    XTestFakeKeyEvent(dpy, kc, True, 0);
    XTestFakeKeyEvent(dpy, kc, False, 0);
  }
  XSync(dpy, False);
  QElapsedTimer waited;
  waited.start();
  while (got.size() < 2 && waited.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  XCloseDisplay(dpy);
  EXPECT_EQ(got, (std::vector<int>{Qt::Key_F7, Qt::Key_F11}));
#endif
}
}  // namespace

int main(int argc, char** argv) {
  // Start a private X server; without Xvfb the test is skipped.
  return zeltest::RunTestsOnPrivateX(argc, argv, g_haveX);
}
