// The App screen in the running program: the program's forms and App platform offscreen, the
// screen test Apps run through the App platform (loader Apps on the GUI thread, main Apps on
// the serial engine's thread with a socat pair as the port), probes of the window's bitmaps,
// QTest moves, clicks and keys over the log view's overlay and the screen panel, and the
// dialog services with the scripted UI services and a recording opener.
#include <gtest/gtest.h>
#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "app/startup.h"
#include "appplatform/appplatform.h"
#include "appplatform/runimage.h"
#include "appui/screen_qt.h"
#include "common/fake_text_editor.h"
#include "common/qt_test_util.h"
#include "mainwindow/TZelvaneForm.h"
#include "security/securityenvironment.h"
#include "serial/rscom.h"
#include "thumbsim1/sim.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRed = 0xFFFF0000, kCyan = 0xFF00FFFF, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One step of a script played while an App runs: when ready() holds, act() runs once and the
// next step waits. A step's ready() made by Sees() looks only at the lines that came after the
// previous step began to act, so an answer to an earlier step with the same text (the App may
// still be busy with the previous action) never lets a step act early.
struct Step {
  std::function<bool()> ready;
  std::function<void()> act;
};

class AppScreenTest : public zeltest::GuiHomeTest {
 protected:
  AppScreenTest() : GuiHomeTest("app_appscreen_gui_test", "zel_appscr_") {}

  void TearDown() override {
    DestroyStartupForms();
    GuiHomeTest::TearDown();
  }

