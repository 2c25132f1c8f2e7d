// The data-segment stages of the loading road: the table from the loader
// image into a fresh PRE_LOAD.DAT, the prepared stage over a PRE_LOAD.DAT and
// prepared files that an independent Python script writes (struct, crcmod),
// and the interactive stage with scripted dialogs. The segments App reads
// back what the prepared stage placed.
#include "appplatform/segments.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

#include "appplatform/appplatform.h"
#include "appstate/flm.h"
#include "appplatform/runimage.h"
#include "common/crypto_test_util.h"
#include "common/fake_host_window.h"
#include "common/test_security_environment.h"
#include "platform/ansi.h"
#include "platform/uiservices.h"
#include "security/reportfile.h"
#include "security/securitycontext.h"

using namespace zel;
using namespace zeltest;
namespace fs = std::filesystem;

namespace {

const std::string kApps = ZEL_THUMB_APP_DIR;
constexpr uint32_t kPool = 16u << 20;
constexpr const char* kBanner = "Zelvane Platform:\r\nStart Loader Segments:";

// The prepared file's bytes as the fixture script writes them.
uint8_t Content(uint32_t i, uint32_t k) { return uint8_t(i * 31 + k * 7 + 1); }

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Records each dialog's title, filter and folder, then answers from the queues.
struct ScriptedUi : FakeUiServices {
  struct Open {
    std::string title, filter, dir;
  };
  std::vector<Open> opens;
  std::optional<std::string> OpenFile(const std::string& title, const std::string& filter,
                                      const std::string& dir) override {
    opens.push_back({title, filter, dir});
    return FakeUiServices::OpenFile(title, filter, dir);
  }
};

class SegmentStages : public ::testing::Test {
 protected:
  SegmentStages() : pool(kPool, 0xEE) {
    env.programDir = [this] { return dir.Path(); };
    env.ui = &ui;
    app.State.SimDataPool = pool.data();
    app.State.SimBufferSize = pool.size();
    app.State.PreLoadDatPath = (dir.Path() / "ReportFile" / "PRE_LOAD.DAT").string();
    lastDir = "/start";
  }
  // Runs the fixture script with a JSON list of segments.
  void Prepare(const std::string& json) {
    int st = 0;
    const std::string out = RunCommand(
        "/usr/bin/python3 " ZEL_SEGMENTS_FIXTURE " '" + dir.Path().string() + "' '" + json + "' 2>&1", &st);
    ASSERT_EQ(st, 0) << out;
  }
  // The entries added to the log memo since the last call (UTF-8); the
  // engine's output lines stay the App's own.
  std::vector<std::string> Lines() {
    EXPECT_TRUE(engine.GetOutputLines().empty());
    return std::exchange(memo, {});
  }
  // Descriptors into the loader image the stages read (SimFlashBacking 0x300).
  void LoaderTable(const std::vector<DataSegmentDescriptor>& rows) {
    std::fill(sim->SimFlashBacking.begin() + 0x300, sim->SimFlashBacking.begin() + 0xB00, 0);
    for (size_t i = 0; i < rows.size(); ++i) rows[i].ToBytes(sim->SimFlashBacking.data() + 0x300 + 64 * i);
  }
  const DataSegmentDescriptor& Seg(uint32_t i) const { return app.State.SegmentTable[i]; }

  TempDir dir;
  ScriptedUi ui;
  zeltest::FakeHostWindow window;  // the main window: language, SegmentFileNames, LastCodeDir, memo
  zeltest::TestSecurityEnvironment env;
  SecurityContext ctx{window.HostParts(), env};
  std::vector<uint8_t> pool;
  std::unique_ptr<ThumbSim> sim = std::make_unique<ThumbSim>();
  rscom engine;
  AppPlatform app{*sim, engine, window.HostParts(), ctx, kNoAppScreen, kNoDataPool, kNoPackageServices};
  std::array<std::string, 32>& names = window.settings.SegmentFileNames;
  std::string& lastDir = window.settings.LastCodeDir;
  zel::LanguageChoice& lang = window.language;
  std::vector<std::string>& memo = window.lines;
};

DataSegmentDescriptor Desc(const char* name, uint32_t fill, uint32_t start, uint32_t max, uint32_t lead = 0) {
  DataSegmentDescriptor d{};
  std::strncpy(d.Name, name, sizeof d.Name);
  d.LoadedLength = fill;
  d.StartAddress = start;
  d.MaxLength = max;
  d.LeadKb = lead;
  return d;
}

}  // namespace

