// The main window: the log view reResult, the screen panel panelAppScr, the main menu
// ZelMainMenu and Timer1. The form stays thin: settings, receive formatting, the simulation
// buffer, port captions, settings text, key mapping and the progress bar's geometry live in
// plain C++ (mainsettings.h, rxview.h, simbuffer.h, portcontrol.h, chrome.h).
//
// Source files of the form:
//   TZelvaneForm.cpp           construction, start-up and shut-down, the form events
//   receivepane_qt.cpp         the receive pane TReceivePane: Timer1, the log view, the output lines
//   TZelvaneForm_menu.cpp      the menu tree of the form resource and its handlers' wiring
//   TZelvaneForm_port.cpp      the port menu, open and close, port settings, line control,
//                              hot keys, the local open/close command, keys for the App
//   TZelvaneForm_language.cpp  ApplyLanguage and the language items
//   TZelvaneForm_chrome.cpp    caption and progress strip, layout, the screen panel, the
//                              banner, the chrome menu commands and the openers
//   TZelvaneForm_road.cpp      the selection-mode items, the resets after a load, the banner
//                              after a failed one
#pragma once
#include <QImage>
#include <QMainWindow>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appstate/apphostwindow.h"
#include "mainwindow/chrome.h"
#include "mainwindow/mainsettings.h"
#include "mainwindow/receivepane_qt.h"
#include "mainwindow/rxview.h"
#include "mainwindow/simbuffer.h"

class QAction;
class QActionGroup;
class QBoxLayout;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QTimer;
class QTranslator;

namespace zel {
class AppScreen;
class LoadRoad;
class rscom;
struct ThumbSim;
struct RscomHooks;
class GlobalHotKeys;
class LocalCommandServer;
}  // namespace zel

// One entry of the port menu.
struct TComPortList {
  std::string name;     // the port name the engine opens
  std::string caption;  // name + " : " + description + "-Used"/"-Free"
  uint8_t used = 0;
  uint8_t reserved = 0;
  std::string description;  // the enumeration's description, for captions built anew
};

// The forms that start-up creates beside the main window. The main window reaches them only
// through this record, so it does not depend on the subsystems that build them.
struct NeighbourForms {
  QWidget* keysForm = nullptr;    // the security manager
  QWidget* db9HelpBox = nullptr;  // the serial help box
  QWidget* formAbout = nullptr;   // the About box
  QLineEdit* slotBox = nullptr;   // the security manager's slot number (edSlotNo)
  std::function<void(int language)> setKeysFormLanguage;
  std::function<void()> openKeyDir;  // the security manager's "open work folder"
};

// The screen panel: the App screen's paint hook draws StatusBitmap (the banner until an App
// draws) and the progress bar over it.
class TAppScreenPanel : public QWidget {
  Q_OBJECT
 public:
  explicit TAppScreenPanel(QWidget* parent) : QWidget(parent) {}
};

// The progress strip at the top of the client area: the App's progress bar, drawn where the
// window's caption bar would carry it. Hidden while no progress is set.
class TProgressStrip : public QWidget {
  Q_OBJECT
 public:
  explicit TProgressStrip(QWidget* parent) : QWidget(parent) {}
  static constexpr int kHeight = 12;
  zel::ProgressBarLayout bar;

 protected:
  void paintEvent(QPaintEvent* e) override;
};

// The window is the host the App platform and the security manager ask for its log memo,
// screen panel, captions and the settings an App road keeps (zel::AppHostWindow).
class TZelvaneForm : public QMainWindow, public zel::AppHostWindow, private TReceivePane::PortWatch {
  Q_OBJECT
 public:
  // engine is the serial engine the window drives and sim the simulator whose runs the
  // window's close asks to stop (the program's rscom1 and TheSim(); tests pass their own).
  TZelvaneForm(zel::rscom& engine, zel::ThumbSim& sim, QWidget* parent = nullptr);
  ~TZelvaneForm() override;

