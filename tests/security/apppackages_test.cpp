// App packages: BuildZelPkg and UnpackZelPkg against an independent writer and reader in
// Python (struct, crcmod), round trips, the name table, and hostile packages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "appstate/appstate.h"
#include "appstate/flm.h"
#include "platform/uiservices.h"
#include "security/apppackages.h"
#include "security/pkg_python.h"
#include "security/security_test_util.h"
#include "security/zelpkg.h"
#include "util/byteorder.h"

namespace fs = std::filesystem;
using zeltest::ReadBytes;

const std::string kFlmDemo = std::string(ZEL_THUMB_APP_DIR) + "/flm_demo.flm";

namespace {

void WriteFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
  return s;
}

std::string Hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string h;
  for (unsigned char c : bytes) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

// One entry of the Python reader's listing.
struct PyEntry {
  std::string name;  // bytes
  uint32_t fileSize = 0, entrySize = 0;
  bool crcOk = false;
  std::string data;
};

class AppPackageTest : public zeltest::SecurityTest {
 protected:
  void SetUp() override {
    SecurityTest::SetUp();
    report_ = dir_ / "ReportFile";
    fs::create_directories(report_);
    // The report folder is private, as the program makes it.
    fs::permissions(report_, fs::perms::owner_all);
    state_.PreLoadDatPath = (report_ / "PRE_LOAD.DAT").string();
    state_.SimBufferSize = 8388608;
    ctx_.AttachAppState(state_);
    env_.ui = &ui_;
  }

  std::string Py(const std::string& args) { return zeltest::RunPython(dir_, zeltest::kPkgPython, args); }

  // A package written by the Python writer from a JSON entry list.
  fs::path PyPackage(const std::string& json, const std::string& name = "in.ZelPkg") {
    WriteFile(dir_ / "plan.json", json);
    const fs::path out = dir_ / name;
    EXPECT_EQ(Py("pkg_write '" + out.string() + "' '" + (dir_ / "plan.json").string() + "'"), "");
    return out;
  }

  std::vector<PyEntry> PyRead(const fs::path& pkg) {
    std::istringstream in(Py("pkg_read '" + pkg.string() + "'"));
    std::vector<PyEntry> out;
    std::string name, data;
    while (in >> name) {
      if (name == "end") break;
      PyEntry e;
      int ok = 0;
      in >> e.fileSize >> e.entrySize >> ok >> data;
      e.crcOk = ok == 1;
      for (size_t i = 0; name != "-" && i + 1 < name.size(); i += 2)
        e.name += char(std::stoi(name.substr(i, 2), nullptr, 16));
      for (size_t i = 0; data != "-" && i + 1 < data.size(); i += 2)
        e.data += char(std::stoi(data.substr(i, 2), nullptr, 16));
      out.push_back(e);
    }
    return out;
  }

  // PRE_LOAD.DAT whose records name the pre-load data files of the segments given.
  void WritePreLoad(std::initializer_list<uint32_t> named) {
    std::string blob(zel::kPreLoadDatSize, '\0');
    for (uint32_t n : named) {
      char name[16];
      std::snprintf(name, sizeof name, "PRELRD%02XDAT", n);
      blob.replace(2048 + 128 * n + 48, 11, name, 11);
    }
    WriteFile(state_.PreLoadDatPath, blob);
  }

  // Every file below the test folder, relative to it.
  std::vector<std::string> AllFiles() {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir_))
      if (!e.is_directory()) out.push_back(fs::relative(e.path(), dir_).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  zel::AppState state_;
  zel::FakeUiServices ui_;
  zel::LanguageChoice& language_ = window_.language;
  fs::path report_;
};

// ---- BuildZelPkg ------------------------------------------------------------------------

