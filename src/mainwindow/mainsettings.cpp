/*
 * Reads and writes the main window's settings by walking one table, where each row gives a
 * section, a key (plain, numbered or with the DPI appended), a default, a range, a fix rule and a
 * function that points at the row's field in a MainSettings record. ReadSettings takes only the
 * rows of one read time, forms each key name, reads text or an integer and stores the fixed
 * integer through the field variant. WriteCloseSettings writes every row in table order inside one
 * BeginUpdate/Commit. ReadStartSettings and ReadActivationSettings each fill a fresh record and
 * return the part they read.
 */
#include "mainwindow/mainsettings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/inifile.h"

namespace zel {
namespace {

// value raised to the next multiple of unit (unit not 0), in unsigned 32-bit arithmetic.
uint32_t RoundUp(uint32_t value, uint32_t unit) {
  // For example, RoundUp(9000000, 1048576) gives rest 611392 and returns 9437184, which is 9 MB.
  // Its only caller passes at most kSimBufferMax, itself a whole number of MB, so the addition
  // cannot wrap.
  uint32_t rest = value % unit;
  return rest == 0 ? value : value + (unit - rest);
}

// Indexes 1..9 get a leading zero, so TwoDigits(1) is "01" and TwoDigits(25) is "25".
std::string TwoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Writes one text setting. The file refuses a text that would not stay on one line (a folder
// name picked in a dialog may hold a line break); that key is left as it was, with one log line.
void WriteText(IniFile& ini, const std::string& section, const std::string& key, const std::string& value) {
  // A refused key does not stop the write. The remaining keys still go out, and Commit's result is
  // not affected.
  if (!ini.WriteString(section, key, value))
    std::fprintf(stderr, "Settings: %s/%s not written: its text holds a line break or NUL\n", section.c_str(),
                 key.c_str());
}

using S = MainSettings;
using F = SettingField;
using R = SettingRead;
using N = SettingName;
using X = SettingFix;
// These bounds are the full signed 32-bit range. Rows whose value is open on one side, or on both,
// use them as lo and hi.
constexpr int64_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int64_t kIntMax = std::numeric_limits<int32_t>::max();

// Section and key names exactly as the settings file has always spelled them ("SegmengFile"
// and the section "reResult->Font->" included). The rows are in the order the close writes
// them; reading takes each row at its time.
// clang-format off
const SettingKey kTable[] = {
  // section             key                        naming        n   read           text   defText  default           lo        hi          fix          field
  {"FileSetting",       "MaxSimBinSizebuffersize", N::Plain,      1, R::Start,      false, "", kSimBufferMin,       kIntMin,  kIntMax,    X::SimBuffer, [](S& s, int) -> F { return &s.values.SimBufferSize; }},
  {"Comm",              "PortStr",                 N::Plain,      1, R::Start,      true,  "",                  0,  0,        0,          X::Keep,      [](S& s, int) -> F { return &s.values.PortStr; }},
  {"Comm",              "CustomBps",               N::Plain,      1, R::Start,      false, "", 115200,              kMinBaud, kMaxBaud,   X::Baud,      [](S& s, int) -> F { return &s.values.CustomBaud; }},
  {"Comm",              "PortBps",                 N::Plain,      1, R::Start,      false, "", 9600,                kMinBaud, kMaxBaud,   X::Baud,      [](S& s, int) -> F { return &s.values.Port.baudRate; }},
  {"Comm",              "cbDataBit",               N::Plain,      1, R::Start,      false, "", 8,                   5,        8,          X::Default,   [](S& s, int) -> F { return &s.values.Port.dataBits; }},
  {"Comm",              "cbStopBit",               N::Plain,      1, R::Start,      false, "", 0,                   0,        2,          X::Default,   [](S& s, int) -> F { return &s.values.Port.stopBitsCode; }},
  {"Comm",              "cbParity",                N::Plain,      1, R::Start,      false, "", 0,                   0,        4,          X::Default,   [](S& s, int) -> F { return &s.values.Port.parityCode; }},
  {"Comm",              "U2fParity",               N::Plain,      1, R::Start,      false, "", 0,                   0,        1,          X::Flag,      [](S& s, int) -> F { return &s.values.Port.parityCheck; }},
  {"Comm",              "medPeriodSend",           N::Plain,      1, R::Start,      true,  "1000",              0,  0,        0,          X::Keep,      [](S& s, int) -> F { return &s.values.PeriodSendText; }},
  {"Comm",              "cbPeriodSend",            N::Plain,      1, R::Start,      false, "", 0,                   0,        1,          X::Flag,      [](S& s, int) -> F { return &s.values.PeriodSendOn; }},
  // A stored send mode is taken when below 3, negative ones too.
  {"Comm",              "ManualListIndex",         N::Plain,      1, R::Start,      false, "", 0,                   kIntMin,  2,          X::Default,   [](S& s, int) -> F { return &s.values.SendModeIndex; }},
  {"Comm",              "edSend",                  N::Plain,      1, R::Start,      true,  "0123456789abcdef\\0d\\0a", 0, 0, 0,        X::Keep,      [](S& s, int) -> F { return &s.values.SendText; }},
  {"Comm",              "BtnOpenPort",             N::Plain,      1, R::Start,      false, "", 0,                   0,        1,          X::Flag,      [](S& s, int) -> F { return &s.values.PortWanted; }},
  {"Comm",              "reResultWordWraps",       N::Plain,      1, R::Start,      false, "", 0,                   0,        7,          X::Mask,      [](S& s, int) -> F { return &s.values.LayoutFlags; }},
  // Only the low two bits choose the side: 6 docks left as 2 does.
  {"Comm",              "StatusBarPosition",       N::Plain,      1, R::Start,      false, "", 1,                   0,        3,          X::Mask,      [](S& s, int) -> F { return &s.values.StatusBarPosition; }},
  {"Comm",              "StatusBarWidth",          N::Plain,      1, R::Start,      false, "", 72,                  16,       1024,       X::Nearest,   [](S& s, int) -> F { return &s.values.StatusBarWidth; }},
  // The multi-send texts and delays of a send side without controls: read and dropped, written empty.
  {"edMultiStr",        "edMultiStr",              N::TwoDigits, kMultiSendCount, R::Never, true, "", 0, 0,       0,          X::Keep,      [](S&, int) -> F { return {}; }},
  {"edMultiDelay",      "edMultiDelay",            N::TwoDigits, kMultiSendCount, R::Never, true, "", 0, 0,       0,          X::Keep,      [](S&, int) -> F { return {}; }},
  {"FileSetting",       "menuDisplayTipsChecked",  N::Plain,      1, R::Start,      false, "", 1,                   0,        1,          X::Flag,      [](S& s, int) -> F { return &s.values.DisplayTipsChecked; }},
  {"FileSetting",       "menuAutoSaveLogs",        N::Plain,      1, R::Start,      false, "", 0,                   0,        1,          X::Flag,      [](S& s, int) -> F { return &s.values.AutoSaveLogs; }},
  {"FileSetting",       "displayformat",           N::Plain,      1, R::Start,      false, "", 0,                   0,        3,          X::Default,   [](S& s, int) -> F { return &s.values.DisplayMode; }},
  // A negative language follows the system's (ReadStartSettings); other values are taken.
  {"FileSetting",       "language",                N::Plain,      1, R::Start,      false, "", -1,                  kIntMin,  kIntMax,    X::Keep,      [](S& s, int) -> F { return &s.values.LanguageIndex; }},
  {"FileSetting",       "LastAppDir",              N::Plain,      1, R::Start,      true,  "",                  0,  0,        0,          X::Keep,      [](S& s, int) -> F { return &s.values.LastAppDir; }},
  {"FileSetting",       "LastCodeDir",             N::Plain,      1, R::Start,      true,  "",                  0,  0,        0,          X::Keep,      [](S& s, int) -> F { return &s.values.LastCodeDir; }},
  {"FileSetting",       "LastAppLoaderFileName",   N::Plain,      1, R::Start,      true,  "",                  0,  0,        0,          X::Keep,      [](S& s, int) -> F { return &s.values.LastAppLoaderFileName; }},
  {"FileSetting",       "SegmengFile",             N::Numbered, kSegmentFileCount, R::Start, true, "", 0, 0,      0,          X::Keep,      [](S& s, int i) -> F { return &s.values.SegmentFileNames[static_cast<size_t>(i)]; }},
  {"FileSetting",       "AppListIndex",            N::Plain,      1, R::Start,      false, "", 0,                   0,        3,          X::Default,   [](S& s, int) -> F { return &s.values.AppSelectMode; }},
  {"FormWindow",        "WindowState",             N::Plain,      1, R::Activation, false, "", 0,                   0,        2,          X::Default,   [](S& s, int) -> F { return &s.geometry.windowState; }},
  {"FormWindow",        "WindowXDPI",              N::Plain,      1, R::Never,      false, "", 96,                  1,        10000,      X::Nearest,   [](S& s, int) -> F { return &s.dpiX; }},
  {"FormWindow",        "WindowYDPI",              N::Plain,      1, R::Never,      false, "", 96,                  1,        10000,      X::Nearest,   [](S& s, int) -> F { return &s.dpiY; }},
  // The geometry keys default to the present geometry; the window placement then puts the
  // window on the screen.
  {"FormWindow",        "WindowClientHeight",      N::Dpi,        1, R::Activation, false, "", kDefaultIsField,     kMinClientHeight, 16384, X::Nearest, [](S& s, int) -> F { return &s.geometry.clientHeight; }},
  {"FormWindow",        "WindowClientWidth",       N::Dpi,        1, R::Activation, false, "", kDefaultIsField,     kMinClientWidth,  16384, X::Nearest, [](S& s, int) -> F { return &s.geometry.clientWidth; }},
  {"FormWindow",        "WindowLeft",              N::Dpi,        1, R::Activation, false, "", kDefaultIsField,     -16384,   16384,      X::Nearest,   [](S& s, int) -> F { return &s.geometry.left; }},
  {"FormWindow",        "WindowTop",               N::Dpi,        1, R::Activation, false, "", kDefaultIsField,     -16384,   16384,      X::Nearest,   [](S& s, int) -> F { return &s.geometry.top; }},
  {"FileSetting",       "AppModeActive",           N::Plain,      1, R::Never,      false, "", 0,                   0,        0,          X::Default,   [](S&, int) -> F { return {}; }},
  {"reResult->Font->",  "Charset",                 N::Plain,      1, R::Activation, false, "", 0,                   0,        255,        X::Default,   [](S& s, int) -> F { return &s.font.charset; }},
  // A colour is 0x00BBGGRR or a system colour (0xFF0000nn as a signed number).
  {"reResult->Font->",  "Color",                   N::Plain,      1, R::Activation, false, "", kColorWindowText,    -16777216, 0xFFFFFF,  X::Default,   [](S& s, int) -> F { return &s.font.color; }},
  {"reResult->Font->",  "Name",                    N::Plain,      1, R::Activation, true,  "Courier New",       0,  0,        0,          X::Keep,      [](S& s, int) -> F { return &s.font.name; }},
  {"reResult->Font->",  "Pitch",                   N::Plain,      1, R::Activation, false, "", 0,                   0,        2,          X::Default,   [](S& s, int) -> F { return &s.font.pitch; }},
  {"reResult->Font->",  "Size",                    N::Plain,      1, R::Activation, false, "", 12,                  6,        72,         X::Nearest,   [](S& s, int) -> F { return &s.font.size; }},
  {"reResult->Font->",  "Style",                   N::Plain,      1, R::Activation, false, "", 1,                   0,        15,         X::Mask,      [](S& s, int) -> F { return &s.font.style; }},
  // The section carries the value's name; only the security manager's is read.
  {"KeysFormVisible",   "KeyFormSetting",          N::Plain,      1, R::Start,      false, "", 0,                   0,        1,          X::Flag,      [](S& s, int) -> F { return &s.values.KeysFormVisible; }},
  {"DB9HelpBoxVisible", "KeyFormSetting",          N::Plain,      1, R::Never,      false, "", 0,                   0,        1,          X::Flag,      [](S& s, int) -> F { return &s.db9HelpBoxVisible; }},
};
// clang-format on

// The integer a field holds (0 for none).
int64_t FieldValue(const SettingField& f) {
  // A bool field reads as 0 or 1, and text or field-less rows read as 0. A uint32_t widens without
  // its sign, so 0xFFFFFFFF gives 4294967295 here. Callers turn it back into a signed value where
  // the file needs one.
  struct V {
    int64_t operator()(std::monostate) const { return 0; }
    int64_t operator()(int* p) const { return *p; }
    int64_t operator()(uint32_t* p) const { return *p; }
    int64_t operator()(uint8_t* p) const { return *p; }
    int64_t operator()(bool* p) const { return *p ? 1 : 0; }
    int64_t operator()(std::string*) const { return 0; }
  };
  return std::visit(V{}, f);
}

// Narrows v to the field's own type. Text and field-less fields ignore v, so the value read for
// such a row is dropped. A bool takes any non-zero value as true.
void SetField(const SettingField& f, int64_t v) {
  struct V {
    int64_t v;
    void operator()(std::monostate) const {}
    void operator()(int* p) const { *p = static_cast<int>(v); }
    void operator()(uint32_t* p) const { *p = static_cast<uint32_t>(v); }
    void operator()(uint8_t* p) const { *p = static_cast<uint8_t>(v); }
    void operator()(bool* p) const { *p = v != 0; }
    void operator()(std::string*) const {}
  };
  std::visit(V{v}, f);
}

}  // namespace

// The whole array converts to the span, so its size is the row count.
std::span<const SettingKey> SettingsTable() { return kTable; }

// The name is derived from the row's naming rule. For example, a Numbered "SegmengFile" row at
// index 3 gives "SegmengFile3", and a Dpi "WindowLeft" row at dpi 96 gives "WindowLeft96".
std::string SettingKeyName(const SettingKey& k, int index, int dpi) {
  switch (k.naming) {
    case SettingName::Numbered:
      return k.key + std::to_string(index);
    case SettingName::TwoDigits:
      // The index is shifted by one, so a row of count 25 names keys 01 to 25, and index 0 is
      // "edMultiStr01".
      return k.key + TwoDigits(index + 1);
    case SettingName::Dpi:
      // Both the read and the write pass dpiX here. Geometry stored under another DPI therefore
      // sits under other keys and is not read.
      return k.key + std::to_string(dpi);
    case SettingName::Plain:
      break;
  }
  return k.key;
}

// Examples of each rule. Default: cbDataBit (5..8, default 8) turns a stored 9 into 8. Nearest:
// StatusBarWidth (16..1024) turns 2000 into 1024 and 3 into 16. Mask: StatusBarPosition (hi 3)
// turns 6 into 2. Flag: -5 becomes 1. Baud: 5 is below kMinBaud and becomes the default.
int64_t FixSetting(const SettingKey& k, int64_t v, int64_t def) {
  switch (k.fix) {
    case SettingFix::Keep:
      return v;
    case SettingFix::Default:
      return v < k.lo || v > k.hi ? def : v;
    case SettingFix::Nearest:
      return v < k.lo ? k.lo : v > k.hi ? k.hi : v;
    case SettingFix::Mask:
      // Works only because each Mask row's hi is a run of low one-bits (3, 7 or 15). In two's
      // complement, -1 & 7 gives 7.
      return v & k.hi;
    case SettingFix::Flag:
      return v != 0 ? 1 : 0;
    // Compared as unsigned, so a negative size asks for the largest buffer.
    case SettingFix::SimBuffer:
      // This rule ignores lo, hi and def. For example, a stored -1 becomes 4294967295 as unsigned,
      // is clamped to 134217728 and stays there, since that is already a whole number of MB.
      return SimBufferSizeFromSetting(static_cast<int>(v));
    case SettingFix::Baud:
      return v < k.lo || v > k.hi ? def : v;
  }
  // Reached only for an enum value outside the listed cases; the value passes through unchanged.
  return v;
}

// Each row's field function is called with s, so every pointer it returns points into the record
// being filled.
void ReadSettings(const IniFile& ini, SettingRead when, MainSettings& s) {
  for (const SettingKey& k : kTable) {
    if (k.read != when) continue;
    for (int i = 0; i < k.count; ++i) {
      const SettingField f = k.field(s, i);
      // The geometry key names come from s.dpiX, which ReadActivationSettings sets before calling
      // here.
      const std::string key = SettingKeyName(k, i, s.dpiX);
      if (k.text) {
        // A text row whose field is not a string pointer stores nothing.
        if (auto* p = std::get_if<std::string*>(&f)) **p = ini.ReadString(k.section, key, k.defText);
        continue;
      }
      // Uint32 fields hold what the file's signed text stands for; read them back as signed.
      const int64_t def = k.def == kDefaultIsField ? static_cast<int32_t>(FieldValue(f)) : k.def;
      // The cast to int holds every default, because each table default and each field value lies
      // within int range.
      const int64_t stored = ini.ReadInteger(k.section, key, static_cast<int>(def));
      // The value is fixed into the row's range first and then narrowed into the field's type.
      SetField(f, FixSetting(k, stored, def));
    }
  }
}

// For example, a stored 10000000 lies within 8 MB..128 MB and is rounded up to 10485760. A stored
// 0 becomes 8388608, which is already 8 whole MB.
uint32_t SimBufferSizeFromSetting(int stored) {
  uint32_t v = static_cast<uint32_t>(stored);
  if (v < kSimBufferMin) v = kSimBufferMin;
  if (v > kSimBufferMax) v = kSimBufferMax;
  return RoundUp(v, 1048576);
}

// rfind(prefix, 0) == 0 tests whether the name begins with the prefix. "zh_CN.UTF-8" gives 0,
// while "zh_TW.UTF-8" and the empty string give 1.
int LanguageFromLocaleName(const std::string& locale) {
  // zh_CN (the PRC, language id 0x804) and its script form zh_Hans_CN choose Chinese.
  if (locale.rfind("zh_CN", 0) == 0 || locale.rfind("zh-CN", 0) == 0 || locale.rfind("zh_Hans_CN", 0) == 0)
    return 0;
  return 1;
}

// Takes the first variable that is set and not empty. For example, with LC_ALL and LC_MESSAGES
// unset and LANG="zh_CN.UTF-8", the result is 0. With none of them set, the result is 1.
int SystemLanguageIndex() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return LanguageFromLocaleName(v);
  }
  return 1;
}

