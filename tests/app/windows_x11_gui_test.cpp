// The program's windows on a real X server (Xvfb started by this test, 1280 x 1000), run
// twice by CTest: without a window manager, and with openbox framing the windows
// (--window-manager). A close and a start leave the main window and the security manager
// where they were; a stored size or screen-panel size larger than the screen, "Reset Windows
// Position" and the security manager's window all end with the whole window, frame and menu
// included, on the screen; the security manager chosen again comes to the front, active.
#include <gtest/gtest.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QMenuBar>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/startup.h"
#include "common/qt_test_util.h"
#include "common/xvfb.h"
#include "mainwindow/TZelvaneForm.h"
#include "mainwindow/simbuffer.h"
#include "platform/inifile.h"
#include "platform/programdir.h"
#include "platform/uiservices_qt.h"
#include "platform/windowplace_qt.h"
#include "security/TKeysForm.h"
#include "security/securityenvironment.h"
#include "serial/rscom.h"
#include "thumbsim1/sim.h"

#ifdef ZEL_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace {
bool g_haveX = false;
bool g_windowManager = false;

using zeltest::PumpUntil;

class WindowsX11 : public zeltest::GuiHomeTest {
 protected:
  WindowsX11() : GuiHomeTest("app_windows_x11_gui_test", "zel_winx11_") {}
  void SetUp() override {
    GuiHomeTest::SetUp();
    QWidget probe;
    dpi_ = std::to_string(probe.logicalDpiX());
  }
  void TearDown() override {
    DestroyStartupForms();
    GuiHomeTest::TearDown();
  }
  // The program started and shown, once its first activation has placed the window.
  void Start() {
    CreateStartupForms(engine_, zel::TheSim(), zel::TheSecurityEnvironment());
    ZelvaneForm->show();
    ASSERT_TRUE(PumpUntil([] { return ZelvaneForm->FirstActivationDone(); }, 30000));
    ASSERT_TRUE(Placed(ZelvaneForm));
  }
  void Stop() {
    ZelvaneForm->close();
    DestroyStartupForms();
  }
  static QRect Available() { return QGuiApplication::primaryScreen()->availableGeometry(); }
  // Under a window manager the frame arrives after the window is shown: wait for it, and for
  // the placement to have put the window again with it. Without one there is no frame.
  static bool Placed(QWidget* w) {
    return !g_windowManager || PumpUntil(
                                   [w] {
                                     return !zel::WindowPlacement::FrameMargins(w).isNull() &&
                                            !zel::WindowPlacement::Of(w).Settling();
                                   },
                                   30000);
  }
  // The whole window as the window system has it now, frame included.
  static QRect Frame(QWidget* w) { return zel::WindowPlacement::FrameRect(w); }
  // True when a is stacked above b: as the window manager lists its client windows (bottom
  // first), or without one as the X server orders the root window's children (bottom first).
  static bool StackedAbove(QWidget* a, QWidget* b) {
#ifndef ZEL_HAVE_X11
    (void)a, (void)b;
    return true;
#else
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    std::vector<unsigned long> order;
    if (g_windowManager) {
      order = WindowListProperty(d, "_NET_CLIENT_LIST_STACKING");
    } else {
      Window root = 0, parent = 0, *children = nullptr;
      unsigned n = 0;
      if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) order.assign(children, children + n);
      if (children) XFree(children);
    }
    XCloseDisplay(d);
    long ia = -1, ib = -1;
    for (size_t i = 0; i < order.size(); ++i) {
      if (order[i] == a->winId()) ia = static_cast<long>(i);
      if (order[i] == b->winId()) ib = static_cast<long>(i);
    }
    return ia >= 0 && ib >= 0 && ia > ib;
#endif
  }
  // True when w is the active window: for Qt, and for the X server (the window manager's
  // _NET_ACTIVE_WINDOW, or without one the input focus).
  static bool Active(QWidget* w) {
    if (!w->isActiveWindow()) return false;
#ifndef ZEL_HAVE_X11
    return true;
#else
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    unsigned long active = 0;
    if (g_windowManager) {
      const auto ids = WindowListProperty(d, "_NET_ACTIVE_WINDOW");
      if (!ids.empty()) active = ids.front();
    } else {
      Window focus = 0;
      int revert = 0;
      XGetInputFocus(d, &focus, &revert);
      active = focus;
    }
    XCloseDisplay(d);
    return active == w->winId();
#endif
  }
  // The user turns to w, as a click on it does: the window manager is asked as a pager asks
  // for the user (a program's own request may be refused as focus stealing); without one the
  // window raises itself and takes the focus.
  static void TurnTo(QWidget* w) {
#ifdef ZEL_HAVE_X11
    if (g_windowManager) {
      AskWindowManager(w, "_NET_ACTIVE_WINDOW", 2, CurrentTime);  // 2: from a pager, the user's own request
      return;
    }
#endif
    w->raise();
    w->activateWindow();
  }
  // Minimised for Qt, and under a window manager iconic for the X server too (its WM_STATE,
  // which the window manager sets when it unmaps the window).
  static bool Minimised(QWidget* w) {
    if (!w->isMinimized()) return false;
#ifdef ZEL_HAVE_X11
    if (g_windowManager) {
      Display* d = XOpenDisplay(nullptr);
      if (!d) return false;
      const Atom wmState = XInternAtom(d, "WM_STATE", False);
      Atom type = None;
      int format = 0;
      unsigned long n = 0, left = 0;
      unsigned char* data = nullptr;
      long state = -1;
      if (XGetWindowProperty(d, w->winId(), wmState, 0, 2, False, wmState, &type, &format, &n, &left, &data) ==
              Success &&
          data && format == 32 && n >= 1)
        state = reinterpret_cast<const long*>(data)[0];
      if (data) XFree(data);
      XCloseDisplay(d);
      return state == IconicState;
    }
#endif
    return true;
  }
  // The window is mapped and so can be seen (its parents too).
  static bool Viewable(QWidget* w) {
#ifndef ZEL_HAVE_X11
    return w->isVisible();
#else
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    XWindowAttributes a{};
    const bool ok = XGetWindowAttributes(d, w->winId(), &a) != 0;
    XCloseDisplay(d);
    return ok && a.map_state == IsViewable;
#endif
  }
  // Another client asks the window manager to iconify w (ICCCM WM_CHANGE_STATE), as a taskbar
  // or a pager does.
  static void AskToIconify(QWidget* w) {
#ifdef ZEL_HAVE_X11
    AskWindowManager(w, "WM_CHANGE_STATE", IconicState, 0);
#else
    w->showMinimized();
#endif
  }