  // The engine's hooks into this window (the constructor installs them). The App platform
  // adds its main-App runner (RunMcuApp) to these and installs them again.
  zel::RscomHooks EngineHooks();

  // The forms created after the main window; called by start-up before the message loop.
  void SetNeighbourForms(const NeighbourForms& n);

  // ---------------------------------------------------------------- components
  QMenuBar* ZelMainMenu = nullptr;
  TAppScreenPanel* panelAppScr = nullptr;
  TProgressStrip* progressStrip = nullptr;
  // The receive pane: the log view reResult, Timer1 and the receive work.
  TReceivePane& Receive() { return *receive_; }
  // Any menu item of the form resource by its component name (nullptr when unknown).
  QAction* Item(const char* name) const;
  QMenu* SubMenu(const char* name) const;

  // ---------------------------------------------------------------- shared fields
  zel::rscom& Engine() { return engine_; }
  zel::ThumbSim& Sim() { return sim_; }
  // The settings record (zelvaneConfig.ini), the window's only copy of what the file keeps.
  zel::MainSettings& Settings() { return settings_; }
  const zel::MainSettings& Settings() const { return settings_; }
  // The App's simulated screen: its four bitmaps (ScreenBitmap, BannerBitmap, StatusBitmap,
  // LogOverlayBitmap), ScreenColors, the overlay's place and opacity, the refresh mode and
  // the action regions. It lives from the window's construction to its destruction.
  zel::AppScreen& Screen() const { return *appScreen_; }
  uint32_t ProgressPos = 0, ProgressTotal = 0;
  std::string CaptionTail;
  std::vector<QAction*> PortMenuItems;
  std::vector<TComPortList> PortList;
  int SelectedPortIndex = -1;
  std::string PortSettingsText;
  std::string ScratchText;
  uint8_t PortToggleGuard = 0;
  uint8_t FirstActivate = 1;
  uint8_t AppModeActive = 0;
  std::vector<std::string> AppSelectModeNames;
  std::vector<std::string> SendModeNames;
  std::array<std::string, zel::kSegmentFileCount> SegmentDataPaths;
  std::array<std::string, 4> AppImageTexts;
  int StartupErrorFlags = 0;
  std::string ProgressText;
  std::string CaptionText;
  // The application's title (8-bit). The window list shows the window caption, as the main
  // window's own task-bar button does, so the title is kept here and not added to the caption.
  std::string ApplicationTitle = "ZelvanetPlatform";

  // The simulation buffer and its view (the App data pool).
  std::string SimBufferPath;
  uint8_t* SimDataPool() const { return simBuffer_.Data(); }

  // Version texts: the kernel release "major.minor" and the build's version.
  int OsMajorVersion = 0, OsMinorVersion = 0;
  std::string FileVersionText;

  // The settings file's path (formed anew each time it is opened).
  std::string ConfigIniPath() const;

  // ---------------------------------------------------------------- operations
  // Lets the application process its pending events (GUI thread only).
  void ProcessMessagesNow() override;

