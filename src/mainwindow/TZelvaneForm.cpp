// The main window's life: construction and start-up, the form events, and shut-down.
#include "mainwindow/TZelvaneForm.h"

#include <sys/utsname.h>

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "appui/regions_state.h"
#include "mainwindow/menurows_qt.h"
#include "platform/ansi.h"
#include "platform/inifile.h"
#include "platform/programdir.h"
#include "platform/uiservices.h"
#include "platform/uiservices_qt.h"
#include "platform/windowplace_qt.h"
#include "serial/rscom.h"
#include "thumbsim1/sim.h"
#include "util/clock.h"
#include "util/files.h"

#ifndef ZEL_FILE_VERSION
#define ZEL_FILE_VERSION ""
#endif

TZelvaneForm* ZelvaneForm = nullptr;

namespace {

// Creates the settings file empty when it is missing (never through a link); an existing one
// is left as it is. A refused instance leaves the program's folder alone.
void CreateConfigIniWhenMissing(const std::string& path) {
  if (zel::SettingsWritesHeld()) return;
  (void)zel::OpenForUpdate(path, true, 0600);
}

}  // namespace

// The window as the engine's window. The engine reaches the routines only through
// RunOnGuiThread (rscom::SyncCall), so they run on the GUI thread.
class TZelvaneForm::EngineWindow final : public zel::RscomWindow {
 public:
  explicit EngineWindow(TZelvaneForm& form) : form_(form) {}
  void RunOnGuiThread(const std::function<void()>& fn) override { zel::RunOnGuiThread(fn); }
  void ShowOutputLines() override { form_.receive_->ShowOutputLines(); }
  void ProcessMessagesNow() override { form_.ProcessMessagesNow(); }
  void PaintAppScreen() override { form_.screenPanel_->PaintAppScreen(); }
  void RefreshCaption() override { form_.RefreshCaption(); }
  const zel::LanguageChoice& Language() const override { return form_.language_; }

 private:
  TZelvaneForm& form_;
};