  // The program's forms, shown; with a port, the socat pair's end is chosen and opened.
  void StartProgram(bool withPort) {
    if (withPort) StartPeer();
    CreateStartupForms(engine_, zel::TheSim(), zel::TheSecurityEnvironment());
    form_ = ZelvaneForm;
    app_ = TheAppPlatform();
    ASSERT_NE(app_, nullptr);
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_, 30000));
    QApplication::processEvents();
    if (!withPort) return;
    const int idx = form_->Ports().IndexOf(port_);
    ASSERT_GE(idx, 0);
    form_->Ports().PortItem(idx)->trigger();
    form_->Item("menuOpenClosePort")->trigger();
    ASSERT_TRUE(zeltest::PumpUntil([&] { return engine_.PortState.load() == zel::kPortOpen; }));
  }

  static std::string Image(const std::string& name) {
    return ReadFile(fs::path(ZEL_THUMB_APP_DIR) / (name + ".hex"));
  }

  // A loader App on the GUI thread, as the loading road runs it; the script is played from a
  // timer while the App serves events in its waits.
  void RunLoader(const std::string& name, std::vector<Step> script = {}) {
    ASSERT_EQ(zel::PrepareRunImage(zel::TheSim(), Image(name + "_loader"), true), 0);
    size_t next = 0;
    bool busy = false;
    stepFrom_ = engine_.GetOutputLines().size();
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (busy || next >= script.size() || !script[next].ready()) return;
      busy = true;
      stepFrom_ = engine_.GetOutputLines().size();
      script[next++].act();
      busy = false;
    });
    timer.start();
    app_->RunLoaderApp();
    timer.stop();
    EXPECT_EQ(next, script.size()) << "the App ended before the script";
    form_->Receive().ShowOutputLines();
  }

  // A main App on the serial engine's thread (the port is open): started as the RunApp
  // handler starts it, then the script is played until the run has ended.
  void RunMain(const std::string& name, std::vector<Step> script = {}) {
    ASSERT_EQ(zel::PrepareRunImage(zel::TheSim(), Image(name + "_main"), false), 0);
    const size_t before = engine_.GetOutputLines().size();
    engine_.AppRunState = 1;
    size_t next = 0;
    stepFrom_ = before;
    auto ended = [&] {
      const auto lines = engine_.GetOutputLines();
      for (size_t i = before; i < lines.size(); ++i)
        if (lines[i].find("Mcu App End") != std::string::npos) return engine_.AppRunState.load() == 0;
      return false;
    };
    ASSERT_TRUE(zeltest::PumpUntil(
        [&] {
          if (next < script.size() && script[next].ready()) {
            stepFrom_ = engine_.GetOutputLines().size();
            script[next++].act();
          }
          return ended();
        },
        60000));
    EXPECT_EQ(next, script.size());
  }

  bool Logged(const std::string& line) const {
    for (const std::string& l : engine_.GetOutputLines())
      if (l == line) return true;
    return false;
  }
  // The value of the last "<name> <value>" line.
  int64_t Value(const std::string& name) const {
    const auto lines = engine_.GetOutputLines();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
      if (it->rfind(name + " ", 0) == 0) return std::stoll(it->substr(name.size() + 1));
    ADD_FAILURE() << "no line " << name;
    return INT64_MIN;
  }
  size_t Count(const std::string& prefix) const {
    size_t n = 0;
    for (const std::string& l : engine_.GetOutputLines()) n += l.rfind(prefix, 0) == 0;
    return n;
  }

  static QImage Copy(zel::ScreenCanvas& c) {
    std::lock_guard<std::mutex> lock(c.lock);
    return c.image.copy();
  }
  // Every pixel of the cell is one of the two glyph colours and at least one is set.
  static ::testing::AssertionResult GlyphCell(const QImage& img, int x, int y, int w, int h) {
    int set = 0;
    for (int yy = y; yy < y + h; ++yy)
      for (int xx = x; xx < x + w; ++xx) {
        const QRgb p = img.pixel(xx, yy);
        if (p != kRed && p != kCyan)
          return ::testing::AssertionFailure() << "pixel " << xx << "," << yy << " is " << std::hex << p;
        set += p == kRed;
      }
    if (set == 0) return ::testing::AssertionFailure() << "empty glyph at " << x << "," << y;
    return ::testing::AssertionSuccess();
  }

  void Press(int key) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : form_;
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
  }
  // The line came after the previous step of the script began to act.
  std::function<bool()> Sees(const std::string& line) {
    return [this, line] {
      const auto lines = engine_.GetOutputLines();
      for (size_t i = std::min(stepFrom_, lines.size()); i < lines.size(); ++i)
        if (lines[i] == line) return true;
      return false;
    };
  }
  static std::function<bool()> Always() {
    return [] { return true; };
  }

  void CheckDrawing(bool main) {
    zel::AppScreen& s = form_->ScreenPanel().Screen();
    // The layout and the log view's size (sub-codes 8, 6 and 0).
    EXPECT_EQ(Value("layout"), 1);
    EXPECT_EQ(form_->Road().LayoutFlags, 4);
    EXPECT_EQ(form_->Settings().values.StatusBarPosition, 1);
    EXPECT_EQ(form_->ScreenPanel().Panel()->height(), 100);
    EXPECT_EQ(Value("size"), 0x012C0280) << "640 x 300";
    EXPECT_EQ(Value("opacity"), 1);
    EXPECT_EQ(s.LogOverlayOpacity.load(), 200);
    EXPECT_EQ(s.LogOverlayX.load(), 10);
    EXPECT_EQ(s.LogOverlayY.load(), 20);
    EXPECT_EQ(Value("color2"), 0x80);
    EXPECT_EQ(Value("regions"), 0);
    EXPECT_EQ(Value("unlisted"), -1);
    for (const char* r : {"resize", "overlay", "set0", "set1", "pixels", "image", "text24", "textgb",
                          "textlone", "textbanner", "polyline", "polygon", "rounded", "refresh", "redraw"})
      EXPECT_EQ(Value(r), 1) << r;
    EXPECT_EQ(Count("refresh "), 9u);

    const QImage screen = Copy(s.ScreenBitmap);
    ASSERT_EQ(screen.size(), QSize(400, 200));
    // Pixel block: words in 0x00BBGGRR, row after row.
    EXPECT_EQ(screen.pixel(300, 150), kRed);
    EXPECT_EQ(screen.pixel(301, 150), kGreen);
    EXPECT_EQ(screen.pixel(300, 151), kBlue);
    EXPECT_EQ(screen.pixel(301, 151), 0xFF808080);
    // 1-bit image, least significant bit first: row 0 bits 0 and 9, row 1 bit 1.
    for (int x = 200; x < 210; ++x) {
      EXPECT_EQ(screen.pixel(x, 100), x == 200 || x == 209 ? kRed : kCyan) << x;
      EXPECT_EQ(screen.pixel(x, 101), x == 201 ? kRed : kCyan) << x;
    }
    EXPECT_NE(screen.pixel(210, 100), kCyan) << "nothing right of the image";
    // Text cells: two 12 x 24 ASCII cells, one 16 x 16 GB2312 cell, and the lone high byte
    // dropped so "C" takes the first cell at x 100.
    EXPECT_TRUE(GlyphCell(screen, 0, 0, 12, 24));
    EXPECT_TRUE(GlyphCell(screen, 12, 0, 12, 24));
    EXPECT_NE(screen.pixel(24, 5), kCyan);
    EXPECT_TRUE(GlyphCell(screen, 0, 40, 16, 16));
    EXPECT_TRUE(GlyphCell(screen, 100, 40, 8, 16));
    EXPECT_NE(screen.pixel(108, 45), kCyan) << "one cell only";
    // Shapes: the polyline, the polygon's frame (within a pixel) and fill.
    EXPECT_EQ(screen.pixel(30, 120), kRed);
    EXPECT_EQ(screen.pixel(60, 150), kRed);
    EXPECT_EQ(screen.pixel(125, 145), kBlue);
    EXPECT_TRUE(screen.pixel(100, 145) == kGreen || screen.pixel(101, 145) == kGreen);
    // The banner: the rounded rectangle and the text drawn in its cells.
    const QImage banner = Copy(s.BannerBitmap);
    EXPECT_EQ(banner.pixel(280, 30), kGreen);
    EXPECT_TRUE(banner.pixel(250, 30) == kRed || banner.pixel(251, 30) == kRed);
    EXPECT_TRUE(GlyphCell(banner, 200, 60, 8, 16));
    // The overlay: the screen stretched 1:1, shown on the log view again after sub-code 1.
    const QImage overlay = Copy(s.LogOverlayBitmap);
    ASSERT_EQ(overlay.size(), QSize(400, 200));
    EXPECT_EQ(overlay.pixel(300, 150), kRed);
    EXPECT_EQ(overlay.pixel(125, 145), kBlue);
    EXPECT_EQ(s.ScreenOnLog.load(), 1);
    EXPECT_FALSE(form_->Receive().View()->isEnabled()) << "covered by the overlay";
    // The progress: the caption's percentage while a loader runs, none after a main App.
    if (main) {
      EXPECT_EQ(form_->ProgressTotal(), 0u);
      EXPECT_EQ(s.ProgressTotal.load(), 0u);
    } else {
      EXPECT_EQ(form_->ProgressTotal(), 200u);
      EXPECT_EQ(s.ProgressPos.load(), 50u);
      EXPECT_TRUE(form_->windowTitle().startsWith("25% "));
    }
  }

  zel::rscom engine_;
  TZelvaneForm* form_ = nullptr;
  size_t stepFrom_ = 0;  // the output lines when the script's last step began to act
  zel::AppPlatform* app_ = nullptr;
};