TEST_F(AppPackageTest, BuildThenUnpackGivesBackTheFiles) {
  // The App (0 bytes), PRE_LOAD.DAT, the pre-load data files the records name and that exist,
  // then the files of the App's table (a name may come twice: nothing is removed).
  const fs::path app = dir_ / "apps" / "demo.ZelvaneApp";
  WriteFile(app, "");
  state_.AppPath = app.string();
  WritePreLoad({0, 3, 0x1F});
  WriteFile(report_ / "PRELRD00.DAT", Pattern(1025, 1));
  WriteFile(report_ / "PRELRD1F.DAT", Pattern(4096, 2));  // PRELRD03.DAT is named but missing
  WriteFile(report_ / "PRELRD02.DAT", Pattern(10, 3));    // exists but not named
  WriteFile(report_ / "USERDATA.BIN", Pattern(70000, 4));
  const fs::path pkg = dir_ / "out" / "p.ZelPkg";
  fs::create_directories(pkg.parent_path());
  ui_.fileAnswers.push_back(pkg.string());

  ASSERT_EQ(zel::BuildZelPkg(ctx_, std::string("USERDATABIN") + "\x01\x01\x01\x01\x01" + "PRELRD00DAT"), 0);

  const std::vector<PyEntry> entries = PyRead(pkg);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"demo.ZelvaneApp", ""},
      {"PRE_LOAD.DAT", ReadBytes(state_.PreLoadDatPath)},
      {"PRELRD00.DAT", Pattern(1025, 1)},
      {"PRELRD1F.DAT", Pattern(4096, 2)},
      {"USERDATA.BIN", Pattern(70000, 4)},
      {"PRELRD00.DAT", Pattern(1025, 1)},
  };
  ASSERT_EQ(entries.size(), want.size());
  uint64_t total = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].first);
    EXPECT_EQ(entries[i].name, want[i].first);
    EXPECT_EQ(entries[i].data, want[i].second);
    EXPECT_TRUE(entries[i].crcOk);
    EXPECT_EQ(entries[i].entrySize, 1024 + (want[i].second.size() + 1023) / 1024 * 1024);
    total += entries[i].entrySize;
  }
  EXPECT_EQ(entries[0].entrySize, 1024u);  // an empty file: the header alone
  EXPECT_EQ(entries[2].entrySize, 3072u);  // 1025 bytes: two chunks
  EXPECT_EQ(fs::file_size(pkg), total);

  std::vector<std::string> list = {pkg.string(), (dir_ / "unpacked").string() + "/"};
  EXPECT_EQ(zel::UnpackZelPkg(ctx_, list), 6);
  EXPECT_EQ(list, (std::vector<std::string>{"demo.ZelvaneApp", "PRE_LOAD.DAT", "PRELRD00.DAT", "PRELRD1F.DAT",
                                            "USERDATA.BIN", "PRELRD00.DAT"}));
  for (const auto& [name, bytes] : want) EXPECT_EQ(ReadBytes(dir_ / "unpacked" / name), bytes) << name;
}

TEST_F(AppPackageTest, NameTableRows) {
  WritePreLoad({});
  WriteFile(report_ / "PRELRD00.DAT", "a");
  WriteFile(report_ / "USERDATA.BIN", "b");
  WriteFile(report_ / "SHORT.TXT", "c");
  WriteFile(dir_ / "PASSW.DAA", "outside");  // what "../PASSW.DAA" would reach
  struct Row {
    std::string table;
    std::vector<std::string> names;  // after PRE_LOAD.DAT
  } rows[] = {
      {"PRELRD00DAT     USERDATABIN", {"PRELRD00.DAT", "USERDATA.BIN"}},
      {std::string("PRELRD00DAT\0\0\0\0\0USERDATABIN", 27), {"PRELRD00.DAT"}},
      {"PRELRD00DAT     USERDATAB", {"PRELRD00.DAT"}},    // the last entry has 9 bytes
      {"NOFILE00DAT     USERDATABIN", {"USERDATA.BIN"}},  // missing files are left out
      {"../PASSWDAA     USERDATABIN", {"USERDATA.BIN"}},  // a name leaving the folder
      {"..\\PASSWDAA     PRELRD00DAT", {"PRELRD00.DAT"}},
      {"", {}},
  };
  int i = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(i);
    const fs::path pkg = dir_ / ("t" + std::to_string(i++) + ".ZelPkg");
    ui_.fileAnswers.push_back(pkg.string());
    ASSERT_EQ(zel::BuildZelPkg(ctx_, row.table), 0);
    std::vector<std::string> names;
    for (const PyEntry& e : PyRead(pkg)) names.push_back(e.name);
    std::vector<std::string> want = {"PRE_LOAD.DAT"};  // no App file in use
    want.insert(want.end(), row.names.begin(), row.names.end());
    EXPECT_EQ(names, want);
  }
}

