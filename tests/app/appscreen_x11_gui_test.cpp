// The program on a real X server (Xvfb started by this test): the program's forms, a loader
// App drawing through the App platform, and a screenshot of the X screen in which the App's
// drawing shows over the log view and on the screen panel. The screenshot is kept in the
// build folder (appscreen_x11.png) for a look by eye.
#include <gtest/gtest.h>
#include <QApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/startup.h"
#include "appplatform/appplatform.h"
#include "appplatform/runimage.h"
#include "common/qt_test_util.h"
#include "common/xvfb.h"
#include "mainwindow/TZelvaneForm.h"
#include "security/securityenvironment.h"
#include "serial/rscom.h"
#include "thumbsim1/sim.h"

namespace {
bool g_haveX = false;

class AppScreenX11 : public zeltest::GuiHomeTest {
 protected:
  AppScreenX11() : GuiHomeTest("app_appscreen_x11_gui_test", "zel_appscrx11_") {}
  void TearDown() override {
    DestroyStartupForms();
    GuiHomeTest::TearDown();
  }
  zel::rscom engine_;
};

TEST_F(AppScreenX11, TheAppsDrawingShowsOnTheScreen) {
  if (!g_haveX) GTEST_SKIP() << "no X server";
  CreateStartupForms(engine_, zel::TheSim(), zel::TheSecurityEnvironment());
  TZelvaneForm* form = ZelvaneForm;
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form, 30000));
  std::ifstream in(std::filesystem::path(ZEL_THUMB_APP_DIR) / "screen_draw_loader.hex");
  std::stringstream hex;
  hex << in.rdbuf();
  ASSERT_EQ(zel::PrepareRunImage(zel::TheSim(), hex.str(), true), 0);
  TheAppPlatform()->RunLoaderApp();
  form->Receive().ShowOutputLines();
  // Let the window settle at its new size and paint.
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents();
    QTest::qWait(20);
  }
  const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  shot.save("appscreen_x11.png");
  QWidget* vp = form->Receive().View()->viewport();
  // The pixel block's red pixel at screen (300, 150), shown at (10, 20) over the log view with
  // opacity 200 of 255 over its white page.
  const QPoint red = vp->mapToGlobal(QPoint(10 + 300, 20 + 150));
  const QRgb p = shot.pixel(red);
  EXPECT_GT(qRed(p), 180) << std::hex << p;
  EXPECT_LT(qGreen(p), 90) << std::hex << p;
  EXPECT_LT(qBlue(p), 90) << std::hex << p;
  // The polygon's blue fill at screen (125, 145).
  const QRgb b = shot.pixel(vp->mapToGlobal(QPoint(10 + 125, 20 + 145)));
  EXPECT_GT(qBlue(b), 180) << std::hex << b;
  EXPECT_LT(qRed(b), 90) << std::hex << b;
  // The panel: the banner's green rounded rectangle at (280, 30), unscaled.
  const QRgb g = shot.pixel(form->ScreenPanel().Panel()->mapToGlobal(QPoint(280, 30)));
  EXPECT_EQ(g & 0xFFFFFF, 0x00FF00u) << std::hex << g;
}
}  // namespace

int main(int argc, char** argv) {
  // A private X server; without Xvfb the test is skipped.
  return zeltest::RunTestsOnPrivateX(argc, argv, g_haveX);
}