// Files of 1, 1024 and 1025 bytes, a null segment of 1000, leads of 1, 2,
// 8191 and 8192 KB: offsets, loaded lengths, lead fields, pool bytes, the
// log lines and the names taken from the areas.
TEST_F(SegmentStages, PreparedStagePlacesTheSegmentsInTableOrder) {
  Prepare(R"([
    {"name": "SEG0", "fill": 17, "start": 134217728, "max": 2048, "lead": 0, "size": 1,
     "area": "sub/dir/data0.bin"},
    {"name": "SEG1", "fill": 18, "start": 134283264, "max": 2048, "lead": 1, "size": 1024,
     "area": "C:\\x\\data1.hex"},
    {"name": "SEG2", "fill": 19, "start": 134348800, "max": 2048, "lead": 2, "size": 1025},
    {"name": "NULL_SEGMENT", "fill": 20, "start": 134414336, "max": 1000, "lead": 0, "times": [7, 8, 9]},
    {"name": "SEG4", "fill": 21, "start": 0, "max": 64, "lead": 8191, "size": 15},
    {"name": "SEG5", "fill": 22, "start": 16, "max": 64, "lead": 8192, "size": 16}
  ])");
  ASSERT_EQ(PreparedSegmentStage(app), 0);
  EXPECT_EQ(app.State.SegmentCount, 6u);
  struct Row {
    uint32_t offset, loaded, leadKb, leadOffset;
  };
  const uint32_t seg5 = 7144 + 8191 * 1024 + 1024;
  const Row want[] = {{0, 1, 0xFFFFFFFF, 0xFFFFFFFF},
                      {1024, 1024, 0xFFFFFFFF, 0xFFFFFFFF},
                      {4096, 1025, 2, 2048},
                      {6144, 1000, 0xFFFFFFFF, 0xFFFFFFFF},
                      {7144 + 8191 * 1024, 15, 8191, 7144},
                      {seg5, 16, 0xFFFFFFFF, 0xFFFFFFFF}};
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(Seg(i).PoolOffset, want[i].offset) << i;
    EXPECT_EQ(Seg(i).LoadedLength, want[i].loaded) << i;
    EXPECT_EQ(Seg(i).LeadKb, want[i].leadKb) << i;
    EXPECT_EQ(Seg(i).LeadOffset, want[i].leadOffset) << i;
    if (i == 3) continue;
    for (uint32_t k = 0; k < want[i].loaded; ++k)
      ASSERT_EQ(pool[want[i].offset + k], Content(i, k)) << i << ":" << k;
  }
  // Fill bytes: the rest of a data area up to the next segment, the whole null segment.
  EXPECT_EQ(pool[1], 17);
  EXPECT_EQ(pool[1023], 17);
  EXPECT_EQ(pool[4096 + 1025], 19);
  EXPECT_EQ(pool[6144], 20);
  EXPECT_EQ(pool[7143], 20);
  EXPECT_EQ(pool[2048], 18) << "the lead area is not filled; SEG1's fill covers it";
  EXPECT_EQ(pool[seg5 + 63], 22);
  EXPECT_EQ(pool[seg5 + 64], 0xEE);
  // Records: the null segment's times are cleared, the others stay as read.
  EXPECT_EQ(app.State.SegmentRecords[3].CreationMs + app.State.SegmentRecords[3].AccessMs +
                app.State.SegmentRecords[3].WriteMs,
            0u);
  EXPECT_EQ(app.State.SegmentRecords[0].WriteMs, 3u);
  EXPECT_EQ(app.State.SegmentDataPaths[2], (dir.Path() / "ReportFile" / "PRELRD02.DAT").string());
  // The stored names are the last path components of the areas.
  EXPECT_EQ(names[0], "data0.bin");
  EXPECT_EQ(names[1], "data1.hex");
  EXPECT_EQ(names[2], "data2.bin");
  EXPECT_EQ(names[3], "");

  const std::vector<std::string> lines = {
      kBanner,
      "  Load DataSegment@08000000h Len:000001h(       1)[SEG0]",
      "  Load DataSegment@08010000h Len:000400h(    1024)[SEG1]",
      "  Load DataSegment@08020000h Len:000401h(    1025)[SEG2]",
      "     NULL_SEGMENT@0x08030000 Len:0x0003E8(    1000)",
      "  Load DataSegment@00000000h Len:00000Fh(      15)[SEG4]",
      "  Load DataSegment@00000010h Len:000010h(      16)[SEG5]",
  };
  EXPECT_EQ(Lines(), lines);
}

