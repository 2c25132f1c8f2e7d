// The settings file: defaults, limits, the activation keys and the close's writing order,
// checked against a golden file and read back by Python's configparser.
#include "mainwindow/mainsettings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "common/test_dir.h"
#include "platform/inifile.h"

namespace fs = std::filesystem;
using namespace zel;

namespace {

// Each test gets its own directory from FreshTestDir, with path_ naming zelvaneConfig.ini inside
// it. Put writes that file, Get reads it back and Python runs a script over it. SetUp itself
// writes nothing at path_, so a test starts without a settings file until it calls Put or a write.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zeltest::FreshTestDir("zel_settings_");
    path_ = dir_ / "zelvaneConfig.ini";
  }
  // Removing the whole directory also clears the helper files that tests make next to the settings
  // file: check.py, written.ini, none.ini and notadir.
  void TearDown() override { fs::remove_all(dir_); }
  // Bytes are written as given, so each test chooses its own line endings: CRLF in some tests,
  // bare LF in others.
  void Put(const std::string& text) { zeltest::WriteBytes(path_, text); }
  std::string Get() const { return zeltest::ReadBytes(path_); }
  // Runs python3 with a script over the file; returns its standard output.
  std::string Python(const std::string& script) const {
    fs::path py = dir_ / "check.py";
    // The temporary stream is flushed and closed at the end of this statement, so the script is
    // complete before python3 starts.
    std::ofstream(py) << script;
    // With 2>&1, a Python traceback lands in the returned text, so a failed script shows up in the
    // compared output.
    std::string cmd = "/usr/bin/python3 " + py.string() + " " + path_.string() + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The exit status is ignored; the caller judges the run only by the text it printed.
    pclose(p);
    return out;
  }
  fs::path dir_, path_;
};

// The file is read in binary mode, so CRLF bytes reach the comparison unchanged.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST_F(SettingsTest, MissingFileGivesTheDefaults) {
  IniFile ini(path_);
  StartSettings s = ReadStartSettings(ini, 0);
  EXPECT_EQ(s.SimBufferSize, 8388608u);
  EXPECT_EQ(s.LanguageIndex, 0) << "follows the system language";
  // The second argument is only used when the file holds no language key: with no file, 0 and 1
  // both come back as given.
  EXPECT_EQ(ReadStartSettings(ini, 1).LanguageIndex, 1);
  EXPECT_EQ(s.Port.baudRate, 9600u);
  EXPECT_EQ(s.Port.dataBits, 8u);
  EXPECT_EQ(s.Port.stopBitsCode, 0u);
  EXPECT_EQ(s.Port.parityCode, 0u);
  EXPECT_EQ(s.Port.parityCheck, 0u);
  EXPECT_EQ(s.CustomBaud, 115200u);
  // The escaped backslashes mean the default holds the characters \0d\0a as text, not CR and LF
  // bytes.
  EXPECT_EQ(s.SendText, "0123456789abcdef\\0d\\0a");
  EXPECT_EQ(s.PeriodSendText, "1000");
  EXPECT_EQ(s.StatusBarPosition, 1);
  EXPECT_EQ(s.StatusBarWidth, 72);
  EXPECT_EQ(s.PortWanted, 0);
  EXPECT_TRUE(s.DisplayTipsChecked);
  EXPECT_FALSE(s.AutoSaveLogs);
  EXPECT_EQ(s.DisplayMode, 0);
  EXPECT_EQ(s.KeysFormVisible, 0);
  EXPECT_TRUE(s.PortStr.empty());
}

