#include "mainwindow/mainsettings.h"

#include <cstdio>
#include <cstdlib>

#include "platform/inifile.h"

namespace zel {
namespace {

// Section and key names exactly as the settings file has always spelled them.
const std::string kFileSetting = "FileSetting";
const std::string kComm = "Comm";
const std::string kMultiStr = "edMultiStr";
const std::string kMultiDelay = "edMultiDelay";
const std::string kFormWindow = "FormWindow";
const std::string kFont = "reResult->Font->";
const std::string kKeysFormVisible = "KeysFormVisible";
const std::string kDb9Visible = "DB9HelpBoxVisible";
const std::string kKeyFormSetting = "KeyFormSetting";

// value raised to the next multiple of unit (unit not 0), in unsigned 32-bit arithmetic.
uint32_t RoundUp(uint32_t value, uint32_t unit) {
  uint32_t rest = value % unit;
  return rest == 0 ? value : value + (unit - rest);
}

std::string TwoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

std::string SegmentKey(int i) { return "SegmengFile" + std::to_string(i); }

// Writes one text setting. The file refuses a text that would not stay on one line (a folder
// name picked in a dialog may hold a line break); that key is left as it was, with one log line.
void WriteText(IniFile& ini, const std::string& section, const std::string& key, const std::string& value) {
  if (!ini.WriteString(section, key, value))
    std::fprintf(stderr, "Settings: %s/%s not written: its text holds a line break or NUL\n", section.c_str(),
                 key.c_str());
}

}  // namespace

uint32_t SimBufferSizeFromSetting(int stored) {
  uint32_t v = static_cast<uint32_t>(stored);
  if (v < kSimBufferMin) v = kSimBufferMin;
  if (v > kSimBufferMax) v = kSimBufferMax;
  return RoundUp(v, 1048576);
}

int LanguageFromLocaleName(const std::string& locale) {
  // zh_CN (the PRC, language id 0x804) and its script form zh_Hans_CN choose Chinese.
  if (locale.rfind("zh_CN", 0) == 0 || locale.rfind("zh-CN", 0) == 0 || locale.rfind("zh_Hans_CN", 0) == 0)
    return 0;
  return 1;
}

int SystemLanguageIndex() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return LanguageFromLocaleName(v);
  }
  return 1;
}

