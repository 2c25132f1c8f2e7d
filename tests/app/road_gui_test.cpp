// The RunApp item in the whole program: the road's captions, the resets after a load, the
// banner after a failed one, the selection-mode items, a close of the window during a load,
// and a main App requested without a port that starts once a port opens. The loader-stage
// runs and the main-App preparation are stand-ins here; the image, the texts, the log and
// the window are the program's own.
#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QPlainTextEdit>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/startup.h"
#include "appplatform/appplatform.h"
#include "appplatform/loadroad.h"
#include "appui/screen_qt.h"
#include "appplatform/runimage.h"
#include "common/qt_test_util.h"
#include "mainwindow/TZelvaneForm.h"
#include "platform/inifile.h"
#include "security/securityenvironment.h"
#include "serial/rscom.h"
#include "thumbsim1/sim.h"
#include "util/codefile.h"

namespace fs = std::filesystem;

namespace {

// A V1 loader image with its texts, as Intel HEX.
std::string LoaderHex() {
  std::vector<uint8_t> img(0x400, 0);
  const char* texts[4] = {"ZelvaneLoaderSig V1", "road", "gui", "test"};
  for (int k = 0; k < 4; ++k) std::memcpy(img.data() + 0x200 + 32 * k, texts[k], std::strlen(texts[k]));
  std::vector<std::string> lines;
  zel::WriteIntelHex(lines, img.data(), uint32_t(img.size()), zel::kLoaderFlashBase);
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out + ":00000001FF\n";
}

class RoadGuiTest : public zeltest::GuiHomeTest {
 protected:
  RoadGuiTest() : GuiHomeTest("app_road_gui_test", "zel_roadgui_") {}
  void TearDown() override {
    if (ZelvaneForm) ZelvaneForm->close();
    DestroyStartupForms();
    zel::TheSim().Map.SimStopRequest = 0;
    GuiHomeTest::TearDown();
  }
  // The program with stand-in stages: every stage succeeds, the loader-stage runs call
  // onRun, and the main App is the hello_ret image.
  void Start() {
    CreateStartupForms(engine_, zel::TheSim(), zel::TheSecurityEnvironment());
    ZelvaneForm->show();
    QApplication::processEvents();
    // The receive view's first redraw clears the log view: let it happen before a road logs.
    ASSERT_TRUE(zeltest::PumpUntil([&] { return ZelvaneForm->Receive().Redrawn(); }));
    road = ProgramLoadRoad();
    ASSERT_NE(road, nullptr);
    zel::LoadRoadStages& s = road->Stages;
    s.BuildSegmentTable = [](zel::AppPlatform&) { return 0; };
    s.PreparedSegmentStage = [](zel::AppPlatform&) { return 0; };
    s.RunLoaderStage = [this](zel::AppPlatform&) {
      runCaption = ZelvaneForm->Item("menuLoadRunApp")->text().toStdString();
      if (onRun) onRun();
    };
    s.PrepareMainApp = [](zel::AppPlatform& a) {
      const std::string hex = zeltest::ReadBytes(fs::path(ZEL_THUMB_APP_DIR) / "hello_ret_main.hex");
      return zel::PrepareRunImage(a.Sim, hex, false);
    };
    appFile = (home_ / "road.ZelvaneApp").string();
    std::ofstream(appFile) << LoaderHex();
  }
  zel::rscom engine_;
  zel::LoadRoad* road = nullptr;
  std::string appFile;
  std::string runCaption;
  std::function<void()> onRun;
};

TEST_F(RoadGuiTest, SuccessfulLoadResetsTheScreenStateAndKeepsTheBanner) {
  Start();
  zel::AppScreen& screen = ZelvaneForm->ScreenPanel().Screen();
  for (int i = 0; i < 3; ++i) screen.RegionState.InsertScrActionRegion();
  screen.RegionState.SetCurrentRegionWord(1u << 24);
  for (int i = 0; i < 2; ++i) screen.RegionState.InsertScrActionRegion();
  screen.ScreenColors[2] = 0x123456;
  {
    std::lock_guard<std::mutex> lock(screen.BannerBitmap.lock);
    screen.BannerBitmap.image.fill(Qt::black);
  }
  ui_.fileAnswers.push_back(appFile);
  ZelvaneForm->Item("menuLoadRunApp")->trigger();
  EXPECT_EQ(runCaption, "Cancel");
  EXPECT_EQ(ZelvaneForm->Item("menuLoadRunApp")->text().toStdString(), "RunApp");
  EXPECT_TRUE(screen.RegionState.LogRegionList().empty());
  EXPECT_TRUE(screen.RegionState.ScreenRegionList().empty());
  EXPECT_EQ(screen.RegionState.HoveredLogRegion(), 0u);
  EXPECT_EQ(screen.RegionState.HoveredScreenRegion(), 0u);
  EXPECT_EQ(screen.ScreenColors[2].load(), 0x000080u);
  {
    std::lock_guard<std::mutex> lock(screen.BannerBitmap.lock);
    EXPECT_EQ(screen.BannerBitmap.image.pixelColor(5, 5), QColor(Qt::black)) << "no banner after a good load";
  }
  EXPECT_EQ(engine_.AppRunState.load(), 1) << "requested; no port is open, so nothing runs";
  const std::string memo = ZelvaneForm->Receive().Text().toStdString();
  EXPECT_NE(memo.find("App File:" + appFile), std::string::npos) << memo;
  EXPECT_NE(memo.find("Run LoadApp:road___gui___test"), std::string::npos) << memo;
  EXPECT_EQ(TheAppPlatform()->State.LoaderTexts[1], "road");
  EXPECT_EQ(ZelvaneForm->Road().LastAppLoaderFileName, appFile);

  // Opening a port starts the requested main App.
  StopPeer();
  StartPeer();
  ZelvaneForm->Ports().menuEnumPortClick(true);
  // The test's own port: the machine's ports (a ttyS0 another copy of the suite may hold) stay
  // out of it.
  const int idx = ZelvaneForm->Ports().IndexOf(port_);
  ASSERT_GE(idx, 0);
  ZelvaneForm->Ports().PortItem(idx)->trigger();
  ZelvaneForm->Item("menuOpenClosePort")->trigger();
  ASSERT_TRUE(zeltest::PumpUntil(
      [&] { return engine_.AppRunState.load() == 0 && !engine_.GetOutputLines().empty(); }));
  const auto lines = engine_.GetOutputLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Mcu App Start...\r\n");
  EXPECT_EQ(lines[1], "hello");
  EXPECT_EQ(lines.back().rfind("\r\nMcu App End...", 0), 0u);
}

TEST_F(RoadGuiTest, FailedLoadRedrawsTheBannerAndRequestsNothing) {
  Start();
  ZelvaneForm->ScreenPanel().SetProgress(5, 9, "");
  zel::AppScreen& screen = ZelvaneForm->ScreenPanel().Screen();
  ASSERT_TRUE(screen.NewBanner(10, 10));
  {
    std::lock_guard<std::mutex> lock(screen.BannerBitmap.lock);
    screen.BannerBitmap.image.fill(Qt::black);
  }
  // The dialog is cancelled: -1.
  ZelvaneForm->Item("menuLoadRunApp")->trigger();
  {
    std::lock_guard<std::mutex> lock(screen.BannerBitmap.lock);
    EXPECT_EQ(screen.BannerBitmap.image.size(), QSize(1600, 256));
    EXPECT_NE(screen.BannerBitmap.image.pixelColor(5, 5), QColor(Qt::black));
  }
  EXPECT_EQ(ZelvaneForm->ProgressPos(), 0u);
  EXPECT_EQ(ZelvaneForm->ProgressTotal(), 0u);
  EXPECT_EQ(engine_.AppRunState.load(), 0);
  EXPECT_EQ(road->LoaderBusyCount.load(), 0u);
}

TEST_F(RoadGuiTest, SelectionModeItemsSetTheModeAndTheSettingsKeepIt) {
  Start();
  const struct {
    const char* item;
    int mode;
  } rows[] = {{"menuOpenCodeOnly", 2},
              {"menuUseLastAppAndCode", 3},
              {"menuOpenAppOnly", 1},
              {"menuOpenAll", 0},
              {"menuUseLastAppAndCode", 3}};
  for (const auto& r : rows) {
    ZelvaneForm->Item(r.item)->trigger();
    EXPECT_EQ(ZelvaneForm->Road().AppSelectMode, r.mode) << r.item;
    EXPECT_TRUE(ZelvaneForm->Item(r.item)->isChecked()) << r.item;
  }
  // Mode 3 with the stored App: no dialog.
  ZelvaneForm->Road().LastAppLoaderFileName = appFile;
  ZelvaneForm->Item("menuLoadRunApp")->trigger();
  EXPECT_TRUE(ui_.calls.empty());
  EXPECT_EQ(engine_.AppRunState.load(), 1);
  ZelvaneForm->close();
  zel::IniFile ini(ConfigPath());
  EXPECT_EQ(ini.ReadInteger("FileSetting", "AppListIndex", -1), 3);
}

TEST_F(RoadGuiTest, CloseDuringALoadStopsItAndComesBackAfterwards) {
  Start();
  bool visibleAfterClose = false;
  uint32_t stopBit = 0;
  onRun = [&] {
    // The user closes the window while the pre-load App runs.
    ZelvaneForm->close();
    visibleAfterClose = ZelvaneForm->isVisible();
    stopBit = zel::TheSim().Map.SimStopRequest.load() & 1;
  };
  ui_.fileAnswers.push_back(appFile);
  ZelvaneForm->menuLoadRunAppClick();
  EXPECT_TRUE(visibleAfterClose) << "the close is held while the road runs";
  EXPECT_EQ(stopBit, 1u);
  EXPECT_EQ(engine_.BootStopRequest.load(), 1);
  EXPECT_EQ(engine_.AppRunState.load(), 0) << "the stopped road requests no run";
  const auto out = engine_.GetOutputLines();
  EXPECT_NE(std::find(out.begin(), out.end(), "\r\nStop App\r\n"), out.end());
  // The held close comes once the road has unwound.
  EXPECT_TRUE(zeltest::PumpUntil([] { return !ZelvaneForm->isVisible(); }, 30000));
}

}  // namespace