// Each row writes a file holding one key and checks one field of what is read. For example,
// 9437185 is 9 MiB plus one byte and comes back as 10485760, the next whole MiB. 1 gives the
// 8388608 default, -1 gives 134217728, and hex 0x1000000 is taken as 16777216.
TEST_F(SettingsTest, LimitsOfTheStartKeys) {
  struct Case {
    std::string section, key, value;
    std::function<int64_t(const StartSettings&)> field;
    int64_t want;
  };
  // Out-of-range list indexes fall back to 0: AppListIndex 7 or -1, and ManualListIndex 3.
  // ManualListIndex keeps -1, and any non-zero cbPeriodSend or BtnOpenPort reads as 1.
  const Case cases[] = {
      {"FileSetting", "MaxSimBinSizebuffersize", "9437185", [](auto& s) { return s.SimBufferSize; },
       10485760},
      {"FileSetting", "MaxSimBinSizebuffersize", "1", [](auto& s) { return s.SimBufferSize; }, 8388608},
      {"FileSetting", "MaxSimBinSizebuffersize", "-1", [](auto& s) { return s.SimBufferSize; }, 134217728},
      {"FileSetting", "MaxSimBinSizebuffersize", "16777216", [](auto& s) { return s.SimBufferSize; },
       16777216},
      {"FileSetting", "MaxSimBinSizebuffersize", "0x1000000", [](auto& s) { return s.SimBufferSize; },
       16777216},
      {"Comm", "PortBps", "abc", [](auto& s) { return s.Port.baudRate; }, 9600},
      {"Comm", "PortBps", "2000000", [](auto& s) { return s.Port.baudRate; }, 2000000},
      {"FileSetting", "AppListIndex", "7", [](auto& s) { return s.AppSelectMode; }, 0},
      {"FileSetting", "AppListIndex", "-1", [](auto& s) { return s.AppSelectMode; }, 0},
      {"FileSetting", "AppListIndex", "3", [](auto& s) { return s.AppSelectMode; }, 3},
      {"Comm", "ManualListIndex", "-1", [](auto& s) { return s.SendModeIndex; }, -1},
      {"Comm", "ManualListIndex", "3", [](auto& s) { return s.SendModeIndex; }, 0},
      {"Comm", "cbStopBit", "2", [](auto& s) { return s.Port.stopBitsCode; }, 2},
      {"Comm", "cbStopBit", "5", [](auto& s) { return s.Port.stopBitsCode; }, 0},
      {"Comm", "cbStopBit", "-1", [](auto& s) { return s.Port.stopBitsCode; }, 0},
      {"Comm", "cbParity", "4", [](auto& s) { return s.Port.parityCode; }, 4},
      {"Comm", "cbParity", "9", [](auto& s) { return s.Port.parityCode; }, 0},
      {"Comm", "cbPeriodSend", "5", [](auto& s) { return s.PeriodSendOn; }, 1},
      {"Comm", "BtnOpenPort", "-3", [](auto& s) { return s.PortWanted; }, 1},
      {"FileSetting", "language", "-1", [](auto& s) { return s.LanguageIndex; }, 0},
      {"FileSetting", "language", "2", [](auto& s) { return s.LanguageIndex; }, 2},
      {"FileSetting", "displayformat", "3", [](auto& s) { return s.DisplayMode; }, 3},
      {"FileSetting", "SegmengFile31", "x", [](auto& s) { return s.SegmentFileNames[31] == "x"; }, 1},
      // Only section KeysFormVisible with key KeyFormSetting counts.
      {"KeyFormSetting", "KeysFormVisible", "1", [](auto& s) { return s.KeysFormVisible; }, 0},
      {"KeysFormVisible", "KeyFormSetting", "1", [](auto& s) { return s.KeysFormVisible; }, 1},
      // Names match without regard to case.
      {"comm", "PORTBPS", "1200", [](auto& s) { return s.Port.baudRate; }, 1200},
  };
  // Each row rewrites the whole file and opens a new IniFile, so only that row's key is present.
  for (const Case& c : cases) {
    Put("[" + c.section + "]\r\n" + c.key + "=" + c.value + "\r\n");
    IniFile ini(path_);
    // The streamed section, key and value name the failing row.
    EXPECT_EQ(c.field(ReadStartSettings(ini, 0)), c.want) << c.section << "/" << c.key << "=" << c.value;
  }
}

// Only zh_CN, with either encoding, selects 0. Traditional Chinese, English, "C" and the empty
// name all give 1.
TEST_F(SettingsTest, LanguageFromTheLocale) {
  EXPECT_EQ(LanguageFromLocaleName("zh_CN.UTF-8"), 0);
  EXPECT_EQ(LanguageFromLocaleName("zh_CN.GBK"), 0);
  EXPECT_EQ(LanguageFromLocaleName("zh_TW.UTF-8"), 1);
  EXPECT_EQ(LanguageFromLocaleName("en_US.UTF-8"), 1);
  EXPECT_EQ(LanguageFromLocaleName("C"), 1);
  EXPECT_EQ(LanguageFromLocaleName(""), 1);
}

