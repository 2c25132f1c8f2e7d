// The main window's port menu: the enumerated ports and their menu items, opening and closing
// the chosen port, the port-settings items, the line items DTR/RTS/Break with the hot keys
// F6..F11, and the local command by which another program opens or closes the port. It works
// only through the serial engine's words; it never touches the port itself.
#pragma once
#include <QObject>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "mainwindow/receivepane_qt.h"

class QAction;
class QActionGroup;
class QMenu;
class QWidget;

namespace zel {
class GlobalHotKeys;
class LocalCommandServer;
class rscom;
struct MainSettings;
enum class LineOp;
}  // namespace zel

// One entry of the port menu.
struct TComPortList {
  std::string name;     // the port name the engine opens
  std::string caption;  // name + " : " + description + "-Used"/"-Free"
  uint8_t used = 0;
  uint8_t reserved = 0;
  std::string description;  // the enumeration's description, for captions built anew
};

// The port menu is also the receive pane's port watch.
class TPortMenu : public QObject, public TReceivePane::PortWatch {
  Q_OBJECT
 public:
  // What the port menu asks of the window it sits in.
  class Window {
   public:
    virtual ~Window() = default;
    // A menu item or submenu of the window's menu by its component name (nullptr if unknown).
    virtual QAction* Item(const char* name) const = 0;
    virtual QMenu* SubMenu(const char* name) const = 0;
    virtual int LanguageIndex() const = 0;
    // Captions the window anew in a language (the port menu's part included).
    virtual int ApplyLanguage(int language) = 0;
    // A port's caption (8-bit) in the window caption and the application title.
    virtual void ShowPortCaption(const std::string& portCaption, const char* titleSuffix) = 0;
    // A line of its own at the end of the log view (8-bit).
    virtual void AppendLogViewLine(const std::string& gbk) = 0;
    // Drops a submenu of the menu bar down, when the window is shown.
    virtual void DropMenuDown(QMenu* menu) = 0;
    // The widget the hot keys belong to.
    virtual QWidget* HotKeyOwner() = 0;
  };

  // window is the window whose menu items, captions and log view the port menu uses (and its
  // QObject parent); engine the serial engine it drives; settings the window's settings
  // record (PortWanted, the selected port's name).
  TPortMenu(Window& window, QObject* parent, zel::rscom& engine, zel::MainSettings& settings);
  ~TPortMenu() override;

  // ---------------------------------------------------------------- the window's life
  // Lists the ports and selects the remembered one, else the first listed (start-up).
  void ListPorts(const std::string& rememberedPort);
  // The hot keys and the local command socket listen from the window's creation to its
  // destruction.
  void StartListening();
  void StopListening();
  zel::GlobalHotKeys* HotKeys() const { return hotKeys_; }
  zel::LocalCommandServer* CommandServer() const { return commandServer_; }

  // ---------------------------------------------------------------- what the menu shows
  // The listed ports: how many, the index of one by its name (-1 when it is not listed), an
  // entry's caption and its menu item (nullptr past the last one).
  size_t PortCount() const { return list_.size(); }
  int IndexOf(const std::string& name) const;
  std::string PortCaption(int index) const;
  QAction* PortItem(int index) const;
  // The selected entry's index (-1 for none), name and caption (empty without a selection).
  int SelectedIndex() const { return selected_; }
  std::string SelectedName() const override;
  std::string SelectedCaption() const;
  // The port-settings text ("115200_8B_1_None") as the last ApplyLanguage built it.
  const std::string& SettingsText() const { return settingsText_; }

  // The port's part of the window's ApplyLanguage: data bits the port cannot carry fall back
  // to 8; the settings text, the settings item and the check marks of the data-bit, stop-bit,
  // parity and parity-checking items; the port menu captioned anew.
  void ApplyLanguage();
  // The port menu's captions and check mark for the selection and the wish to have it open;
  // the selected name into the settings and the engine.
  void UpdatePortMenu();
  // Timer1's recovery: a failed open or a lost port drops the wish to have it open (not while
  // a toggle runs).
  void DropWishOnFailedPort() override;

  // ---------------------------------------------------------------- handlers
  // Enumerates the ports and rebuilds the port items, keeping the selection by name; the menu
  // item (fromUser) also drops the port menu down.
  void menuEnumPortClick(bool fromUser = false);
  void menuEnumPortItemClick() { menuEnumPortClick(true); }
  void menuComPortListClick(QAction* item);
  void BtnOpenPortClick();
  void menuOpenClosePortClick();
  // Line control: the state byte first, then the changed byte.
  void menuSetDtrClick();
  void menuClrDtrClick();
  void menuSetRtsClick();
  void menuClrRtsClick();
  void menuSetBreakClick();
  void menuClrBreakClick();
  // The port settings: each item writes one engine word, asks the engine to apply it, has the
  // window apply its language (the settings text and the checks) and logs the settings text.
  void menubps1200Click(QAction* item);  // shared by the 14 baud items
  // Shared by the data-bit, stop-bit, parity and parity-checking items: the word and the value
  // come from the item's name.
  void menuPortSettingClick(QAction* item);
  // The local open/close command (another program's request): bit 0 of data clear opens or
  // reopens the selected port, set closes it. Answers 1.
  int32_t WMCopyData(uint32_t data);
  // A hot key by its virtual-key code (F6..F11 drive DTR, RTS and Break; others nothing).
  void HotKeyPressed(int virtualKey);

 private:
  bool ValidSelection() const;
  // Open or close as the user asked: PortWanted is the wish, the engine's words the request.
  void Toggle();
  // The end of a toggle or a port choice: the port menu, the window caption and the
  // application title (the selected caption + titleSuffix), then the guard is released.
  void ShowToggled(const char* titleSuffix);
  void DoLineOp(zel::LineOp op);
  void SetPortWord(std::atomic<uint32_t>& word, uint32_t value);

  Window& window_;
  zel::rscom& engine_;
  zel::MainSettings& settings_;
  std::vector<TComPortList> list_;
  std::vector<QAction*> items_;  // one per entry, children of menuPortSelect in the same order
  int selected_ = -1;
  std::string settingsText_;
  uint8_t toggleGuard_ = 0;  // set while a toggle runs: toggles and the timer's recovery wait
  QActionGroup* group_ = nullptr;
  zel::GlobalHotKeys* hotKeys_ = nullptr;
  zel::LocalCommandServer* commandServer_ = nullptr;
};
