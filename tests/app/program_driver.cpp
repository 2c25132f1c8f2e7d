// The program itself (RunZelvane, as main() runs it) with one scripted action, for the tests
// that end it by signals. It says on stdout, a line each, what those tests wait for:
// "port open" once the serial engine holds its port, "dialog <class>: <title>" when a dialog
// or box shows, "stalled" when the GUI thread stops serving events.
//
//   app_program_driver none     the program as it is
//   app_program_driver runapp   the RunApp item, once the port is open
//   app_program_driver runapp-throws
//                               the RunApp item, once the port is open, with a load whose
//                               pre-load stage says "stage waits", waits for a stop of the load
//                               and then throws
//   app_program_driver stall    once the port is open, the GUI thread serves nothing until the
//                               file "go" appears in the program's folder (ZELVANE_HOME)
//   app_program_driver close    once the window is up (no port needed), its close, as a click on
//                               its close button; says "closing" first
//   app_program_driver answer   every box is answered as soon as it shows, by its accepting
//                               button (OK, Yes), as a user answers it
#include <unistd.h>

#include <QApplication>
#include <QAbstractButton>
#include <QDialog>
#include <QMessageBox>
#include <QMetaObject>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "app/program.h"
#include "app/startup.h"
#include "appplatform/appplatform.h"
#include "appplatform/loadroad.h"
#include "mainwindow/TZelvaneForm.h"
#include "serial/rscom.h"

namespace {

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string action = argc > 1 ? argv[1] : "none";
  if (action != "none" && action != "runapp" && action != "runapp-throws" && action != "stall" &&
      action != "close" && action != "answer") {
    std::fprintf(stderr, "usage: %s none|runapp|runapp-throws|stall|close|answer\n", argv[0]);
    return 2;
  }
  // The program sees no arguments, as when a user starts it.
  int programArgc = 1;
  return RunZelvane(programArgc, argv, [action] {
    // Made with the application object, so it also runs in the boxes that the window shows
    // while it is made; a timer, so it runs inside every dialog's own event loop.
    auto* watch = new QTimer(QCoreApplication::instance());
    bool portSaid = false, acted = false;
    QObject::connect(watch, &QTimer::timeout, [action, portSaid, acted]() mutable {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<QDialog*>(w);
        if (!d || !d->isVisible() || d->property("driverSaid").toBool()) continue;
        d->setProperty("driverSaid", true);
        Say(std::string("dialog ") + d->metaObject()->className() + ": " + d->windowTitle().toStdString());
        if (action != "answer") continue;
        // Queued: the click ends the box's own event loop, not this timer.
        if (auto* box = qobject_cast<QMessageBox*>(d)) {
          for (QAbstractButton* b : box->buttons())
            if (box->buttonRole(b) == QMessageBox::AcceptRole || box->buttonRole(b) == QMessageBox::YesRole) {
              QMetaObject::invokeMethod(b, &QAbstractButton::click, Qt::QueuedConnection);
              break;
            }
        }
      }
      if (action == "close") {
        if (acted || !ZelvaneForm || !ZelvaneForm->isVisible() || !ZelvaneForm->FirstActivationDone()) return;
        acted = true;
        Say("closing");
        // Queued: the close shows its box in a nested event loop, not inside this timer.
        QMetaObject::invokeMethod(ZelvaneForm, [] { ZelvaneForm->close(); }, Qt::QueuedConnection);
        return;
      }
      if (portSaid || zel::rscom1.PortState.load() != zel::kPortOpen) return;
      portSaid = true;
      Say("port open");
      if (acted || !ZelvaneForm) return;
      acted = true;
      if (action == "runapp-throws") {
        if (zel::LoadRoad* road = ProgramLoadRoad())
          road->Stages.BuildSegmentTable = [](zel::AppPlatform& app) -> int {
            Say("stage waits");
            while (!(app.Sim.Map.SimStopRequest.load() & 1)) ::usleep(10000);
            throw std::runtime_error("stage failed");
          };
      }
      if (action == "runapp" || action == "runapp-throws") {
        // Queued: the road runs its dialogs in nested event loops, not inside this timer.
        QMetaObject::invokeMethod(ZelvaneForm, [] { ZelvaneForm->menuLoadRunAppClick(); }, Qt::QueuedConnection);
      } else if (action == "stall") {
        Say("stalled");
        const std::string go = std::string(std::getenv("ZELVANE_HOME")) + "/go";
        while (::access(go.c_str(), F_OK) != 0) ::usleep(10000);
      }
    });
    watch->start(20);
  });
}
