#include "app/startup.h"

#include <QAction>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QThread>

#include <memory>

#include "appplatform/appplatform.h"
#include "appplatform/screen_qt.h"
#include "appplatform/loadroad.h"
#include "forms/TDB9HelpBox.h"
#include "forms/TFormAbout.h"
#include "mainwindow/TZelvaneForm.h"
#include "platform/ansi.h"
#include "platform/uiservices_qt.h"
#include "rsa/TfmCppFunc.h"
#include "security/TKeysForm.h"
#include "security/TfrmSelectIndex.h"
#include "security/appservices_security.h"
#include "security/securitycontext.h"
#include "serial/rscom.h"
#include "thumbsim1/sim.h"

namespace {

// The program's App platform, over the program's simulator and the engine.
std::unique_ptr<zel::AppPlatform> g_appPlatform;
// The loading road of the RunApp item, over the platform and the main window.
std::unique_ptr<zel::LoadRoad> g_loadRoad;

// The road reaches the main window's fields and routines through these.
void InstallLoadRoad(TZelvaneForm& form, zel::AppPlatform& app) {
  g_loadRoad = std::make_unique<zel::LoadRoad>(app);
  zel::LoadRoad& road = *g_loadRoad;
  TZelvaneForm* f = &form;
  zel::LoadRoadWindow& w = road.Window;
  w.AppSelectMode = &f->AppSelectMode;
  w.LastAppLoaderFileName = &f->LastAppLoaderFileName;
  w.LastAppDir = &f->LastAppDir;
  w.LogHeaderText = &f->LogHeaderText;
  w.LayoutFlags = &f->LayoutFlags;
  w.LoaderTexts = &f->LoaderTexts;
  w.LoaderTextBlock = f->LoaderTextBlock;
  w.LanguageIndex = [f] { return f->LanguageIndex; };
  w.Log = [f](const std::string& line) { f->reResult->appendPlainText(QString::fromStdString(zel::AnsiToUtf8(line))); };
  w.ClearLog = [f] { f->reResult->clear(); };
  w.LogText = [&app] { return app.Gui.LogText ? app.Gui.LogText() : std::string(); };
  w.SetRunCaption = [f](const std::string& caption) {
    if (QAction* item = f->Item("menuLoadRunApp")) item->setText(QString::fromStdString(caption));
  };
  w.ResetAfterLoad = [f, &app] {
    f->ResetAfterLoad();
    app.SyncSetLogReadOnly();
  };
  w.RedrawBanner = [f] { f->DrawLoadFailBanner(); };
  form.RunAppHook = [&road](TZelvaneForm&) { road.RunAppClick(); };
  form.LoadInProgress = [&road] { return road.LoaderBusyCount.load() != 0; };
}

// The App platform gets the main window's routines, runs the main App from
// the engine's read loop and answers RunApp while the main App runs.
void InstallAppPlatform(TZelvaneForm& form, zel::rscom& engine) {
  g_appPlatform = std::make_unique<zel::AppPlatform>(form.Sim(), engine);
  zel::AppPlatform& app = *g_appPlatform;
  zel::AppGuiFunctions& g = app.Gui;
  g.RunOnGuiThread = [](const std::function<void()>& fn) { zel::RunOnGuiThread(fn); };
  g.OnGuiThread = [] {
    QCoreApplication* qapp = QCoreApplication::instance();
    return qapp && QThread::currentThread() == qapp->thread();
  };
  TZelvaneForm* f = &form;
  g.PaintAppScreen = [f] { f->PaintAppScreen(); };
  g.RedrawAppScreen = [f] { f->RedrawAppScreen(); };
  g.SetLogReadOnly = [f] { f->SetLogReadOnly(); };
  g.InsertScrActionRegion = [f] { f->InsertScrActionRegion(); };
  g.DeleteScrActionRegion = [f] { f->DeleteScrActionRegion(); };
  g.ApplyLayout = [f] { f->ApplyLayout(); };
  g.ProcessMessagesNow = [f] { f->ProcessMessagesNow(); };
  g.RefreshCaption = [f] { f->RefreshCaption(); };
  g.GetSlotText = [] {
    return KeysForm && KeysForm->edSlotNo ? zel::Utf8ToAnsi(KeysForm->edSlotNo->text().toStdString())
                                          : std::string();
  };
  g.SetSlotText = [](const std::string& t) {
    if (KeysForm && KeysForm->edSlotNo)
      KeysForm->edSlotNo->setText(QString::fromStdString(zel::AnsiToUtf8(t)));
  };
  g.SetRunCaption = [f](bool running) {
    QAction* item = f->Item("menuLoadRunApp");
    if (!item) return;
    const bool zh = f->LanguageIndex == 0;
    item->setText(QString::fromUtf8(running ? (zh ? "停止App" : "StopApp") : (zh ? "启动App" : "RunApp")));
  };
  g.SetAppRunning = [f](uint8_t v) { f->AppRunning = v; };
  g.SetProgress = [f](uint32_t pos, uint32_t total, const std::string& text) {
    f->SetAppProgress(pos, total, text);
  };
  g.EndRunProgress = [f] { f->SetAppProgress(f->ProgressPos, 0, f->ProgressText); };
  g.SegmentFileName = [f](uint32_t n) {
    return n < f->SegmentFileNames.size() ? f->SegmentFileNames[n] : std::string();
  };
  g.SetSegmentFileName = [f](uint32_t n, const std::string& path) {
    if (n < f->SegmentFileNames.size()) f->SegmentFileNames[n] = path;
  };
  g.LogText = [f] {
    // Every line of the view ends with CR LF, so the output lines follow on a line of their own.
    std::string text;
    for (QString line : f->reResult->toPlainText().split(QChar('\n'))) {
      line.remove(QChar('\r'));
      text += zel::Utf8ToAnsi(line.toStdString()) + "\r\n";
    }
    return f->reResult->toPlainText().isEmpty() ? std::string() : text;
  };
  g.SetLogHeaderText = [f](const std::string& text) { f->LogHeaderText = text; };
  g.LastCodeDir = [f] { return f->LastCodeDir; };
  g.SetLastCodeDir = [f](const std::string& dir) { f->LastCodeDir = dir; };
  // The data pool is the simulation buffer the window mapped when it was made.
  app.State.SimDataPool = f->SimDataPool();
  app.State.SimBufferSize = f->SimDataPool() ? f->SimBufferSize : 0;
  zel::TheSecurityContext().appState = &app.State;
  // The project-file conversion borrows the main window's segment file names and loader
  // texts, and is refused while an App runs.
  zel::SecurityContext& security = zel::TheSecurityContext();
  security.segmentFileName = g.SegmentFileName;
  security.setSegmentFileName = g.SetSegmentFileName;
  // The window's three loader texts are the loader image's texts 1 to 3 (text 0 is its
  // signature); the programming-file writer takes them from there.
  security.loaderText = [&app](uint32_t n) {
    auto lock = app.State.Lock();
    return n < 3 ? app.State.LoaderTexts[n + 1] : std::string();
  };
  security.setLoaderText = [&app, f](uint32_t n, const std::string& text) {
    if (n >= 3) return;
    auto lock = app.State.Lock();
    app.State.LoaderTexts[n + 1] = text;
    f->LoaderTexts[n + 1] = text;
  };
  security.appRunning = [&app] { return app.Engine.AppRunState.load() != 0 || app.Sim.Running.load(); };
  app.SetPackageServices(std::make_shared<zel::SecurityAppServices>(zel::TheSecurityContext()));
  // The UI services draw on the window's screen and reach its dialogs through it.
  app.UiHost = &f->Screen();
  app.Install();

  zel::RscomHooks hooks = form.EngineHooks();
  hooks.RunMcuApp = [&app](zel::rscom& e) { return app.RunMcuApp(e); };
  engine.SetHooks(hooks);
  // RunApp loads and runs Apps, or stops the running one.
  InstallLoadRoad(form, app);
}

}  // namespace