TEST_F(AppPackageTest, DialogAndFailures) {
  const fs::path app = dir_ / "apps" / "sub" / "a.ZelvaneApp";
  state_.AppPath = app.string();  // its folder does not exist yet
  state_.SegmentRecords[4].Length = 77;
  state_.SegmentTable[2].MaxLength = 99;
  const auto recordsBefore = state_.SegmentRecords;
  const auto tableBefore = state_.SegmentTable;

  // Cancel: 0, nothing written; the texts of both languages and the proposed name.
  for (int language : {0, 1}) {
    language_.Set(language);
    EXPECT_EQ(zel::BuildZelPkg(ctx_, ""), 0);
    EXPECT_EQ(ctx_.sd1.Title, language == 0 ? "选择要保存的ZelPkg文件" : "Select ZelPkg File To Save");
    EXPECT_EQ(ctx_.sd1.Filter, language == 0 ? "文件格式ZelPkg|*.ZelPkg;" : "File format:ZelPkg|*.ZelPkg;");
  }
  EXPECT_TRUE(std::regex_match(ctx_.sd1.FileName, std::regex("20[0-9]{12}\\.ZelPkg")));
  EXPECT_EQ(ctx_.sd1.InitialDir, (dir_ / "apps" / "sub").string() + "/");
  EXPECT_TRUE(fs::is_directory(dir_ / "apps" / "sub"));
  ASSERT_EQ(ui_.calls.size(), 2u);
  EXPECT_EQ(ui_.calls[0].kind, "SaveFile");

  // No PRE_LOAD.DAT: -889 after the dialog, and no package; a short one: -888.
  const fs::path pkg = dir_ / "p.ZelPkg";
  ui_.fileAnswers.push_back(pkg.string());
  EXPECT_EQ(zel::BuildZelPkg(ctx_, ""), -889);
  WriteFile(state_.PreLoadDatPath, std::string(2048, 'x'));
  ui_.fileAnswers.push_back(pkg.string());
  EXPECT_EQ(zel::BuildZelPkg(ctx_, ""), -888);
  EXPECT_FALSE(fs::exists(pkg));

  // The package cannot be created, or a write to it fails (a full device).
  WriteFile(state_.PreLoadDatPath, std::string(zel::kPreLoadDatSize, '\0'));
  ui_.fileAnswers.push_back((dir_ / "no" / "such" / "p.ZelPkg").string());
  EXPECT_EQ(zel::BuildZelPkg(ctx_, ""), -1);
  if (fs::exists("/dev/full")) {
    ui_.fileAnswers.push_back("/dev/full");
    EXPECT_EQ(zel::BuildZelPkg(ctx_, ""), -1);
  }
  // A file not below the pool size is left out.
  state_.SimBufferSize = zel::kPreLoadDatSize;
  ui_.fileAnswers.push_back(pkg.string());
  EXPECT_EQ(zel::BuildZelPkg(ctx_, ""), 0);
  EXPECT_EQ(fs::file_size(pkg), 0u);

  // The live tables are never rewritten.
  auto lock = state_.Lock();
  EXPECT_EQ(std::memcmp(&state_.SegmentRecords, &recordsBefore, sizeof recordsBefore), 0);
  EXPECT_EQ(std::memcmp(&state_.SegmentTable, &tableBefore, sizeof tableBefore), 0);
}

// ---- UnpackZelPkg -----------------------------------------------------------------------