TZelvaneForm::TZelvaneForm(zel::rscom& engine, zel::ThumbSim& sim, QWidget* parent)
    : QMainWindow(parent), engine_(engine), sim_(sim), engineWindow_(std::make_unique<EngineWindow>(*this)) {
  // The form resource: caption, client size, the components.
  setObjectName("ZelvaneForm");
  setWindowTitle("Zelvane");
  BuildMainMenu();
  ports_ = new TPortMenu(*this, this, engine_, sim_.Map.SimStopRequest, menuItems_);
  auto* central = new QWidget(this);
  central->setObjectName("ZelvaneFormClient");
  receive_ = new TReceivePane(central, engine_, *ports_, this);
  screenPanel_ =
      std::make_unique<TScreenPanel>(central, zel::ScreenWindow{*this, *this, *this, settings_.values}, *this,
                                     zel::AppInputWords{engine_.AppInputEvent, engine_.OnSerialThreadFlag});
  // The progress strip above the working areas; the log view and the panel share the rest.
  progressStrip_ = new TProgressStrip(central);
  progressStrip_->setObjectName("progressStrip");
  progressStrip_->setFixedHeight(TProgressStrip::kHeight);
  progressStrip_->hide();
  auto* outer = new QVBoxLayout(central);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(progressStrip_, 0);
  contentBox_ = new QBoxLayout(QBoxLayout::TopToBottom);
  contentBox_->setContentsMargins(0, 0, 0, 0);
  contentBox_->setSpacing(0);
  contentBox_->addWidget(receive_->View(), 1);
  contentBox_->addWidget(screenPanel_->Panel(), 0);
  outer->addLayout(contentBox_, 1);
  setCentralWidget(central);
  // The client area of the form resource below the menu, whatever rows the menu takes at
  // its width, in the middle of the screen. The placement keeps the whole window on the
  // screen and its frame's corner where the settings put it.
  resize(518, 489 + MenuRows().heightForWidth(518));
  if (QScreen* scr = QGuiApplication::primaryScreen())
    move(scr->availableGeometry().center() - rect().center());
  new zel::WindowPlacement(
      this, [this](int width) { return MenuRows().heightForWidth(width); },
      {zel::kMinClientWidth, zel::kMinClientHeight});

  // Fields start as declared; the kernel release stands for the system version.
  struct utsname un {};
  if (::uname(&un) != 0) {
    MsgBox("Fail to Get Windows Version", "Fatal Error", 0);
  } else {
    std::sscanf(un.release, "%d.%d", &osMajorVersion_, &osMinorVersion_);
  }
  GetOwnFileVersion();
  // The App screen on the log view and the panel; the banner shows the versions.
  screenPanel_->Attach(receive_->View());
  screenPanel_->SetBannerVersions(osMajorVersion_, osMinorVersion_, fileVersionText_);
  // The runtime generator is seeded before anything may use it.
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  // No App runs; the port settings get their start values, which the settings file below
  // overwrites.
  engine_.SetStartValues();
  engine_.AttachWindow(*engineWindow_);

  // The settings file, read in one go into the settings record: every value arrives in its
  // range.
  startupErrorFlags_ = 0;
  zel::IniFile ini(ConfigIniPath());
  // A settings file that is there and cannot be read (no permission, too large, no regular
  // file) is never taken for a missing one: it is named with the reason on stderr and in a
  // box, the defaults stand in for it in this run, and the close leaves it as it is.
  settingsUnread_ = ini.ReadProblem();
  if (!settingsUnread_.empty()) {
    const std::string said =
        settingsUnread_ +
        "\nThe program runs with the default settings and leaves this file as it is: the "
        "settings of this run are not saved.";
    std::fprintf(stderr, "%s\n", said.c_str());
    MsgBox(zel::Utf8ToAnsi(said), "Zelvane", zel::MB_ICONWARNING);
  }
  settings_.values = zel::ReadStartSettings(ini, zel::SystemLanguageIndex());
  // The window owns the language; the engine reads it for its own texts through its window.
  language_.Set(settings_.values.LanguageIndex);
  const std::string rememberedPort = settings_.values.PortStr;
  // Qt's own texts (the buttons of a message box) follow the language from the first box on:
  // the buffer's set-up below may already show one.
  ApplyQtTranslation(LanguageIndex());

  // The simulation buffer holds the App data pool; a failure closes the window later. The
  // settings file is created when missing only once the buffer shows this instance is the
  // only one on the program's folder.
  SetUpSimBuffer();
  CreateConfigIniWhenMissing(ConfigIniPath());
  // The port menu, and in it the remembered port (else the first one listed).
  Ports().ListPorts(rememberedPort);
  // The engine takes the stored line settings.
  Ports().TakeStoredSettings(settings_.values.CustomBaud, settings_.values.Port);
  ApplyLayout();
  // The selection mode's tick.
  SetAppSelectMode(settings_.values.AppSelectMode);
  menuItems_.Tick(zel::MenuSetting::DisplayTips, settings_.values.DisplayTipsChecked);
  receive_->SetAutoSaveLogs(settings_.values.AutoSaveLogs);
  menuItems_.Tick(zel::MenuSetting::AutoSaveLogs, settings_.values.AutoSaveLogs);
  receive_->SetDisplayMode(settings_.values.DisplayMode);
  // Captions in the window's language.
  ApplyLanguage(LanguageIndex());
  // The remembered port is opened once: the port menu's wish starts cleared, so the toggle
  // opens it.
  if (settings_.values.PortWanted) Ports().menuOpenClosePortClick();
  receive_->Start();
  // A failed start-up closes the window once the message loop runs; the close still saves
  // the settings, unless another instance holds them. The window goes through show,
  // activation and close in that order: the first activation restores the saved geometry and
  // log font before the close writes them back, so the user's values stay (the activation's
  // own timer from the show may come after this close). Otherwise the banner is drawn.
  if (startupErrorFlags_ > 0) {
    startupErrorFlags_ = 0;
    startFailed_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          FormActivate();
          close();
        },
        Qt::QueuedConnection);
  } else {
    screenPanel_->DrawBanner();
  }
  FormCreate();
}

TZelvaneForm::~TZelvaneForm() {
  FormDestroy();
  if (ZelvaneForm == this) ZelvaneForm = nullptr;
}

void TZelvaneForm::SetNeighbourForms(const NeighbourForms& n) {
  neighbours_ = n;
  if (neighbours_.keysManager) neighbours_.keysManager->LanguageChanged();
}

// Not inside a call another thread (an App, a load) waits for: an event served there could open
// a dialog of the user's and hold that thread until it is answered. The window's own loop
// serves the events once the call has returned.
void TZelvaneForm::ProcessMessagesNow() {
  if (zel::ServingAnotherThread()) return;
  QCoreApplication::processEvents();
}

zel::MainSettings TZelvaneForm::Settings() const {
  zel::MainSettings s = settings_;
  TakePartSettings(s);
  return s;
}

void TZelvaneForm::TakePartSettings(zel::MainSettings& s) const {
  s.values.LanguageIndex = LanguageIndex();
  s.values.CustomBaud = engine_.CustomBaud;
  // The settings the user chose, also one that waits for a running App to end.
  s.values.Port = engine_.AskedSettings();
  s.values.PortWanted = ports_->PortWanted();
  s.SelectedPortName = ports_->SelectedName();
  s.values.DisplayMode = receive_->DisplayMode();
  s.values.AutoSaveLogs = receive_->AutoSaveLogs();
  s.font = receive_->LogFont();
}