#ifdef ZEL_HAVE_X11
  // A request about w to the window manager from another client: a client message of the type
  // named, with the two words, sent to the root window.
  static void AskWindowManager(QWidget* w, const char* type, long word0, long word1) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w->winId();
    e.xclient.message_type = XInternAtom(d, type, False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = word0;
    e.xclient.data.l[1] = word1;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XCloseDisplay(d);
  }
  // A window-list property of the root window.
  static std::vector<unsigned long> WindowListProperty(Display* d, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, left = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> ids;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, name, False), 0, 4096, False, XA_WINDOW, &type,
                           &format, &n, &left, &data) == Success &&
        data && format == 32)
      ids.assign(reinterpret_cast<const unsigned long*>(data), reinterpret_cast<const unsigned long*>(data) + n);
    if (data) XFree(data);
    return ids;
  }
#endif
  std::string Key(const char* name) const { return name + dpi_; }
  int Stored(const char* key) const {
    zel::IniFile ini(ConfigPath().string());
    return ini.ReadInteger("FormWindow", Key(key), -1);
  }

  zel::rscom engine_;
  std::string dpi_;
};

// Under openbox each close and start moved the window by its frame (20 px up and 1 px left):
// now the frame's corner is where the settings say, and the close writes the same place back.
TEST_F(WindowsX11, ACloseAndAStartLeaveTheWindowWhereItWas) {
  if (!g_haveX) GTEST_SKIP() << "no X server";
  PutConfig("[FileSetting]\r\nlanguage=1\r\n[FormWindow]\r\n" + Key("WindowLeft") + "=144\r\n" + Key("WindowTop") +
            "=180\r\n" + Key("WindowClientWidth") + "=518\r\n" + Key("WindowClientHeight") + "=489\r\n");
  for (int start = 0; start < 3; ++start) {
    Start();
    EXPECT_TRUE(PumpUntil([] { return Frame(ZelvaneForm).topLeft() == QPoint(144, 180); }, 30000))
        << "start " << start << ": the frame's corner is at " << Frame(ZelvaneForm).x() << ","
        << Frame(ZelvaneForm).y();
    Stop();
    EXPECT_EQ(Stored("WindowLeft"), 144) << "start " << start;
    EXPECT_EQ(Stored("WindowTop"), 180) << "start " << start;
    EXPECT_EQ(Stored("WindowClientWidth"), 518) << "start " << start;
    EXPECT_EQ(Stored("WindowClientHeight"), 489) << "start " << start;
  }
}