TEST_F(AppPackageTest, UnpackArguments) {
  std::vector<std::string> empty;
  EXPECT_EQ(zel::UnpackZelPkg(ctx_, empty), -1);
  std::vector<std::string> missing = {(dir_ / "none.ZelPkg").string()};
  EXPECT_EQ(zel::UnpackZelPkg(ctx_, missing), -1);
  std::vector<std::string> folder = {dir_.string()};
  EXPECT_EQ(zel::UnpackZelPkg(ctx_, folder), -1);

  // Without a folder in the list: the folder of PRE_LOAD.DAT, made with its parents.
  state_.PreLoadDatPath = (dir_ / "deep" / "er" / "PRE_LOAD.DAT").string();
  const fs::path pkg = PyPackage(R"([{"name": "a.bin", "data_hex": "0102"}])");
  std::vector<std::string> list = {pkg.string()};
  EXPECT_EQ(zel::UnpackZelPkg(ctx_, list), 1);
  EXPECT_EQ(list, std::vector<std::string>{"a.bin"});
  EXPECT_EQ(ReadBytes(dir_ / "deep" / "er" / "a.bin"), "\x01\x02");
  // An empty folder text means the same folder, never the working folder.
  fs::remove(dir_ / "deep" / "er" / "a.bin");
  list = {pkg.string(), ""};
  EXPECT_EQ(zel::UnpackZelPkg(ctx_, list), 1);
  EXPECT_TRUE(fs::exists(dir_ / "deep" / "er" / "a.bin"));

  // An empty package walks nothing.
  WriteFile(dir_ / "empty.ZelPkg", "");
  list = {(dir_ / "empty.ZelPkg").string(), (dir_ / "x").string()};
  EXPECT_EQ(zel::UnpackZelPkg(ctx_, list), 0);
  EXPECT_TRUE(list.empty());
}