StartSettings ReadStartSettings(const IniFile& ini, int systemLanguage) {
  // Starts from a fresh record, so each key that is not read keeps its member default.
  MainSettings m;
  ReadSettings(ini, SettingRead::Start, m);
  // A missing language key reads as the table default -1, so it also takes systemLanguage.
  if (m.values.LanguageIndex < 0) m.values.LanguageIndex = systemLanguage;
  // Only the StartSettings part of the record is returned.
  return m.values;
}

ActivationSettings ReadActivationSettings(const IniFile& ini, int dpiX, const WindowGeometry& current) {
  MainSettings m;
  // Must be set before ReadSettings runs, because dpiX names the geometry keys and current serves
  // as their kDefaultIsField defaults.
  m.dpiX = dpiX;
  m.geometry = current;
  ReadSettings(ini, SettingRead::Activation, m);
  // The font fields start from LogFontSettings' member defaults, and each key found in the file
  // overwrites one of them.
  return {m.geometry, m.font};
}

bool WriteCloseSettings(IniFile& ini, const CloseSettings& c) {
  // Works on a copy, so c is left unchanged while fields are moved into the slots the table writes
  // from.
  MainSettings m = c;
  // The PortStr row points at values.PortStr and the KeysFormVisible row at an int. The selected
  // port name and the bool are copied into those slots, or the close would write stale values.
  m.values.PortStr = c.SelectedPortName;
  m.values.KeysFormVisible = c.keysFormVisible ? 1 : 0;
  // Every key goes into one update. Commit at the end decides whether the file is written.
  ini.BeginUpdate();
  for (const SettingKey& k : kTable) {
    // Every row is written whatever its read time, and the count gives one key per index, so the
    // 25 edMultiStr keys are written too.
    for (int i = 0; i < k.count; ++i) {
      const SettingField f = k.field(m, i);
      const std::string key = SettingKeyName(k, i, m.dpiX);
      if (k.text) {
        auto* p = std::get_if<std::string*>(&f);
        // Field-less text rows write an empty text, not defText.
        WriteText(ini, k.section, key, p ? **p : std::string());
        continue;
      }
      // A field-less key writes its default; every value goes out in its range.
      const int64_t def = k.def == kDefaultIsField ? 0 : k.def;
      const int64_t v = std::holds_alternative<std::monostate>(f) ? def : FieldValue(f);
      // A uint32_t value is turned back into signed 32 bits before fixing, so 0xFFFFFFFF becomes
      // -1. For SimBufferSize, the SimBuffer rule then maps -1 to 134217728.
      const int64_t signedValue = std::holds_alternative<uint32_t*>(f) ? static_cast<int32_t>(v) : v;
      // The fixed value lies within lo..hi or is the default, so it fits in int. Keep rows come
      // from int fields.
      ini.WriteInteger(k.section, key, static_cast<int>(FixSetting(k, signedValue, def)));
    }
  }
  // A text key refused by WriteText does not make the result false; only Commit's result is
  // returned.
  return ini.Commit();
}

}  // namespace zel