// A start that fails (the simulation buffer cannot be opened: a folder has its name) shows its
// box, then the window goes through show, activation and close: the activation restores the
// saved window and log font before the close saves them, so the user's values stay as they were.
TEST_F(WindowsX11, AFailedStartKeepsTheSavedWindowAndFont) {
  if (!g_haveX) GTEST_SKIP() << "no X server";
  PutConfig("[FormWindow]\r\n" + Key("WindowLeft") + "=50\r\n" + Key("WindowTop") + "=60\r\n" +
            Key("WindowClientWidth") + "=700\r\n" + Key("WindowClientHeight") + "=400\r\n" +
            "[reResult->Font->]\r\nName=DejaVu Sans Mono\r\nSize=20\r\nStyle=0\r\n");
  std::filesystem::create_directory(home_ / zel::kSimBufferFileName);
  // The program's own message box, which the user closes.
  zel::QtUiServices qtUi;
  zel::SetUi(&qtUi);
  int boxes = 0;
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [&] {
    if (QWidget* box = QApplication::activeModalWidget(); box && box->isVisible()) {
      ++boxes;
      box->close();
    }
  });
  user.start(20);
  CreateStartupForms(engine_, zel::TheSim(), zel::TheSecurityEnvironment());
  EXPECT_EQ(boxes, 1) << "the box \"Create Buffer File FailedA!!!\"";
  TZelvaneForm* form = ZelvaneForm;
  form->show();
  // The program's own event loop, as main() runs it after the show.
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (!form->isVisible()) loop.quit();
  });
  poll.start(10);
  QTimer::singleShot(30000, &loop, &QEventLoop::quit);
  loop.exec();
  zel::SetUi(&ui_);
  ASSERT_FALSE(form->isVisible()) << "the failed start closes the window";
  EXPECT_EQ(Stored("WindowLeft"), 50);
  EXPECT_EQ(Stored("WindowTop"), 60);
  EXPECT_EQ(Stored("WindowClientWidth"), 700);
  EXPECT_EQ(Stored("WindowClientHeight"), 400);
  zel::IniFile ini(ConfigPath().string());
  EXPECT_EQ(ini.ReadString("reResult->Font->", "Name", ""), "DejaVu Sans Mono");
  EXPECT_EQ(ini.ReadInteger("reResult->Font->", "Size", -1), 20);
  EXPECT_EQ(ini.ReadInteger("reResult->Font->", "Style", -1), 0);
}

// A stored size larger than the screen gives a window that fits whole, menu rows included,
// and the next start finds it where it was closed.
TEST_F(WindowsX11, AStoredSizeLargerThanTheScreenFitsWhole) {
  if (!g_haveX) GTEST_SKIP() << "no X server";
  PutConfig("[FormWindow]\r\n" + Key("WindowClientWidth") + "=1600\r\n" + Key("WindowClientHeight") + "=1113\r\n" +
            Key("WindowLeft") + "=0\r\n" + Key("WindowTop") + "=0\r\n");
  QRect first;
  for (int start = 0; start < 2; ++start) {
    Start();
    auto menu = [] {
      return QRect(ZelvaneForm->menuBar()->mapToGlobal(QPoint(0, 0)), ZelvaneForm->menuBar()->size());
    };
    EXPECT_TRUE(PumpUntil([&] { return Available().contains(Frame(ZelvaneForm)) && Available().contains(menu()); },
                          30000))
        << Frame(ZelvaneForm).width() << "x" << Frame(ZelvaneForm).height() << " in "
        << Available().width() << "x" << Available().height() << ", the menu at " << menu().y();
    if (start == 0)
      first = Frame(ZelvaneForm);
    else
      EXPECT_EQ(Frame(ZelvaneForm), first);
    Stop();
  }
}