TEST_F(AppPackageTest, HostilePackages) {
  state_.SimBufferSize = 4096;  // data of 4096 bytes or more end the walk
  const std::string good = R"({"name": "good.bin", "data_hex": "0a0b0c"})";
  const std::string d3k = Hex(Pattern(3000, 9));
  // A link in the target folder to a file outside it, and a folder in the way.
  WriteFile(dir_ / "outside.txt", "keep");
  struct Row {
    const char* what;
    std::string plan;
    int32_t count;
    std::vector<std::string> listed;
    std::vector<std::string> onDisk;  // files in the target folder afterwards
    bool logged = false;
  } rows[] = {
      {"two good entries",
       "[" + good + R"(, {"name": "b", "data_hex": ")" + d3k + R"("}])",
       2,
       {"good.bin", "b"},
       {"b", "good.bin"}},
      {"damaged flag of the second entry",
       "[" + good + R"(, {"name": "b", "flag_hex": "00", "data_hex": "01"}])",
       1,
       {"good.bin"},
       {"good.bin"}},
      {"wrong CRC: extracted, not listed",
       R"([{"name": "c", "data_hex": "01", "crc": 5}, )" + good + "]",
       2,
       {"good.bin"},
       {"c", "good.bin"}},
      {"step up",
       R"([{"name": "../up.bin", "data_hex": "01"}, )" + good + "]",
       2,
       {"good.bin"},
       {"good.bin"},
       true},
      {"absolute",
       R"([{"name": "/tmp/abs.bin", "data_hex": "01"}, )" + good + "]",
       2,
       {"good.bin"},
       {"good.bin"},
       true},
      {"backslash",
       R"([{"name": "..\\up.bin", "data_hex": "01"}, )" + good + "]",
       2,
       {"good.bin"},
       {"good.bin"},
       true},
      {"empty name",
       R"([{"name": "", "data_hex": "01"}, )" + good + "]",
       2,
       {"good.bin"},
       {"good.bin"},
       true},
      {"dot", R"([{"name": ".", "data_hex": "01"}, )" + good + "]", 2, {"good.bin"}, {"good.bin"}, true},
      {"dot dot", R"([{"name": "..", "data_hex": "01"}, )" + good + "]", 2, {"good.bin"}, {"good.bin"}, true},
      {"through a link",
       R"([{"name": "link", "data_hex": "01"}, )" + good + "]",
       2,
       {"good.bin"},
       {"good.bin"}},
      {"onto a folder",
       R"([{"name": "sub", "data_hex": "01"}, )" + good + "]",
       2,
       {"good.bin"},
       {"good.bin"}},
      {"entry size below the header",
       "[" + good + R"(, {"name": "s", "entry_size": 1000}])",
       1,
       {"good.bin"},
       {"good.bin"}},
      {"entry size wraps",
       "[" + good + R"(, {"name": "s", "entry_size": 4294967295}])",
       1,
       {"good.bin"},
       {"good.bin"}},
      {"entry runs past the end",
       "[" + good + R"(, {"name": "s", "data_hex": "01", "entry_size": 3072}])",
       1,
       {"good.bin"},
       {"good.bin"}},
      {"file size above the data size",
       "[" + good + R"(, {"name": "s", "data_hex": "01", "file_size": 1025}])",
       1,
       {"good.bin"},
       {"good.bin"}},
      {"data as large as the pool",
       "[" + good + R"(, {"name": "s", "data_hex": ")" + Hex(Pattern(4000, 1)) + R"("}])",
       1,
       {"good.bin"},
       {"good.bin"}},
      {"truncated header", "[" + good + R"(, {"raw_hex": "5630"}])", 1, {"good.bin"}, {"good.bin"}},
      // 896 bytes without a zero: a name longer than a file name may be, so it cannot be created.
      {"name without a zero",
       R"([{"name_hex": ")" + std::string(896 * 2, '6') + R"(", "data_hex": "01"}, )" + good + "]",
       2,
       {"good.bin"},
       {"good.bin"}},
  };
  int i = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path target = dir_ / ("t" + std::to_string(i++));
    fs::create_directories(target / "sub");
    fs::create_symlink(dir_ / "outside.txt", target / "link");
    const fs::path pkg = PyPackage(row.plan);
    log_.clear();
    std::vector<std::string> list = {pkg.string(), target.string() + "/"};
    EXPECT_EQ(zel::UnpackZelPkg(ctx_, list), row.count);
    EXPECT_EQ(list, row.listed);
    std::vector<std::string> onDisk;
    for (auto& e : fs::directory_iterator(target))
      if (!e.is_directory() && !e.is_symlink()) onDisk.push_back(e.path().filename().string());
    std::sort(onDisk.begin(), onDisk.end());
    EXPECT_EQ(onDisk, row.onDisk);
    EXPECT_EQ(ReadBytes(dir_ / "outside.txt"), "keep");
    EXPECT_TRUE(fs::is_symlink(target / "link"));
    EXPECT_EQ(!log_.empty(), row.logged) << log_;
  }
  // Nothing landed outside the target folders.
  for (const std::string& f : AllFiles()) {
    const bool allowed = f == "outside.txt" || f == "in.ZelPkg" || f == "plan.json" || f == "check.py" ||
                         f.rfind("t", 0) == 0 || f.rfind("ReportFile", 0) == 0;
    EXPECT_TRUE(allowed) << f;
  }
  EXPECT_FALSE(fs::exists("/tmp/abs.bin"));
}

TEST_F(AppPackageTest, RefusedNamesAreLoggedInBothLanguages) {
  const fs::path pkg = PyPackage(R"([{"name": "../x", "data_hex": "01"}])");
  for (int language : {0, 1}) {
    language_.Set(language);
    log_.clear();
    std::vector<std::string> list = {pkg.string(), (dir_ / "t").string()};
    EXPECT_EQ(zel::UnpackZelPkg(ctx_, list), 1);
    EXPECT_EQ(log_,
              std::string(language == 0 ? "ZelPkg文件名被拒绝:" : "ZelPkg entry name refused:") + "[../x]\n");
  }
}

}  // namespace

