/*
 * Turns port facts, settings records and key codes into menu captions, settings text and event
 * numbers, with no Qt and no state of its own. Each bilingual text is chosen by PickLanguage and
 * converted with Utf8ToAnsi; descriptor text from a device passes through CleanDescriptorText
 * before it joins a caption. The settings text reads its stop-bit and parity codes through
 * ShownPortSetting, which uses PortSettingField for the other port settings. The key and hot-key
 * mappings are plain switches over the VirtualKey codes.
 */
#include "mainwindow/portcontrol.h"

#include "platform/ansi.h"
#include "platform/serialport.h"
#include "serial/portenum.h"
#include "util/language.h"

namespace zel {

std::string PortStateSuffix(int language, bool used) {
  // A language without texts gets no suffix, so the caption ends at the name or description.
  if (!HasTexts(language)) return "";
  return Utf8ToAnsi(PickLanguage(language, used ? Bilingual{"-占用", "-Used"} : Bilingual{"-空闲", "-Free"}));
}

std::string CleanDescriptorText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
  return out;
}

std::string PortCaption(const std::string& name, const std::string& description, int language, bool used) {
  const std::string n = CleanDescriptorText(name), d = CleanDescriptorText(description);
  // A '/' marks a device path: "/dev/ttyUSB0" described as "/dev/ttyUSB0" gives
  // "/dev/ttyUSB0-Free", while "COM3" with an empty description still gives "COM3 : -Free".
  const bool isPath = n.find('/') != std::string::npos;
  if (isPath && (d.empty() || d == n)) return n + PortStateSuffix(language, used);
  return n + " : " + d + PortStateSuffix(language, used);
}

std::string PortEntryCaption(const SSerInfo& info, int language) {
  return PortCaption(info.portName, info.description, language, info.busy != 0);
}

PortMenuCaptions PortMenuCaptionsFor(int language, bool validSelection, bool portWanted,
                                     const std::string& name) {
  // The English texts are ASCII, which the GBK conversion keeps as it is.
  const Bilingual portSelect = !validSelection ? Bilingual{"&P未找到串口", "&NoPort:"}
                               : portWanted    ? Bilingual{"&P已打开串口", "&PortOpened:"}
                                               : Bilingual{"&P已关闭串口", "&PortClosed:"};
  const Bilingual openClose = !validSelection ? Bilingual{"未找到串口", "NoPort"}
                              : portWanted    ? Bilingual{"关闭串口", "ClosePort"}
                                              : Bilingual{"打开串口", "OpenPort"};
  PortMenuCaptions c;
  c.portSelect = Utf8ToAnsi(PickLanguage(language, portSelect));
  c.openClose = Utf8ToAnsi(PickLanguage(language, openClose));
  // The cleaned name follows the prefix only for a valid selection, as in "&PortOpened:COM3";
  // without one the caption is the prefix alone.
  if (validSelection) c.portSelect += CleanDescriptorText(name);
  return c;
}

std::string PortSettingsText(const SerialSettings& s) {
  return BuildPortSettingsText(s.baudRate, s.dataBits, s.stopBitsCode, s.parityCode);
}

std::string WaitsForAppNote(int language) {
  return Utf8ToAnsi(PickLanguage(language, Bilingual{" (等待App结束)", " (waits for the App)"}));
}

std::string PortSettingsItemText(const SerialSettings& asked, const SerialSettings& inForce, bool appHoldsPort,
                                 int language) {
  const std::string askedText = PortSettingsText(asked);
  // The text leaves out parity checking, so bit 0 of parityCheck is compared apart; a change of
  // the check alone still counts as a difference.
  const bool differ = askedText != PortSettingsText(inForce) || (asked.parityCheck & 1) != (inForce.parityCheck & 1);
  if (!appHoldsPort || !differ) return askedText;
  return PortSettingsText(inForce) + " -> " + askedText + WaitsForAppNote(language);
}