// A stored screen-panel size larger than the screen, docked at the top or the bottom: the
// panel takes what the screen leaves, the whole window fits, and the stored size stays.
TEST_F(WindowsX11, AStoredPanelLargerThanTheScreenLeavesTheWholeWindowOnIt) {
  if (!g_haveX) GTEST_SKIP() << "no X server";
  for (int side : {1, 0}) {
    PutConfig("[Comm]\r\nStatusBarWidth=99999999\r\nStatusBarPosition=" + std::to_string(side) + "\r\n");
    Start();
    QWidget* panel = ZelvaneForm->findChild<QWidget*>("panelAppScr");
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(PumpUntil([&] { return Available().contains(Frame(ZelvaneForm)); }, 30000))
        << "side " << side << ": " << Frame(ZelvaneForm).width() << "x" << Frame(ZelvaneForm).height() << " in "
        << Available().width() << "x" << Available().height();
    // The panel still takes most of the screen.
    EXPECT_GT(panel->height(), Available().height() / 2) << "side " << side;
    Stop();
    zel::IniFile ini(ConfigPath().string());
    EXPECT_EQ(ini.ReadInteger("Comm", "StatusBarWidth", -1), 1024) << "side " << side;
  }
}

// "Reset Windows Position" gives the width of 600 pixels and brings the whole window back.
TEST_F(WindowsX11, ResetWindowsPositionBringsTheWholeWindowBack) {
  if (!g_haveX) GTEST_SKIP() << "no X server";
  Start();
  const QRect a = Available();
  ZelvaneForm->move(a.right() - 150, a.bottom() - 80);
  ASSERT_TRUE(PumpUntil([&] { return !a.contains(Frame(ZelvaneForm)); }, 30000));
  ZelvaneForm->menuResetInterfaceClick();
  EXPECT_TRUE(PumpUntil([&] { return a.contains(Frame(ZelvaneForm)) && ZelvaneForm->width() == 600; },
                        30000))
      << Frame(ZelvaneForm).x() << "," << Frame(ZelvaneForm).y() << " width "
      << ZelvaneForm->width();
  // A maximised window becomes a normal one 600 pixels wide, as high as it was as far as the
  // screen leaves room for the whole window: openbox draws a normal window's frame higher than a
  // maximised one's (it adds the borders and the bottom edge). The window manager gives the
  // normal frame back only after the window has left the maximised state, and the placement
  // fits the window again then: the window is checked once that frame is there (before it, it
  // is as high as the maximised window for a moment, its frame's bottom edge past the screen's).
  const QMargins normalFrame = zel::WindowPlacement::FrameMargins(ZelvaneForm);
  ZelvaneForm->setWindowState(Qt::WindowMaximized);
  if (g_windowManager) {  // without one the window keeps its size
    ASSERT_TRUE(PumpUntil([&] { return ZelvaneForm->isMaximized() && Frame(ZelvaneForm) == a; }, 30000))
        << "maximised " << ZelvaneForm->isMaximized() << ", " << Frame(ZelvaneForm).width() << "x"
        << Frame(ZelvaneForm).height() << " in " << a.width() << "x" << a.height();
  }
  const int height = std::min(ZelvaneForm->height(), a.height() - normalFrame.top() - normalFrame.bottom());
  ZelvaneForm->menuResetInterfaceClick();
  EXPECT_TRUE(PumpUntil(
      [&] {
        return !ZelvaneForm->isMaximized() &&
               zel::WindowPlacement::FrameMargins(ZelvaneForm) == normalFrame &&
               ZelvaneForm->width() == 600 && ZelvaneForm->height() == height &&
               a.contains(Frame(ZelvaneForm));
      },
      30000))
      << "maximised " << ZelvaneForm->isMaximized() << ", " << ZelvaneForm->width() << "x"
      << ZelvaneForm->height() << " (600x" << height << " wanted), the frame " << Frame(ZelvaneForm).x()
      << "," << Frame(ZelvaneForm).y() << " " << Frame(ZelvaneForm).width() << "x"
      << Frame(ZelvaneForm).height();
}