  // Port menu and port control.
  void menuEnumPortClick(bool fromUser = false);
  void menuEnumPortItemClick();  // the menu item: enumerates and drops the port menu down
  void UpdatePortMenu();
  void menuComPortListClick(QAction* item);
  void BtnOpenPortClick();
  void menuOpenClosePortClick();
  void menuSetDtrClick();
  void menuClrDtrClick();
  void menuSetRtsClick();
  void menuClrRtsClick();
  void menuSetBreakClick();
  void menuClrBreakClick();
  // The port settings: each writes one engine word, asks the engine to apply it, rebuilds
  // the settings text and checks (ApplyLanguage) and logs the settings text.
  void menubps1200Click(QAction* item);  // shared by the 14 baud items
  void menuDataBit8Click();
  void menuDataBit7Click();
  void menuDataBit6Click();
  void menuDataBit55Click();
  void menuStopBi1bitClick();
  void menuStopBi15bitClick();
  void menuStopBit2bitClick();
  void menuParityNoneClick();
  void menuParityOddClick();
  void menuParityEvenClick();
  void menuParityMarkClick();
  void menuParitySpaceClick();
  void menuDoParityCheckingClick();
  void menuNoParityCheckingClick();
  // The local open/close command (another program's request): bit 0 of data clear opens or
  // reopens the selected port, set closes it. Answers 1.
  int32_t WMCopyData(uint32_t data);
  // A hot key by its virtual-key code (F6..F11 drive DTR, RTS and Break; others nothing).
  void HotKeyPressed(int virtualKey);
  // The hot keys and the local command socket (live between FormCreate and FormDestroy).
  zel::GlobalHotKeys* HotKeys() const { return hotKeys_; }
  zel::LocalCommandServer* CommandServer() const { return commandServer_; }
  // Keys and resizes for a running App (the form previews every key of its window).
  void FormKeyDown(int virtualKey);
  void FormKeyPress(char c);
  void FormResize();
  void reResultDblClick() {}
  // The items that carry no behaviour: the settings text item and the hidden items.
  void InertItemClick() {}
  void edSendChange() {}

  // Languages, caption and layout.
  int ApplyLanguage(int language);
  void menuEnglishClick();
  void menuSimplifiedChineseClick();
  void SetLanguage(int language);  // LanguageIndex, the engine's, the captions, the security manager
  void RefreshCaption() override;
  void PaintCaptionProgress();
  void ApplyLayout() override;
  // Menu commands of the window chrome.
  void menuOpenWorkDirClick();
  void menuZel350KeysManagerClick();
  void menuSelectFontClick();
  void menuResetInterfaceClick();
  void menuVerticalScrollBarClick();
  void menuHorizontalScrollBarClick();
  void menuWordWrapClick();
  void menuStatusBarTopClick();
  void menuStatusBarBottomClick();
  void menuDB9PC1Click();
  void menuAboutClick();
  // Opens a text file (mode 1) or a web address or file (mode 2) with the desktop; returns 0.
  int OpenInShell(int mode, const std::string& text);
  // The program OpenInShell starts (tests put a recorder here).
  std::string ShellOpener = "xdg-open";
  // The App screen (Screen()): the panel's picture, the overlay on the log view, the overlay
  // taken off, the region list changes, and the progress bar the panel and the caption show.
  void PaintAppScreen() override;
  void RedrawAppScreen() override;
  void SetLogReadOnly() override;
  void InsertScrActionRegion() override;
  void DeleteScrActionRegion() override;
  void SetProgress(uint32_t pos, uint32_t total, const std::string& text) override;
  void EndRunProgress() override;
  // The start-up banner in BannerBitmap, shown with PaintAppScreen.
  void DrawBanner();
  // After each App load: ScreenColors 0..3 back to their defaults, the overlay off the log
  // view, both hovered words cleared and both region lists emptied.
  void ResetAfterLoad() override;
  // After a load that failed: no progress, the caption refreshed, and the banner drawn anew
  // (1600 x 256) and shown.
  void RedrawBannerAfterFailedLoad() override;

  // The loading road the RunApp item runs (set by start-up; none: the item does nothing).
  // While a road runs, a close of the window sets the stop words and is replayed once the
  // road has unwound (nothing is released under a road).
  void SetLoadRoad(zel::LoadRoad* road) { loadRoad_ = road; }
  void menuLoadRunAppClick();
  // The selection-mode items (AppSelectMode 0..3 and the item's tick).
  void SetAppSelectMode(int mode) override;
  void menuOpenAllClick();
  void menuOpenAppOnlyClick();
  void menuOpenCodeOnlyClick();
  void menuUseLastAppAndCodeClick();

