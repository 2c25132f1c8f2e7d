// The App screen under a real X server (Xvfb started by this test): text drawn with the
// built-in glyph tables shows over the log view in a screenshot of the window, the pointer over
// a region posts its event, and with real pointer events from another X client (XTest) the X
// server shows the hand over a region of the covered log view and a double click counts as two
// clicks. Without Xvfb the test is skipped. The screenshot is kept as appui_screen_x11.png in
// the working folder for a look by eye.
#include <gtest/gtest.h>
#include <QApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <QStyleHints>
#include <QVBoxLayout>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

#include <vector>

#include "appui/screen_colors.h"
#include "appui/screen_glyphs.h"
#include "appui/screen_qt.h"
#include "appui_test_memory.h"
#include "common/gui_thread_window.h"
#include "common/qt_test_util.h"
#include "common/xvfb.h"

namespace {

bool g_haveX = false;

// A window like the main window's working area (a log view above a screen panel) with the
// App screen attached, and App memory for the service calls.
struct ScreenWindow {
  std::atomic<int32_t> event{-10000};
  std::atomic<uint32_t> serial{0};
  zeltest::GuiThreadWindow noWindow;
  zel::AppScreen screen{zel::AppInputWords{event, serial}, &zel::BuiltInGlyphTables(), noWindow.Parts()};
  QWidget window;
  QPlainTextEdit* log = new QPlainTextEdit(&window);
  QWidget* panel = new QWidget(&window);
  zeltest::WindowMemory mem;
  const uint32_t ram = mem.windows[0].base;

  ScreenWindow(int width, int height) {
    auto* box = new QVBoxLayout(&window);
    box->setContentsMargins(0, 0, 0, 0);
    log->setFrameShape(QFrame::NoFrame);
    log->setPlainText("Result");
    panel->setFixedHeight(100);
    box->addWidget(log, 1);
    box->addWidget(panel, 0);
    window.move(0, 0);
    window.resize(width, height);
    screen.Attach(log, panel);
  }
  // Region 0 at (0, 0)-(100, 40) of the screen, and the screen drawn over the log view at (32, 32).
  void RegionAndOverlay() {
    mem.Words(ram + 0x400, {0, 0, 100, 40, 0, 0, 0, 0});
    mem.Words(ram + 0x100, {0, ram + 0x400});
    uint32_t r0 = 9;
    zel::SvcScreenUi(screen, mem, r0, ram + 0x100);
    r0 = 1;
    zel::SvcScreenUi(screen, mem, r0, 0);
  }
};

TEST(ScreenX11, TextOverTheLogViewAndPointerEvents) {
  if (!g_haveX) GTEST_SKIP() << "no Xvfb";
  ScreenWindow w(640, 420);
  auto& [event, serial, noWindow, screen, window, log, panel, mem, ram] = w;
  (void)serial, (void)noWindow, (void)panel;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));

  mem.Bytes(ram + 0x800, "Zelvane \xD6\xD0\xCE\xC4 screen");
  mem.Words(ram + 0x100, {8, 8, 21, 1, ram + 0x800});  // 24-pixel text at (8, 8)
  uint32_t r0 = 34;
  zel::SvcScreenUi(screen, mem, r0, ram + 0x100);
  ASSERT_EQ(r0, 1u);
  w.RegionAndOverlay();

  QImage shot;
  const QPoint origin = log->viewport()->mapTo(&window, QPoint(32, 32));
  const QRgb ink = zel::ColorRefToRgb(screen.ScreenColors[1]);
  auto inkCount = [&] {
    int n = 0;
    for (int y = 8; y < 32; ++y)
      for (int x = 8; x < 8 + 21 * 12; ++x) {
        const QColor c = shot.pixelColor(origin + QPoint(x, y));
        n += qAbs(c.red() - qRed(ink)) < 40 && qAbs(c.green() - qGreen(ink)) < 40 &&
             qAbs(c.blue() - qBlue(ink)) < 40;
      }
    return n;
  };
  ASSERT_TRUE(zeltest::PumpUntil(
      [&] {
        shot = window.screen()->grabWindow(window.winId()).toImage();
        return inkCount() > 200;
      },
      5000))
      << "ink pixels " << inkCount();
  shot.save("appui_screen_x11.png");

  // The real pointer into the region posts 32.
  QTest::mouseMove(log->viewport(), QPoint(32 + 50, 32 + 20));
  EXPECT_TRUE(zeltest::PumpUntil([&] { return event.load() == 32; }, 30000));
}