TEST_F(AppScreenTest, ALoaderAppDrawsOnTheWindowsScreen) {
  StartProgram(false);
  RunLoader("screen_draw");
  ASSERT_TRUE(Logged("drawn"));
  CheckDrawing(false);
  // The screen the window shows: the overlay on the log view's viewport at (10, 20).
  QApplication::processEvents();
  const QImage shown = form_->Receive().View()->viewport()->grab().toImage();
  const QRgb p = shown.pixel(10 + 300, 20 + 150);
  EXPECT_GT(qRed(p), 180) << std::hex << p;
  EXPECT_LT(qBlue(p), 80) << std::hex << p;

  // After the load: colours back, the overlay off, the view enabled again.
  form_->ScreenPanel().ResetAfterLoad();
  EXPECT_EQ(form_->ScreenPanel().Screen().ScreenColors[1].load(), 0xFF000008u);
  EXPECT_EQ(form_->ScreenPanel().Screen().ScreenOnLog.load(), 0);
  EXPECT_TRUE(form_->Receive().View()->isEnabled());
  // A failed load: no progress and the banner drawn anew at full size.
  form_->ScreenPanel().RedrawBannerAfterFailedLoad();
  EXPECT_EQ(form_->ProgressTotal(), 0u);
  EXPECT_FALSE(form_->windowTitle().startsWith("25%"));
  const QImage banner = Copy(form_->ScreenPanel().Screen().BannerBitmap);
  EXPECT_EQ(banner.size(), QSize(1600, 256));
  EXPECT_NE(banner.pixel(280, 30), kGreen) << "the App's drawing is gone";
}