// ---- SelectAppDataFile ------------------------------------------------------------------

namespace {

class DataFileTest : public AppPackageTest {
 protected:
  void SetUp() override {
    AppPackageTest::SetUp();
    // Segments: name, word 0x20 (its low byte the fill byte), start, maximum length.
    WriteFile(dir_ / "pre.json",
              R"({"segments": [["S0", 0, 0, 64], ["S1", 0, 0, 64], ["HEXSEG", 17, 134217728, 16384],
      ["SMALL", 90, 4096, 16], ["ZERO", 0, 0, 0], ["DATA1", 165, 134217728, 8192], ["HUGE", 0, 0, 65537]]})");
    EXPECT_EQ(Py("preload_write '" + state_.PreLoadDatPath + "' '" + (dir_ / "pre.json").string() + "'"), "");
    pool_.assign(65536, 0x77);
    state_.SimDataPool = pool_.data();
    state_.SimBufferSize = pool_.size();
    for (uint32_t i = 0; i < zel::kMaxDataSegments; ++i) {
      state_.SegmentTable[i].MaxLength = 1000 + i;
      state_.SegmentRecords[i].Crc = 0xC0DE0000 + i;
    }
    tables_ = Tables();
  }

  std::string Tables() {
    auto lock = state_.Lock();
    return std::string(reinterpret_cast<const char*>(&state_.SegmentTable), sizeof state_.SegmentTable) +
           std::string(reinterpret_cast<const char*>(&state_.SegmentRecords), sizeof state_.SegmentRecords);
  }

  std::string Check(uint32_t n, const fs::path& chosen, uint32_t start) {
    return Py("preload_check '" + state_.PreLoadDatPath + "' " + std::to_string(n) + " '" + report_.string() +
              "' '" + chosen.string() + "' " + std::to_string(start));
  }

  std::vector<uint8_t> pool_;
  std::string tables_;
  // The window's segment file names (SegmentFileNames), where a chosen data file is stored.
  std::array<std::string, zel::kSegmentFileCount>& fileNames_ = window_.settings.SegmentFileNames;
  bool NoFileNames() const { return fileNames_ == std::array<std::string, zel::kSegmentFileCount>{}; }
};

TEST_F(DataFileTest, DialogTexts) {
  struct Row {
    int language;
    std::string prompt;
    uint32_t mode;
    std::string fileName, title;
  } rows[] = {
      {1, "", 0, "Select DataFileDATA1@08000000,MaxLen2000", "Open File[:DATA1@08000000,MaxLen2000]"},
      {0, "", 0, "请选数据文件DATA1@08000000,最长2000", "选择包含:DATA1@08000000,最长2000的文件"},
      {1, "Pick one", 0, "Select DataFilePick one", "Open File[:Pick one]"},
      {1, "Pick one", 1, "Select The FLM File Need By App", "Select The FLM File Need By AppPick one"},
      {0, "", 1, "请选择App要使用的FLM文件", "请选择App要使用的FLM文件"},
      // Another language keeps the texts and still appends the segment's name in mode 0.
      {2, "", 0, "请选择App要使用的FLM文件DATA1", "请选择App要使用的FLM文件"},
      {2, "", 1, "请选择App要使用的FLM文件DATA1", "请选择App要使用的FLM文件"},
  };
  ctx_.DataFileFolder = "/data/folder/";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fileName);
    language_.Set(row.language);
    EXPECT_EQ(zel::SelectAppDataFile(ctx_, row.prompt, 5, row.mode), 0);  // cancelled
    EXPECT_EQ(ctx_.od1.FileName, row.fileName);
    EXPECT_EQ(ctx_.od1.Title, row.title);
    EXPECT_EQ(ctx_.od1.InitialDir, "/data/folder/");
    EXPECT_EQ(ui_.calls.back().kind, "OpenFile");
  }
  language_.Set(1);
  zel::SelectAppDataFile(ctx_, "", 5, 0);
  EXPECT_EQ(ctx_.od1.Filter, "File format:hex,a79,s19,txt,bin|*.hex;*.a79;*.s19;*.txt;*.bin;");
  zel::SelectAppDataFile(ctx_, "", 5, 1);
  EXPECT_EQ(ctx_.od1.Filter, "File format:flm|*.flm;");
  // Cancelling changes nothing on disk or in the state.
  EXPECT_TRUE(NoFileNames());
  EXPECT_FALSE(fs::exists(report_ / "PRELRD05.DAT"));
  EXPECT_EQ(Tables(), tables_);
}