TEST_F(SettingsTest, ActivationKeysCarryTheDpi) {
  // Geometry keys end in the DPI they were saved at, here 96 and one left value at 120.
  // WindowState carries no DPI, and the font section name is used literally.
  Put("[FormWindow]\nWindowClientWidth96=700\nWindowClientHeight96=500\nWindowLeft96=10\nWindowTop96=20\n"
      "WindowLeft120=33\nWindowState=2\n[reResult->Font->]\nName=DejaVu Sans "
      "Mono\nSize=14\nStyle=3\nColor=255\n");
  IniFile ini(path_);
  // The fields in order are client width, client height, left, top and window state, so cur holds
  // width 518, height 489, left 1, top 2 and state 0.
  WindowGeometry cur{518, 489, 1, 2, 0};
  ActivationSettings a = ReadActivationSettings(ini, 96, cur);
  EXPECT_EQ(a.geometry.clientWidth, 700);
  EXPECT_EQ(a.geometry.clientHeight, 500);
  EXPECT_EQ(a.geometry.left, 10);
  EXPECT_EQ(a.geometry.top, 20);
  EXPECT_EQ(a.geometry.windowState, 2);
  EXPECT_EQ(a.font.name, "DejaVu Sans Mono");
  EXPECT_EQ(a.font.size, 14);
  EXPECT_EQ(a.font.style, 3);
  EXPECT_EQ(a.font.color, 255);
  // A DPI met for the first time keeps the current geometry.
  ActivationSettings b = ReadActivationSettings(ini, 120, cur);
  EXPECT_EQ(b.geometry.clientWidth, 518);
  // Each key falls back on its own: WindowLeft120 is in the file, so left becomes 33, while width
  // and top come from cur.
  EXPECT_EQ(b.geometry.left, 33);
  EXPECT_EQ(b.geometry.top, 2);
  // none.ini is never written, so every font field takes its default.
  IniFile empty(dir_ / "none.ini");
  ActivationSettings d = ReadActivationSettings(empty, 96, cur);
  EXPECT_EQ(d.font.name, "Courier New");
  EXPECT_EQ(d.font.size, 12);
  EXPECT_EQ(d.font.style, 1);
  EXPECT_EQ(d.font.color, kColorWindowText);
}

namespace {

// The golden file and the expected Python output in the tests below depend on exactly these
// values. Fields not set here keep CloseSettings' defaults, for example the font name and colour.
CloseSettings SampleClose() {
  CloseSettings c;
  c.values.SimBufferSize = 10485760;
  c.values.LanguageIndex = 0;
  c.values.Port.baudRate = 115200;
  c.values.Port.parityCode = 2;
  c.values.DisplayMode = 3;
  c.values.AutoSaveLogs = true;
  c.values.PortWanted = 1;
  c.values.LastAppDir = "/home/u/apps";
  c.values.SegmentFileNames[0] = "/home/u/code/a.hex";
  c.values.SegmentFileNames[31] = "/home/u/code/z.bin";
  c.SelectedPortName = "ttyUSB0";
  c.geometry = {640, 480, 100, 50, 0};
  c.font.style = 3;
  c.keysFormVisible = true;
  return c;
}

}  // namespace

