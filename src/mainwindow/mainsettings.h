// The main window's settings file (zelvaneConfig.ini): every section and key, its default,
// its limits and the order in which the window reads and writes it. Plain C++ without Qt;
// the window copies these values into its fields and the serial engine's words.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace zel {

class IniFile;

inline constexpr uint32_t kSimBufferMin = 8388608;     // 8 MB
inline constexpr uint32_t kSimBufferMax = 134217728;   // 128 MB
inline constexpr int kSegmentFileCount = 32;
inline constexpr int kMultiSendCount = 25;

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

// What the window's constructor reads, with the limits of each key applied.
struct StartSettings {
  // FileSetting
  uint32_t SimBufferSize = kSimBufferMin;
  int LanguageIndex = 1;
  int AppSelectMode = 0;
  bool DisplayTipsChecked = true;
  bool AutoSaveLogs = false;
  int DisplayMode = 0;
  std::string LastAppDir, LastCodeDir, LastAppLoaderFileName;
  std::array<std::string, kSegmentFileCount> SegmentFileNames;
  // Comm
  std::string SendText = "0123456789abcdef\\0d\\0a";
  std::string PortStr;
  uint32_t CustomBaud = 115200;
  uint32_t BaudRate = 9600;
  uint32_t DataBits = 8;
  uint32_t StopBitsCode = 0;
  uint32_t ParityCode = 0;
  uint32_t ParityCheck = 0;
  std::string PeriodSendText = "1000";
  uint8_t PeriodSendOn = 0;
  int LayoutFlags = 0;
  int StatusBarPosition = 1;
  int StatusBarWidth = 72;
  int SendModeIndex = 0;
  uint8_t PortWanted = 0;
  // KeysFormVisible/KeyFormSetting
  int KeysFormVisible = 0;
};

// Reads every start-up key. systemLanguage stands in for a negative stored language.
StartSettings ReadStartSettings(const IniFile& ini, int systemLanguage);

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
  int pitch = 0;                 // 0 default, 1 variable, 2 fixed
  int size = 12;                 // points
  int style = 1;                 // bit 0 bold, 1 italic, 2 underline, 3 strike-out
};

// What the first activation reads: the geometry keys for dpi with current as the defaults,
// the font keys with the documented defaults, then the window state.
struct ActivationSettings {
  WindowGeometry geometry;
  LogFontSettings font;
};
ActivationSettings ReadActivationSettings(const IniFile& ini, int dpiX, const WindowGeometry& current);

// Everything the close writes, in the window's and the engine's terms.
struct CloseSettings {
  StartSettings values;        // the fields in force (SimBufferSize, port settings, ...)
  std::string SelectedPortName;
  WindowGeometry geometry;     // the normal geometry; windowState as stored (0 after normalising)
  int dpiX = 96, dpiY = 96;
  LogFontSettings font;
  bool keysFormVisible = false;
  bool db9HelpBoxVisible = false;
};

// Writes every key in the documented order as one update of the file. Returns false when
// the file could not be written.
bool WriteCloseSettings(IniFile& ini, const CloseSettings& s);

}  // namespace zel