// The failures of the prepared stage, each with its code and last lines.
TEST_F(SegmentStages, PreparedStageFailures) {
  std::string tenNulls;
  for (int i = 0; i < 10; ++i)
    tenNulls += R"({"name": "NULL_SEGMENT", "fill": 0, "start": 0, "max": 16, "lead": 0},)";
  const std::string seg = R"("name": "SEG0", "fill": 0, "start": 0, "max": 4096, "lead": 0)";
  struct Row {
    const char* what;
    std::string json;
    int lang, result;
    std::vector<std::string> tail;
  };
  const Row rows[] = {
      {"ten characters",
       "[{" + seg + R"(, "size": 8, "name83": "PRELRD00DA"}])",
       1,
       -887,
       {"Data Not Ok,Segment:0(Dec:0)"}},
      {"file missing",
       "[{" + seg + R"(, "size": 8, "nofile": true}])",
       1,
       -887,
       {"Data Not Ok,Segment:0(Dec:0)"}},
      {"slash",
       "[{" + seg + R"(, "size": 8, "name83": "AB/DEFGHDAT", "nofile": true}])",
       1,
       -887,
       {"Data Not Ok,Segment:0(Dec:0)"}},
      {"backslash",
       "[{" + seg + R"(, "size": 8, "name83": "ABCDEFGH\\AT", "nofile": true}])",
       1,
       -887,
       {"Data Not Ok,Segment:0(Dec:0)"}},
      {"segment 10",
       "[" + tenNulls + "{" + seg + R"(, "size": 8, "nofile": true}])",
       0,
       -887,
       {"数据未准备好，段:A(Dec:10)"}},
      {"crc",
       "[{" + seg + R"(, "size": 9, "crc_xor": 1}])",
       1,
       -881,
       {kBanner, "  Load DataSegment CrcError"}},
      {"crc zh",
       "[{" + seg + R"(, "size": 9, "crc_xor": 1}])",
       0,
       -881,
       {"Zelvane Platform:\r\n开始装载数据段:", "  装入数据段Crc错误"}},
      {"empty file",
       "[{" + seg + R"(, "size": 0, "area": "/far/away/empty.bin"}])",
       1,
       -1,
       {kBanner, "  LoadDataSegment Error:SEG0", "    [empty.bin]"}},
      {"exact fit",
       R"([{"name": "NULL_SEGMENT", "fill": 0, "start": 0, "max": 16777216, "lead": 0}])",
       1,
       -100,
       {kBanner}},
      {"lead does not fit",
       R"([{"name": "NULL_SEGMENT", "fill": 0, "start": 0, "max": 16777215, "lead": 2}])",
       1,
       -100,
       {kBanner}},
  };
  for (const Row& r : rows) {
    Lines();
    fs::remove_all(dir.Path() / "ReportFile");
    Prepare(r.json);
    lang.Set(r.lang);
    EXPECT_EQ(PreparedSegmentStage(app), r.result) << r.what;
    const std::vector<std::string> lines = Lines();
    ASSERT_GE(lines.size(), r.tail.size()) << r.what;
    EXPECT_EQ(std::vector<std::string>(lines.end() - r.tail.size(), lines.end()), r.tail) << r.what;
  }

  // A descriptor beyond the pool ends the table; no PRE_LOAD.DAT, or a short one.
  Prepare(R"([{"name": "NULL_SEGMENT", "fill": 0, "start": 0, "max": 16, "lead": 0},
              {"name": "NULL_SEGMENT", "fill": 0, "start": 0, "max": 16777217, "lead": 0}])");
  EXPECT_EQ(PreparedSegmentStage(app), 0);
  EXPECT_EQ(app.State.SegmentCount, 1u);
  fs::resize_file(app.State.PreLoadDatPath, 4000);
  EXPECT_EQ(PreparedSegmentStage(app), -888);
  fs::remove(app.State.PreLoadDatPath);
  EXPECT_EQ(PreparedSegmentStage(app), -889);
}