TEST_F(SettingsTest, CloseWritesTheGoldenFile) {
  IniFile ini(path_);
  ASSERT_TRUE(WriteCloseSettings(ini, SampleClose()));
  // The golden file is found under ZEL_SOURCE_DIR, which must be set in the environment that runs
  // the tests.
  fs::path golden = fs::path(std::getenv("ZEL_SOURCE_DIR")) / "tests/mainwindow/golden/close_sample.ini";
  // The comparison is byte for byte, so key order, section order and line endings must all match.
  EXPECT_EQ(Get(), ReadFile(golden)) << "written file differs from " << golden;
  // Only owner read and owner write may be set on the written file, which is mode 0600.
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SettingsTest, CloseFileReadsBackInPythonsConfigparser) {
  IniFile ini(path_);
  ASSERT_TRUE(WriteCloseSettings(ini, SampleClose()));
  // interpolation=None keeps "%" in values from being expanded. optionxform=str keeps key case,
  // which configparser would otherwise lower, so the last print lists the Comm keys as written and
  // in file order. The edMultiStr and edMultiDelay keys 01 to 25 must exist and be empty.
  std::string out = Python(R"(
import configparser, sys
c = configparser.ConfigParser(interpolation=None)
c.optionxform = str
c.read(sys.argv[1])
print(c['FileSetting']['MaxSimBinSizebuffersize'], c['Comm']['PortStr'], c['Comm']['PortBps'],
      c['Comm']['cbParity'], c['Comm']['BtnOpenPort'], c['FileSetting']['displayformat'],
      c['FileSetting']['language'], c['FileSetting']['SegmengFile31'], c['FileSetting']['AppModeActive'])
print(all(c['edMultiStr']['edMultiStr%02d' % i] == '' for i in range(1, 26)),
      all(c['edMultiDelay']['edMultiDelay%02d' % i] == '' for i in range(1, 26)))
print(c['reResult->Font->']['Style'], c['reResult->Font->']['Color'], c['reResult->Font->']['Name'])
print(c['FormWindow']['WindowState'], c['FormWindow']['WindowClientWidth96'], c['FormWindow']['WindowXDPI'])
print(c['KeysFormVisible']['KeyFormSetting'], c['DB9HelpBoxVisible']['KeyFormSetting'])
print(list(c['Comm'].keys())[:4])
)");
  // The first line maps to SampleClose: buffer size, port, baud, parity 2, BtnOpenPort 1, display
  // mode 3, language 0, segment 31 and AppModeActive 0. The font shows style 3 with the default
  // colour and name. The geometry width carries the DPI 96 that WindowXDPI records.
  EXPECT_EQ(out,
            "10485760 ttyUSB0 115200 2 1 3 0 /home/u/code/z.bin 0\n"
            "True True\n"
            "3 -16777208 Courier New\n"
            "0 640 96\n"
            "1 0\n"
            "['PortStr', 'CustomBps', 'PortBps', 'cbDataBit']\n");
}

TEST_F(SettingsTest, CloseThenStartRoundTrips) {
  IniFile ini(path_);
  CloseSettings c = SampleClose();
  ASSERT_TRUE(WriteCloseSettings(ini, c));
  IniFile again(path_);
  // The system language passed here is 1, but the file holds language 0, and the value in the file
  // is used.
  StartSettings s = ReadStartSettings(again, 1);
  EXPECT_EQ(s.SimBufferSize, c.values.SimBufferSize);
  EXPECT_EQ(s.LanguageIndex, 0) << "the written language wins over the system's";
  EXPECT_EQ(s.PortStr, "ttyUSB0");
  EXPECT_EQ(s.Port.baudRate, 115200u);
  EXPECT_EQ(s.Port.parityCode, 2u);
  EXPECT_EQ(s.DisplayMode, 3);
  EXPECT_TRUE(s.AutoSaveLogs);
  EXPECT_EQ(s.PortWanted, 1);
  EXPECT_EQ(s.LastAppDir, "/home/u/apps");
  EXPECT_EQ(s.SegmentFileNames[0], "/home/u/code/a.hex");
  EXPECT_EQ(s.KeysFormVisible, 1);
  // SampleClose leaves SendText at its default, so this checks that the default survives a write
  // and a read.
  EXPECT_EQ(s.SendText, c.values.SendText);
}

TEST_F(SettingsTest, CloseKeepsForeignLinesAndOtherDpis) {
  // The write merges into what is already there: a comment line, a key saved at another DPI and a
  // key the table does not know must all remain.
  Put("; my notes\r\n[FormWindow]\r\nWindowLeft120=7\r\n[Comm]\r\nPort=COM9\r\n");
  IniFile ini(path_);
  ASSERT_TRUE(WriteCloseSettings(ini, SampleClose()));
  IniFile again(path_);
  EXPECT_EQ(again.ReadInteger("FormWindow", "WindowLeft120", 0), 7);
  EXPECT_EQ(again.ReadString("Comm", "Port", ""), "COM9");
  EXPECT_NE(Get().find("; my notes"), std::string::npos);
}

TEST_F(SettingsTest, CloseReportsAFailedWrite) {
  // A folder that is a plain file cannot take the settings file, not even for root.
  std::ofstream(dir_ / "notadir") << "x";
  // The path cannot be created, and the failure is reported through WriteCloseSettings' return
  // value.
  IniFile ini(dir_ / "notadir" / "zelvaneConfig.ini");
  EXPECT_FALSE(WriteCloseSettings(ini, SampleClose()));
}