StartSettings ReadStartSettings(const IniFile& ini, int systemLanguage) {
  StartSettings s;
  s.SimBufferSize = SimBufferSizeFromSetting(ini.ReadInteger(kFileSetting, "MaxSimBinSizebuffersize", 8388608));
  s.LanguageIndex = ini.ReadInteger(kFileSetting, "language", -1);
  if (s.LanguageIndex < 0) s.LanguageIndex = systemLanguage;
  s.SendText = ini.ReadString(kComm, "edSend", s.SendText);
  s.PortStr = ini.ReadString(kComm, "PortStr", "");
  s.CustomBaud = static_cast<uint32_t>(ini.ReadInteger(kComm, "CustomBps", 115200));
  s.BaudRate = static_cast<uint32_t>(ini.ReadInteger(kComm, "PortBps", 9600));
  s.DataBits = static_cast<uint32_t>(ini.ReadInteger(kComm, "cbDataBit", 8));
  // The stop-bit and parity codes are clamped like the other codes: an unknown code would
  // otherwise reach the port's configuration.
  s.StopBitsCode = static_cast<uint32_t>(ini.ReadInteger(kComm, "cbStopBit", 0));
  if (s.StopBitsCode > 2) s.StopBitsCode = 0;
  s.ParityCode = static_cast<uint32_t>(ini.ReadInteger(kComm, "cbParity", 0));
  if (s.ParityCode > 4) s.ParityCode = 0;
  s.ParityCheck = static_cast<uint32_t>(ini.ReadInteger(kComm, "U2fParity", 0));
  s.PeriodSendText = ini.ReadString(kComm, "medPeriodSend", "1000");
  s.PeriodSendOn = ini.ReadInteger(kComm, "cbPeriodSend", 0) != 0 ? 1 : 0;
  s.LayoutFlags = ini.ReadInteger(kComm, "reResultWordWraps", 0);
  s.StatusBarPosition = ini.ReadInteger(kComm, "StatusBarPosition", 1);
  s.StatusBarWidth = ini.ReadInteger(kComm, "StatusBarWidth", 72);
  s.SendModeIndex = ini.ReadInteger(kComm, "ManualListIndex", 0);
  if (s.SendModeIndex >= 3) s.SendModeIndex = 0;
  s.AppSelectMode = ini.ReadInteger(kFileSetting, "AppListIndex", 0);
  if (s.AppSelectMode < 0 || s.AppSelectMode > 3) s.AppSelectMode = 0;
  // The stored multi-send texts and delays belong to a send side without controls: they are
  // read and dropped, and the close writes them back empty.
  for (int i = 1; i <= kMultiSendCount; ++i) {
    (void)ini.ReadString(kMultiStr, "edMultiStr" + TwoDigits(i), "");
    (void)ini.ReadString(kMultiDelay, "edMultiDelay" + TwoDigits(i), "0");
  }
  s.DisplayTipsChecked = ini.ReadInteger(kFileSetting, "menuDisplayTipsChecked", 1) != 0;
  s.AutoSaveLogs = ini.ReadInteger(kFileSetting, "menuAutoSaveLogs", 0) != 0;
  s.PortWanted = ini.ReadInteger(kComm, "BtnOpenPort", 0) != 0 ? 1 : 0;
  s.DisplayMode = ini.ReadInteger(kFileSetting, "displayformat", 0);
  s.LastAppDir = ini.ReadString(kFileSetting, "LastAppDir", "");
  s.LastCodeDir = ini.ReadString(kFileSetting, "LastCodeDir", "");
  s.LastAppLoaderFileName = ini.ReadString(kFileSetting, "LastAppLoaderFileName", "");
  for (int i = 0; i < kSegmentFileCount; ++i)
    s.SegmentFileNames[static_cast<size_t>(i)] = ini.ReadString(kFileSetting, SegmentKey(i), "");
  s.KeysFormVisible = ini.ReadInteger(kKeysFormVisible, kKeyFormSetting, 0);
  return s;
}

ActivationSettings ReadActivationSettings(const IniFile& ini, int dpiX, const WindowGeometry& current) {
  ActivationSettings a;
  const std::string d = std::to_string(dpiX);
  a.geometry.clientWidth = ini.ReadInteger(kFormWindow, "WindowClientWidth" + d, current.clientWidth);
  a.geometry.clientHeight = ini.ReadInteger(kFormWindow, "WindowClientHeight" + d, current.clientHeight);
  a.geometry.left = ini.ReadInteger(kFormWindow, "WindowLeft" + d, current.left);
  a.geometry.top = ini.ReadInteger(kFormWindow, "WindowTop" + d, current.top);
  a.font.charset = ini.ReadInteger(kFont, "Charset", 0);
  a.font.color = ini.ReadInteger(kFont, "Color", kColorWindowText);
  a.font.name = ini.ReadString(kFont, "Name", "Courier New");
  a.font.pitch = ini.ReadInteger(kFont, "Pitch", 0);
  a.font.size = ini.ReadInteger(kFont, "Size", 12);
  a.font.style = ini.ReadInteger(kFont, "Style", 1);
  a.geometry.windowState = ini.ReadInteger(kFormWindow, "WindowState", 0);
  return a;
}