// The table from the loader image: the huge second descriptor of
// hostile_place stays in the table uncounted; PRE_LOAD.DAT is fresh and is
// the current report file.
TEST_F(SegmentStages, BuildSegmentTableFromTheLoaderImage) {
  ASSERT_EQ(PrepareRunImage(*sim, ReadText(kApps + "/hostile_place_loader.hex"), true), 0);
  app.State.SegmentRecords[4].WriteMs = 99;
  app.State.SegmentTable[5].MaxLength = 99;
  fs::create_directories(dir.Path() / "ReportFile");
  WriteFile(app.State.PreLoadDatPath, Bytes(50000, 0x77));
  ASSERT_EQ(BuildSegmentTable(app), 0);
  EXPECT_EQ(app.State.SegmentCount, 1u);
  EXPECT_EQ(Seg(1).MaxLength, 0xFFFFFF00u);
  EXPECT_EQ(Seg(5).MaxLength, 0u);
  EXPECT_EQ(app.State.SegmentRecords[4].WriteMs, 0u);
  const Bytes file = ReadFile(app.State.PreLoadDatPath);
  ASSERT_EQ(file.size(), 38912u);
  Bytes table(2048);
  SegmentTableToBytes(app.State.SegmentTable, table.data());
  EXPECT_TRUE(std::equal(table.begin(), table.end(), file.begin()));
  EXPECT_TRUE(std::all_of(file.begin() + 2048, file.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(ctx.CurrentReportFile().path, app.State.PreLoadDatPath);

  // 32 descriptors without a terminator: the table ends after the 32nd.
  LoaderTable(std::vector<DataSegmentDescriptor>(32, Desc("NULL_SEGMENT", 0, 0, 16)));
  std::fill(sim->SimFlashBacking.begin() + 0xB00, sim->SimFlashBacking.begin() + 0xB40, 0x01);
  ASSERT_EQ(BuildSegmentTable(app), 0);
  EXPECT_EQ(app.State.SegmentCount, 32u);

  // No report folder can be made: -9.
  fs::remove_all(dir.Path() / "ReportFile");
  WriteFile(dir.Path() / "ReportFile", Bytes(1));
  EXPECT_EQ(BuildSegmentTable(app), -9);
}

// Placing sums in 64 bits: 0xFFFFFF00 bytes after a null segment of 0x1000 is
// -100 and fills nothing past the null segment.
TEST_F(SegmentStages, HostilePlacingFillsNothing) {
  ASSERT_EQ(PrepareRunImage(*sim, ReadText(kApps + "/hostile_place_loader.hex"), true), 0);
  uint32_t failedSegment = 99;
  EXPECT_EQ(InteractiveSegmentStage(app, &failedSegment), -100);
  EXPECT_EQ(failedSegment, 1u) << "the segment that does not fit";
  EXPECT_EQ(app.State.SegmentCount, 2u);
  EXPECT_TRUE(std::all_of(pool.begin(), pool.begin() + 0x1000, [](uint8_t b) { return b == 0xA5; }));
  EXPECT_TRUE(std::all_of(pool.begin() + 0x1000, pool.end(), [](uint8_t b) { return b == 0xEE; }));
  EXPECT_TRUE(ui.calls.empty());
}

// Stored names and dialogs: the FLM segment completes the next descriptor
// from flm_demo's device record; a cancelled dialog gives a blank segment
// after OK; a stored absolute path needs no dialog, a bare stored name does.
TEST_F(SegmentStages, InteractiveStageWithScriptedDialogs) {
  const std::string flm = kApps + "/flm_demo.flm";
  const std::string bin = (dir.Path() / "dev.bin").string();
  const std::string hex = (dir.Path() / "seg.hex").string();
  WriteFile(bin, Bytes(300, 0x42));
  std::ofstream(hex) << ":0400000001020304F2\n:00000001FF\n";
  LoaderTable({Desc("FLMV0_SEGMENT", 0, 0x20000000, 0x4000), Desc("Flm_DataSegment_X", 0x11, 0, 0x100),
               Desc("DATA", 0x33, 0x100, 10000), Desc("HEXSEG", 0x44, 0, 0x100),
               Desc("BARE", 0x55, 0x10, 0x40)});
  // What an earlier road left: a descriptor beyond this table's end and
  // record fields from 0x18 on.
  app.State.SegmentTable[9] = Desc("EARLIER", 0, 0x1000, 0x200);
  app.State.SegmentRecords[7].Crc = 1234;
  app.State.SegmentRecords[0].Crc = 99;
  std::memcpy(app.State.SegmentRecords[0].Name83, "PRELRD00DAT", 11);
  names[3] = hex;
  names[4] = "dev.bin";
  ui.fileAnswers = {flm, bin, std::nullopt, bin};
  ui.messageAnswers = {IDOK};
  ASSERT_EQ(InteractiveSegmentStage(app), 0);
  EXPECT_EQ(app.State.SegmentCount, 5u);
  // The table and the records are not cleared first.
  EXPECT_STREQ(Seg(9).Name, "EARLIER");
  EXPECT_EQ(Seg(9).MaxLength, 0x200u);
  EXPECT_EQ(Seg(5).MaxLength, 0u) << "the table's end is copied from the image";
  EXPECT_EQ(app.State.SegmentRecords[7].Crc, 1234u);
  EXPECT_EQ(app.State.SegmentRecords[0].Crc, 99u);
  EXPECT_EQ(std::string(app.State.SegmentRecords[0].Name83, 11), "PRELRD00DAT");

  // The FLM segment: the reader's length, its times, its name stored.
  const int32_t r = Seg(0).LoadedLength;
  EXPECT_EQ(r, 0x2000 + 0x10C);
  EXPECT_EQ(Seg(0).PoolOffset, 0u);
  EXPECT_NE(app.State.SegmentRecords[0].WriteMs, 0u);
  EXPECT_EQ(names[0], flm);
  // The next descriptor is the device: name, address, size, erased value.
  EXPECT_STREQ(Seg(1).Name, "ZDEMO32 512KB Flash");
  EXPECT_EQ(Seg(1).StartAddress, 0x08000000u);
  EXPECT_EQ(Seg(1).MaxLength, 0x80000u);
  EXPECT_EQ(Seg(1).PoolOffset, 0x2400u);
  EXPECT_EQ(Seg(1).LoadedLength, 300u);
  EXPECT_EQ(pool[0x2400 + 300], 0xFF) << "its fill is the erased value";
  // The blank segment: 4096 of 10000, its fill kept.
  EXPECT_EQ(Seg(2).PoolOffset, 0x2400u + 1024);
  EXPECT_EQ(Seg(2).LoadedLength, 4096u);
  EXPECT_EQ(pool[0x2800 + 9999], 0x33);
  EXPECT_EQ(app.State.SegmentRecords[2].WriteMs, 0u);
  EXPECT_EQ(Seg(3).PoolOffset, 0x2800u + 4096);
  EXPECT_EQ(Seg(3).LoadedLength, 4u);
  EXPECT_EQ(pool[0x3800], 1);
  EXPECT_EQ(pool[0x3804], 0x44);
  EXPECT_EQ(Seg(4).PoolOffset, 0x3800u + 1024);
  EXPECT_EQ(names[4], bin);
  EXPECT_EQ(lastDir, dir.Path().string());

  ASSERT_EQ(ui.opens.size(), 4u);
  EXPECT_EQ(ui.opens[0].title, "Open:FLMV0_SEGMENT@20000000,Len004000");
  EXPECT_EQ(ui.opens[0].filter, "File format:flm|*.flm;");
  EXPECT_EQ(ui.opens[0].dir, "/start");
  EXPECT_EQ(ui.opens[1].title, "Open File[:ZDEMO32 512KB Flash@08000000,MaxLen80000]");
  EXPECT_EQ(ui.opens[1].filter, "File format:hex,a79,s19,txt,bin|*.hex;*.a79;*.s19;*.txt;*.bin;");
  EXPECT_EQ(ui.opens[2].title, "Open File[:DATA@00000100,MaxLen2710]");
  EXPECT_EQ(ui.opens[3].title, "Open File[:BARE@00000010,MaxLen40]");
  const std::string blank = "  LoadBlankSegment@00000100h Len:001000h(    4096)[DATA]";
  ASSERT_EQ(ui.calls.size(), 5u);
  EXPECT_EQ(ui.calls[3].kind, "MessageBox") << "after the third dialog, before the fourth";
  EXPECT_EQ(ui.calls[3].text, blank);
  EXPECT_EQ(ui.calls[3].caption, "Tips,OK to Load Blank File:");
  EXPECT_EQ(ui.calls[3].flags, unsigned(MB_OKCANCEL));

  std::vector<std::string> lines = Lines();
  // The FLM reader's own lines come between the banner and the segment's lines.
  const auto flmLines = std::remove_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("Func[", 0) == 0 || l.find("::1 ") != std::string::npos || l.rfind("Code dump", 0) == 0;
  });
  ASSERT_NE(flmLines, lines.end()) << "the FLM reader's lines reach the memo";
  lines.erase(flmLines, lines.end());
  const std::string folder = dir.Path().string();
  const std::vector<std::string> want = {
      kBanner,
      "  Load [.Flm] File@20000000h Len:00210Ch(    8460)[FLMV0_SEGMENT]",
      "    [flm_demo.flm] {" + kApps + "}",
      "  Load DataSegment@08000000h Len:00012Ch(     300)[ZDEMO32 512KB Flash]",
      "    [dev.bin] {" + folder + "}",
      blank,
      "    [No File Selected]",
      "  Load DataSegment@00000000h Len:000004h(       4)[HEXSEG]",
      "    [seg.hex] {" + folder + "}",
      "  Load DataSegment@00000010h Len:000040h(      64)[BARE]",
      "    [dev.bin] {" + folder + "}",
  };
  EXPECT_EQ(lines, want);
}