std::vector<std::string> CreateStartupForms(zel::rscom& engine, zel::ThumbSim& sim) {
  std::vector<std::string> order;
  auto note = [&order](QObject* o) { order.push_back(o->objectName().toStdString()); };
  ZelvaneForm = new TZelvaneForm(engine, sim);
  note(ZelvaneForm);
  // The security manager reaches the main window's language and log memo through its context.
  zel::SecurityContext& security = zel::TheSecurityContext();
  security.languageIndex = [] { return ZelvaneForm ? ZelvaneForm->LanguageIndex : 1; };
  security.log = [](const std::string& line) {
    if (ZelvaneForm) ZelvaneForm->reResult->appendPlainText(QString::fromStdString(line));
  };
  security.clearLog = [] {
    if (ZelvaneForm) ZelvaneForm->reResult->clear();
  };
  security.runOnGuiThread = [](const std::function<void()>& fn) { zel::RunOnGuiThread(fn); };
  note(new TKeysForm(ZelvaneForm, security));
  note(new TfrmSelectIndex(ZelvaneForm));
  note(new TDB9HelpBox(ZelvaneForm));
  note(CreateFmCppFunc(ZelvaneForm));
  note(new TFormAbout(ZelvaneForm));
  NeighbourForms n;
  n.keysForm = KeysForm;
  n.db9HelpBox = DB9HelpBox;
  n.formAbout = FormAbout;
  n.setKeysFormLanguage = [](int language) { SetKeysFormLanguage(KeysForm, language); };
  n.openKeyDir = [] {
    if (KeysForm) KeysForm->btnOpenKeyDirClick();
  };
  ZelvaneForm->SetNeighbourForms(n);
  InstallAppPlatform(*ZelvaneForm, engine);
  return order;
}

zel::AppPlatform* TheAppPlatform() { return g_appPlatform.get(); }
zel::LoadRoad* ProgramLoadRoad() { return g_loadRoad.get(); }

void DestroyStartupForms() {
  // The other forms are children of the main window and go with it, after its shut-down
  // has stopped the serial engine.
  delete ZelvaneForm;
  ZelvaneForm = nullptr;
  g_loadRoad.reset();
  // A main App that did not end with the engine's thread keeps its platform.
  if (g_appPlatform && g_appPlatform->Engine.AppRunState.load() == 2)
    (void)g_appPlatform.release();
  else
    g_appPlatform.reset();
}