namespace {

// Whether a value lies in the range its row allows.
bool InRange(const SettingKey& k, int64_t v) {
  // The range check differs by each row's fix. Keep accepts anything. Default, Nearest and Baud
  // accept lo to hi inclusive. Mask accepts only bits within hi, so with hi 7, 5 passes and 8
  // fails. Flag accepts 0 or 1. SimBuffer needs whole MiB between the two limits, so 10485760
  // passes and 9437185 fails.
  switch (k.fix) {
    case SettingFix::Keep:
      return true;
    case SettingFix::Default:
    case SettingFix::Nearest:
    case SettingFix::Baud:
      return v >= k.lo && v <= k.hi;
    case SettingFix::Mask:
      return (v & ~k.hi) == 0;
    case SettingFix::Flag:
      return v == 0 || v == 1;
    case SettingFix::SimBuffer:
      return v >= int64_t{kSimBufferMin} && v <= int64_t{kSimBufferMax} && v % 1048576 == 0;
  }
  // This is reached only for a fix value outside the listed cases.
  return false;
}

// The field is a variant of pointers into MainSettings, and the value is read through whichever
// alternative it holds. A uint32_t is read as signed 32-bit, so 4294967295 gives -1. Any other
// alternative gives 0.
int64_t Value(const SettingField& f) {
  if (auto p = std::get_if<int*>(&f)) return **p;
  if (auto p = std::get_if<uint32_t*>(&f)) return static_cast<int32_t>(**p);
  if (auto p = std::get_if<uint8_t*>(&f)) return **p;
  if (auto p = std::get_if<bool*>(&f)) return **p ? 1 : 0;
  return 0;
}

}  // namespace

// Every integer key the window reads, given a huge, a negative and a non-numeric value: the
// value read lies in the key's range, and exactly that value is written back at close.
TEST_F(SettingsTest, EveryNumericKeyIsReadIntoItsRangeAndWrittenBackSo) {
  // The values cover the largest and smallest 32-bit integers, one beyond 32 bits, -1, a
  // non-number, an empty value and a hex value.
  const char* const kOdd[] = {"2147483647", "99999999999", "-2147483648", "-1", "abc", "", "0x7fffffff"};
  int checked = 0;
  for (const SettingKey& k : SettingsTable()) {
    // Text rows and rows that are never read are skipped.
    if (k.text || k.read == SettingRead::Never) continue;
    for (const char* odd : kOdd) {
      // For a single key, count is 1, so the index is 0.
      const int index = k.count - 1;  // the last of numbered keys
      const std::string key = SettingKeyName(k, index, 96);
      Put(std::string("[") + k.section + "]\n" + key + "=" + odd + "\n");
      IniFile ini(path_);
      // A new MainSettings for each value leaves every other field at its default.
      MainSettings m;
      ReadSettings(ini, k.read, m);
      const int64_t got = Value(k.field(m, index));
      EXPECT_TRUE(InRange(k, got)) << k.section << "/" << key << "=" << odd << " read as " << got;
      // The read value of KeysFormVisible is copied into the flag that the write is given, so that
      // key round-trips like the others.
      m.keysFormVisible = m.values.KeysFormVisible != 0;
      const fs::path out = dir_ / "written.ini";
      // Removing the file makes each write start empty instead of merging with the previous
      // value's output.
      fs::remove(out);
      IniFile written(out);
      ASSERT_TRUE(WriteCloseSettings(written, m));
      IniFile back(out);
      // The default 12345 makes a key that was not written fail the comparison.
      EXPECT_EQ(back.ReadInteger(k.section, key, 12345), got) << k.section << "/" << key << "=" << odd;
      ++checked;
    }
  }
  // Seven odd values for at least 25 rows means at least 175 checks. This fails if the loop skips
  // most of the table.
  EXPECT_GE(checked, 7 * 25);
}