std::string BuildPortSettingsText(uint32_t baud, uint32_t dataBits, uint32_t stopBitsCode,
                                  uint32_t parityCode) {
  static const char* const kStop[3] = {"_1", "_1.5", "_2"};
  static const char* const kParity[5] = {"_None", "_Odd", "_Even", "_Mark", "_Space"};
  // The record exists only so ShownPortSetting can map the codes to table indexes: 9600, 8, 1, 2
  // gives "9600_8B_1.5_Even", and a stop code of 7 reads as 0, giving "_1".
  const SerialSettings s{baud, dataBits, stopBitsCode, parityCode, 0};
  std::string t = std::to_string(baud) + "_" + std::to_string(dataBits) + "B";
  t += kStop[ShownPortSetting(s, MenuSetting::StopBits)];
  t += kParity[ShownPortSetting(s, MenuSetting::Parity)];
  return t;
}

uint32_t SerialSettings::*PortSettingField(MenuSetting what) {
  switch (what) {
    case MenuSetting::Baud:
      return &SerialSettings::baudRate;
    case MenuSetting::DataBits:
      return &SerialSettings::dataBits;
    case MenuSetting::StopBits:
      return &SerialSettings::stopBitsCode;
    case MenuSetting::Parity:
      return &SerialSettings::parityCode;
    case MenuSetting::ParityCheck:
      return &SerialSettings::parityCheck;
    default:
      return nullptr;
  }
}

uint32_t ShownPortSetting(const SerialSettings& s, MenuSetting what) {
  switch (what) {
    case MenuSetting::StopBits:
      return s.stopBitsCode <= 2 ? s.stopBitsCode : 0;
    case MenuSetting::Parity:
      return s.parityCode <= 4 ? s.parityCode : 0;
    case MenuSetting::ParityCheck:
      return s.parityCheck != 0 ? 1 : 0;
    // Baud and data bits are read unchanged through the member pointer; a setting that is not the
    // port's has no field and reads as 0.
    default: {
      uint32_t SerialSettings::*field = PortSettingField(what);
      return field ? s.*field : 0;
    }
  }
}

std::string ModemLineText(uint32_t st) {
  std::string t;
  // Each line is written whether its bit is set or not, each text ending in a space: with only the
  // CTS and DCD bits set the result is "CTS=1 DSR=0 DCD=1 RI=0 ".
  t += (st & kMsCtsOn) ? "CTS=1 " : "CTS=0 ";
  t += (st & kMsDsrOn) ? "DSR=1 " : "DSR=0 ";
  t += (st & kMsRlsdOn) ? "DCD=1 " : "DCD=0 ";
  t += (st & kMsRingOn) ? "RI=1 " : "RI=0 ";
  return t;
}

int AppEventForKeyDown(int virtualKey) {
  switch (virtualKey) {
    case VK_UP:
      return 16;
    case VK_DOWN:
      return 17;
    case VK_LEFT:
      return 18;
    case VK_RIGHT:
      return 19;
    case VK_BACK:
    case VK_DELETE:
      return 20;
    case VK_RETURN:
      return 21;
    case VK_ESCAPE:
      return 22;
    default:
      return -1;
  }
}

int AppEventForChar(char c) {
  // Hex digits map to their values, so 'c' and 'C' both give 12.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int AppEventForResize(int32_t pendingEvent, uint32_t onSerialThreadFlag) {
  return pendingEvent < 0 && onSerialThreadFlag == 0 ? 40 : -1;
}

LineOp LineOpForHotKey(int virtualKey) {
  switch (virtualKey) {
    // StartListening forms these codes as VK_F6 plus the offset from Qt::Key_F6, so F6..F11 must
    // stay the consecutive codes 0x75..0x7A.
    case VK_F6:
      return LineOp::SetDtr;
    case VK_F7:
      return LineOp::ClrDtr;
    case VK_F8:
      return LineOp::SetRts;
    case VK_F9:
      return LineOp::ClrRts;
    case VK_F10:
      return LineOp::SetBreak;
    case VK_F11:
      return LineOp::ClrBreak;
    default:
      return LineOp::None;
  }
}

}  // namespace zel
