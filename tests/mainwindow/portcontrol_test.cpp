// The window's port, settings, key and chrome logic without Qt: captions in every language
// (Chinese checked against GBK bytes taken from python3's codec), the settings text, the baud
// items, the keys for the App, the hot keys, the progress bar and the shell openers.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/fake_text_editor.h"
#include "mainwindow/chrome.h"
#include "mainwindow/portcontrol.h"
#include "serial/portenum.h"

namespace fs = std::filesystem;
using namespace zel;

namespace {

// GBK bytes of the Chinese texts, from python3: "占用".encode("gbk") and so on.
std::string Hex(const char* hex) {
  std::string out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
    out += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
  return out;
}
const std::string kUsedZh = Hex("2dd5bcd3c3");                  // "-占用"
const std::string kFreeZh = Hex("2dbfd5cfd0");                  // "-空闲"
const std::string kOpenedZh = Hex("2650d2d1b4f2bfaab4aebfda");  // "&P已打开串口"
const std::string kClosedZh = Hex("2650d2d1b9d8b1d5b4aebfda");  // "&P已关闭串口"
const std::string kNoPortZh = Hex("2650ceb4d5d2b5bdb4aebfda");  // "&P未找到串口"
const std::string kCloseZh = Hex("b9d8b1d5b4aebfda");           // "关闭串口"
const std::string kOpenZh = Hex("b4f2bfaab4aebfda");            // "打开串口"
const std::string kNotFoundZh = Hex("ceb4d5d2b5bdb4aebfda");    // "未找到串口"

}  // namespace

TEST(PortCaptions, EntryCaptionInEachLanguageWithoutControlCharacters) {
  const SSerInfo busy{"ttyUSB0", "CP2102 (ttyUSB0)", "CP2102 \x1b[31mBridge\r\nX\x7f", 1};
  const SSerInfo free{"ttyACM1", "ttyACM1", "ttyACM1", 0};
  struct Case {
    const SSerInfo* port;
    int language;
    std::string caption;
  } cases[] = {
      {&busy, 1, "ttyUSB0 : CP2102 [31mBridgeX-Used"}, {&busy, 0, "ttyUSB0 : CP2102 [31mBridgeX" + kUsedZh},
      {&busy, 2, "ttyUSB0 : CP2102 [31mBridgeX"},      {&free, 1, "ttyACM1 : ttyACM1-Free"},
      {&free, 0, "ttyACM1 : ttyACM1" + kFreeZh},       {&free, -1, "ttyACM1 : ttyACM1"},
  };
  for (const Case& c : cases) EXPECT_EQ(PortEntryCaption(*c.port, c.language), c.caption) << c.language;
  // A port given by its path does not repeat the path as its description.
  EXPECT_EQ(PortCaption("/tmp/x/ttyA", "/tmp/x/ttyA", 1, false), "/tmp/x/ttyA-Free");
  EXPECT_EQ(PortCaption("/tmp/x/ttyA", "", 1, true), "/tmp/x/ttyA-Used");
  EXPECT_EQ(PortCaption("/dev/ttyUSB0", "CP2102", 1, false), "/dev/ttyUSB0 : CP2102-Free");
  EXPECT_EQ(CleanDescriptorText(std::string("a\0b\tc\x1f"
                                            "d\x7f"
                                            "\xd5\xbc",
                                            10)),
            "abcd\xd5\xbc")
      << "bytes from 0x80 up are text (GBK), not control characters";
}

TEST(PortCaptions, PortMenuInEveryState) {
  struct Case {
    int language;
    bool valid, wanted;
    std::string select, openClose;
  } cases[] = {
      {1, true, false, "&PortClosed:ttyV0", "OpenPort"}, {1, true, true, "&PortOpened:ttyV0", "ClosePort"},
      {0, true, false, kClosedZh + "ttyV0", kOpenZh},    {0, true, true, kOpenedZh + "ttyV0", kCloseZh},
      {2, true, true, "&PortOpened:ttyV0", "ClosePort"}, {1, false, true, "&NoPort:", "NoPort"},
      {0, false, false, kNoPortZh, kNotFoundZh},         {5, false, false, "&NoPort:", "NoPort"},
  };
  for (const Case& c : cases) {
    const PortMenuCaptions got = PortMenuCaptionsFor(c.language, c.valid, c.wanted, c.valid ? "ttyV0" : "");
    EXPECT_EQ(got.portSelect, c.select) << c.language << c.valid << c.wanted;
    EXPECT_EQ(got.openClose, c.openClose) << c.language << c.valid << c.wanted;
  }
}

