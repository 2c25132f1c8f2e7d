// The Qt screen offscreen: pixel probes of the bitmaps after UI service calls, the overlay
// and panel composition, the paint hooks on a real log view and panel, pointer moves and
// clicks through QTest, the progress bar, the dialogs with the scripted UI services, and
// what the screen asks its host window.
#include <gtest/gtest.h>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "appui/screen_colors.h"
#include "appui/screen_glyphs.h"
#include "appui/screen_qt.h"
#include "appui_test_memory.h"
#include "common/fake_host_window.h"
#include "common/gui_thread_window.h"
#include "common/qt_test_util.h"
#include "platform/programdir.h"
#include "platform/uiservices.h"

namespace {

constexpr uint32_t kRam = 0x20000000;

// Every glyph of the synthetic font is a solid block: easy to find in probes.
struct SolidFont {
  std::vector<uint8_t> gb24, gb16, a24, a16;
  zel::GlyphTables tables;
  SolidFont()
      : gb24(zel::kGbGlyphCount * 72, 0xFF),
        gb16(zel::kGbGlyphCount * 32, 0xFF),
        a24(128 * 36, 0xFF),
        a16(128 * 16, 0xFF) {
    tables = {gb24.data(), gb16.data(), a24.data(), a16.data()};
  }
};

// A window like the main window's working area: a log view above a screen panel.
struct ScreenFixture : ::testing::Test {
  bool appMade = (zeltest::App(), true);  // before any widget
  SolidFont font;
  std::atomic<int32_t> event{-10000};
  std::atomic<uint32_t> serial{0};
  zeltest::GuiThreadWindow noWindow;  // the fixture's screen has no host window
  zel::AppScreen screen{zel::AppInputWords{event, serial}, &font.tables, noWindow.Parts()};
  QWidget window;
  QPlainTextEdit* log = nullptr;
  QWidget* panel = nullptr;
  zeltest::WindowMemory mem;
  zel::FakeUiServices ui;

  void SetUp() override {
    zeltest::App();
    zel::SetUi(&ui);
    auto* box = new QVBoxLayout(&window);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    log = new QPlainTextEdit(&window);
    log->setReadOnly(true);
    log->setFrameShape(QFrame::NoFrame);
    log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    panel = new QWidget(&window);
    panel->setFixedHeight(128);
    box->addWidget(log, 1);
    box->addWidget(panel, 0);
    window.resize(700, 500);
    screen.Attach(log, panel);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
  }
  void TearDown() override {
    screen.Detach();
    zel::SetUi(nullptr);
  }

