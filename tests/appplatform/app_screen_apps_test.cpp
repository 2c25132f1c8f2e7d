// The screen test Apps run as main Apps in-process (no port, no Qt) over a recording screen:
// what a real App's requests reach the screen with, under the sanitizers of the unit build.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "appplatform/appplatform.h"
#include "appplatform/runimage.h"
#include "appui_fake_host.h"
#include "common/no_window.h"

using namespace zel;

namespace {

class ScreenApps : public ::testing::Test {
 protected:
  ScreenApps() {
    // The first wait's sleep presses Escape, which ends the Apps' input loops.
    app.SleepMs = [this](uint32_t) {
      if (!escaped) engine.AppInputEvent = 22;
      escaped = true;
    };
  }
  // Runs the App's main image to its end; its lines.
  std::vector<std::string> Run(const char* name) {
    std::ifstream in(std::string(ZEL_THUMB_APP_DIR) + "/" + name + "_main.hex", std::ios::binary);
    std::stringstream hex;
    hex << in.rdbuf();
    EXPECT_EQ(PrepareRunImage(*sim, hex.str(), false), 0);
    engine.AppRunState = 1;
    EXPECT_EQ(app.RunMcuApp(engine), 0);
    EXPECT_EQ(app.LastRunEnd(), AppRunEnd::Fault) << "the App's own end";
    return engine.GetOutputLines();
  }
  static bool Has(const std::vector<std::string>& lines, const std::string& l) {
    return std::find(lines.begin(), lines.end(), l) != lines.end();
  }

  std::unique_ptr<ThumbSim> sim = std::make_unique<ThumbSim>();
  rscom engine;
  zeltest::FakeHost host;
  zeltest::NoWindow noWindow;
  AppPlatform app{*sim, engine, noWindow.Parts(), noWindow.security, &host, kNoDataPool, kNoPackageServices};
  bool escaped = false;
};

TEST_F(ScreenApps, HostileRequestsAreAnsweredAndStayInsideTheirWindows) {
  const std::vector<std::string> lines = Run("hostile_screen");
  for (const char* l : {"wrapping block -1", "text at window end 1", "screen size 0 1", "overlay size 0 1",
                        "shape on nothing 1", "text on nothing 1", "redraw 1", "event 22", "done"})
    EXPECT_TRUE(Has(lines, l)) << l;
  EXPECT_EQ(host.pixelW, 0u) << "the wrapping block never reaches the screen";
  // Count 0 means 256 bytes; the text 4 bytes before its window's end gets those 4 only.
  ASSERT_EQ(host.texts.size(), 2u);
  EXPECT_EQ(host.texts[0], (std::pair<uint32_t, size_t>{256, 4}));
  for (const char* c : {"resize 0 0x0", "overlay 0x0@5,5", "redraw", "layout 0 1 2147483647"})
    EXPECT_NE(std::find(host.calls.begin(), host.calls.end(), c), host.calls.end()) << c;
}

TEST_F(ScreenApps, RegionsAreInsertedCopiedAndCounted) {
  const std::vector<std::string> lines = Run("input_regions");
  for (const char* l :
       {"insert A 1", "insert B 1", "insert P 1", "log regions 2", "panel regions 1", "copy past end -1",
        "copy 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000", "copy B 1",
        "copy 0000003C 0000001E 000000A0 0000005A 00000042", "event 00000016 00000000 00000000", "done"})
    EXPECT_TRUE(Has(lines, l)) << l;
  const auto log = host.regions.LogRegionList();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].data[0], 'A');
  EXPECT_EQ(log[1].right, 160u);
  ASSERT_EQ(host.regions.ScreenRegionList().size(), 1u);
  EXPECT_EQ(host.regions.ScreenRegionList()[0].data[0], 'P');
}

}  // namespace