std::string TZelvaneForm::ConfigIniPath() const { return zel::ExeDir() + zel::ConfigIniName(); }

QAction* TZelvaneForm::Item(const char* name) const {
  for (const auto& [n, a] : items_)
    if (n == name) return a;
  return nullptr;
}

QMenu* TZelvaneForm::SubMenu(const char* name) const {
  for (const auto& [n, m] : menus_)
    if (n == name) return m;
  return nullptr;
}

void TZelvaneForm::SetUpSimBuffer() {
  const std::string path = zel::ExeDir() + zel::kSimBufferFileName;
  int rc = simBuffer_.Open(path, settings_.values.SimBufferSize);
  if (rc == 0) return;
  startupErrorFlags_ |= rc;
  // The buffer is held by another instance on the same folder: the settings files stay that
  // instance's. This one read them before its message box, which may wait a long time; writing
  // them back at its close would undo what the other instance saved meanwhile. A buffer that
  // merely cannot be opened (read-only, refused) leaves the settings to be saved.
  if (simBuffer_.HeldByAnother()) zel::HoldSettingsWrites(true);
  const char* text = rc == zel::kSimBufferOpenFailed   ? "Create Buffer File FailedA!!!"
                     : rc == zel::kSimBufferSizeFailed ? "Create Buffer File FailedB!!!"
                                                       : "Create Buffer File FailedC!!!";
  MsgBox(text, zel::Utf8ToAnsi(path), 0);
}

int TZelvaneForm::MsgBox(const std::string& text, const std::string& caption, unsigned flags) {
  return zel::Ui().MessageBox(zel::AnsiToUtf8(text), zel::AnsiToUtf8(caption), flags);
}

int TZelvaneForm::GetOwnFileVersion() {
  fileVersionText_ = ZEL_FILE_VERSION;
  return 0;
}

// ---------------------------------------------------------------- form events

// The window's creation: the system-wide hot keys, the local command socket and the key
// preview (every key of the window reaches FormKeyDown/FormKeyPress before the focused control).
void TZelvaneForm::FormCreate() {
  Ports().StartListening();
  qApp->installEventFilter(this);
}

void TZelvaneForm::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  if (!e->spontaneous()) FormShow();
  // Showing the window activates it; a platform that reports no activation still gets the
  // first-activation work once the loop runs.
  QTimer::singleShot(0, this, [this] { FormActivate(); });
}