  int32_t Call(uint32_t sub, std::initializer_list<uint32_t> words) {
    mem.Words(kRam + 0x100, words);
    uint32_t r0 = sub;
    zel::SvcScreenUi(screen, mem, r0, kRam + 0x100);
    return static_cast<int32_t>(r0);
  }
  static QRgb Pixel(zel::ScreenCanvas& c, int x, int y) {
    std::lock_guard<std::mutex> l(c.lock);
    return c.image.pixel(x, y);
  }
  QRgb ScreenPixel(int x, int y) { return Pixel(screen.ScreenBitmap, x, y); }
  QRgb BannerPixel(int x, int y) { return Pixel(screen.BannerBitmap, x, y); }
  QRgb OverlayPixel(int x, int y) { return Pixel(screen.LogOverlayBitmap, x, y); }
  QRgb StatusPixel(int x, int y) { return Pixel(screen.StatusBitmap, x, y); }
  void Region(uint32_t word, uint32_t l, uint32_t t, uint32_t r, uint32_t b) {
    mem.Words(kRam + 0x400, {l, t, r, b, 0, 0, 0, 0});
    ASSERT_EQ(Call(9, {word, kRam + 0x400}), 1);
  }
};

TEST_F(ScreenFixture, SubCodeZeroReadsThePublishedLogViewSize) {
  window.resize(640, 300 + 128);
  ASSERT_TRUE(zeltest::PumpUntil([&] { return log->width() == 640 && log->height() == 300; }));
  EXPECT_EQ(Call(0, {}), 0x012C0280);
  // Sub-code 6 resizes the window so that the log view gets the asked size.
  EXPECT_EQ(Call(6, {8192 + 500, 200}), 1);
  ASSERT_TRUE(zeltest::PumpUntil([&] { return log->width() == 500 && log->height() == 200; }));
  EXPECT_EQ(Call(0, {}), (200 << 16) | 500);
}

TEST_F(ScreenFixture, PixelBlockColourOrderAndClipping) {
  const uint32_t px = kRam + 0x1000;
  mem.Words(px, {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000008});  // red, green, blue, window text
  EXPECT_EQ(Call(32, {510, 255, 2, 2, px}), 1);
  EXPECT_EQ(ScreenPixel(510, 255), qRgb(255, 0, 0));
  EXPECT_EQ(ScreenPixel(511, 255), qRgb(0, 255, 0));
  EXPECT_EQ(Call(32, {0xFFFFFFFF, 0, 2, 2, px}), 1);  // x = -1: the first column is clipped
  EXPECT_EQ(ScreenPixel(0, 0), qRgb(0, 255, 0));
  EXPECT_EQ(ScreenPixel(0, 1), zel::ColorRefToRgb(0xFF000008));
}

TEST_F(ScreenFixture, Bitmap1AndTextOnBothTargets) {
  const QRgb c0 = zel::ColorRefToRgb(screen.ScreenColors[0]), c1 = zel::ColorRefToRgb(screen.ScreenColors[1]);
  const uint32_t bits = kRam + 0x1000;
  mem.Words(bits, {0x00000201});  // 10 wide, one row: pixels 0 and 9 of row 0 set
  EXPECT_EQ(Call(33, {0x00010000 | 100, 50, 10, 1, bits}), 1);
  EXPECT_EQ(BannerPixel(100, 50), c1);
  EXPECT_EQ(BannerPixel(101, 50), c0);
  EXPECT_EQ(BannerPixel(109, 50), c1);
  // Text with style 1 (24-pixel cells) and count 0 at the window's end: only "AB" fits.
  const uint32_t text = mem.End() - 2;
  mem.Bytes(text, "AB");
  EXPECT_EQ(Call(34, {20, 30, 0, 1, text}), 1);
  EXPECT_EQ(ScreenPixel(20, 30), c1);
  EXPECT_EQ(ScreenPixel(43, 53), c1);  // "B" ends at x 20 + 24 - 1
  EXPECT_NE(ScreenPixel(44, 40), c1);  // nothing after the window's end
  // Style 0 (16-pixel cells), mode 3 in the style's bits 15..8 paints colour 1 everywhere.
  mem.Bytes(kRam + 0x800, std::string("\x01\x02", 2));
  EXPECT_EQ(Call(34, {0x10000, 10, 2, 0x0300, kRam + 0x800}), 1);
  EXPECT_EQ(BannerPixel(15, 25), c1);
  // Colours set by the App: entry 1 red.
  EXPECT_EQ(Call(7, {1, 0x0000FF}), 1);
  mem.Bytes(kRam + 0x800, "X");
  Call(34, {300, 100, 1, 0, kRam + 0x800});
  EXPECT_EQ(ScreenPixel(300, 100), qRgb(255, 0, 0));
}

TEST_F(ScreenFixture, ShapesAgreeWithinOnePixel) {
  const uint32_t pts = kRam + 0x1000;
  // Kind 2, n = 3: one rounded rectangle from (100, 100) to (150, 140), corners 0 (5 x 5).
  mem.Words(pts, {100, 100, 150, 140, 0, 0});
  screen.ScreenRefreshMode = 0;
  EXPECT_EQ(Call(35, {0x02000003, 0x0000FF, 0x00FF0001, pts}), 1);  // pen red, fill 0x00FF00 (green)
  EXPECT_EQ(ScreenPixel(125, 120), qRgb(0, 255, 0));
  EXPECT_EQ(ScreenPixel(125, 100), qRgb(255, 0, 0));
  EXPECT_EQ(ScreenPixel(149, 120), qRgb(255, 0, 0));
  EXPECT_NE(ScreenPixel(151, 120), qRgb(255, 0, 0));
  EXPECT_NE(ScreenPixel(125, 141), qRgb(255, 0, 0));
  // Kind 0: a polyline; kind 1: a filled polygon, on the banner.
  mem.Words(pts, {10, 10, 60, 10, 60, 40});
  EXPECT_EQ(Call(35, {0x00000003, 0x00FF0000, 0x00000001, pts}), 1);
  EXPECT_EQ(ScreenPixel(30, 10), qRgb(0, 0, 255));
  EXPECT_EQ(ScreenPixel(60, 25), qRgb(0, 0, 255));
  EXPECT_NE(ScreenPixel(30, 25), qRgb(0, 0, 255));
  mem.Words(pts, {200, 10, 260, 10, 260, 70, 200, 70});
  EXPECT_EQ(Call(35, {0x01010004, 0x000000, 0x0000FF01, pts}), 1);
  EXPECT_EQ(BannerPixel(230, 40), qRgb(255, 0, 0));
  EXPECT_EQ(BannerPixel(230, 10), qRgb(0, 0, 0));
}

TEST_F(ScreenFixture, OverlaySkipsWhiteAndShowsOnTheLogView) {
  // The screen fully red except a white square; the overlay half size at (40, 20).
  {
    std::lock_guard<std::mutex> l(screen.ScreenBitmap.lock);
    screen.ScreenBitmap.image.fill(qRgb(255, 0, 0));
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) screen.ScreenBitmap.image.setPixel(x, y, 0xFFFFFFFF);
  }
  EXPECT_EQ(Call(4, {256, 128, 40, 20}), 1);
  EXPECT_EQ(Call(5, {255}), 1);  // opacity 255 is 0 modulo 255
  EXPECT_EQ(screen.LogOverlayOpacity, 0);
  Call(5, {254});
  {
    std::lock_guard<std::mutex> l(screen.LogOverlayBitmap.lock);
    screen.LogOverlayBitmap.image.fill(qRgb(0, 0, 255));
  }
  uint32_t r0 = 1;  // R1 = 0: redraw the overlay
  zel::SvcScreenUi(screen, mem, r0, 0);
  EXPECT_EQ(OverlayPixel(5, 5), qRgb(0, 0, 255));  // white skipped: the overlay keeps its blue
  EXPECT_EQ(OverlayPixel(50, 50), qRgb(255, 0, 0));
  EXPECT_FALSE(log->isEnabled());
  EXPECT_EQ(screen.ScreenOnLog, 1);
  // The log view shows the overlay over its own text at (40, 20).
  QImage shot = log->viewport()->grab().toImage();
  const QColor at = shot.pixelColor(40 + 60, 20 + 60);
  EXPECT_GT(at.red(), 240);
  EXPECT_LT(at.blue(), 20);
  EXPECT_GT(shot.pixelColor(10, 10).blue(), 200);  // outside: the view's own background
  // Sub-code 1 with 10 takes the overlay off.
  EXPECT_EQ(Call(1, {10}), 1);
  EXPECT_TRUE(log->isEnabled());
  EXPECT_TRUE(log->isReadOnly());
  shot = log->viewport()->grab().toImage();
  EXPECT_GT(shot.pixelColor(40 + 60, 20 + 60).blue(), 200);
}

