// The main window's port, settings and key logic without Qt: the port menu's captions, the
// port-settings text, the settings the menu items stand for, the keys passed to a running App
// and the hot keys that drive the lines. The port menu (portmenu_qt.cpp) calls these and shows
// the results.
#pragma once
#include <cstdint>
#include <string>

#include "platform/serialport.h"
#include "serial/rscom.h"

namespace zel {

struct SSerInfo;

// ---------------------------------------------------------------- port menu
// The state suffix of a port entry: "-Used"/"-Free" in English (1), "-占用"/"-空闲" in
// Chinese (0, as GBK), nothing for another language.
std::string PortStateSuffix(int language, bool used);

// A text from a device descriptor with its control characters (below 0x20 and 0x7F) dropped,
// so a USB product string cannot break a menu line or carry terminal escapes.
std::string CleanDescriptorText(const std::string& text);

// The menu caption of a port: name + " : " + description + state suffix. A port given by its
// path whose description only repeats the path is captioned by the path and the suffix.
std::string PortCaption(const std::string& name, const std::string& description, int language, bool used);
// The same for an enumerated port, busy as the enumeration found it.
std::string PortEntryCaption(const SSerInfo& info, int language);

// The captions of the port menu (menuPortSelect) and of menuOpenClosePort for a language,
// a selection (name empty and valid false for none) and the user's wish to have it open.
// Texts are GBK.
struct PortMenuCaptions {
  std::string portSelect;
  std::string openClose;
};
PortMenuCaptions PortMenuCaptionsFor(int language, bool validSelection, bool portWanted,
                                     const std::string& name);

// ---------------------------------------------------------------- port settings
// "115200_8B_1_None": baud, "_", data bits, "B", then "_1", "_1.5" or "_2" by the stop-bit
// code (0, 1, 2; any other code reads as one stop bit) and "_None", "_Odd", "_Even", "_Mark"
// or "_Space" by the parity code (0..4; any other code reads as none).
std::string BuildPortSettingsText(uint32_t baud, uint32_t dataBits, uint32_t stopBitsCode,
                                  uint32_t parityCode);
// The same for a settings record.
std::string PortSettingsText(const SerialSettings& s);
// " (waits for the App)": said of what the user asked while a running App or load holds the
// port, until it is carried out. GBK.
std::string WaitsForAppNote(int language);
// The port-settings item's text: the settings in force, and, when the user has asked for
// others that wait for the App or load that holds the port, " -> ", those and the note
// ("9600_8B_1_None -> 115200_8B_1_None (waits for the App)"). Without a holder what was asked
// is shown: the engine puts it in force at its next step (or at the next open).
std::string PortSettingsItemText(const SerialSettings& asked, const SerialSettings& inForce, bool appHoldsPort,
                                 int language);

// ---------------------------------------------------------------- what a menu item stands for
// The setting a menu item chooses a value of (its row in the main menu's table carries the
// setting and the value). The first five are the port's, kept in the port-settings record.
enum class MenuSetting : uint8_t {
  None,
  Baud,           // SerialSettings::baudRate
  DataBits,       // SerialSettings::dataBits, 5..8
  StopBits,       // SerialSettings::stopBitsCode: 0 one, 1 one and a half, 2 two
  Parity,         // SerialSettings::parityCode: 0 none, 1 odd, 2 even, 3 mark, 4 space
  ParityCheck,    // SerialSettings::parityCheck: 1 check, 0 not
  AppSelectMode,  // 0..3
  StatusBar,      // the screen panel's side: 0 top, 1 bottom
  LayoutFlag,     // one bit of the layout flags: 1 vertical scroll bar, 2 horizontal, 4 word wrap
  AutoSaveLogs,   // 1 on
  DisplayTips,    // 1 on
};

// True for the settings of the port-settings record.
constexpr bool IsPortSetting(MenuSetting s) { return s >= MenuSetting::Baud && s <= MenuSetting::ParityCheck; }

// The field of the port-settings record that keeps a port setting (nullptr for a setting that
// is not the port's).
uint32_t SerialSettings::*PortSettingField(MenuSetting what);

// The value of a setting that the port's items show a tick for: the stop-bit and parity codes
// as the settings text reads them (an unknown code as 0), parity checking as 0 or 1.
uint32_t ShownPortSetting(const SerialSettings& s, MenuSetting what);

// Whether an item standing for value shows a tick while the setting holds current: a layout
// item while its bit is set, any other while its value is the one in force.
constexpr bool ItemTicked(MenuSetting what, uint32_t value, uint32_t current) {
  return what == MenuSetting::LayoutFlag ? (current & value) != 0 : value == current;
}

// ---------------------------------------------------------------- modem lines
// The modem-line text of a modem status (the engine's ModemStatus): "CTS=1 " or "CTS=0 ",
// then DSR, DCD and RI the same way, from the named status bits of the port.
std::string ModemLineText(uint32_t modemStatus);

// ---------------------------------------------------------------- keys for the App
// Virtual-key codes of the keys the window passes on (the values the Apps were written for).
enum VirtualKey : int {
  VK_BACK = 0x08,
  VK_RETURN = 0x0D,
  VK_ESCAPE = 0x1B,
  VK_LEFT = 0x25,
  VK_UP = 0x26,
  VK_RIGHT = 0x27,
  VK_DOWN = 0x28,
  VK_DELETE = 0x2E,
  VK_F6 = 0x75,
  VK_F7 = 0x76,
  VK_F8 = 0x77,
  VK_F9 = 0x78,
  VK_F10 = 0x79,
  VK_F11 = 0x7A,
};

// AppInputEvent for a key going down: Up 16, Down 17, Left 18, Right 19, Backspace or
// Delete 20, Enter 21, Escape 22; -1 for any other key.
int AppEventForKeyDown(int virtualKey);
// AppInputEvent for a typed character: "0".."9" 0..9, "A".."F" and "a".."f" 10..15; -1 else.
int AppEventForChar(char c);
// The AppInputEvent value a resize posts, or -1 when it posts nothing: 40 only when nothing
// is pending (the event is negative) and no main App has run since the last load.
int AppEventForResize(int32_t pendingEvent, uint32_t onSerialThreadFlag);

// ---------------------------------------------------------------- hot keys
// A line operation of a line item or a hot key: its one bit of the line-control mask, which
// the engine takes as an App's SvcSetLineControl gives it (None: no bit, nothing changes).
enum class LineOp : uint32_t {
  None = 0,
  SetDtr = kLineSetDtr,
  ClrDtr = kLineClrDtr,
  SetRts = kLineSetRts,
  ClrRts = kLineClrRts,
  SetBreak = kLineSetBreak,
  ClrBreak = kLineClrBreak,
};
// The line operation of a hot key: F6 set DTR, F7 clear DTR, F8 set RTS, F9 clear RTS,
// F10 set Break, F11 clear Break.
LineOp LineOpForHotKey(int virtualKey);

}  // namespace zel