TEST_F(SettingsTest, OddValuesThatWereSeenComeBackUsable) {
  struct Case {
    std::string section, key, value;
    std::function<int64_t(const MainSettings&)> field;
    int64_t want;
  };
  // Out-of-range values are either replaced by a default or moved to the nearest end. For example,
  // StatusBarWidth -5 becomes 16, 99999 becomes 1024, and font size 0 becomes 6. reResultWordWraps
  // 12 (binary 1100) keeps only bit 4, and menuAutoSaveLogs -9 reads as 1.
  const Case cases[] = {
      {"Comm", "PortBps", "-1", [](auto& s) { return s.values.Port.baudRate; }, 9600},
      {"Comm", "PortBps", "20000000", [](auto& s) { return s.values.Port.baudRate; }, 9600},
      {"Comm", "PortBps", "250000", [](auto& s) { return s.values.Port.baudRate; }, 250000},
      {"Comm", "CustomBps", "0", [](auto& s) { return s.values.CustomBaud; }, 115200},
      {"Comm", "cbDataBit", "9", [](auto& s) { return s.values.Port.dataBits; }, 8},
      {"Comm", "U2fParity", "7", [](auto& s) { return s.values.Port.parityCheck; }, 1},
      {"Comm", "StatusBarWidth", "-5", [](auto& s) { return s.values.StatusBarWidth; }, 16},
      {"Comm", "StatusBarWidth", "99999", [](auto& s) { return s.values.StatusBarWidth; }, 1024},
      {"Comm", "StatusBarPosition", "-1", [](auto& s) { return s.values.StatusBarPosition; }, 3},
      {"Comm", "reResultWordWraps", "12", [](auto& s) { return s.values.LayoutFlags; }, 4},
      {"FileSetting", "displayformat", "-1", [](auto& s) { return s.values.DisplayMode; }, 0},
      {"FileSetting", "displayformat", "4", [](auto& s) { return s.values.DisplayMode; }, 0},
      {"FileSetting", "menuAutoSaveLogs", "-9", [](auto& s) { return s.values.AutoSaveLogs; }, 1},
      {"FormWindow", "WindowClientWidth96", "32767", [](auto& s) { return s.geometry.clientWidth; }, 16384},
      {"FormWindow", "WindowClientHeight96", "-62", [](auto& s) { return s.geometry.clientHeight; },
       kMinClientHeight},
      {"FormWindow", "WindowState", "9", [](auto& s) { return s.geometry.windowState; }, 0},
      {"reResult->Font->", "Size", "32767", [](auto& s) { return s.font.size; }, 72},
      {"reResult->Font->", "Size", "0", [](auto& s) { return s.font.size; }, 6},
      {"reResult->Font->", "Pitch", "5", [](auto& s) { return s.font.pitch; }, 0},
  };
  for (const Case& c : cases) {
    Put("[" + c.section + "]\n" + c.key + "=" + c.value + "\n");
    IniFile ini(path_);
    MainSettings m;
    ReadSettings(ini, SettingRead::Start, m);
    // Both passes run because geometry and font keys are read in the activation pass, not the
    // start pass.
    ReadSettings(ini, SettingRead::Activation, m);
    EXPECT_EQ(c.field(m), c.want) << c.section << "/" << c.key << "=" << c.value;
  }
}

// The settings table has one row per key name, so a key added twice is caught.
TEST(SettingsTableTest, EachKeyOnce) {
  std::set<std::string> seen;
  for (const SettingKey& k : SettingsTable())
    for (int i = 0; i < k.count; ++i) {
      // Numbered keys are expanded one by one, with DPI keys named at 96.
      std::string name = std::string(k.section) + "/" + SettingKeyName(k, i, 96);
      // Names match without regard to case, so two names that differ only in case would read the
      // same key and must count as duplicates.
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_TRUE(seen.insert(name).second) << name;
    }
}

TEST_F(SettingsTest, CloseLeavesOutATextWithALineBreakAndLogsIt) {
  IniFile ini(path_);
  CloseSettings c = SampleClose();
  // The directory text contains line breaks that would add its own [Comm] section and PortStr line
  // if written as is.
  c.values.LastAppDir = "/x\n[Comm]\nPortStr=ttyS9";
  testing::internal::CaptureStderr();
  // The write still succeeds as a whole; only the offending key is left out and logged on stderr.
  EXPECT_TRUE(WriteCloseSettings(ini, c)) << "the other settings are written";
  const std::string log = testing::internal::GetCapturedStderr();
  // The absence of ttyS9 shows that none of the embedded lines reached the file.
  EXPECT_EQ(Get().find("ttyS9"), std::string::npos);
  EXPECT_EQ(log, "Settings: FileSetting/LastAppDir not written: its text holds a line break or NUL\n");
  StartSettings s = ReadStartSettings(IniFile(path_), 1);
  // PortStr keeps the sample's value, and LastAppDir reads as empty because it was never written.
  EXPECT_EQ(s.PortStr, "ttyUSB0");
  EXPECT_EQ(s.LastAppDir, "");
}