bool WriteCloseSettings(IniFile& ini, const CloseSettings& c) {
  const StartSettings& v = c.values;
  auto i32 = [](uint32_t u) { return static_cast<int>(u); };
  ini.BeginUpdate();
  ini.WriteInteger(kFileSetting, "MaxSimBinSizebuffersize", i32(v.SimBufferSize));

  WriteText(ini, kComm, "PortStr", c.SelectedPortName);
  ini.WriteInteger(kComm, "CustomBps", i32(v.CustomBaud));
  ini.WriteInteger(kComm, "PortBps", i32(v.BaudRate));
  ini.WriteInteger(kComm, "cbDataBit", i32(v.DataBits));
  ini.WriteInteger(kComm, "cbStopBit", i32(v.StopBitsCode));
  ini.WriteInteger(kComm, "cbParity", i32(v.ParityCode));
  ini.WriteInteger(kComm, "U2fParity", i32(v.ParityCheck));
  WriteText(ini, kComm, "medPeriodSend", v.PeriodSendText);
  ini.WriteInteger(kComm, "cbPeriodSend", v.PeriodSendOn ? 1 : 0);
  ini.WriteInteger(kComm, "ManualListIndex", v.SendModeIndex);
  WriteText(ini, kComm, "edSend", v.SendText);
  ini.WriteInteger(kComm, "BtnOpenPort", v.PortWanted ? 1 : 0);
  ini.WriteInteger(kComm, "reResultWordWraps", v.LayoutFlags);
  ini.WriteInteger(kComm, "StatusBarPosition", v.StatusBarPosition);
  ini.WriteInteger(kComm, "StatusBarWidth", v.StatusBarWidth);

  for (int i = 1; i <= kMultiSendCount; ++i) ini.WriteString(kMultiStr, "edMultiStr" + TwoDigits(i), "");
  for (int i = 1; i <= kMultiSendCount; ++i) ini.WriteString(kMultiDelay, "edMultiDelay" + TwoDigits(i), "");

  ini.WriteInteger(kFileSetting, "menuDisplayTipsChecked", v.DisplayTipsChecked ? 1 : 0);
  ini.WriteInteger(kFileSetting, "menuAutoSaveLogs", v.AutoSaveLogs ? 1 : 0);
  ini.WriteInteger(kFileSetting, "displayformat", v.DisplayMode);
  ini.WriteInteger(kFileSetting, "language", v.LanguageIndex);
  WriteText(ini, kFileSetting, "LastAppDir", v.LastAppDir);
  WriteText(ini, kFileSetting, "LastCodeDir", v.LastCodeDir);
  WriteText(ini, kFileSetting, "LastAppLoaderFileName", v.LastAppLoaderFileName);
  for (int i = 0; i < kSegmentFileCount; ++i)
    WriteText(ini, kFileSetting, SegmentKey(i), v.SegmentFileNames[static_cast<size_t>(i)]);
  ini.WriteInteger(kFileSetting, "AppListIndex", v.AppSelectMode);

  const std::string d = std::to_string(c.dpiX);
  ini.WriteInteger(kFormWindow, "WindowState", c.geometry.windowState);
  ini.WriteInteger(kFormWindow, "WindowXDPI", c.dpiX);
  ini.WriteInteger(kFormWindow, "WindowYDPI", c.dpiY);
  ini.WriteInteger(kFormWindow, "WindowClientHeight" + d, c.geometry.clientHeight);
  ini.WriteInteger(kFormWindow, "WindowClientWidth" + d, c.geometry.clientWidth);
  ini.WriteInteger(kFormWindow, "WindowLeft" + d, c.geometry.left);
  ini.WriteInteger(kFormWindow, "WindowTop" + d, c.geometry.top);

  ini.WriteInteger(kFileSetting, "AppModeActive", 0);

  ini.WriteInteger(kFont, "Charset", c.font.charset);
  ini.WriteInteger(kFont, "Color", c.font.color);
  WriteText(ini, kFont, "Name", c.font.name);
  ini.WriteInteger(kFont, "Pitch", c.font.pitch);
  ini.WriteInteger(kFont, "Size", c.font.size);
  ini.WriteInteger(kFont, "Style", c.font.style);

  ini.WriteInteger(kKeysFormVisible, kKeyFormSetting, c.keysFormVisible ? 1 : 0);
  ini.WriteInteger(kDb9Visible, kKeyFormSetting, c.db9HelpBoxVisible ? 1 : 0);
  return ini.Commit();
}

}  // namespace zel
