// The main window as the App platform's and the security manager's host (zel::AppHost): the
// selection-mode items, the RunApp item, the GUI thread and the log memo's lines. The road
// itself (LoadAndRunApp, the busy count and the stop
// requests) is plain C++ in the App platform (zel::LoadRoad).
#include <QAction>
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <string>

#include "appplatform/loadroad.h"
#include "mainwindow/TZelvaneForm.h"
#include "platform/uiservices_qt.h"
#include "serial/rscom.h"
#include "thumbsim1/sim.h"

void TZelvaneForm::SetAppSelectMode(int mode) {
  if (mode < 0 || mode > 3) return;
  settings_.values.AppSelectMode = mode;
  menuItems_.Tick(zel::MenuSetting::AppSelectMode, static_cast<uint32_t>(mode));
}

void TZelvaneForm::menuLoadRunAppClick() {
  // The click returns when its load has ended (the load itself runs on a thread of its own, and
  // the window serves its events meanwhile). A close that came during the load was put off: it
  // is carried out now that the load has unwound, whichever way it ended, an exception included.
  const struct CloseAfterLoad {
    TZelvaneForm& form;
    ~CloseAfterLoad() {
      if (!form.closeDuringLoad_ || form.LoadInProgress()) return;
      form.closeDuringLoad_ = false;
      QMetaObject::invokeMethod(&form, &QWidget::close, Qt::QueuedConnection);
    }
  } closeAfterLoad{*this};
  if (loadRoad_) loadRoad_->RunAppClick();
}

bool TZelvaneForm::LoadInProgress() const { return loadRoad_ && loadRoad_->LoadInProgress(); }

void TZelvaneForm::ShowRunItem(RunItem state) {
  runItemState_ = state;
  menuItems_.Item(MenuRole::RunApp).setText(RunItemCaption(state, LanguageIndex()));
}

// ---------------------------------------------------------------- threads

void TZelvaneForm::RunOnGuiThread(const std::function<void()>& fn) { zel::RunOnGuiThread(fn); }

void TZelvaneForm::RunOffGuiThread(const std::function<void()>& fn) { zel::RunOffGuiThread(fn); }

bool TZelvaneForm::OnGuiThread() const { return QThread::currentThread() == thread(); }

// Every log line reaches the log view here. A line from another thread (an App's, the serial
// engine's) is handed to the GUI thread, which alone touches the widget; it is queued without
// waiting, so a thread the GUI thread waits for can still log, and lines keep their order.
void TZelvaneForm::AppendLogLine(const std::string& line) {
  if (OnGuiThread()) {
    receive_->AppendLogLine(line);
    return;
  }
  zel::PostOn(this, [this, line] { receive_->AppendLogLine(line); });
}

void TZelvaneForm::AppendOutputLine(const std::string& gbk) { engine_.AppendOutputLine(gbk); }

// ---------------------------------------------------------------- App state the window keeps

// A load owns the segment table and the pool from its start, also between its Apps' runs (while
// it waits in a dialog of its own).
bool TZelvaneForm::AppRunActive() const {
  return engine_.AppRunState.load() != 0 || sim_.Running.load() || LoadInProgress();
}