  // ---------------------------------------------------------------- the App's host window
  // (the routines above that override zel::AppHostWindow's, and these)
  void RunOnGuiThread(const std::function<void()>& fn) override;
  bool OnGuiThread() const override;
  void AppendLogLine(const std::string& line) override { receive_->AppendLogLine(line); }
  void ClearLog() override { receive_->ClearLog(); }
  std::string LogText() const override { return receive_->LogText(); }
  std::string LogHeaderText() const override { return receive_->LogHeaderText(); }
  void SetLogHeaderText(const std::string& text) override { receive_->SetLogHeaderText(text); }
  int LanguageIndex() const override { return settings_.values.LanguageIndex; }
  void ShowRunItem(RunItem state) override;
  void SetAppRunning(bool running) override { receive_->SetAppRunning(running); }
  bool AppRunActive() const override;
  std::string SlotText() const override;
  void SetSlotText(const std::string& text) override;
  std::string SegmentFileName(uint32_t n) const override;
  void SetSegmentFileName(uint32_t n, const std::string& path) override;
  std::string LastCodeDir() const override { return settings_.values.LastCodeDir; }
  void SetLastCodeDir(const std::string& dir) override { settings_.values.LastCodeDir = dir; }
  std::string LastAppDir() const override { return settings_.values.LastAppDir; }
  void SetLastAppDir(const std::string& dir) override { settings_.values.LastAppDir = dir; }
  std::string LastAppLoaderFileName() const override { return settings_.values.LastAppLoaderFileName; }
  void SetLastAppLoaderFileName(const std::string& path) override { settings_.values.LastAppLoaderFileName = path; }
  int AppSelectMode() const override { return settings_.values.AppSelectMode; }
  int LayoutFlags() const override { return settings_.values.LayoutFlags; }
  void SetLayoutFlags(int flags) override { settings_.values.LayoutFlags = flags; }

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
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void BuildMainMenu();
  void BuildBitmaps();
  void DrawBannerLines(const std::string& title, const std::string& versionLabel);
  void SetUpSimBuffer();
  void ApplyCaptionTable(int language);
  void ApplyQtTranslation(int language);
  // The RunApp item's caption for a state, in the window's language.
  QString RunItemCaption(RunItem state) const;
  bool LoadInProgress() const;
  void RegisterHotKeys();
  void ReleaseHotKeys();
  void SetPortWord(std::atomic<uint32_t>& word, uint32_t value);
  bool StopEngine();
  // The receive pane's port watch: the selected port names the receive log, and a failed
  // open or a lost port drops the wish to have it open.
  std::string ReceiveLogPortName() const override;
  void CheckPortOnTick() override;
  zel::WindowGeometry NormalGeometry() const;
  // What the window adds around its client area: the frame and the menu bar.
  QSize WindowChrome() const;

  zel::rscom& engine_;
  zel::ThumbSim& sim_;
  // The settings record (zelvaneConfig.ini): read at start-up and at the first activation,
  // written at close.
  zel::MainSettings settings_;
  QBoxLayout* contentBox_ = nullptr;
  TReceivePane* receive_ = nullptr;
  QActionGroup* portGroup_ = nullptr;
  zel::GlobalHotKeys* hotKeys_ = nullptr;
  zel::LocalCommandServer* commandServer_ = nullptr;
  zel::SimBuffer simBuffer_;
  std::unique_ptr<zel::AppScreen> appScreen_;
  std::unique_ptr<QTranslator> qtTranslator_;  // Qt's own texts in Chinese, while language 0
  NeighbourForms neighbours_;
  zel::LoadRoad* loadRoad_ = nullptr;
  bool closeWriteFailedOnce_ = false;
  bool closeDuringLoad_ = false;
  bool destroyed_ = false;
  std::vector<std::pair<std::string, QAction*>> items_;
  std::vector<std::pair<std::string, QMenu*>> menus_;
};

// The program's main window (set by start-up).
extern TZelvaneForm* ZelvaneForm;
