// The App screen under a real X server (Xvfb started by this test): text drawn with the
// built-in glyph tables shows over the log view in a screenshot of the window, and the real
// pointer over a region posts its event. Without Xvfb the test is skipped. The screenshot is
// kept as appui_screen_x11.png in the working folder for a look by eye.
#include <gtest/gtest.h>
#include <QApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include "appui/screen_colors.h"
#include "appui/screen_glyphs.h"
#include "appui/screen_qt.h"
#include "appui_test_memory.h"
#include "common/gui_thread_window.h"
#include "common/qt_test_util.h"
#include "common/xvfb.h"

namespace {

bool g_haveX = false;

TEST(ScreenX11, TextOverTheLogViewAndPointerEvents) {
  if (!g_haveX) GTEST_SKIP() << "no Xvfb";
  std::atomic<int32_t> event{-10000};
  std::atomic<uint32_t> serial{0};
  zeltest::GuiThreadWindow noWindow;
  zel::AppScreen screen(zel::AppInputWords{event, serial}, &zel::BuiltInGlyphTables(), noWindow.Parts());
  QWidget window;
  auto* box = new QVBoxLayout(&window);
  box->setContentsMargins(0, 0, 0, 0);
  auto* log = new QPlainTextEdit(&window);
  log->setFrameShape(QFrame::NoFrame);
  log->setPlainText("Result");
  auto* panel = new QWidget(&window);
  panel->setFixedHeight(100);
  box->addWidget(log, 1);
  box->addWidget(panel, 0);
  window.move(0, 0);
  window.resize(640, 420);
  screen.Attach(log, panel);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));

  zeltest::WindowMemory mem;
  const uint32_t ram = mem.windows[0].base;
  mem.Bytes(ram + 0x800, "Zelvane \xD6\xD0\xCE\xC4 screen");
  mem.Words(ram + 0x100, {8, 8, 21, 1, ram + 0x800});  // 24-pixel text at (8, 8)
  uint32_t r0 = 34;
  zel::SvcScreenUi(screen, mem, r0, ram + 0x100);
  ASSERT_EQ(r0, 1u);
  mem.Words(ram + 0x400, {0, 0, 100, 40, 0, 0, 0, 0});
  mem.Words(ram + 0x100, {0, ram + 0x400});
  r0 = 9;
  zel::SvcScreenUi(screen, mem, r0, ram + 0x100);
  r0 = 1;
  zel::SvcScreenUi(screen, mem, r0, 0);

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

}  // namespace

int main(int argc, char** argv) { return zeltest::RunTestsOnPrivateX(argc, argv, g_haveX); }
