// The main window: the main menu ZelMainMenu over the receive pane and the screen panel. The
// form stays thin: settings, receive formatting, the simulation buffer, port captions,
// settings text, key mapping and the progress bar's geometry live in plain C++
// (mainsettings.h, rxview.h, simbuffer.h, portcontrol.h, chrome.h).
//
// The form composes three parts, each with its own state:
//   receivepane_qt.h           TReceivePane: the log view reResult, Timer1, the re-render,
//                              the history and the caps, the output lines
//   portmenu_qt.h              TPortMenu: the port menu, open and close, the port settings,
//                              the lines and hot keys, the local open/close command
//   screenpanel_qt.h           TScreenPanel: the screen panel panelAppScr with the App screen
//                              and the banner, and the progress strip
// The form's own source files:
//   TZelvaneForm.cpp           construction, start-up and shut-down, the form events
//   TZelvaneForm_menu.cpp      the menu's table: each item's captions, handler and value
//   TZelvaneForm_keys.cpp      keys and resizes for the App
//   TZelvaneForm_language.cpp  ApplyLanguage and the language items
//   TZelvaneForm_chrome.cpp    caption, layout, the chrome menu commands and the openers
//   TZelvaneForm_road.cpp      the selection-mode items, the RunApp item, the host window's
//                              log lines and GUI thread
#pragma once
#include <QMainWindow>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appstate/apphostwindow.h"
#include "appstate/roadsettings.h"
#include "appstate/securitymanagerwindow.h"
#include "mainwindow/chrome.h"
#include "mainwindow/mainsettings.h"
#include "mainwindow/menuitems_qt.h"
#include "mainwindow/portmenu_qt.h"
#include "mainwindow/receivepane_qt.h"
#include "mainwindow/rxview.h"
#include "mainwindow/screenpanel_qt.h"
#include "mainwindow/simbuffer.h"
#include "util/language.h"

class QAction;
class QBoxLayout;
class QMenu;
class QTranslator;
class TMenuRows;

namespace zel {
class rscom;
struct ThumbSim;
}  // namespace zel

// The forms that start-up creates beside the main window. The main window reaches them only
// through this record, so it does not depend on the subsystems that build them.
struct NeighbourForms {
  QWidget* keysForm = nullptr;    // the security manager
  QWidget* db9HelpBox = nullptr;  // the serial help box
  QWidget* formAbout = nullptr;   // the About box
  // The security manager as the window asks it: the language and "open work folder".
  zel::SecurityManagerWindow* keysManager = nullptr;
};