TEST_F(AppScreenTest, AMainAppDrawsFromTheSerialThread) {
  StartProgram(true);
  RunMain("screen_draw");
  ASSERT_TRUE(Logged("drawn"));
  CheckDrawing(true);
}

TEST_F(AppScreenTest, AKitAppsImageShowsItsLeftmostPixelFromBitZero) {
  // Built with the App kit alone: its ZelUiImagePixel and ZelUiImage, as its header describes them.
  StartProgram(true);
  RunMain("kit_image");
  // The kit's ZelLog ends each line with "\r\n".
  std::vector<std::string> lines, bytes;
  for (std::string l : engine_.GetOutputLines()) {
    if (l.size() >= 2 && l.compare(l.size() - 2, 2, "\r\n") == 0) l.resize(l.size() - 2);
    lines.push_back(l);
    if (l.rfind("byte ", 0) == 0) bytes.push_back(l.substr(5));
  }
  ASSERT_NE(std::find(lines.begin(), lines.end(), "drawn"), lines.end()) << ::testing::PrintToString(lines);
  for (const char* r : {"bg 1", "fg 1", "image 1", "hand 1", "redraw 1"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), r), lines.end()) << r;
  // Two bytes a 12-pixel row: 0x01 0x08 (pixels 0 and 11), 0x0E 0x00 (1..3), 0x00 0x01 (8).
  EXPECT_EQ(bytes, (std::vector<std::string>{"0x00000001", "0x00000008", "0x0000000E", "0x00000000",
                                             "0x00000000", "0x00000001"}));
  const QImage screen = Copy(form_->ScreenPanel().Screen().ScreenBitmap);
  const std::set<std::pair<int, int>> set = {{0, 0}, {11, 0}, {1, 1}, {2, 1}, {3, 1}, {8, 2}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 12; ++x)
      EXPECT_EQ(screen.pixel(40 + x, 30 + y), set.count({x, y}) ? 0xFF000000u : 0xFFFFFFFFu) << x << "," << y;
  // The bytes 0x01 0x80 by hand: the row's first and sixteenth pixels.
  for (int x = 0; x < 16; ++x)
    EXPECT_EQ(screen.pixel(40 + x, 40), x == 0 || x == 15 ? 0xFF000000u : 0xFFFFFFFFu) << x;
  // The screen the window shows over the log view: the overlay at (32, 32) in full size.
  const QImage overlay = Copy(form_->ScreenPanel().Screen().LogOverlayBitmap);
  EXPECT_EQ(overlay.pixel(40, 30), 0xFF000000u);
  EXPECT_EQ(overlay.pixel(41, 30), 0xFFFFFFFFu);
}

TEST_F(AppScreenTest, ALoaderAppTakesPointerEventsAndKeys) {
  StartProgram(false);
  QWidget* vp = form_->Receive().View()->viewport();
  auto moveTo = [vp](int x, int y) { return [vp, x, y] { QTest::mouseMove(vp, QPoint(x, y)); }; };
  auto event = [this](const std::string& words) { return Sees("event " + words); };
  RunLoader("input_regions", {
                                 {Sees("ready"), moveTo(20, 20)},
                                 // Entering A.
                                 {event("00000020 01000000 00000000"), moveTo(110, 20)},
                                 // A's right edge lies outside it: leaving, nothing hovered.
                                 {event("00000021 00000000 00000000"), moveTo(80, 40)},
                                 // In A and B: the first one wins.
                                 {event("00000020 01000000 00000000"), moveTo(130, 70)},
                                 // Into B alone: the 33 for A is posted, B's 32 is refused but B is hovered.
                                 {event("00000021 01000001 00000000"),
                                  [vp] { QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(130, 70)); }},
                                 {event("00000024 01000001 00000000"),
                                  [this] {
                                    QTest::mouseMove(form_->ScreenPanel().Panel(), QPoint(50, 20));
                                    QTest::mouseClick(form_->ScreenPanel().Panel(), Qt::LeftButton, {}, QPoint(50, 20));
                                  }},
                                 // The panel click ends its hover; the App then deletes A.
                                 {Sees("after delete 1"), [this] { Press(Qt::Key_Up); }},
                                 {event("00000010 00000000 00000000"), [this] { Press(Qt::Key_Escape); }},
                             });
  EXPECT_TRUE(Logged("event 00000025 01000001 00000000")) << "37: the panel's hover ended, its index kept";
  EXPECT_TRUE(Logged("done"));
  EXPECT_EQ(Value("insert A"), 1);
  EXPECT_EQ(Value("log regions"), 2);
  EXPECT_EQ(Value("panel regions"), 1);
  EXPECT_EQ(Value("copy past end"), -1);
  EXPECT_TRUE(Logged("copy 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"));
  EXPECT_EQ(Value("copy B"), 1);
  EXPECT_TRUE(Logged("copy 0000003C 0000001E 000000A0 0000005A 00000042"));
  const auto regions = form_->ScreenPanel().Screen().RegionState.LogRegionList();
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].data[0], 'B');
  form_->ScreenPanel().ResetAfterLoad();
  EXPECT_TRUE(form_->ScreenPanel().Screen().RegionState.LogRegionList().empty());
  EXPECT_TRUE(form_->ScreenPanel().Screen().RegionState.ScreenRegionList().empty());
}