// The security manager opens whole on the screen: from a stored place below the screen's
// edge, and centred over a main window at the screen's bottom.
TEST_F(WindowsX11, TheSecurityManagerOpensOnTheScreen) {
  if (!g_haveX) GTEST_SKIP() << "no X server";
  const QRect a = Available();
  PutConfig("[KeysFormVisible]\r\nKeyFormSetting=1\r\n[FormWindow]\r\n" + Key("WindowLeft") + "=0\r\n" +
            Key("WindowTop") + "=" + std::to_string(a.bottom() - 300) + "\r\n");
  std::ofstream(home_ / zel::KeyFormConfigIniName())
      << "[FormWindow]\r\n" + Key("WindowLeft") + "=642\r\n" + Key("WindowTop") + "=" +
             std::to_string(a.bottom() - 303) + "\r\n" + Key("WindowClientHeight") + "=318\r\n";
  Start();
  ASSERT_TRUE(PumpUntil([] { return KeysForm->isVisible(); }, 30000));
  ASSERT_TRUE(Placed(KeysForm));
  EXPECT_TRUE(PumpUntil([&] { return a.contains(Frame(KeysForm)); }, 30000))
      << Frame(KeysForm).x() << "," << Frame(KeysForm).y() << " "
      << Frame(KeysForm).width() << "x" << Frame(KeysForm).height();
  // Without a stored place it is centred over the main window, which sits at the bottom.
  Stop();
  std::filesystem::remove(home_ / zel::KeyFormConfigIniName());
  PutConfig("[KeysFormVisible]\r\nKeyFormSetting=1\r\n[FormWindow]\r\n" + Key("WindowLeft") + "=0\r\n" +
            Key("WindowTop") + "=" + std::to_string(a.bottom()) + "\r\n");
  Start();
  ASSERT_TRUE(PumpUntil([] { return KeysForm->isVisible(); }, 30000));
  ASSERT_TRUE(Placed(KeysForm));
  EXPECT_TRUE(PumpUntil([&] { return a.contains(Frame(KeysForm)); }, 30000))
      << Frame(KeysForm).x() << "," << Frame(KeysForm).y();
}

// Opened and closed five times, and again after a restart, the security manager's frame stays
// where its settings put it (each opening moved it by its frame: 1 px right, 20 px down), and
// it opens in front of the main window.
TEST_F(WindowsX11, TheSecurityManagerStaysWhereItWasPut) {
  if (!g_haveX) GTEST_SKIP() << "no X server";
  const QPoint at(230, 170);
  std::ofstream(home_ / zel::KeyFormConfigIniName())
      << "[FormWindow]\r\n" + Key("WindowLeft") + "=" + std::to_string(at.x()) + "\r\n" + Key("WindowTop") + "=" +
             std::to_string(at.y()) + "\r\n";
  auto opened = [&](int round) {
    ASSERT_TRUE(PumpUntil([] { return KeysForm->isVisible(); }, 30000)) << "round " << round;
    ASSERT_TRUE(Placed(KeysForm)) << "round " << round;
    EXPECT_TRUE(PumpUntil([&] { return Frame(KeysForm).topLeft() == at; }, 30000))
        << "round " << round << ": the frame's corner is at " << Frame(KeysForm).x() << "," << Frame(KeysForm).y();
    if (g_windowManager) {
      EXPECT_TRUE(PumpUntil([] { return StackedAbove(KeysForm, ZelvaneForm); }, 30000))
          << "round " << round << ": behind the main window";
    }
  };
  Start();
  for (int round = 0; round < 5; ++round) {
    ZelvaneForm->menuZel350KeysManagerClick();
    opened(round);
    KeysForm->close();
    ASSERT_TRUE(PumpUntil([] { return !KeysForm->isVisible(); }, 30000));
  }
  ZelvaneForm->menuZel350KeysManagerClick();
  opened(5);
  Stop();
  zel::IniFile keys((home_ / zel::KeyFormConfigIniName()).string());
  EXPECT_EQ(keys.ReadInteger("FormWindow", Key("WindowLeft"), -1), at.x());
  EXPECT_EQ(keys.ReadInteger("FormWindow", Key("WindowTop"), -1), at.y());
  // The restart shows it again, as it was open at the close.
  Start();
  opened(6);
}