// The window is the host the App platform and the security manager ask for the GUI thread,
// its log memo, its chrome (layout, captions, desktop) and the marks of a run, and hands out
// its screen panel as the screen part (zel::AppHost); the settings an App road keeps are a
// part of its settings record.
class TZelvaneForm : public QMainWindow,
                     public zel::GuiThreadHost,
                     public zel::AppLogHost,
                     public zel::AppChromeHost,
                     public zel::AppRunHost,
                     public CaptionProgress,
                     private TPortMenu::Window {
  Q_OBJECT
 public:
  // engine is the serial engine the window drives and sim the simulator whose runs the
  // window's close asks to stop (the program's rscom1 and TheSim(); tests pass their own).
  TZelvaneForm(zel::rscom& engine, zel::ThumbSim& sim, QWidget* parent = nullptr);
  ~TZelvaneForm() override;

  // The forms created after the main window; called by start-up before the message loop.
  void SetNeighbourForms(const NeighbourForms& n);

  // ---------------------------------------------------------------- components
  // The menu bar is the window's menuBar(), named ZelMainMenu: the top level in rows.
  TMenuRows& MenuRows() const;
  // The screen panel: the App screen, the banner and the progress strip.
  TScreenPanel& ScreenPanel() { return *screenPanel_; }
  // The receive pane: the log view reResult, Timer1 and the receive work.
  TReceivePane& Receive() { return *receive_; }
  // The port menu: the ports, open and close, the port settings, the lines and hot keys, the
  // local open/close command.
  TPortMenu& Ports() { return *ports_; }
  // Any menu item of the form resource by its component name (nullptr when unknown), as a
  // user finds it; the window's own code reaches its items through MenuItems().
  QAction* Item(const char* name) const;
  QMenu* SubMenu(const char* name) const;
  // The menu's items by their role and the settings they stand for.
  const TMenuItems& MenuItems() const { return menuItems_; }

  // ---------------------------------------------------------------- shared fields
  zel::rscom& Engine() { return engine_; }
  zel::ThumbSim& Sim() { return sim_; }
  // The settings record (zelvaneConfig.ini) as it stands: the window's own fields, with what
  // its parts and the engine own (the port and its settings, the display format, the
  // auto-save switch, the log view's font, the language) taken from them.
  zel::MainSettings Settings() const;
  // The settings an App road keeps, in the record itself (the App platform and the security
  // manager change them in place).
  zel::RoadSettings& Road() { return settings_.values; }
  // The window as the App platform and the security manager hold it: its parts and the
  // road's settings.
  zel::AppHost HostParts() { return {*this, *this, *screenPanel_, *this, *this, settings_.values}; }
  // The simulation buffer's view (the App data pool).
  uint8_t* SimDataPool() const { return simBuffer_.Data(); }

  // The settings file's path (formed anew each time it is opened).
  std::string ConfigIniPath() const;

  // The window caption's text (8-bit): the selected port's caption and the language's tail.
  const std::string& CaptionText() const { return captionText_; }
  const std::string& CaptionTail() const { return captionTail_; }
  // The application's title (8-bit). The window list shows the window caption, as the main
  // window's own task-bar button does, so the title is kept here and not added to the caption.
  const std::string& ApplicationTitle() const { return applicationTitle_; }
  // A port's caption (8-bit) in the window caption, before the tail, and in the application
  // title, before titleSuffix.
  void ShowPortCaption(const std::string& portCaption, const char* titleSuffix) override;
  // True once the first activation has restored the stored geometry and layout.
  bool FirstActivationDone() const { return !firstActivate_; }
  // True when the window's start failed (its simulation buffer could not be made): the window
  // closes as soon as the message loop runs, and the program ends as a failed start: that close
  // goes ahead even when the settings cannot be written.
  bool StartFailed() const { return startFailed_; }

  // ---------------------------------------------------------------- operations
  // Lets the application process its pending events (GUI thread only).
  void ProcessMessagesNow() override;

  // Keys and resizes for a running App (the form previews every key of its window).
  void FormKeyDown(int virtualKey);
  void FormKeyPress(char c);
  void FormResize();
  // The items that carry no behaviour: the settings text item and the hidden items.
  void InertItemClick() {}

  // Languages, caption and layout.
  int ApplyLanguage(int language);
  void menuEnglishClick();
  void menuSimplifiedChineseClick();
  // LanguageIndex, then the captions; the security manager re-captions itself in it.
  void SetLanguage(int language);
  void RefreshCaption() override;
  // The caption's part of the App's progress (CaptionProgress): the window owns it, the screen
  // panel hands it over.
  void SetCaptionProgress(uint32_t pos, uint32_t total, const std::string& text) override;
  void EndCaptionProgress() override;
  uint32_t ProgressPos() const { return captionProgress_.pos; }
  uint32_t ProgressTotal() const { return captionProgress_.total; }
  // The progress strip (progressStrip) above the working areas, and its bar.
  QWidget* ProgressStrip() const;
  const zel::ProgressBarLayout& ProgressBar() const;
  void ApplyLayout() override;
  void ApplyAppLayout(int32_t layoutFlags, int32_t statusBarPosition, int32_t statusBarWidth) override;
  // Menu commands of the window chrome.
  void menuOpenWorkDirClick();
  void menuZel350KeysManagerClick();
  void menuSelectFontClick();
  void menuResetInterfaceClick();
  // The scroll-bar and word-wrap items, each handed the bit of its row of the menu's table:
  // ToggleLayoutFlag toggles the bit of the layout flags, then ApplyLayout.
  void menuVerticalScrollBarClick(uint32_t bit) { ToggleLayoutFlag(bit); }
  void menuHorizontalScrollBarClick(uint32_t bit) { ToggleLayoutFlag(bit); }
  void menuWordWrapClick(uint32_t bit) { ToggleLayoutFlag(bit); }
  void ToggleLayoutFlag(uint32_t bit);
  // The status-bar items, each handed the side of its row: SetStatusBarPosition sets the screen
  // panel's side, then ApplyLayout.
  void menuStatusBarTopClick(uint32_t side) { SetStatusBarPosition(side); }
  void menuStatusBarBottomClick(uint32_t side) { SetStatusBarPosition(side); }
  void SetStatusBarPosition(uint32_t side);
  void menuDB9PC1Click();
  void menuAboutClick();
  // Opens a text file (mode 1) or a web address or file (mode 2) with the desktop; returns 0.
  int OpenInShell(int mode, const std::string& text);
  // The program OpenInShell starts (tests put a recorder here).
  void SetShellOpener(const std::string& program) { shellOpener_ = program; }
  void OpenInDesktop(int mode, const std::string& utf8) override;

  // The loading road the RunApp item runs (it attaches itself; none: the item does nothing).
  // While a road runs, a close of the window sets the stop words and is replayed once the
  // road has unwound (nothing is released under a road).
  void AttachRoad(zel::RunAppRoad& road) override { loadRoad_ = &road; }
  void DetachRoad(zel::RunAppRoad& road) override {
    if (loadRoad_ == &road) loadRoad_ = nullptr;
  }
  void menuLoadRunAppClick();
  // The selection-mode items, each handed the mode of its row: SetAppSelectMode sets
  // AppSelectMode 0..3 and the item's tick.
  void menuOpenAllClick(uint32_t mode) { SetAppSelectMode(static_cast<int>(mode)); }
  void menuOpenAppOnlyClick(uint32_t mode) { SetAppSelectMode(static_cast<int>(mode)); }
  void menuOpenCodeOnlyClick(uint32_t mode) { SetAppSelectMode(static_cast<int>(mode)); }
  void menuUseLastAppAndCodeClick(uint32_t mode) { SetAppSelectMode(static_cast<int>(mode)); }
  void SetAppSelectMode(int mode);

  // ---------------------------------------------------------------- the App's host window
  // (the routines above that override those of zel::AppHost's parts, and these)
  void RunOnGuiThread(const std::function<void()>& fn) override;
  void RunOffGuiThread(const std::function<void()>& fn) override;
  bool OnGuiThread() const override;
  void AppendLogLine(const std::string& line) override;
  void ClearLog() override { receive_->ClearLog(); }
  void AppendOutputLine(const std::string& gbk) override;
  std::string LogText() const override { return receive_->LogText(); }
  std::string LogHeaderText() const override { return receive_->LogHeaderText(); }
  void SetLogHeaderText(const std::string& text) override { receive_->SetLogHeaderText(text); }
  // The window's language, kept once in the window's choice (the engine reads the same choice).
  // The window's language choice, the one owner's (the log part's, the port menu's and the
  // engine's), and its index.
  const zel::LanguageChoice& Language() const override { return language_; }
  int LanguageIndex() const { return language_.Index(); }
  void ShowRunItem(RunItem state) override;
  void SetAppRunning(bool running) override { receive_->SetAppRunning(running); }
  bool AppRunActive() const override;

  // Message box with 8-bit (GBK) texts through the program's UiServices.
  static int MsgBox(const std::string& text, const std::string& caption, unsigned flags);
  int GetOwnFileVersion();

  // The form events in the order the window meets them.
  void FormCreate();
  void FormShow();
  void FormActivate();
  void FormCloseQuery(bool& canClose);
  // Writes the settings; false when the file could not be written.
  bool FormClose();
  void FormDestroy();

  // Upper bound of the wait for the serial thread at shut-down.
  static constexpr int kEngineStopWaitMs = 10000;

 protected:
  void showEvent(QShowEvent* e) override;
  void changeEvent(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void BuildMainMenu();
  // What the parts and the engine own of the settings record, into s.
  void TakePartSettings(zel::MainSettings& s) const;
  void SetUpSimBuffer();
  void ApplyCaptionTable(int language);
  void ApplyQtTranslation(int language);
  // The RunApp item's caption for a state, in a language.
  QString RunItemCaption(RunItem state, int language) const;
  bool LoadInProgress() const;
  bool StopEngine();
  // The rest of what the port menu asks of the window.
  void AppendLogViewLine(const std::string& gbk) override { receive_->AppendOnOwnLine(gbk); }
  void DropMenuDown(QMenu* menu) override;
  QWidget* HotKeyOwner() override { return this; }
  zel::WindowGeometry NormalGeometry() const;
  // The screen panel's extent on the screen: the stored one, at most what the screen leaves it.
  int PanelExtentOnScreen() const;
  // Gives the panel that extent when the room changed, and fits the window again.
  void FitPanelToScreen();
  // Brings the window's least size up to date with its parts at once.
  void SettleLeastSize();

  zel::rscom& engine_;
  zel::ThumbSim& sim_;
  // The window as the engine's window (zel::RscomWindow), attached from the construction to
  // the shut-down.
  class EngineWindow;
  std::unique_ptr<EngineWindow> engineWindow_;
  // The settings record (zelvaneConfig.ini): read at start-up and at the first activation,
  // written at close.
  zel::MainSettings settings_;
  // LanguageIndex: 0 Simplified Chinese, 1 English, another value re-captions nothing. The
  // one owner of the language: the engine reads it through its window, the port menu, the App
  // platform and the security manager through Language().
  zel::LanguageChoice language_;
  TMenuItems menuItems_;
  QBoxLayout* contentBox_ = nullptr;
  TPortMenu* ports_ = nullptr;  // a child of the window
  TReceivePane* receive_ = nullptr;
  zel::SimBuffer simBuffer_;
  std::unique_ptr<TScreenPanel> screenPanel_;
  // The App's progress as the caption shows it (the percentage and the strip's bar).
  struct {
    uint32_t pos = 0, total = 0;
    std::string text;
  } captionProgress_;
  TProgressStrip* progressStrip_ = nullptr;
  std::unique_ptr<QTranslator> qtTranslator_;  // Qt's own texts in Chinese, while language 0
  NeighbourForms neighbours_;
  std::string captionText_;
  std::string captionTail_;  // the version and the site, in the window's language
  std::string applicationTitle_ = "ZelvanetPlatform";
  std::string shellOpener_ = "xdg-open";
  // Version texts for the banner: the kernel release "major.minor" and the build's version.
  int osMajorVersion_ = 0, osMinorVersion_ = 0;
  std::string fileVersionText_;
  int startupErrorFlags_ = 0;  // the simulation buffer's set-up failures (simbuffer.h)
  bool startFailed_ = false;
  // Why the settings file, which is there, could not be read at start (empty when it was read
  // or missing): the run goes on with the defaults and the close leaves that file as it is.
  std::string settingsUnread_;
  bool firstActivate_ = true;
  zel::RunAppRoad* loadRoad_ = nullptr;
  RunItem runItemState_ = RunItem::Idle;  // what the RunApp item offers now (ShowRunItem)
  bool closeWriteFailedOnce_ = false;
  // A close is running (closeEvent is on the stack, its box perhaps open).
  bool closeRunning_ = false;
  bool closeDuringLoad_ = false;
  bool destroyed_ = false;
  std::vector<std::pair<std::string, QAction*>> items_;
  std::vector<std::pair<std::string, QMenu*>> menus_;
};


// The program's main window (set by start-up).
extern TZelvaneForm* ZelvaneForm;