TEST_F(ScreenFixture, OverlayStaysInPlaceWhileTheLogViewScrolls) {
  {
    std::lock_guard<std::mutex> l(screen.ScreenBitmap.lock);
    screen.ScreenBitmap.image.fill(qRgb(255, 0, 0));
  }
  uint32_t r0 = 1;
  zel::SvcScreenUi(screen, mem, r0, 0);
  for (int i = 0; i < 200; ++i) log->appendPlainText(QString("line %1").arg(i));
  QApplication::processEvents();
  log->verticalScrollBar()->setValue(log->verticalScrollBar()->value() - 7);
  QApplication::processEvents();
  // What the window shows (its backing store): every pixel of the overlay red.
  const QImage shot = window.screen()->grabWindow(window.winId()).toImage();
  ASSERT_FALSE(shot.isNull());
  const QPoint o = log->viewport()->mapTo(&window, QPoint(32, 32));
  int notRed = 0;
  for (int y = 0; y < 256; y += 3)
    for (int x = 0; x < 512; x += 3) notRed += shot.pixelColor(o + QPoint(x, y)).red() < 240;
  EXPECT_EQ(notRed, 0);
}

TEST_F(ScreenFixture, SizeZeroOverlayAndScreenDrawNothing) {
  EXPECT_EQ(Call(3, {0, 0}), 1);
  EXPECT_EQ(Call(4, {0, 0, 0, 0}), 1);
  Region(0, 0, 0, 100, 100);
  uint32_t r0 = 1;
  zel::SvcScreenUi(screen, mem, r0, 0);
  mem.Bytes(kRam + 0x800, "Hello");
  EXPECT_EQ(Call(34, {0, 0, 5, 1, kRam + 0x800}), 1);
  EXPECT_EQ(Call(32, {0, 0, 1, 1, kRam + 0x800}), 1);
  QTest::mouseMove(log->viewport(), QPoint(5, 5));
  QTest::mouseClick(log->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
  QApplication::processEvents();
  EXPECT_EQ(event, -10000);
  log->viewport()->grab();
}

TEST_F(ScreenFixture, PointerOverTheOverlayPostsRegionEvents) {
  // Overlay at (32, 32) in full size; two overlapping regions and one apart.
  Region(0, 10, 10, 60, 60);
  Region(1, 40, 40, 90, 90);
  Region(2, 100, 10, 150, 60);
  uint32_t r0 = 1;
  zel::SvcScreenUi(screen, mem, r0, 0);
  QWidget* vp = log->viewport();
  QTest::mouseMove(vp, QPoint(32 + 50, 32 + 50));  // in both: the first wins
  EXPECT_EQ(event, 32);
  uint32_t q = 11;
  zel::SvcScreenUi(screen, mem, q, 0x3E000000);
  EXPECT_EQ(q, 0x01000000u);
  EXPECT_EQ(vp->cursor().shape(), Qt::PointingHandCursor);
  // The overlay shows the hover frame and tint.
  EXPECT_NE(OverlayPixel(30, 30), ScreenPixel(30, 30));
  // Straight into region 2 (after the App read 32): 33 only.
  event = -10000;
  QTest::mouseMove(vp, QPoint(32 + 120, 32 + 30));
  EXPECT_EQ(event, 33);
  q = 11;
  zel::SvcScreenUi(screen, mem, q, 0x3E000000);
  EXPECT_EQ(q, 0x01000002u);
  event = -10000;
  QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(32 + 120, 32 + 30));
  EXPECT_EQ(event, 36);
  // The right edge lies outside: leaving posts 33 and restores the cursor.
  event = -10000;
  QTest::mouseMove(vp, QPoint(32 + 150, 32 + 30));
  EXPECT_EQ(event, 33);
  EXPECT_EQ(vp->cursor().shape(), Qt::ArrowCursor);
  // A main App gets no pointer events.
  event = -10000;
  serial = 1;
  QTest::mouseMove(vp, QPoint(32 + 20, 32 + 20));
  EXPECT_EQ(event, -10000);
  EXPECT_EQ(vp->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(ScreenFixture, PanelRegionsAndProgressBar) {
  {
    std::lock_guard<std::mutex> l(screen.BannerBitmap.lock);
    screen.BannerBitmap.image.fill(qRgb(0x40, 0x40, 0x40));
  }
  Region(0x01000000, 10, 10, 50, 50);
  screen.PaintAppScreen();
  QTest::mouseMove(panel, QPoint(20, 20));
  EXPECT_EQ(event, -10000);  // no event for entering a panel region
  EXPECT_EQ(panel->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(StatusPixel(20, 20), qRgb(0x40, 0x40 + 30, 0x40));  // tinted, red and blue in place
  EXPECT_EQ(StatusPixel(60, 20), qRgb(0x40, 0x40, 0x40));
  QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_EQ(event, 37);
  EXPECT_EQ(StatusPixel(20, 20), qRgb(0x40, 0x40, 0x40));  // the click ends the hover
  // Progress: the frame in black and the bar inverting the picture up to (W - 1) * pos / total.
  screen.SetProgress(0xFFFFFFFF, 0x80000000);  // above the total: a full bar, no overflow
  QImage shot = panel->grab().toImage();
  const int W = panel->width(), H = panel->height();
  EXPECT_EQ(shot.pixel(0, 5), qRgb(0, 0, 0));
  EXPECT_EQ(shot.pixel(W - 2, H / 2), qRgb(0xBF, 0xBF, 0xBF));
  screen.SetProgress(1, 4);
  shot = panel->grab().toImage();
  const int right = 1 + (W - 1) / 4;
  EXPECT_EQ(shot.pixel(right - 1, H / 2), qRgb(0xBF, 0xBF, 0xBF));
  EXPECT_EQ(shot.pixel(right, H / 2), qRgb(0x40, 0x40, 0x40));
  screen.SetProgress(0, 0);
  shot = panel->grab().toImage();
  EXPECT_EQ(shot.pixel(0, 5), qRgb(0x40, 0x40, 0x40));
}

TEST_F(ScreenFixture, SelectedRegionInvertsColourZero) {
  const QRgb c0 = zel::ColorRefToRgb(screen.ScreenColors[0]);
  {
    std::lock_guard<std::mutex> l(screen.ScreenBitmap.lock);
    screen.ScreenBitmap.image.fill(c0);
    screen.ScreenBitmap.image.setPixel(15, 15, qRgb(0, 0, 0));
  }
  Region(0, 10, 10, 30, 30);
  EXPECT_EQ(Call(2, {0, 0x10000000, 0, 0}), 1);
  EXPECT_EQ(OverlayPixel(20, 20), qRgb(0, 0, 0));
  EXPECT_EQ(OverlayPixel(15, 15), c0);
  EXPECT_EQ(OverlayPixel(10, 20), c0);  // the edge stays
  EXPECT_EQ(OverlayPixel(40, 20), c0);
}

TEST_F(ScreenFixture, RegionChangesFromAnotherThreadRunOnTheGuiThread) {
  std::atomic<bool> done{false};
  std::thread app([&] {
    mem.Words(kRam + 0x400, {0, 0, 10, 10, 0, 0, 0, 0});
    for (int i = 0; i < 20; ++i) {
      uint32_t r0 = 9;
      mem.Words(kRam + 0x100, {0, kRam + 0x400});
      zel::SvcScreenUi(screen, mem, r0, kRam + 0x100);
      r0 = 1;
      zel::SvcScreenUi(screen, mem, r0, 0);
    }
    done = true;
  });
  ASSERT_TRUE(zeltest::PumpUntil([&] { return done.load(); }));
  app.join();
  EXPECT_EQ(screen.RegionState.LogRegionList().size(), 20u);
}

TEST_F(ScreenFixture, MessageBoxAndSaveDialogGoThroughUiServices) {
  const std::filesystem::path home = zeltest::FreshTestDir("appui_home_");
  ::setenv("ZELVANE_HOME", home.c_str(), 1);
  mem.Bytes(kRam + 0x800, std::string("\xD6\xD0 text") + '\0');
  mem.Bytes(kRam + 0x900, std::string("Cap") + '\0');
  ui.messageAnswers.push_back(zel::IDYES);
  EXPECT_EQ(Call(ZEL_UI_MESSAGE_BOX, {kRam + 0x800, kRam + 0x900, 4, 100, 10}), zel::IDYES);
  ASSERT_EQ(ui.calls.size(), 1u);
  EXPECT_EQ(ui.calls[0].text, "中 text");
  EXPECT_EQ(ui.calls[0].caption, "Cap");
  EXPECT_EQ(ui.calls[0].flags, 4u);
  EXPECT_EQ(Call(ZEL_UI_SAVE_TEXT, {kRam + 0x800, 3, 0, 0}), zel::kSaveCancelled);
  ASSERT_EQ(ui.calls.size(), 2u);
  EXPECT_EQ(ui.calls[1].kind, "SaveFile");
  EXPECT_EQ(ui.calls[1].text, "Select File To Save");
  EXPECT_TRUE(std::filesystem::is_directory(home / "SavedFiles"));
  ::unsetenv("ZELVANE_HOME");
  std::filesystem::remove_all(home);
}

// What only the window knows the screen asks its host window: the GUI thread, the App's
// layout, the language, the code folder, the desktop and the output lines. Without a host
// the program's folder and English stand in.
TEST_F(ScreenFixture, TheScreenAsksItsHostWindow) {
  const std::filesystem::path home = zeltest::FreshTestDir("appui_host_");
  ::setenv("ZELVANE_HOME", home.c_str(), 1);
  zeltest::FakeHostWindow host;
  int guiCalls = 0;
  host.runOnGui = [&](const std::function<void()>& fn) {
    ++guiCalls;
    fn();
  };
  host.language.Set(0);
  zel::AppScreen hosted(zel::AppInputWords{event, serial}, &font.tables, host.ScreenParts());
  const uint64_t redraws = hosted.Redraws.load();
  hosted.SyncPaintAppScreen();
  hosted.SyncApplyLayout(5, 2, 300);
  EXPECT_EQ(guiCalls, 2);
  EXPECT_EQ(hosted.Redraws.load(), redraws + 1);
  EXPECT_EQ(host.calls, std::vector<std::string>{"app layout"});
  EXPECT_EQ(host.settings.LayoutFlags, 5);
  EXPECT_EQ(host.panelSide, 2);
  EXPECT_EQ(host.panelExtent, 300);
  EXPECT_EQ(hosted.Language().Index(), 0);
  EXPECT_EQ(hosted.LastCodeDir(), zel::ExeDir()) << "no code folder remembered";
  host.settings.LastCodeDir = (home / "code/").string();
  EXPECT_EQ(hosted.LastCodeDir(), host.settings.LastCodeDir);
  hosted.OpenInShell(2, "file:///tmp/a%20b.txt");
  hosted.LogLine("Not opened: a.desktop");
  EXPECT_EQ(host.opened, (std::vector<std::pair<int, std::string>>{{2, "file:///tmp/a%20b.txt"}}));
  EXPECT_EQ(host.outputLines, std::vector<std::string>{"Not opened: a.desktop"});
  EXPECT_TRUE(host.lines.empty()) << "output lines go through the engine, not into the memo";
  // The fixture's screen has no host window.
  EXPECT_EQ(screen.Language().Index(), 1);
  EXPECT_EQ(screen.LastCodeDir(), zel::ExeDir());
  ::unsetenv("ZELVANE_HOME");
  std::filesystem::remove_all(home);
}

}  // namespace

namespace {

// The built-in tables come from the CJK font: printable characters have ink, blank code
// points have none.
TEST(BuiltInGlyphs, RenderedFromTheFont) {
  const zel::GlyphTables& g = zel::BuiltInGlyphTables();
  auto ink = [](const uint8_t* p, size_t n) {
    int bits = 0;
    for (size_t i = 0; i < n; ++i) bits += __builtin_popcount(p[i]);
    return bits;
  };
  for (int c : {'A', 'g', '0', '~'}) {
    EXPECT_GT(ink(g.ascii24 + c * zel::kAscii24GlyphBytes, zel::kAscii24GlyphBytes), 10) << c;
    EXPECT_GT(ink(g.ascii16 + c * zel::kAscii16GlyphBytes, zel::kAscii16GlyphBytes), 5) << c;
  }
  EXPECT_EQ(ink(g.ascii24 + ' ' * zel::kAscii24GlyphBytes, zel::kAscii24GlyphBytes), 0);
  const int ah = zel::GbGlyphIndex(0xB0, 0xA1), unassigned = zel::GbGlyphIndex(0xAA, 0xA1);
  EXPECT_GT(ink(g.gb24 + ah * zel::kGb24GlyphBytes, zel::kGb24GlyphBytes), 40);
  EXPECT_GT(ink(g.gb16 + ah * zel::kGb16GlyphBytes, zel::kGb16GlyphBytes), 20);
  EXPECT_EQ(ink(g.gb24 + unassigned * zel::kGb24GlyphBytes, zel::kGb24GlyphBytes), 0);
  // The last glyph of the table (0xF7FE) is inked too: the table is complete.
  const int last = zel::GbGlyphIndex(0xF7, 0xFE);
  EXPECT_EQ(last, static_cast<int>(zel::kGbGlyphCount) - 1);
  EXPECT_GT(ink(g.gb16 + last * zel::kGb16GlyphBytes, zel::kGb16GlyphBytes), 20);
}

}  // namespace