TEST_F(DataFileTest, LoadsStoresAndRecords) {
  const fs::path data = dir_ / "data";
  fs::create_directories(data);
  const std::string bytes = Pattern(100, 5);
  WriteFile(data / "ten.bin", bytes.substr(0, 10));
  WriteFile(data / "long.bin", Pattern(40, 6));
  WriteFile(data / "raw.bin", bytes);
  // Intel HEX written by srec_cat: 100 bytes at 0x08001000.
  ASSERT_EQ(std::system(("srec_cat '" + (data / "raw.bin").string() + "' -binary -offset 0x08001000 -o '" +
                         (data / "fw.hex").string() + "' -intel")
                            .c_str()),
            0);
  // File times: one in 2021, one before 2000 (stored as 0).
  EXPECT_EQ(
      zeltest::RunPython(dir_,
                         "import os,sys\nos.utime(sys.argv[1], (1612345678.123, 1612345000.987))\n"
                         "os.utime(sys.argv[2], (600000000, 600000000))\n",
                         "'" + (data / "ten.bin").string() + "' '" + (data / "long.bin").string() + "'"),
      "");
  struct Row {
    uint32_t n;
    fs::path file;
    uint32_t start;     // the first address the record holds
    std::string bytes;  // PRELRDnn.DAT
  } rows[] = {
      {5, data / "ten.bin", 0x08000000, bytes.substr(0, 10)},             // CRC over 8 bytes
      {3, data / "long.bin", 4096, Pattern(40, 6).substr(0, 16)},         // cut at the maximum length
      {2, data / "fw.hex", 0x08001000, std::string(0x1000, 17) + bytes},  // fill byte below the data
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file.string());
    ui_.fileAnswers.push_back(row.file.string());
    ASSERT_EQ(zel::SelectAppDataFile(ctx_, "", row.n, 0), 0);
    char name[16];
    std::snprintf(name, sizeof name, "PRELRD%02X.DAT", row.n);
    EXPECT_EQ(ReadBytes(report_ / name), row.bytes);
    EXPECT_EQ(Check(row.n, row.file, row.start), "OK\n");
    EXPECT_EQ(ctx_.CurrentReportFile().path, (report_ / name).string());
    EXPECT_EQ(fileNames_[row.n], row.file.string());
  }
  EXPECT_EQ(ctx_.DataFileFolder, data.string() + "/");
  // Records of other segments and the descriptors stay as they were.
  const std::string pre = ReadBytes(state_.PreLoadDatPath);
  EXPECT_EQ(pre.size(), zel::kPreLoadDatSize);
  EXPECT_EQ(pre.substr(2048, 128), std::string(128, '\0'));
  EXPECT_EQ(pre.substr(2048 + 128 * 4, 128), std::string(128, '\0'));
  // The pool and the live tables are not touched.
  EXPECT_EQ(pool_, std::vector<uint8_t>(65536, 0x77));
  EXPECT_EQ(Tables(), tables_);
}