TEST_F(AppScreenTest, AMainAppGetsKeysOnly) {
  StartProgram(true);
  QWidget* vp = form_->Receive().View()->viewport();
  RunMain("input_regions", {
                               {Sees("ready"),
                                [vp] {
                                  QTest::mouseMove(vp, QPoint(20, 20));
                                  QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(20, 20));
                                }},
                               {Always(),
                                [this] {
                                  QTest::mouseMove(form_->ScreenPanel().Panel(), QPoint(50, 20));
                                  QTest::mouseClick(form_->ScreenPanel().Panel(), Qt::LeftButton, {}, QPoint(50, 20));
                                  Press(Qt::Key_Down);
                                }},
                               {Sees("event 00000011 01000000 00000000"), [this] { Press(Qt::Key_Escape); }},
                           });
  EXPECT_TRUE(Logged("done"));
  // The hover changed (cursor and highlight) but no pointer event reached the App.
  EXPECT_EQ(Count("event "), 2u);
}

TEST_F(AppScreenTest, HostileRequestsAreRefusedAndPointerMovesFindNothing) {
  StartProgram(true);
  QWidget* vp = form_->Receive().View()->viewport();
  RunMain("hostile_screen", {
                                {Sees("ready"),
                                 [this, vp] {
                                   for (int x = 0; x < 300; x += 7) QTest::mouseMove(vp, QPoint(x, x / 2));
                                   QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(40, 40));
                                   QTest::mouseMove(form_->ScreenPanel().Panel(), QPoint(5, 5));
                                   Press(Qt::Key_Escape);
                                 }},
                            });
  EXPECT_EQ(Value("wrapping block"), -1);
  EXPECT_EQ(Value("text at window end"), 1);
  EXPECT_EQ(Value("screen size 0"), 1);
  EXPECT_EQ(Value("overlay size 0"), 1);
  EXPECT_EQ(Value("shape on nothing"), 1);
  EXPECT_EQ(Value("text on nothing"), 1);
  EXPECT_EQ(Value("redraw"), 1);
  EXPECT_TRUE(Logged("event 22"));
  EXPECT_EQ(Value("huge panel"), 1);
  EXPECT_EQ(form_->Settings().values.StatusBarWidth, 8191) << "kept below 8192 pixels";
  EXPECT_TRUE(Copy(form_->ScreenPanel().Screen().ScreenBitmap).isNull());
  EXPECT_TRUE(Copy(form_->ScreenPanel().Screen().LogOverlayBitmap).isNull());
}

