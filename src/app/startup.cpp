#include "app/startup.h"

#include <QAction>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QThread>

#include <memory>

#include "appplatform/appplatform.h"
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
    f->ProgressPos = pos;
    f->ProgressTotal = total;
    f->ProgressText = text;
  };
  g.EndRunProgress = [f] {
    f->ProgressTotal = 0;
    if (f->panelAppScr) f->panelAppScr->update();
  };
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
  zel::TheSecurityContext().setSegmentFileName = g.SetSegmentFileName;
  app.SetPackageServices(std::make_shared<zel::SecurityAppServices>(zel::TheSecurityContext()));
  app.Install();

  zel::RscomHooks hooks = form.EngineHooks();
  hooks.RunMcuApp = [&app](zel::rscom& e) { return app.RunMcuApp(e); };
  engine.SetHooks(hooks);
  // RunApp while the main App runs stops it; loading Apps comes with the
  // loading road.
  form.RunAppHook = [&app](TZelvaneForm& w) {
    if (w.Engine().AppRunState.load() > 1) app.RequestStop();
  };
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

void DestroyStartupForms() {
  // The other forms are children of the main window and go with it, after its shut-down
  // has stopped the serial engine.
  delete ZelvaneForm;
  ZelvaneForm = nullptr;
  // A main App that did not end with the engine's thread keeps its platform.
  if (g_appPlatform && g_appPlatform->Engine.AppRunState.load() == 2)
    (void)g_appPlatform.release();
  else
    g_appPlatform.reset();
}