// Chosen again while it is open behind the main window, the security manager comes to the
// front and is the active window (it used to stay behind); chosen again while it is minimised,
// it is restored first (it used to stay iconic).
TEST_F(WindowsX11, TheSecurityManagerComesToTheFrontWhenChosenAgain) {
  if (!g_haveX) GTEST_SKIP() << "no X server";
  Start();
  // The user works in the main window.
  TurnTo(ZelvaneForm);
  ASSERT_TRUE(PumpUntil([] { return Active(ZelvaneForm); }, 30000));
  ZelvaneForm->menuZel350KeysManagerClick();
  ASSERT_TRUE(PumpUntil([] { return KeysForm->isVisible(); }, 30000));
  ASSERT_TRUE(Placed(KeysForm));
  ASSERT_TRUE(PumpUntil([] { return StackedAbove(KeysForm, ZelvaneForm) && Active(KeysForm); }, 30000))
      << "opened behind the main window or inactive";
  for (int round = 0; round < 2; ++round) {
    // The user turns to the main window: it comes up over the security manager.
    TurnTo(ZelvaneForm);
    ASSERT_TRUE(PumpUntil([] { return StackedAbove(ZelvaneForm, KeysForm) && Active(ZelvaneForm); }, 30000))
        << "round " << round << ": the main window did not come to the front (above "
        << StackedAbove(ZelvaneForm, KeysForm) << ", active " << Active(ZelvaneForm) << ", for Qt "
        << ZelvaneForm->isActiveWindow() << ")";
    ZelvaneForm->Item("menuZel350KeysManager")->trigger();
    EXPECT_TRUE(PumpUntil([] { return StackedAbove(KeysForm, ZelvaneForm); }, 30000))
        << "round " << round << ": the security manager stays behind the main window";
    EXPECT_TRUE(PumpUntil([] { return Active(KeysForm); }, 30000))
        << "round " << round << ": the security manager is not the active window";
  }
  // Minimised, by its own request (the window's minimise) or by another client's (a taskbar's,
  // with a window manager), it comes back when chosen again: shown, in front and active.
  const int ways = g_windowManager ? 2 : 1;
  for (int way = 0; way < ways; ++way) {
    auto minimise = [way] { way == 0 ? KeysForm->showMinimized() : AskToIconify(KeysForm); };
    minimise();
    // An activation of the window still on its way from the round before may undo the request:
    // then it is asked again, as a user clicks again.
    QElapsedTimer asked;
    asked.start();
    ASSERT_TRUE(PumpUntil(
        [&] {
          if (Minimised(KeysForm)) return true;
          if (asked.elapsed() > 1000) {
            minimise();
            asked.restart();
          }
          return false;
        },
        30000))
        << "way " << way << ": not minimised";
    TurnTo(ZelvaneForm);
    ZelvaneForm->Item("menuZel350KeysManager")->trigger();
    EXPECT_TRUE(PumpUntil([] { return !KeysForm->isMinimized() && Viewable(KeysForm); }, 30000))
        << "way " << way << ": the security manager stays minimised (for Qt " << KeysForm->isMinimized()
        << ", viewable " << Viewable(KeysForm) << ")";
    EXPECT_TRUE(PumpUntil([] { return StackedAbove(KeysForm, ZelvaneForm) && Active(KeysForm); }, 30000))
        << "way " << way << ": restored behind the main window or inactive";
  }
}

// At the form's client width every item of the menu's top level is in sight: the items wrap
// onto further rows, none hides behind an overflow button, and the client area below the menu
// keeps the form's size.
TEST_F(WindowsX11, EveryTopLevelMenuItemIsInSightAtTheFormsWidth) {
  if (!g_haveX) GTEST_SKIP() << "no X server";
  PutConfig("[FileSetting]\r\nlanguage=1\r\n");
  Start();
  int shown = 0;
  for (QMenuBar* row : ZelvaneForm->findChildren<QMenuBar*>()) {
    for (QAction* a : row->actions()) {
      if (!a->isVisible() || !row->isVisible()) continue;
      const QRect r = row->actionGeometry(a);
      EXPECT_TRUE(!r.isEmpty() && row->rect().contains(r)) << a->text().toStdString() << " is hidden";
      ++shown;
    }
    for (QWidget* w : row->findChildren<QWidget*>("qt_menubar_ext_button"))
      EXPECT_FALSE(w->isVisible()) << "an overflow button is shown";
  }
  EXPECT_GE(shown, 8);
  EXPECT_EQ(ZelvaneForm->centralWidget()->size(), QSize(518, 489));
}

}  // namespace

int main(int argc, char** argv) {
  // A private X server, with openbox when asked for; without Xvfb the test is skipped.
  zeltest::XServerOptions o;
  o.width = 1280;
  o.height = 1000;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--window-manager") == 0) o.windowManager = g_windowManager = true;
  return zeltest::RunTestsOnPrivateX(argc, argv, g_haveX, o);
}
