// The program's UI services once the program is ending (EndDialogs): a box or dialog open then
// ends as its Cancel would, and every later one answers so at once without showing; the
// scripted fake answers the same way once ended.
#include <gtest/gtest.h>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <string>

#include "common/qt_test_util.h"
#include "platform/uiservices.h"
#include "platform/uiservices_qt.h"

namespace {

// The visible dialogs of the application.
QList<QDialog*> OpenDialogs() {
  QList<QDialog*> open;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) open.append(d);
  return open;
}

struct Row {
  const char* name;
  // The call, through the program's UiServices (zel::Ui()); a dialog's answer is 1 when
  // something was chosen, 0 when it was cancelled.
  std::function<int()> call;
  int cancelled;  // the answer its Cancel gives
};

const Row kRows[] = {
    {"OK box", [] { return zel::Ui().MessageBox("text", "caption", zel::MB_OK | zel::MB_ICONERROR); }, zel::IDOK},
    {"OK/Cancel box", [] { return zel::Ui().MessageBox("text", "caption", zel::MB_OKCANCEL); }, zel::IDCANCEL},
    {"Yes/No/Cancel box", [] { return zel::Ui().MessageBox("text", "caption", zel::MB_YESNOCANCEL); }, zel::IDCANCEL},
    {"Yes/No box", [] { return zel::Ui().MessageBox("text", "caption", zel::MB_YESNO | zel::MB_ICONQUESTION); },
     zel::IDNO},
    {"open dialog", [] { return int(zel::Ui().OpenFile("Open", "All|*.*", "/tmp").has_value()); }, 0},
    {"save dialog", [] { return int(zel::Ui().SaveFile("Save", "All|*.*", "/tmp", "x.txt").has_value()); }, 0},
    {"folder chooser", [] { return int(zel::Ui().ChooseFolder("Folder", "/tmp").has_value()); }, 0},
    {"font dialog", [] { return int(zel::Ui().ChooseFont(zel::FontChoice{}).has_value()); }, 0},
    {"a modal form", [] {
       QDialog form;
       return zel::ExecDialog(form) == QDialog::Accepted ? 1 : 0;
     },
     0},
};

TEST(QtUiServicesEnding, AnOpenDialogEndsAsItsCancelAndLaterOnesAnswerSoUnshown) {
  zeltest::App("platform_uiservices_gui_test");
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    zel::QtUiServices ui;
    zel::SetUi(&ui);
    // The program's end comes while the dialog is open. Should the dialog outlive it, it is
    // closed after a hang bound of 20 s, so the test fails instead of hanging.
    bool ended = false, outlived = false;
    QElapsedTimer open;
    open.start();
    QTimer end;
    QObject::connect(&end, &QTimer::timeout, [&] {
      if (OpenDialogs().isEmpty()) return;
      if (!ended) {
        ended = true;
        ui.EndDialogs();
      } else if (open.elapsed() > 20000) {
        outlived = true;
        for (QDialog* d : OpenDialogs()) d->reject();
      }
    });
    end.start(20);
    EXPECT_EQ(row.call(), row.cancelled);
    end.stop();
    EXPECT_TRUE(ended) << "no dialog showed";
    EXPECT_FALSE(outlived) << "the dialog outlived the program's end";
    EXPECT_TRUE(ui.DialogsEnded());

    // Later ones answer at once; one that shows is counted and closed.
    int shown = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      for (QDialog* d : OpenDialogs()) {
        ++shown;
        d->reject();
      }
    });
    watch.start(20);
    EXPECT_EQ(row.call(), row.cancelled);
    watch.stop();
    EXPECT_EQ(shown, 0) << "shown after the program's end";

    // The scripted fake, once ended, answers as the program does and keeps its script.
    zel::FakeUiServices fake;
    fake.messageAnswers = {zel::IDYES};
    fake.fileAnswers = {std::string("/tmp/chosen")};
    fake.fontAnswers = {zel::FontChoice{}};
    fake.EndDialogs();
    zel::SetUi(&fake);
    EXPECT_EQ(row.call(), row.cancelled) << "the fake";
    EXPECT_EQ(fake.messageAnswers.size() + fake.fileAnswers.size() + fake.fontAnswers.size(), 3u);
    zel::SetUi(nullptr);
  }
}

}  // namespace