TEST_F(DataFileTest, FlashAlgorithmFile) {
  struct Row {
    uint32_t n, maxLen;
    uint8_t fill;
    bool clipped;  // the maximum length cuts the code parts off
  } rows[] = {
      {2, 16384, 17, false},
      {5, 0x2000, 165, true},  // only the description and the head fit
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    // What the reader builds in a buffer of maxLen fill bytes that starts with its capacity.
    std::vector<uint8_t> want(row.maxLen, row.fill);
    zel::PutLE32(want.data(), row.maxLen);
    std::vector<std::string> readerLines, logged;
    const int32_t len =
        zel::LoadFlmFile(kFlmDemo, want.data(), [&](const std::string& l) { readerLines.push_back(l); });
    ASSERT_GE(len, int32_t(zel::kFlmCodeOffset));
    EXPECT_EQ(len == int32_t(zel::kFlmCodeOffset), row.clipped);
    ui_.fileAnswers.push_back(kFlmDemo);
    window_.onLine = [&](const std::string& l) { logged.push_back(l); };
    ASSERT_EQ(zel::SelectAppDataFile(ctx_, "", row.n, 1), 0);
    window_.onLine = nullptr;
    // The reader's lines (Func[...], data symbols, the code dump) reach the log memo.
    ASSERT_FALSE(readerLines.empty());
    EXPECT_EQ(logged, readerLines);
    char name[16];
    std::snprintf(name, sizeof name, "PRELRD%02X.DAT", row.n);
    EXPECT_EQ(ReadBytes(report_ / name), std::string(want.begin(), want.begin() + len));
    EXPECT_EQ(Check(row.n, kFlmDemo, 0x08000000), "OK\n");  // the descriptor's start address
    EXPECT_EQ(fileNames_[row.n], kFlmDemo);
  }
  EXPECT_EQ(pool_, std::vector<uint8_t>(65536, 0x77));
}

TEST_F(DataFileTest, Failures) {
  const fs::path data = dir_ / "data";
  WriteFile(data / "a.bin", "0123456789");
  WriteFile(data / "a.xyz", "0123456789");
  WriteFile(data / "a.flm", "ELF?");
  const std::string pre = ReadBytes(state_.PreLoadDatPath);
  struct Row {
    const char* what;
    uint32_t n, mode;
    fs::path answer;  // empty: no dialog expected
    int32_t result;
  } rows[] = {
      {"mode 2", 5, 2, "", -1},
      {"maximum length 0", 4, 0, data / "a.bin", -9},
      {"maximum length above the pool", 6, 0, data / "a.bin", -9},
      {"unknown extension", 5, 0, data / "a.xyz", -11},
      {"no flash algorithm in the file", 5, 1, data / "a.flm", -11},
      {"maximum length below the flash algorithm's head", 3, 1, kFlmDemo, -11},
      {"flash algorithm without symbols", 2, 1, std::string(ZEL_THUMB_APP_DIR) + "/flm_demo_nosymtab.flm", -11},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ui_.calls.clear();
    if (!row.answer.empty()) ui_.fileAnswers.push_back(row.answer.string());
    EXPECT_EQ(zel::SelectAppDataFile(ctx_, "", row.n, row.mode), row.result);
    EXPECT_EQ(ui_.calls.size(), row.answer.empty() ? 0u : 1u);
    EXPECT_EQ(ReadBytes(state_.PreLoadDatPath), pre);
  }
  // The pre-load data file cannot be created: -19, the records stay unwritten.
  fs::create_directories(report_ / "PRELRD05.DAT");
  ui_.fileAnswers.push_back((data / "a.bin").string());
  EXPECT_EQ(zel::SelectAppDataFile(ctx_, "", 5, 0), -19);
  EXPECT_EQ(ReadBytes(state_.PreLoadDatPath), pre);
  // PRE_LOAD.DAT short of its records, or missing: -888 / -889 before any dialog.
  WriteFile(state_.PreLoadDatPath, pre.substr(0, 6000));
  EXPECT_EQ(zel::SelectAppDataFile(ctx_, "", 5, 2), -888);
  fs::remove(state_.PreLoadDatPath);
  EXPECT_EQ(zel::SelectAppDataFile(ctx_, "", 5, 0), -889);
  EXPECT_TRUE(NoFileNames());
  EXPECT_EQ(pool_, std::vector<uint8_t>(65536, 0x77));
  EXPECT_EQ(Tables(), tables_);
}

}  // namespace