TEST_F(AppScreenTest, TheDialogServicesWriteOnlyWhereTheyMay) {
  StartProgram(false);
  const fs::path codeDir = home_ / "code";
  fs::create_directories(codeDir);
  form_->Road().LastCodeDir = codeDir.string();
  // A stand-in for xdg-open that records its argument.
  const fs::path record = home_ / "opened.txt";
  const fs::path opener = home_ / "opener";
  std::ofstream(opener) << "#!/bin/sh\nprintf '[%s]\\n' \"$1\" >> '" << record.string() << "'\n";
  fs::permissions(opener, fs::perms::owner_all);
  form_->SetShellOpener(opener.string());
  // The desktop's text editor, which gets every file saved with shell mode 1.
  zeltest::FakeTextEditor editor(home_ / "desktop");
  ui_.messageAnswers = {1, 1, 6, 7};
  const fs::path chosen = home_ / "chosen.txt";
  ui_.fileAnswers = {std::nullopt, chosen.string()};
  std::set<std::string> before;
  for (const auto& e : fs::directory_iterator(home_)) before.insert(e.path().filename().string());
  RunLoader("ui_dialogs");
  ASSERT_TRUE(Logged("dialogs done"));

  // Message boxes: the limits' box and -2 twice, an empty text, a text cut in App memory.
  EXPECT_EQ(Value("box long text"), -2);
  EXPECT_EQ(Value("box long caption"), -2);
  EXPECT_EQ(Value("box empty"), 6);
  EXPECT_EQ(Value("box cut"), 7);
  EXPECT_EQ(Value("cut byte"), 0);
  std::vector<std::pair<std::string, std::string>> boxes;
  for (const auto& c : ui_.calls)
    if (c.kind == "MessageBox") boxes.emplace_back(c.text, c.caption);
  EXPECT_EQ(boxes, (std::vector<std::pair<std::string, std::string>>{{"textlen:4096", "captionlen:8"},
                                                                     {"textlen:12", "captionlen:257"},
                                                                     {"", "Caption"},
                                                                     {"Hello", "Caption"}}));

  // Saved texts.
  const fs::path saved = home_ / "SavedFiles";
  EXPECT_EQ(Value("save plain"), 1);
  EXPECT_EQ(Value("save append"), 1);
  EXPECT_EQ(ReadFile(saved / "plain.txt"), "line1\nline2\n");
  EXPECT_EQ(Value("save stamped"), 1);
  int stamped = 0;
  for (const auto& e : fs::directory_iterator(saved)) {
    const std::string n = e.path().filename().string();
    if (n.rfind("stamp_", 0) == 0 && n.size() == 6 + 14 + 4 && n.substr(20) == ".txt") {
      ++stamped;
      EXPECT_EQ(ReadFile(e.path()), "stamped\n");
    }
  }
  EXPECT_EQ(stamped, 1);
  EXPECT_EQ(Value("save kind2"), 1);
  EXPECT_EQ(ReadFile(saved / "kind2.log"), "kind2\n");
  EXPECT_EQ(Value("save code dir"), 1);
  EXPECT_EQ(ReadFile(codeDir / "code.csv"), "code\n");
  EXPECT_EQ(Value("save cancelled"), -99);
  EXPECT_EQ(Value("save chosen"), 1);
  EXPECT_EQ(ReadFile(chosen), "chosen\n");
  EXPECT_EQ(Value("save parent"), -2);
  EXPECT_FALSE(fs::exists(home_ / "x"));
  EXPECT_EQ(Value("save desktop"), 1);
  EXPECT_EQ(ReadFile(saved / "a.desktop"), "[Desktop Entry]\n");
  // Both files saved with shell mode 1 went to the text editor as text (the desktop entry
  // too, which its own handler would run), none to the desktop's opener.
  const std::string opened = editor.Record(2);
  for (const char* name : {"plain.txt", "a.desktop"})
    EXPECT_NE(opened.find("text:[--a b][--file=" + (saved / name).string() + "]\n"), std::string::npos) << name;
  EXPECT_EQ(std::count(opened.begin(), opened.end(), '\n'), 2);
  EXPECT_FALSE(fs::exists(record)) << "nothing was handed to the opener";
  // Nothing else was written in the program's folder.
  std::set<std::string> added;
  for (const auto& e : fs::directory_iterator(home_))
    if (!before.count(e.path().filename().string())) added.insert(e.path().filename().string());
  EXPECT_EQ(added, (std::set<std::string>{"SavedFiles", "chosen.txt"}));
  std::set<std::string> savedNames;
  for (const auto& e : fs::directory_iterator(saved)) savedNames.insert(e.path().filename().string());
  EXPECT_EQ(savedNames.size(), 4u) << "plain.txt, the stamped file, kind2.log, a.desktop";
}

}  // namespace
