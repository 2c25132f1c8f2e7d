// The segment test Apps run as main Apps (without a port) over segment
// tables the test places in a data pool of its own: the segment calls' edge
// cases seen from the App, and the hostile calls that end the run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "appplatform/appplatform.h"
#include "appplatform/runimage.h"
#include "common/no_window.h"

using namespace zel;

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

constexpr uint32_t kS = 0x08000000;

class SegmentApps : public ::testing::Test {
 protected:
  SegmentApps() : pool(0x10000) {
    for (size_t i = 0; i < pool.size(); ++i) pool[i] = uint8_t(i ^ (i >> 8));
    app.State.SimDataPool = pool.data();
    app.State.SimBufferSize = pool.size();
    app.State.SegmentCount = 2;
    Seg(0, "DATA", kS, 0x10000, 0x100, 0x1000, 2);
    Seg(1, "OTHER", 0x20000000, 0x10, 0x10, 0x2000, 0);
  }
  void Seg(uint32_t i, const char* name, uint32_t s, uint32_t m, uint32_t l, uint32_t o, uint32_t k) {
    DataSegmentDescriptor& d = app.State.SegmentTable[i];
    d = {};
    std::memcpy(d.Name, name, std::strlen(name));
    d.StartAddress = s;
    d.MaxLength = m;
    d.LoadedLength = l;
    d.PoolOffset = o;
    d.LeadKb = k;
  }
  // Runs the App's main image to its end; the App's lines without the
  // runner's start and end lines.
  std::vector<std::string> Run(const char* name) {
    const std::string hex = ReadText(std::string(ZEL_THUMB_APP_DIR) + "/" + name + "_main.hex");
    EXPECT_FALSE(hex.empty()) << name;
    EXPECT_EQ(PrepareRunImage(*sim, hex, false), 0);
    engine.AppRunState = 1;
    EXPECT_EQ(app.RunMcuApp(engine), 0);
    std::vector<std::string> lines = engine.GetOutputLines();
    engine.ClearOutputLines();
    if (lines.size() >= 2) lines = std::vector<std::string>(lines.begin() + 1, lines.end() - 1);
    return lines;
  }
  std::vector<uint8_t> pool;
  std::unique_ptr<ThumbSim> sim = std::make_unique<ThumbSim>();
  rscom engine;
  zeltest::NoWindow noWindow;
  AppPlatform app{*sim,         engine,      noWindow.Parts(),  noWindow.security,
                  kNoAppScreen, kNoDataPool, kNoPackageServices};
};

TEST_F(SegmentApps, TheEdgeRowsSeenFromTheAppEndWithTheLeadFault) {
  const uint8_t* p = &pool[0x1000];
  char data[64], desc[128];
  std::snprintf(data, sizeof data, "data %02X%02X%02X%02X %02X%02X%02X%02X", p[3], p[2], p[1], p[0], p[7],
                p[6], p[5], p[4]);
  std::snprintf(desc, sizeof desc, "desc %08X %08X %08X %08X %08X %08X", 0x100u, kS, 0x10000u, 0x1000u, 2u,
                0u);
  const std::vector<std::string> want = {"select count -2", "select room -3",
                                         "select 0",        desc,
                                         "read 256",        data,
                                         "read end -1",     "write 16",
                                         "compare 0",       "compare diff -1",
                                         "select again 0",  "loaded 00000100",
                                         "lead write 8",    "lead read 8",
                                         "lead end -1",     "lead past"};
  EXPECT_EQ(Run("segments"), want);
  EXPECT_EQ(app.LastRunEnd(), AppRunEnd::Fault);
  // The write landed in the pool, cut at the loaded length.
  EXPECT_EQ(pool[0x10F0], 0xC0);
  EXPECT_EQ(pool[0x10FF], 0xCF);
  EXPECT_NE(pool[0x1100], 0xD0);
  EXPECT_EQ(pool[0x1000 - 2048], 0xC0);
}

// The numbers the App kit's header (appkit/include/zelapp.h) gives for the gates, checked by an
// App built with the kit alone: log limits, the checksum modes, the bootloader read's results
// without a port, and the lead area's cut and end.
TEST_F(SegmentApps, TheKitHeadersNumbersHoldAtTheGates) {
  std::vector<std::string> lines = Run("kit_claims");
  for (std::string& l : lines)
    if (l.size() >= 2 && l.compare(l.size() - 2, 2, "\r\n") == 0) l.resize(l.size() - 2);
  size_t ok = 0;
  for (const std::string& l : lines) {
    EXPECT_EQ(l.rfind("BAD", 0), std::string::npos) << l;
    ok += l.rfind("ok ", 0) == 0;
  }
  EXPECT_EQ(ok, 23u);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "lead past");
  EXPECT_EQ(app.LastRunEnd(), AppRunEnd::Fault) << "reading past the lead area ends the run";
}

TEST_F(SegmentApps, HostileCallsEndTheRunWithoutTouchingThePool) {
  struct Case {
    const char* name;
    uint32_t offset, lead;
    bool refused;
  } cases[] = {
      {"WRITEALL", 0x1000, 0, false},  // a = S, n = 0xFFFFFFFF: past the maximum, a fault
      {"PASTPOOL", 0xFFF8, 0, true},   // pool bytes past the pool
      {"LEADPAST", 0x0400, 2, true},   // a lead area before pool byte 0
  };
  for (const Case& c : cases) {
    Seg(0, c.name, kS, 0x100, 0x100, c.offset, c.lead);
    const std::vector<uint8_t> before = pool;
    const std::vector<std::string> lines = Run("hostile_seg");
    EXPECT_EQ(app.LastRunEnd(), AppRunEnd::Fault) << c.name;
    EXPECT_EQ(pool, before) << c.name;
    ASSERT_EQ(lines.size(), c.refused ? 1u : 0u) << c.name;
    if (c.refused) {
      EXPECT_EQ(lines[0].rfind("Host call refused: 200102", 0), 0u) << lines[0];
    }
  }
}

}  // namespace
