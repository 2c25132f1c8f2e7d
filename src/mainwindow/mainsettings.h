// The main window's settings file (zelvaneConfig.ini). One table (mainsettings.cpp) names
// every section and key with its default, its valid range and the field of the settings
// record that holds it; reading, bringing values into range and writing all walk that table,
// so a new key is one row. Plain C++ without Qt; the window holds the record and hands the
// serial engine its words.
#pragma once
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <variant>

#include "appstate/roadsettings.h"
#include "platform/serialport.h"

namespace zel {

class IniFile;

inline constexpr uint32_t kSimBufferMin = 8388608;    // 8 MB
inline constexpr uint32_t kSimBufferMax = 134217728;  // 128 MB
inline constexpr int kMultiSendCount = 25;

// The baud rates the port is opened with: the listed rates and any custom rate in this range.
inline constexpr uint32_t kMinBaud = 50;
inline constexpr uint32_t kMaxBaud = 12000000;

// The system colour "window text" as the settings file stores a font colour.
inline constexpr int kColorWindowText = -16777208;

// The simulation buffer size for a stored value: compared as unsigned, clamped to
// 8 MB..128 MB, then raised to a whole number of MB.
uint32_t SimBufferSizeFromSetting(int stored);

// The language for a locale name such as "zh_CN.UTF-8": 0 (Simplified Chinese) for the
// Chinese of the PRC, 1 (English) for anything else.
int LanguageFromLocaleName(const std::string& locale);
// The system's language: from LC_ALL, LC_MESSAGES or LANG, the first that is set.
int SystemLanguageIndex();

// What the window's constructor reads, with the limits of each key applied. The settings an
// App road keeps (the FileSetting folders, files and selection mode, the layout bits) are its
// RoadSettings part, which the App platform and the security manager are given.
struct StartSettings : RoadSettings {
  // FileSetting
  uint32_t SimBufferSize = kSimBufferMin;
  int LanguageIndex = 1;
  bool DisplayTipsChecked = true;
  bool AutoSaveLogs = false;
  int DisplayMode = 0;
  // Comm
  std::string SendText = "0123456789abcdef\\0d\\0a";
  std::string PortStr;
  uint32_t CustomBaud = 115200;
  SerialSettings Port{9600, 8, 0, 0, 0};  // PortBps, cbDataBit, cbStopBit, cbParity, U2fParity
  std::string PeriodSendText = "1000";
  uint8_t PeriodSendOn = 0;
  int StatusBarPosition = 1;
  int StatusBarWidth = 72;
  int SendModeIndex = 0;
  uint8_t PortWanted = 0;
  // KeysFormVisible/KeyFormSetting
  int KeysFormVisible = 0;
};

// The window's geometry for one screen DPI (FormWindow/...d keys) and its state.
struct WindowGeometry {
  int clientWidth = 518, clientHeight = 489, left = 0, top = 0;
  int windowState = 0;  // 0 normal, 1 minimised, 2 maximised
};

// The log view's font as the settings file keeps it (section "reResult->Font->").
struct LogFontSettings {
  int charset = 0;
  int color = kColorWindowText;  // negative: a system colour; else 0x00BBGGRR
  std::string name = "Courier New";
  int pitch = 0;  // 0 default, 1 variable, 2 fixed
  int size = 12;  // points
  int style = 1;  // bit 0 bold, 1 italic, 2 underline, 3 strike-out
};

// The whole settings record: what start-up reads, what the first activation reads, and what
// the close writes. The window holds one and keeps it current.
struct MainSettings {
  StartSettings values;          // the fields in force (SimBufferSize, port settings, ...)
  std::string SelectedPortName;  // written as Comm/PortStr
  WindowGeometry geometry;       // the normal geometry; windowState as stored (0 after normalising)
  int dpiX = 96, dpiY = 96;      // the screen's pixels per inch; dpiX names the geometry keys
  LogFontSettings font;
  bool keysFormVisible = false;
  bool db9HelpBoxVisible = false;
};
// Everything the close writes.
using CloseSettings = MainSettings;

// ---------------------------------------------------------------- the table
// When a key is read: by the window's constructor, by its first activation, or never (the
// close only writes it).
enum class SettingRead : uint8_t { Start, Activation, Never };

// How a key's name is formed.
enum class SettingName : uint8_t {
  Plain,      // the key as given
  Numbered,   // key + index from 0, no leading zeros ("SegmengFile0".."SegmengFile31")
  TwoDigits,  // key + index from 1 with two digits ("edMultiStr01".."edMultiStr25")
  Dpi,        // key + the horizontal pixels per inch ("WindowLeft96")
};

// How an integer outside its range is brought back into it.
enum class SettingFix : uint8_t {
  Keep,       // any value is taken
  Default,    // outside lo..hi: the default
  Nearest,    // outside lo..hi: the nearer end
  Mask,       // value AND hi (the bits that mean something)
  Flag,       // non-zero is 1
  SimBuffer,  // as unsigned, 8 MB..128 MB, then up to whole MB
  Baud,       // kMinBaud..kMaxBaud, else the default
};

// The field of the record a key reads into and writes from; monostate for a key that has no
// field (written as its default text or number).
using SettingField = std::variant<std::monostate, int*, uint32_t*, uint8_t*, bool*, std::string*>;

struct SettingKey {
  const char* section;
  const char* key;
  SettingName naming;
  int count;  // how many numbered keys the row stands for (1 for a plain key)
  SettingRead read;
  bool text;            // a text key; else an integer
  const char* defText;  // text keys: the default
  int64_t def;          // integer keys: the default (kDefaultIsField: the field's value)
  int64_t lo, hi;
  SettingFix fix;
  SettingField (*field)(MainSettings& s, int index);
};

// An integer key whose default is the value its field holds when it is read (the geometry
// keys take the window's present geometry).
inline constexpr int64_t kDefaultIsField = std::numeric_limits<int64_t>::min();

// The rows, in the order the close writes them.
std::span<const SettingKey> SettingsTable();
// The name of the index-th key of a row (dpi for SettingName::Dpi).
std::string SettingKeyName(const SettingKey& k, int index, int dpi);
// value brought into the row's range; def stands for the row's default.
int64_t FixSetting(const SettingKey& k, int64_t value, int64_t def);

// Reads every row read at the given time into s (dpiX names the geometry keys).
void ReadSettings(const IniFile& ini, SettingRead when, MainSettings& s);

// Reads every start-up key. systemLanguage stands in for a negative stored language.
StartSettings ReadStartSettings(const IniFile& ini, int systemLanguage);

// What the first activation reads: the geometry keys for dpi with current as the defaults,
// the font keys with the documented defaults, then the window state.
struct ActivationSettings {
  WindowGeometry geometry;
  LogFontSettings font;
};
ActivationSettings ReadActivationSettings(const IniFile& ini, int dpiX, const WindowGeometry& current);

// The usable minimum of the window's client area.
inline constexpr int kMinClientWidth = 200, kMinClientHeight = 120;

// Writes every key in the table's order as one update of the file, each value brought into
// its range. Returns false when the file could not be written.
bool WriteCloseSettings(IniFile& ini, const CloseSettings& s);

}  // namespace zel