void TZelvaneForm::changeEvent(QEvent* e) {
  QMainWindow::changeEvent(e);
  if (e->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TZelvaneForm::FormShow() {
  if (settings_.values.KeysFormVisible != 0 && neighbours_.keysForm) neighbours_.keysForm->show();
}

void TZelvaneForm::FormActivate() {
  if (!firstActivate_) return;
  firstActivate_ = false;
  CreateConfigIniWhenMissing(ConfigIniPath());
  zel::IniFile ini(ConfigIniPath());
  zel::WindowGeometry cur = NormalGeometry();
  const int dpiX = logicalDpiX();
  zel::ActivationSettings a = zel::ReadActivationSettings(ini, dpiX, cur);
  // Left and top are the frame's corner, as the close saves them; the whole window, frame
  // and menu rows included, is fitted on the screen.
  zel::WindowPlacement::Of(this).Place({a.geometry.left, a.geometry.top},
                                       {a.geometry.clientWidth, a.geometry.clientHeight});
  receive_->SetLogFont(a.font);
  ProcessMessagesNow();
  switch (a.geometry.windowState) {
    case 1:
      setWindowState(Qt::WindowMinimized);
      break;
    case 2:
      setWindowState(Qt::WindowMaximized);
      break;
    default:
      break;
  }
}

void TZelvaneForm::FormCloseQuery(bool& canClose) {
  // Ask whatever runs to stop, without waiting here.
  const bool appRuns = engine_.AppRunState.load() > 1;
  engine_.SetStopWords(zel::StopKind::WindowClose, &sim_.Map.SimStopRequest);
  // A main App stopped so ends its dialogs as a close of the port ends them: its box or dialog
  // open now ends as its Cancel, and its later ones answer so unshown until it has ended (also
  // when the close's own box then keeps the window). A load's are ended in closeEvent.
  if (appRuns) zel::Ui().StopJobDialogs();
  (void)canClose;
}

bool TZelvaneForm::FormClose() {
  // Save the normal geometry, not a maximised or minimised one.
  setWindowState(Qt::WindowNoState);
  ProcessMessagesNow();
  // The record already holds the window's own settings; what the parts and the engine own,
  // the geometry and the neighbours' visibility join them here.
  TakePartSettings(settings_);
  settings_.geometry = NormalGeometry();
  settings_.geometry.windowState = 0;
  settings_.dpiX = logicalDpiX();
  settings_.dpiY = logicalDpiY();
  settings_.keysFormVisible = neighbours_.keysForm && neighbours_.keysForm->isVisible();
  settings_.db9HelpBoxVisible = neighbours_.db9HelpBox && neighbours_.db9HelpBox->isVisible();
  // A settings file the start could not read stays as it is; the start said so.
  if (!settingsUnread_.empty()) {
    std::fprintf(stderr, "The settings were not saved: %s was not read at start.\n", ConfigIniPath().c_str());
    return true;
  }
  zel::IniFile ini(ConfigIniPath());
  return zel::WriteCloseSettings(ini, settings_);
}

void TZelvaneForm::closeEvent(QCloseEvent* e) {
  // One close at a time: a close that comes while this one runs (a termination signal while its
  // box is open, or while the settings are gathered and the events served) is this same close,
  // which goes on from where it is once the box has ended. QWidget::close() sends no second
  // close event while one is handled, but a close event that comes by another road would run
  // the close again inside it: save, say its failure and end the program twice.
  if (closeRunning_) {
    e->ignore();
    return;
  }
  closeRunning_ = true;
  const struct CloseDone {
    bool& running;
    ~CloseDone() { running = false; }
  } closeDone{closeRunning_};
  bool canClose = true;
  FormCloseQuery(canClose);
  // A load runs, and the RunApp click that started it waits below us for it: the load stops at
  // the stop words, and the close comes again when it has unwound (menuLoadRunAppClick).
  if (LoadInProgress()) {
    // The stop stands until the load has ended: its dialog or box open now ends as its
    // Cancel, and its later ones answer so unshown.
    zel::Ui().StopJobDialogs();
    closeDuringLoad_ = true;
    e->ignore();
    return;
  }
  if (!FormClose()) {
    // The settings could not be written: say so once and keep the window; the next close
    // goes ahead whatever the write does, so the program can always be ended. Once the
    // program's dialogs have ended (a termination signal, also one that comes during this
    // box) no box can hold the close: the failure goes to stderr and the program ends. The
    // close that ends a failed start is the program's own and no user closes the window
    // again: it says the failure once and goes ahead.
    const std::string failure = "Unable to write to " + ConfigIniPath();
    if (!zel::Ui().DialogsEnded() && !closeWriteFailedOnce_) {
      closeWriteFailedOnce_ = true;
      MsgBox(zel::Utf8ToAnsi(failure), "Zelvane", zel::MB_ICONERROR);
      if (!zel::Ui().DialogsEnded() && !startFailed_) {
        e->ignore();
        return;
      }
    }
    if (zel::Ui().DialogsEnded() || startFailed_)
      std::fprintf(stderr, "%s: the settings were not saved.\n", failure.c_str());
  }
  e->accept();
  // The window's close ends the program, as the main form's close ends the message loop.
  // From here on the program is ending: a box that comes now (an App on the serial thread
  // while the engine is being stopped, a form's last word) would wait for a user who has
  // closed the window, and the exit with it; it answers as its Cancel at once instead.
  if (ZelvaneForm == this) {
    zel::Ui().EndDialogs();
    QCoreApplication::quit();
  }
}

// Stops the serial engine and waits for its thread. The serial thread may be blocked in a
// call into the GUI thread, so the wait serves the GUI's events; it is bounded so a hung
// driver cannot keep the program alive for ever. Returns false when the thread did not end.
bool TZelvaneForm::StopEngine() {
  auto done = std::make_shared<std::atomic<bool>>(false);
  zel::rscom* engine = &engine_;
  std::thread stopper([engine, done] {
    engine->Shutdown();
    done->store(true);
  });
  const uint64_t start = zel::MonotonicMs();
  while (!done->load() && zel::MonotonicMs() - start < static_cast<uint64_t>(kEngineStopWaitMs)) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!done->load()) zel::SleepMs(2);
  }
  if (done->load()) {
    stopper.join();
    return true;
  }
  stopper.detach();
  return false;
}

void TZelvaneForm::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  receive_->Stop();
  if (qApp) qApp->removeEventFilter(this);
  // No request is taken any more; the clients whose answer waits for the engine are answered
  // once it has stopped and closed the port (the port is closed then, as a close asked).
  Ports().StopHearing();
  // The serial thread must be gone before the buffer and the bitmaps it may use are freed.
  const bool engineStopped = StopEngine();
  if (engineStopped) Ports().AnswerAtShutdown();
  Ports().StopListening();
  engine_.DetachWindow(*engineWindow_);
  // The screen's hooks leave the log view and the panel before the bitmaps go. A thread that
  // did not end keeps its buffer and the screen: freeing either under a running App would
  // crash.
  screenPanel_->ShutDown(!engineStopped);
  if (engineStopped) simBuffer_.Close();
}