// The interactive stage's ends: a cancelled blank segment, a file that does
// not load, an FLM segment smaller than the reader's 0x2000, and the
// completion rules for the next descriptor.
TEST_F(SegmentStages, InteractiveStageFailuresAndCompletionRules) {
  const std::string flm = kApps + "/flm_demo.flm";
  const std::string bad = (dir.Path() / "bad.hex").string();
  std::ofstream(bad) << "not hex\n";
  struct Row {
    const char* what;
    std::vector<DataSegmentDescriptor> table;
    std::deque<std::optional<std::string>> files;
    std::deque<int> answers;
    int lang, result;
    std::vector<std::string> tail;
    std::string title;  // of the dialog
    uint32_t failedSegment;
  };
  const Row rows[] = {
      {"blank cancelled",
       {Desc("DATA", 0, 0, 16)},
       {std::nullopt},
       {IDCANCEL},
       0,
       -1,
       {"  装空数据段@00000000h Len:000010h(      16)[DATA]", "    [未曾选择文件]"},
       "选择包含:DATA@00000000,最长10的文件",
       0},
      {"not loadable",
       {Desc("DATA", 0, 0, 16)},
       {bad},
       {},
       1,
       -1,
       {"  LoadDataSegment Error:DATA", "    [old.hex]"},
       "Open File[:DATA@00000000,MaxLen10]",
       0},
      {"not loadable after a null segment",
       {Desc("NULL_SEGMENT", 0, 0, 16), Desc("DATA", 0, 0x100, 16)},
       {bad},
       {},
       1,
       -1,
       {"  LoadDataSegment Error:DATA", "    [new.hex]"},
       "Open File[:DATA@00000100,MaxLen10]",
       1},
      {"flm too small",
       {Desc("FLMV0_SEGMENT", 0, 0, 0x1FFF)},
       {flm},
       {},
       0,
       -1,
       {"  装入flm文件出错:FLMV0_SEGMENT", "    [old.hex]"},
       "选择:FLMV0_SEGMENT@00000000,Len001FFF",
       0},
  };
  for (const Row& r : rows) {
    Lines();
    names[0] = "dir/old.hex";
    names[1] = "dir/new.hex";
    LoaderTable(r.table);
    ui.fileAnswers = r.files;
    ui.messageAnswers = r.answers;
    lang.Set(r.lang);
    uint32_t failedSegment = 99;
    EXPECT_EQ(InteractiveSegmentStage(app, &failedSegment), r.result) << r.what;
    EXPECT_EQ(failedSegment, r.failedSegment) << r.what;
    const std::vector<std::string> lines = Lines();
    ASSERT_GE(lines.size(), r.tail.size()) << r.what;
    EXPECT_EQ(std::vector<std::string>(lines.end() - r.tail.size(), lines.end()), r.tail) << r.what;
    ASSERT_FALSE(ui.opens.empty());
    EXPECT_EQ(ui.opens.back().title, r.title) << r.what;
  }
  EXPECT_EQ(ui.opens.back().filter, "文件格式flm|*.flm;");
  EXPECT_EQ(ctx.od1.Filter, "文件格式hex、a79、s19、txt、bin|*.hex;*.a79;*.s19;*.txt;*.bin;")
      << "the data filter is back after the FLM dialog";
  ui.opens.clear();
  names = {};

  // A "Flm_DataSegment" that does not follow the FLM segment directly keeps
  // its fields; a device size of 0 changes only the name.
  LoaderTable({Desc("FLMV0_SEGMENT", 0, 0, 0x4000), Desc("NULL_SEGMENT", 0, 0, 16),
               Desc("Flm_DataSegment", 0x11, 0x123, 0x40)});
  ui.fileAnswers = {flm, std::nullopt};
  ui.messageAnswers = {IDOK};
  ASSERT_EQ(InteractiveSegmentStage(app), 0);
  EXPECT_STREQ(Seg(2).Name, "Flm_DataSegment");
  EXPECT_EQ(Seg(2).StartAddress, 0x123u);

  Bytes file = ReadFile(flm);
  // The device size in the file's DevDscr section (at file offset 0x110C + 0x88) set to 0.
  const size_t dscr = 0x110C;
  ASSERT_EQ(GetLE32(file.data() + dscr + 0x84), 0x08000000u);
  PutLE32(file.data() + dscr + 0x88, 0);
  const std::string zero = (dir.Path() / "zero.flm").string();
  WriteFile(zero, file);
  LoaderTable({Desc("FLMV0_SEGMENT", 0, 0, 0x4000), Desc("Flm_DataSegmentY", 0x11, 0x123, 0x40)});
  names = {};
  ui.fileAnswers = {zero, std::nullopt};
  ui.messageAnswers = {IDOK};
  ASSERT_EQ(InteractiveSegmentStage(app), 0);
  EXPECT_STREQ(Seg(1).Name, "ZDEMO32 512KB Flash");
  EXPECT_EQ(Seg(1).StartAddress, 0x123u);
  EXPECT_EQ(Seg(1).MaxLength, 0x40u);
}

