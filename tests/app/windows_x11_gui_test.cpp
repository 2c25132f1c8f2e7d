// The program's windows on a real X server (Xvfb started by this test, 1280 x 1000), run
// twice by CTest: without a window manager, and with openbox framing the windows
// (--window-manager). A close and a start leave the main window where it was; a stored size
// larger than the screen, "Reset Windows Position" and the security manager's window all end
// with the whole window, frame and menu included, on the screen.
#include <gtest/gtest.h>
#include <QApplication>
#include <QMenuBar>
#include <QScreen>
#include <QWidget>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/startup.h"
#include "common/qt_test_util.h"
#include "common/xvfb.h"
#include "mainwindow/TZelvaneForm.h"
#include "platform/inifile.h"
#include "platform/programdir.h"
#include "platform/windowplace_qt.h"
#include "security/TKeysForm.h"
#include "serial/rscom.h"
#include "thumbsim1/sim.h"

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
    CreateStartupForms(engine_, zel::TheSim());
    ZelvaneForm->show();
    ASSERT_TRUE(PumpUntil([] { return ZelvaneForm->FirstActivationDone(); }, 30000));
  }
  void Stop() {
    ZelvaneForm->close();
    DestroyStartupForms();
  }
  static QRect Available() { return QGuiApplication::primaryScreen()->availableGeometry(); }
  // Under a window manager the frame arrives after the window is shown: wait for it.
  static bool Framed(QWidget* w) {
    return !g_windowManager || PumpUntil([w] { return w->frameGeometry() != w->geometry(); }, 30000);
  }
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
    ASSERT_TRUE(Framed(ZelvaneForm));
    EXPECT_TRUE(PumpUntil([] { return ZelvaneForm->frameGeometry().topLeft() == QPoint(144, 180); }, 30000))
        << "start " << start << ": the frame's corner is at " << ZelvaneForm->frameGeometry().x() << ","
        << ZelvaneForm->frameGeometry().y();
    Stop();
    EXPECT_EQ(Stored("WindowLeft"), 144) << "start " << start;
    EXPECT_EQ(Stored("WindowTop"), 180) << "start " << start;
    EXPECT_EQ(Stored("WindowClientWidth"), 518) << "start " << start;
    EXPECT_EQ(Stored("WindowClientHeight"), 489) << "start " << start;
  }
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
    ASSERT_TRUE(Framed(ZelvaneForm));
    EXPECT_TRUE(PumpUntil([] { return Available().contains(ZelvaneForm->frameGeometry()); }, 30000))
        << ZelvaneForm->frameGeometry().width() << "x" << ZelvaneForm->frameGeometry().height() << " in "
        << Available().width() << "x" << Available().height();
    const QRect menu(ZelvaneForm->menuBar()->mapToGlobal(QPoint(0, 0)), ZelvaneForm->menuBar()->size());
    EXPECT_TRUE(Available().contains(menu));
    if (start == 0)
      first = ZelvaneForm->frameGeometry();
    else
      EXPECT_EQ(ZelvaneForm->frameGeometry(), first);
    Stop();
  }
}

// "Reset Windows Position" gives the width of 600 pixels and brings the whole window back.
TEST_F(WindowsX11, ResetWindowsPositionBringsTheWholeWindowBack) {
  if (!g_haveX) GTEST_SKIP() << "no X server";
  Start();
  ASSERT_TRUE(Framed(ZelvaneForm));
  // The user's move comes once the start's placement has placed the window in its frame
  // (without a window manager there is no frame to wait for, and a move while the placement
  // waits is the place it keeps).
  ASSERT_TRUE(PumpUntil([] { return !g_windowManager || !zel::WindowPlacement::Of(ZelvaneForm).Settling(); }, 40000));
  const QRect a = Available();
  ZelvaneForm->move(a.right() - 150, a.bottom() - 80);
  ASSERT_TRUE(PumpUntil([&] { return !a.contains(ZelvaneForm->frameGeometry()); }, 30000));
  ZelvaneForm->menuResetInterfaceClick();
  EXPECT_TRUE(PumpUntil([&] { return a.contains(ZelvaneForm->frameGeometry()) && ZelvaneForm->width() == 600; },
                        30000))
      << ZelvaneForm->frameGeometry().x() << "," << ZelvaneForm->frameGeometry().y() << " width "
      << ZelvaneForm->width();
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
  ASSERT_TRUE(Framed(KeysForm));
  EXPECT_TRUE(PumpUntil([&] { return a.contains(KeysForm->frameGeometry()); }, 30000))
      << KeysForm->frameGeometry().x() << "," << KeysForm->frameGeometry().y() << " "
      << KeysForm->frameGeometry().width() << "x" << KeysForm->frameGeometry().height();
  // Without a stored place it is centred over the main window, which sits at the bottom.
  Stop();
  std::filesystem::remove(home_ / zel::KeyFormConfigIniName());
  PutConfig("[KeysFormVisible]\r\nKeyFormSetting=1\r\n[FormWindow]\r\n" + Key("WindowLeft") + "=0\r\n" +
            Key("WindowTop") + "=" + std::to_string(a.bottom()) + "\r\n");
  Start();
  ASSERT_TRUE(PumpUntil([] { return KeysForm->isVisible(); }, 30000));
  ASSERT_TRUE(Framed(KeysForm));
  EXPECT_TRUE(PumpUntil([&] { return a.contains(KeysForm->frameGeometry()); }, 30000))
      << KeysForm->frameGeometry().x() << "," << KeysForm->frameGeometry().y();
}

// At the form's client width every item of the menu's top level is in sight: the items wrap
// onto further rows, none hides behind an overflow button, and the client area below the menu
// keeps the form's size.
TEST_F(WindowsX11, EveryTopLevelMenuItemIsInSightAtTheFormsWidth) {
  if (!g_haveX) GTEST_SKIP() << "no X server";
  PutConfig("[FileSetting]\r\nlanguage=1\r\n");
  Start();
  ASSERT_TRUE(Framed(ZelvaneForm));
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
