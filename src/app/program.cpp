// The program's body: the application object, the six forms, the message loop.
#include "app/program.h"

#include <QApplication>

#include <cstdio>
#include <exception>
#include <string>

#include "app/display.h"
#include "app/startup.h"
#include "app/termsignals.h"
#include "device/deviceprofile.h"
#include "mainwindow/TZelvaneForm.h"
#include "platform/qtmessages_qt.h"
#include "platform/uiservices_qt.h"
#include "security/securityenvironment.h"
#include "serial/rscom.h"
#include "thumbsim1/sim.h"

namespace {

// The application object shows an exception that leaves an event handler in a message box
// and goes on, as the class library's exception display did.
class ZelvaneApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* e) override {
    // An event runs for the user: a dialog it asks for is the user's, never a job's, also when
    // the event is served inside a routine that a job's thread (a load's, a main App's) has
    // asked of the GUI thread (a security workflow's served wait). The jobs' own waits serve no
    // window events (zel::ServingAnotherThread).
    const zel::UserDialogScope user;
    try {
      return QApplication::notify(receiver, e);
    } catch (const std::exception& ex) {
      zel::Ui().MessageBox(ex.what(), "ZelvanetPlatform", zel::MB_ICONERROR);
    } catch (...) {
      zel::Ui().MessageBox("", "ZelvanetPlatform", zel::MB_ICONERROR);
    }
    return false;
  }
};

}  // namespace

int RunZelvane(int argc, char** argv, const std::function<void()>& onStart) {
  const std::string folderProblem = PrepareProcess();
  // The serial engine rscom1 exists before any form: it is a global object, and its thread
  // starts only when the window first asks for a port.
  zel::UnsetRelativeRuntimeDir();
  zel::DropUnsetRuntimeDirWarning();
  // A display that is named but cannot be reached ends the program here with one line and
  // exit 1, where Qt would write its own lines and abort.
  PlatformStartWatch platformStart;
  ZelvaneApplication app(argc, argv);
  platformStart.Started();
  QApplication::setApplicationName("ZelvanetPlatform");
  // The application's title stays out of the window captions (TZelvaneForm::ApplicationTitle).
  zel::QtUiServices ui;
  zel::SetUi(&ui);
  if (onStart) onStart();
  if (!folderProblem.empty()) {
    ui.MessageBox(folderProblem, "ZelvanetPlatform", zel::MB_ICONERROR);
    zel::SetUi(nullptr);
    return kStartFailedExitCode;
  }
  // The device profile holds the secrets that keys and files are made with; a malformed
  // profile, or one that is there and cannot be read, stops the program rather than making
  // keys with other values. Only a missing profile means the built-in values.
  {
    zel::DeviceProfile profile;
    std::string error;
    if (profile.LoadFromProgramDir(&error) != 0) {
      std::fprintf(stderr, "%s\n", error.c_str());
      ui.MessageBox(error, "ZelvanetPlatform", zel::MB_ICONERROR);
      zel::SetUi(nullptr);
      return kStartFailedExitCode;
    }
    zel::SetActiveDeviceProfile(profile);
  }
  // SIGINT, SIGTERM and SIGHUP close the main window as its close button does. One that
  // comes before the window exists closes it as soon as it is shown. First every dialog and
  // box ends as its Cancel would, and none is shown from then on: a load waiting in a dialog
  // unwinds (the close it puts off comes again then), and a box shown while the window is
  // made lets the start go on to the close.
  bool closeAsked = false;
  TerminationSignals termination([&closeAsked, &ui](int) {
    ui.EndDialogs();
    if (ZelvaneForm && ZelvaneForm->isVisible())
      ZelvaneForm->close();
    else
      closeAsked = true;
  });
  // The start failed when the forms could not be made or the window could not make its
  // simulation buffer (it then closes at once).
  bool startFailed = true;
  try {
    CreateStartupForms(zel::rscom1, zel::TheSim(), zel::TheSecurityEnvironment());
    startFailed = ZelvaneForm->StartFailed();
    ui.SetParent(ZelvaneForm);
    ZelvaneForm->show();
    if (closeAsked) QMetaObject::invokeMethod(ZelvaneForm, &QWidget::close, Qt::QueuedConnection);
    QApplication::exec();
  } catch (const std::exception& ex) {
    ui.MessageBox(ex.what(), "ZelvanetPlatform", zel::MB_ICONERROR);
  } catch (...) {
    ui.MessageBox("", "ZelvanetPlatform", zel::MB_ICONERROR);
  }
  ui.SetParent(nullptr);
  DestroyStartupForms();
  zel::SetUi(nullptr);
  return startFailed ? kStartFailedExitCode : 0;
}