// The segments App, run as the main App, reads back what the prepared stage
// placed: its data, its descriptor and its lead area.
TEST_F(SegmentStages, TheSegmentsAppReadsBackWhatWasPlaced) {
  Prepare(R"([{"name": "DATA", "fill": 0, "start": 134217728, "max": 65536, "lead": 2, "size": 256},
              {"name": "NULL_SEGMENT", "fill": 0, "start": 536870912, "max": 16, "lead": 0}])");
  ASSERT_EQ(PreparedSegmentStage(app), 0);
  Lines();
  ASSERT_EQ(PrepareRunImage(*sim, ReadText(kApps + "/segments_main.hex"), false), 0);
  engine.AppRunState = 1;
  ASSERT_EQ(app.RunMcuApp(engine), 0);
  std::vector<std::string> lines = engine.GetOutputLines();
  ASSERT_GE(lines.size(), 8u);
  char data[64], desc[128];
  std::snprintf(data, sizeof data, "data %02X%02X%02X%02X %02X%02X%02X%02X", Content(0, 3), Content(0, 2),
                Content(0, 1), Content(0, 0), Content(0, 7), Content(0, 6), Content(0, 5), Content(0, 4));
  std::snprintf(desc, sizeof desc, "desc %08X %08X %08X %08X %08X %08X", 0x100u, 0x08000000u, 0x10000u,
                0x800u, 2u, 0u);
  EXPECT_EQ(lines[1], "select count -2");
  EXPECT_EQ(lines[4], desc);
  EXPECT_EQ(lines[5], "read 256");
  EXPECT_EQ(lines[6], data);
}
