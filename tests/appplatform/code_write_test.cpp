// Host calls that write into the App's own code: the code_write App has each writing gate put
// `movs r0, #41; bx lr` over a function it has already run many times, then calls it again.
// The App must run what the call wrote, interpreted and translated alike.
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
#include "common/test_dir.h"
#include "common/test_security_environment.h"
#include "security/securitycontext.h"

using namespace zel;

namespace {

std::string MainImage() {
  std::ifstream in(std::string(ZEL_THUMB_APP_DIR) + "/code_write_main.hex", std::ios::binary);
  std::stringstream hex;
  hex << in.rdbuf();
  return hex.str();
}

// The App's lines after one run with the given call and translator setting.
std::vector<std::string> RunCodeWrite(uint32_t which, bool translate, const std::filesystem::path& dir) {
  auto sim = std::make_unique<ThumbSim>();
  if (translate) {
    // Every branch target is translated at once, seven() too.
    sim->JitThreshold = 1;
    sim->JitLoopsOnly = false;
  } else {
    sim->JitEnabled = false;
  }
  rscom engine;
  DoNothingWindow noWindow;
  zeltest::TestSecurityEnvironment env;
  env.programDir = [&] { return dir; };
  SecurityContext ctx(noWindow.Parts(), env);
  zeltest::FakeHost host;
  RoadSettings settings;
  settings.SegmentFileNames.fill("/data/) pG.bin");
  AppPlatform app(*sim, engine, AppHost{noWindow, noWindow, noWindow, noWindow, noWindow, settings}, ctx,
                  &host, kNoDataPool, kNoPackageServices);
  EXPECT_EQ(PrepareRunImage(*sim, MainImage(), false), 0);
  app.HandshakeWord = which;
  engine.AppRunState = 1;
  EXPECT_EQ(app.RunMcuApp(engine), 0);
  return engine.GetOutputLines();
}

}  // namespace

TEST(CodeWrite, EveryWritingGateChangesTheCodeThatRuns) {
  const std::filesystem::path dir = zeltest::FreshTestDir("zel_code_write_");
  const struct {
    uint32_t which;
    const char* gate;
    const char* write;  // the gate's R0
  } rows[] = {
      {0, "SvcCopyBits", "write 32"},
      {1, "SvcApplyPatchWindow (buffer)", "write 4"},
      {2, "SvcApplyPatchWindow (save area)", "write 4"},
      {3, "SvcReportReadSector", "write 512"},
      {4, "SvcSystem 0x100", "write 4"},
      {5, "SvcScreenUi 9, mode 1", "write 1"},
  };
  for (const auto& row : rows) {
    for (bool translate : {false, true}) {
      SCOPED_TRACE(std::string(row.gate) + (translate ? ", translated" : ", interpreted"));
      const std::vector<std::string> lines = RunCodeWrite(row.which, translate, dir);
      auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
      EXPECT_TRUE(has("before 1400"));
      EXPECT_TRUE(has(row.write));
      EXPECT_TRUE(has("after 41")) << testing::PrintToString(lines);
    }
  }
  std::filesystem::remove_all(dir);
}
