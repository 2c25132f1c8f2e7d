// The system-wide grab of F6..F11 under a real X server (Xvfb started by this test), also with
// another X client holding one of the keys.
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

// Serves the program's events until done() holds, for 10 s at most.
template <typename F>
void Serve(F done) {
  QElapsedTimer waited;
  waited.start();
  while (!done() && waited.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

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
  Serve([&] { return got.size() >= 2; });
  XCloseDisplay(dpy);
  EXPECT_EQ(got, (std::vector<int>{Qt::Key_F7, Qt::Key_F11}));
#endif
}

TEST(GlobalHotKeysX11, AKeyAnotherClientHoldsIsTheOnlyOneLost) {
  if (!g_haveX) GTEST_SKIP() << "no X server";
#ifdef ZEL_HAVE_X11
  // Another client holds F8 on the root window before the program grabs its keys.
  Display* holder = XOpenDisplay(nullptr);
  ASSERT_NE(holder, nullptr);
  const KeyCode f8 = XKeysymToKeycode(holder, XK_F8);
  XGrabKey(holder, f8, 0, DefaultRootWindow(holder), False, GrabModeAsync, GrabModeAsync);
  XSync(holder, False);

  QWidget w;  // never shown
  std::vector<int> got;
  const std::vector<int> all = {Qt::Key_F6, Qt::Key_F7, Qt::Key_F8, Qt::Key_F9, Qt::Key_F10, Qt::Key_F11};
  zel::GlobalHotKeys keys(&w, all, [&](int k) { got.push_back(k); });
  EXPECT_TRUE(keys.IsSystemWide());
  for (int k : all) EXPECT_EQ(keys.IsKeySystemWide(k), k != Qt::Key_F8) << "F" << k - Qt::Key_F1 + 1;

  // The user's keyboard (a third client) presses F6, F7, F8, F9 and F11.
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  for (KeySym sym : {XK_F6, XK_F7, XK_F8, XK_F9, XK_F11}) {
    KeyCode kc = XKeysymToKeycode(dpy, sym);
    XTestFakeKeyEvent(dpy, kc, True, 0);
    XTestFakeKeyEvent(dpy, kc, False, 0);
  }
  XSync(dpy, False);
  Serve([&] { return got.size() >= 4; });
  EXPECT_EQ(got, (std::vector<int>{Qt::Key_F6, Qt::Key_F7, Qt::Key_F9, Qt::Key_F11}));
  // F8 still went to the client that holds it.
  bool holderGotF8 = false;
  Serve([&] {
    while (XPending(holder)) {
      XEvent e;
      XNextEvent(holder, &e);
      holderGotF8 |= e.type == KeyPress && e.xkey.keycode == f8;
    }
    return holderGotF8;
  });
  EXPECT_TRUE(holderGotF8);
  XCloseDisplay(dpy);
  XCloseDisplay(holder);
#endif
}
}  // namespace

int main(int argc, char** argv) {
  // Start a private X server; without Xvfb the test is skipped.
  return zeltest::RunTestsOnPrivateX(argc, argv, g_haveX);
}
