#include "app/startup.h"

#include <sys/resource.h>

#include <QAction>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QThread>

#include <csignal>
#include <memory>

#include "appplatform/appplatform.h"
#include "appplatform/loadroad.h"
#include "appui/screen_qt.h"
#include "forms/TDB9HelpBox.h"
#include "forms/TFormAbout.h"
#include "mainwindow/TZelvaneForm.h"
#include "platform/ansi.h"
#include "platform/programdir.h"
#include "platform/uiservices_qt.h"
#include "rsa/TfmCppFunc.h"
#include "security/TKeysForm.h"
#include "security/TfrmSelectIndex.h"
#include "security/appservices_security.h"
#include "security/securitycontext.h"
#include "serial/rscom.h"
#include "thumbsim1/sim.h"

std::string PrepareProcess() {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  return zel::ProgramDirProblem(zel::ProgramDir());
}

namespace {

// The program's App platform, over the program's simulator and the engine.
std::unique_ptr<zel::AppPlatform> g_appPlatform;
// The loading road of the RunApp item, over the platform and the main window.
std::unique_ptr<zel::LoadRoad> g_loadRoad;

// The App platform over the program's simulator and the engine, with the main window as its
// host: it runs the main App from the engine's read loop, and the RunApp item's loading road
// (which attaches itself to the window) loads Apps or stops the running one.
void MakeAppPlatform(TZelvaneForm& form, zel::rscom& engine, zel::SecurityContext& security,
                     const PackageServicesMaker& packages) {
  // The UI services draw on the window's screen and reach its dialogs through it; the data
  // pool is the simulation buffer the window mapped when it was made.
  g_appPlatform = std::make_unique<zel::AppPlatform>(
      form.Sim(), engine, form.HostParts(), security, &form.ScreenPanel().Screen(),
      zel::AppDataPool{form.SimDataPool(), form.Settings().values.SimBufferSize}, packages(security));
  g_loadRoad = std::make_unique<zel::LoadRoad>(*g_appPlatform);
}

}  // namespace

std::shared_ptr<zel::AppPackageServices> ProgramPackageServices(zel::SecurityContext& security) {
  return std::make_shared<zel::SecurityAppServices>(security);
}

std::vector<std::string> CreateStartupForms(zel::rscom& engine, zel::ThumbSim& sim,
                                            zel::SecurityEnvironment& environment,
                                            const PackageServicesMaker& packages) {
  std::vector<std::string> order;
  auto note = [&order](QObject* o) { order.push_back(o->objectName().toStdString()); };
  ZelvaneForm = new TZelvaneForm(engine, sim);
  note(ZelvaneForm);
  // The security manager reaches the main window (its language, log memo, segment file names
  // and the GUI thread) through its context; its form attaches its slot number box there, and
  // the App platform reaches the box through the same context.
  zel::SecurityContext& security = zel::MakeProgramSecurityContext(ZelvaneForm->HostParts(), environment);
  note(new TKeysForm(ZelvaneForm, security));
  note(new TfrmSelectIndex(ZelvaneForm));
  note(new TDB9HelpBox(ZelvaneForm));
  note(CreateFmCppFunc(ZelvaneForm));
  note(new TFormAbout(ZelvaneForm));
  NeighbourForms n;
  n.keysForm = KeysForm;
  n.db9HelpBox = DB9HelpBox;
  n.formAbout = FormAbout;
  n.keysManager = KeysForm;
  ZelvaneForm->SetNeighbourForms(n);
  MakeAppPlatform(*ZelvaneForm, engine, security, packages);
  return order;
}

zel::AppPlatform* TheAppPlatform() { return g_appPlatform.get(); }
zel::LoadRoad* ProgramLoadRoad() { return g_loadRoad.get(); }

void DestroyStartupForms() {
  // The road is attached to the main window, so it leaves first (no load runs once the
  // event loop has ended). The other forms are children of the main window and go with it,
  // after its shut-down has stopped the serial engine.
  g_loadRoad.reset();
  delete ZelvaneForm;
  ZelvaneForm = nullptr;
  // A main App that did not end with the engine's thread keeps its platform.
  if (g_appPlatform && g_appPlatform->Engine.AppRunState.load() == 2)
    (void)g_appPlatform.release();
  else
    g_appPlatform.reset();
}