TEST(PortSettings, SettingsText) {
  struct Case {
    uint32_t baud, bits, stop, parity;
    const char* text;
  } cases[] = {
      {115200, 8, 0, 0, "115200_8B_1_None"},
      {9600, 7, 1, 1, "9600_7B_1.5_Odd"},
      {57600, 8, 2, 2, "57600_8B_2_Even"},
      {1200, 5, 1, 3, "1200_5B_1.5_Mark"},
      {2000000, 6, 0, 4, "2000000_6B_1_Space"},
      {300, 8, 3, 5, "300_8B_1_None"},
      {300, 8, 0xFFFFFFFF, 0xFFFFFFFF, "300_8B_1_None"},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildPortSettingsText(c.baud, c.bits, c.stop, c.parity), c.text);
}

// A menu item's setting names one field of the record; a setting that is not the port's names
// none.
TEST(PortSettings, AnItemNamesItsOneField) {
  struct Case {
    MenuSetting what;
    uint32_t SerialSettings::*field;
  } cases[] = {
      {MenuSetting::Baud, &SerialSettings::baudRate},
      {MenuSetting::DataBits, &SerialSettings::dataBits},
      {MenuSetting::StopBits, &SerialSettings::stopBitsCode},
      {MenuSetting::Parity, &SerialSettings::parityCode},
      {MenuSetting::ParityCheck, &SerialSettings::parityCheck},
      {MenuSetting::AppSelectMode, nullptr},
      {MenuSetting::LayoutFlag, nullptr},
      {MenuSetting::None, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(PortSettingField(c.what) == c.field) << static_cast<int>(c.what);
    EXPECT_EQ(IsPortSetting(c.what), c.field != nullptr) << static_cast<int>(c.what);
  }
}

// The item that shows a tick: unknown stop-bit and parity codes read as the first item, as the
// settings text reads them; any parity checking other than 0 as the checking item; a layout
// item by its bit.
TEST(PortSettings, WhichItemShowsATick) {
  const SerialSettings odd{9600, 6, 7, 9, 2};
  EXPECT_EQ(ShownPortSetting(odd, MenuSetting::StopBits), 0u);
  EXPECT_EQ(ShownPortSetting(odd, MenuSetting::Parity), 0u);
  EXPECT_EQ(ShownPortSetting(odd, MenuSetting::ParityCheck), 1u);
  EXPECT_EQ(ShownPortSetting(odd, MenuSetting::DataBits), 6u);
  EXPECT_EQ(ShownPortSetting(odd, MenuSetting::Baud), 9600u);
  EXPECT_EQ(BuildPortSettingsText(odd.baudRate, odd.dataBits, odd.stopBitsCode, odd.parityCode), "9600_6B_1_None");
  const SerialSettings known{115200, 8, 2, 4, 0};
  EXPECT_EQ(ShownPortSetting(known, MenuSetting::StopBits), 2u);
  EXPECT_EQ(ShownPortSetting(known, MenuSetting::Parity), 4u);
  EXPECT_EQ(ShownPortSetting(known, MenuSetting::ParityCheck), 0u);

  EXPECT_TRUE(ItemTicked(MenuSetting::LayoutFlag, 4, 5));
  EXPECT_TRUE(ItemTicked(MenuSetting::LayoutFlag, 1, 5));
  EXPECT_FALSE(ItemTicked(MenuSetting::LayoutFlag, 2, 5));
  EXPECT_TRUE(ItemTicked(MenuSetting::ParityCheck, 0, 0));
  EXPECT_FALSE(ItemTicked(MenuSetting::ParityCheck, 1, 0));
  EXPECT_FALSE(ItemTicked(MenuSetting::AppSelectMode, 1, 3)) << "a choice is ticked by its value, not its bits";
  EXPECT_TRUE(ItemTicked(MenuSetting::AppSelectMode, 3, 3));
}

TEST(AppKeys, KeyDownCharactersAndResize) {
  const std::pair<int, int> down[] = {{VK_UP, 16},   {VK_DOWN, 17},   {VK_LEFT, 18},   {VK_RIGHT, 19},
                                      {VK_BACK, 20}, {VK_DELETE, 20}, {VK_RETURN, 21}, {VK_ESCAPE, 22},
                                      {0x41, -1},    {VK_F6, -1},     {0, -1}};
  for (auto [vk, ev] : down) EXPECT_EQ(AppEventForKeyDown(vk), ev) << vk;
  const std::string digits = "0123456789";
  for (size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(AppEventForChar(digits[i]), static_cast<int>(i));
  const std::string upper = "ABCDEF", lower = "abcdef";
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(AppEventForChar(upper[i]), static_cast<int>(10 + i));
    EXPECT_EQ(AppEventForChar(lower[i]), static_cast<int>(10 + i)) << "\"a\" and \"A\" both give 10";
  }
  for (char c : std::string("gG/:@`\r\n \x7f")) EXPECT_EQ(AppEventForChar(c), -1) << int(c);
  EXPECT_EQ(AppEventForResize(-10000, 0), 40);
  EXPECT_EQ(AppEventForResize(-2, 0), 40);
  EXPECT_EQ(AppEventForResize(5, 0), -1) << "a pending event stays";
  EXPECT_EQ(AppEventForResize(-10000, 1), -1) << "no resize while a main App has run since the last load";
}

TEST(ModemLines, TextFromTheStatusBits) {
  EXPECT_EQ(ModemLineText(0), "CTS=0 DSR=0 DCD=0 RI=0 ");
  EXPECT_EQ(ModemLineText(0x10 | 0x80), "CTS=1 DSR=0 DCD=1 RI=0 ");
  EXPECT_EQ(ModemLineText(0x20 | 0x40), "CTS=0 DSR=1 DCD=0 RI=1 ");
  EXPECT_EQ(ModemLineText(0x0F), "CTS=0 DSR=0 DCD=0 RI=0 ") << "the low bits are not modem lines";
}

TEST(HotKeys, F6ToF11DriveTheLines) {
  const std::pair<int, LineOp> keys[] = {
      {0x75, LineOp::SetDtr},   {0x76, LineOp::ClrDtr},   {0x77, LineOp::SetRts}, {0x78, LineOp::ClrRts},
      {0x79, LineOp::SetBreak}, {0x7A, LineOp::ClrBreak}, {0x74, LineOp::None},   {0x7B, LineOp::None}};
  for (auto [vk, op] : keys) EXPECT_EQ(LineOpForHotKey(vk), op) << vk;
}

TEST(ProgressBar, NarrowWindowsFullBarsAndLargeCounts) {
  // Frame from 1 + 4 + 32 = 37 to W - 4 - 108; the bar needs W - 32 - 4 - 108 >= 256.
  EXPECT_FALSE(LayOutProgressBar(399, 10, 1, 2).shown) << "a narrow window shows no bar";
  ProgressBarLayout b = LayOutProgressBar(400, 10, 1, 2);
  ASSERT_TRUE(b.shown);
  EXPECT_EQ(b.outerLeft, 37);
  EXPECT_EQ(b.outerRight, 400 - 4 - 108);
  EXPECT_EQ(b.outerTop, 0);
  EXPECT_EQ(b.outerBottom, 10);
  EXPECT_EQ(b.length, (288u - 37u - 2u) / 2u);
  EXPECT_EQ(b.barLeft, 39);
  EXPECT_EQ(b.barRight, 39 + static_cast<int>(b.length));
  EXPECT_EQ(b.barTop, 3);
  EXPECT_EQ(b.barBottom, 7);
  EXPECT_FALSE(LayOutProgressBar(1000, 10, 5, 0).shown) << "total 0 shows nothing";
  const uint32_t full = static_cast<uint32_t>(1000 - 4 - 108 - 37 - 2);
  EXPECT_EQ(LayOutProgressBar(1000, 10, 700, 500).length, full)
      << "a position above the total draws a full bar";
  EXPECT_EQ(LayOutProgressBar(1000, 10, 0, 500).length, 0u);
  // Counts of a large download: the product of width and position exceeds 32 bits.
  EXPECT_EQ(LayOutProgressBar(1000, 10, 2000000000u, 4000000000u).length, full / 2);
  EXPECT_EQ(LayOutProgressBar(1000, 10, 4000000000u, 4000000000u).length, full);
}

TEST(ProgressBar, PercentageAndCaption) {
  EXPECT_EQ(ProgressPercentText(0, 0), "");
  EXPECT_EQ(ProgressPercentText(1, 3), "33%");
  EXPECT_EQ(ProgressPercentText(3, 3), "100%");
  EXPECT_EQ(ProgressPercentText(4000000000u, 4000000000u), "100%");
  EXPECT_EQ(WindowCaptionText("COM", "33%", 0), "COM");
  EXPECT_EQ(WindowCaptionText("COM", "33%", 3), "33% COM");
}

namespace {

// A stand-in for xdg-open that appends its arguments, one line per start, to a file.
class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zel_opener_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    record_ = dir_ / "record.txt";
    opener_ = (dir_ / "opener").string();
    std::ofstream(opener_) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> '"
                           << record_.string() << "'\necho >> '" << record_.string() << "'\n";
    ::chmod(opener_.c_str(), 0755);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Waits until the record has n lines and returns it.
  std::string Record(size_t n) {
    for (int i = 0; i < 2000; ++i) {
      std::ifstream in(record_);
      std::stringstream ss;
      ss << in.rdbuf();
      const std::string s = ss.str();
      if (static_cast<size_t>(std::count(s.begin(), s.end(), '\n')) >= n) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "timeout";
  }
  fs::path dir_, record_;
  std::string opener_;
};

}  // namespace

TEST_F(OpenerTest, OnlyWebAddressesAndLocalPathsReachTheOpenerAsOneArgument) {
  const std::string file = (dir_ / "report file.txt").string();
  std::ofstream(file) << "x";
  // Refused: nothing is started for these.
  EXPECT_EQ(OpenInShell(1, "https://example.org/a", opener_), 0) << "the editor gets files only";
  EXPECT_EQ(OpenInShell(1, (dir_ / "missing.txt").string(), opener_), 0);
  EXPECT_EQ(OpenInShell(2, "; touch /tmp/zel_pwned", opener_), 0);
  EXPECT_EQ(OpenInShell(2, "javascript:alert(1)", opener_), 0);
  EXPECT_EQ(OpenInShell(2, "--help", opener_), 0);
  EXPECT_EQ(OpenInShell(3, file, opener_), 0) << "other modes do nothing";
  EXPECT_EQ(OpenInShell(0, "https://example.org", opener_), 0);
  // Accepted, each as one argument, in order (each start is awaited before the next). Mode 1
  // hands the file to the desktop's text/plain application, not to the opener.
  zeltest::FakeTextEditor editor(dir_ / "desktop");
  OpenInShell(1, file, opener_);
  EXPECT_EQ(editor.Record(1), "text:[--a b][--file=" + file + "]\n");
  OpenInShell(2, "https://example.org/a b?c=1&d=$(x)", opener_);
  EXPECT_EQ(Record(1), "[https://example.org/a b?c=1&d=$(x)]\n");
  // A local file is shown by the web browser as a file:// page, never by its type's program.
  OpenInShell(2, file, "/nonexistent/opener", opener_);
  EXPECT_EQ(Record(2), "[https://example.org/a b?c=1&d=$(x)]\n[file://" + dir_.string() + "/report%20file.txt]\n");
  EXPECT_EQ(OpenInShell(2, dir_.string(), opener_, opener_), 0) << "a folder is not shown in the browser";
}

TEST(LogFont, TheFontDialogSeesTheLogViewsFont) {
  LogFontSettings f;
  f.name = "DejaVu Sans Mono";
  f.size = 11;
  f.style = 1 | 4;
  f.color = kColorWindowText;
  FontChoice s = FontChoiceFromLogFont(f);
  EXPECT_EQ(s.name, "DejaVu Sans Mono");
  EXPECT_EQ(s.size, 11);
  EXPECT_TRUE(s.bold);
  EXPECT_FALSE(s.italic);
  EXPECT_TRUE(s.underline);
  EXPECT_EQ(s.color, 0u);
  EXPECT_EQ(LogFontFromFontChoice(s, f).color, kColorWindowText) << "black keeps the system colour";
  s.color = 0x0000FF;
  s.italic = true;
  s.bold = false;
  const LogFontSettings back = LogFontFromFontChoice(s, f);
  EXPECT_EQ(back.color, 0x0000FF);
  EXPECT_EQ(back.style, 2 | 4);
  EXPECT_EQ(back.pitch, f.pitch);
}

// The menu's top level wraps as a Windows menu bar wraps it: an item that no longer fits
// starts the next row, an item wider than the room has a row of its own, and a hidden item
// (width 0) stays with the row before it.
TEST(MenuRowsTest, ItemsWrapOntoFurtherRows) {
  struct Case {
    std::vector<int> widths;
    int room;
    std::vector<int> rows;
  };
  const Case cases[] = {
      {{}, 100, {}},
      {{40, 40}, 100, {0, 0}},
      {{40, 40, 40}, 100, {0, 0, 1}},
      {{40, 60, 40}, 100, {0, 0, 1}},
      {{150, 40}, 100, {0, 1}},
      {{40, 150, 40}, 100, {0, 1, 2}},
      {{60, 0, 60}, 100, {0, 0, 1}},
      {{0, 60}, 100, {0, 0}},
  };
  for (const Case& c : cases) {
    const std::vector<int> rows = zel::WrapMenuItems(c.widths, c.room);
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(zel::MenuRowCount(rows), c.rows.empty() ? 1 : c.rows.back() + 1);
  }
}