// The cursor the X server shows now: its size, hot spot and pixels.
std::vector<unsigned long> ShownCursor(Display* dpy) {
  XFixesCursorImage* c = XFixesGetCursorImage(dpy);
  if (!c) return {};
  std::vector<unsigned long> v{c->width, c->height, c->xhot, c->yhot};
  v.insert(v.end(), c->pixels, c->pixels + c->width * c->height);
  XFree(c);
  return v;
}

// Counts the double-click events a widget gets.
struct DoubleClicks : QObject {
  int count = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    count += e->type() == QEvent::MouseButtonDblClick;
    return false;
  }
};

TEST(ScreenX11, RealPointerShowsTheHandAndCountsBothClicksOfADoubleClick) {
  if (!g_haveX) GTEST_SKIP() << "no Xvfb";
  // Any two clicks in place are a double click, however slowly a loaded machine sends them.
  QGuiApplication::styleHints()->setMouseDoubleClickInterval(60000);
  ScreenWindow w(500, 400);
  auto& [event, serial, noWindow, screen, window, log, panel, mem, ram] = w;
  (void)serial, (void)noWindow, (void)panel, (void)mem, (void)ram;
  log->setReadOnly(true);
  // Two small windows whose cursors the X server knows from their creation: the references.
  QWidget handRef, arrowRef;
  handRef.setCursor(Qt::PointingHandCursor);
  arrowRef.setCursor(Qt::ArrowCursor);
  handRef.setGeometry(600, 20, 80, 80);
  arrowRef.setGeometry(600, 200, 80, 80);
  for (QWidget* w : {&window, &handRef, &arrowRef}) {
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w, 30000));
  }
  DoubleClicks dbl;
  log->viewport()->installEventFilter(&dbl);

  w.RegionAndOverlay();
  ASSERT_FALSE(log->isEnabled()) << "the screen covers the log view";

  Display* dpy = XOpenDisplay(nullptr);  // the user's pointer
  ASSERT_NE(dpy, nullptr);
  auto moveTo = [&](QWidget* w, QPoint p) {
    const QPoint g = w->mapToGlobal(p);
    XTestFakeMotionEvent(dpy, -1, g.x(), g.y(), 0);
    XSync(dpy, False);
  };
  auto click = [&] {
    XTestFakeButtonEvent(dpy, 1, True, 0);
    XTestFakeButtonEvent(dpy, 1, False, 0);
    XSync(dpy, False);
  };
  moveTo(&handRef, QPoint(40, 40));
  const std::vector<unsigned long> hand = ShownCursor(dpy);
  moveTo(&arrowRef, QPoint(40, 40));
  const std::vector<unsigned long> arrow = ShownCursor(dpy);
  ASSERT_NE(hand, arrow);
  // Qt has seen the pointer there (it drops a move to the point it saw last, and it merges moves).
  ASSERT_TRUE(zeltest::PumpUntil([&] { return arrowRef.underMouse(); }, 30000));

  // Into the region: 32, and the window shows the hand.
  moveTo(log->viewport(), QPoint(32 + 60, 32 + 25));
  EXPECT_TRUE(zeltest::PumpUntil([&] { return event.load() == 32; }, 30000));
  EXPECT_TRUE(zeltest::PumpUntil([&] { return ShownCursor(dpy) == hand; }, 30000)) << "the hand is shown";
  // A double click: the first press and the second (a double-click event) each post 36.
  event = -10000;
  click();
  EXPECT_TRUE(zeltest::PumpUntil([&] { return event.load() == 36; }, 30000));
  event = -10000;
  click();
  EXPECT_TRUE(zeltest::PumpUntil([&] { return event.load() == 36; }, 30000)) << "the second click counts";
  EXPECT_EQ(dbl.count, 1) << "Qt delivered the second press as a double click";
  // Out of the region, still over the screen: 33 and the arrow again.
  event = -10000;
  moveTo(log->viewport(), QPoint(32 + 200, 32 + 100));
  EXPECT_TRUE(zeltest::PumpUntil([&] { return event.load() == 33; }, 30000));
  EXPECT_TRUE(zeltest::PumpUntil([&] { return ShownCursor(dpy) == arrow; }, 30000)) << "the arrow again";
  // Back into the region, then the screen taken off the view: its own cursor again.
  moveTo(log->viewport(), QPoint(32 + 50, 32 + 20));
  EXPECT_TRUE(zeltest::PumpUntil([&] { return ShownCursor(dpy) == hand; }, 30000));
  screen.SetLogReadOnly();
  EXPECT_TRUE(log->isEnabled());
  EXPECT_TRUE(zeltest::PumpUntil([&] { return ShownCursor(dpy) != hand; }, 30000)) << "no hand left behind";
  XCloseDisplay(dpy);
}

}  // namespace

int main(int argc, char** argv) { return zeltest::RunTestsOnPrivateX(argc, argv, g_haveX); }
