// The main window's port menu: the enumerated ports and their menu items, opening and closing
// the chosen port, the port-settings items, the line items DTR/RTS/Break with the hot keys
// F6..F11, and the local command by which another program opens or closes the port. It works
// only through the serial engine's words; it never touches the port itself.
//
// A request is done when the engine has done as asked: a close when the engine has let the port
// go, which waits for what holds the port, a running main App or a load as a whole (the close
// first asks it to stop, as a RunApp click during a run does, and ends the box or dialog it has
// open); an open when the selected port is open, a reopen once it has been opened again (an
// open, a reopen or a switch waits for that App or load to end, as the engine carries out
// nothing while an App holds the port). The local command's answer
// waits until then, so after every answer the port is what the last request asked. The port
// entries show a port as used while the user wants it open or the engine works with it.
//
// The port menu owns the selected port and the wish to have it open; the port settings in
// force are the engine's words, of which a settings item changes its one word. The window's
// settings record takes these when it is read or written. Its menu items reach it from the
// menu's table by their role and value.
#pragma once
#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "mainwindow/menuitems_qt.h"
#include "mainwindow/receivepane_qt.h"
#include "platform/serialport.h"

class QAction;
class QActionGroup;
class QMenu;
class QTimer;
class QWidget;

namespace zel {
class GlobalHotKeys;
class LocalCommandServer;
class rscom;
enum class LineOp : uint32_t;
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
    virtual const zel::LanguageChoice& Language() const = 0;
    // A port's caption (8-bit) in the window caption and the application title.
    virtual void ShowPortCaption(const std::string& portCaption, const char* titleSuffix) = 0;
    // A line of its own at the end of the log view (8-bit).
    virtual void AppendLogViewLine(const std::string& gbk) = 0;
    // Drops a submenu of the menu bar down, when the window is shown.
    virtual void DropMenuDown(QMenu* menu) = 0;
    // The widget the hot keys belong to.
    virtual QWidget* HotKeyOwner() = 0;
  };

  // How long a request is watched: the local command's answer waits at most this long for the
  // engine to do as asked, and is given all the same after it (with a line on stderr).
  static constexpr std::chrono::milliseconds kCloseAnswerLimit{10000};

  // window is the window whose captions and log view the port menu uses; parent its QObject
  // parent; engine the serial engine it drives; appStopBit the simulator's stop word, which a
  // close sets to stop the App that holds the port; items the window's menu items.
  TPortMenu(Window& window, QObject* parent, zel::rscom& engine, std::atomic<uint32_t>& appStopBit,
            const TMenuItems& items);
  ~TPortMenu() override;

  // ---------------------------------------------------------------- the window's life
  // Lists the ports and selects the remembered one, else the first listed (start-up).
  void ListPorts(const std::string& rememberedPort);
  // The stored port settings into the engine, and the tick of the baud item in force
  // (start-up).
  void TakeStoredSettings(uint32_t customBaud, const zel::SerialSettings& settings);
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
  // The selected caption for the window caption and the title: "NoPort" without one.
  std::string TitleCaption() const;
  // The user's wish to have the selected port open (1) or closed (0).
  uint8_t PortWanted() const { return portWanted_; }
  // True from a close request until the engine has let the port go (or the limit has passed).
  bool ClosePending() const { return watch_.active && portWanted_ == 0; }
  // True from any request until the engine has done as asked (or the limit has passed).
  bool RequestPending() const { return watch_.active; }
  // The port-settings text ("115200_8B_1_None") as the settings were last shown.
  const std::string& SettingsText() const { return settingsText_; }

  // The port's part of the window's ApplyLanguage: the settings shown (ShowPortSettings), the
  // port menu captioned anew.
  void ApplyLanguage();
  // The port menu's captions and check mark for the selection and the wish to have it open.
  void UpdatePortMenu();
  // Timer1's recovery: a failed open or a lost port drops the wish to have it open (not while
  // a toggle runs); the port entries and the caption then follow the port the engine works with.
  void DropWishOnFailedPort() override;
  // The settings item, the port entries and the caption follow the engine: what is in force, what
  // was asked, and the port it works with.
  void FollowEngine() override;
  // The window goes: no word is read any more; the answers put off wait until the engine has
  // stopped (AnswerAtShutdown).
  void StopHearing();
  // The engine has stopped and closed the port: every answer put off is given (1), and so are
  // the words heard and not handled before the window went.
  void AnswerAtShutdown();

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
  // The port settings: each item writes its one setting into the engine's word and asks the
  // engine to apply the words (to an open port), then shows the settings and the window
  // caption anew and logs the settings text. Each item hands its handler the value of its row
  // of the menu's table; the handler hands it, with its setting, to menuPortSettingClick. The
  // 14 baud items share one handler; every other item has its own.
  void menubps1200Click(uint32_t baud);  // shared by the 14 baud items
  void menuDataBit8Click(uint32_t bits) { menuPortSettingClick({zel::MenuSetting::DataBits, bits}); }
  void menuDataBit7Click(uint32_t bits) { menuPortSettingClick({zel::MenuSetting::DataBits, bits}); }
  void menuDataBit6Click(uint32_t bits) { menuPortSettingClick({zel::MenuSetting::DataBits, bits}); }
  void menuDataBit55Click(uint32_t bits) { menuPortSettingClick({zel::MenuSetting::DataBits, bits}); }
  void menuStopBi1bitClick(uint32_t code) { menuPortSettingClick({zel::MenuSetting::StopBits, code}); }
  void menuStopBi15bitClick(uint32_t code) { menuPortSettingClick({zel::MenuSetting::StopBits, code}); }
  void menuStopBit2bitClick(uint32_t code) { menuPortSettingClick({zel::MenuSetting::StopBits, code}); }
  void menuParityNoneClick(uint32_t code) { menuPortSettingClick({zel::MenuSetting::Parity, code}); }
  void menuParityOddClick(uint32_t code) { menuPortSettingClick({zel::MenuSetting::Parity, code}); }
  void menuParityEvenClick(uint32_t code) { menuPortSettingClick({zel::MenuSetting::Parity, code}); }
  void menuParityMarkClick(uint32_t code) { menuPortSettingClick({zel::MenuSetting::Parity, code}); }
  void menuParitySpaceClick(uint32_t code) { menuPortSettingClick({zel::MenuSetting::Parity, code}); }
  void menuDoParityCheckingClick(uint32_t on) { menuPortSettingClick({zel::MenuSetting::ParityCheck, on}); }
  void menuNoParityCheckingClick(uint32_t on) { menuPortSettingClick({zel::MenuSetting::ParityCheck, on}); }
  void menuPortSettingClick(MenuValue value);
  // The local open/close command (another program's request): bit 0 of data clear opens or
  // reopens the selected port, set closes it. Answers 1 when the engine has done as the word
  // asked (at most kCloseAnswerLimit later, through the command socket).
  int32_t WMCopyData(uint32_t data);
  // A hot key by its virtual-key code (F6..F11 drive DTR, RTS and Break; others nothing).
  void HotKeyPressed(int virtualKey);

 private:
  bool ValidSelection() const;
  // Selects an entry (-1 none): the engine opens the selected port's name.
  void Select(int index);
  // The settings text, the settings item and the ticks of the data-bit, stop-bit, parity and
  // parity-checking items, from the engine's record in force.
  void ShowPortSettings();
  // The port-settings item's text as the engine stands now; set only when it changed.
  void FollowSettings();
  // The entry of the port in force: the selected one, or while an App holds the port, the one
  // the engine works with.
  int ShownIndex() const;
  // Open or close as the user asked: PortWanted is the wish, the engine's words the request.
  void Toggle(const char* titleSuffix);
  // The end of a toggle or a port choice: the port menu, the window caption and the
  // application title (the selected caption + titleSuffix), then the guard is released.
  void ShowToggled(const char* titleSuffix);
  // A close request: the engine is asked to close, and the App that holds the port to stop
  // once the request has been made.
  void RequestClose();
  // A request made: it is watched until the engine has done as asked.
  void WatchRequest(const char* titleSuffix);
  // Whether the engine has done as the user last asked: the port released when the wish is to
  // have it closed; the selected port open, and opened again for a reopen, when it is to have it
  // open (a reopen that waits for an App to end is not done while the App runs).
  bool EngineDidAsAsked() const;
  // The watch's tick: an App that took the port after a close request is asked to stop too; the
  // waiting clients are answered when the engine has done as asked or their limit has passed;
  // the watch ends then, or at the limit all the same.
  void WatchRequests();
  void StopRunningApp();
  void DoLineOp(zel::LineOp op);

  Window& window_;
  zel::rscom& engine_;
  std::atomic<uint32_t>& appStopBit_;
  const TMenuItems& items_;
  std::vector<TComPortList> list_;
  std::vector<QAction*> portItems_;  // one per entry, children of the port menu in the same order
  int selected_ = -1;
  uint8_t portWanted_ = 0;
  std::string settingsText_;
  uint8_t toggleGuard_ = 0;  // set while a toggle runs: toggles and the timer's recovery wait
  QActionGroup* group_ = nullptr;
  zel::GlobalHotKeys* hotKeys_ = nullptr;
  zel::LocalCommandServer* commandServer_ = nullptr;
  // The request the engine has not carried out yet.
  struct RequestWatch {
    bool active = false;
    std::chrono::steady_clock::time_point endBy;  // the watch ends then all the same
    struct Waiter {
      uint64_t client;  // the command socket's ticket
      bool open;        // the word asked to open
      std::chrono::steady_clock::time_point answerBy;
    };
    std::vector<Waiter> waiters;  // command clients waiting for their answer, in the order heard
  } watch_;
  QTimer* requestWatch_ = nullptr;
  bool stopAfterToggle_ = false;  // the close being made asks a running App to stop after it
  bool stopping_ = false;         // StopRunningApp writes its line
  const char* titleSuffix_ = "_Zelvane";  // of the last toggle or choice, for the captions after
  std::string shownInUse_;                // the engine's port in use as the entries last showed it
  bool shownHolds_ = false;               // whether an App held the port when the entries last showed it
};

