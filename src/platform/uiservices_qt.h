// The Qt implementation of UiServices, and the blocking call into the GUI thread.
#pragma once
#include <atomic>
#include <functional>

#include <QString>

#include "platform/uiservices.h"

class QDialog;
class QObject;
class QWidget;

namespace zel {

// Runs fn on the GUI thread and waits for it. On the GUI thread it runs at once.
void RunOnGuiThread(const std::function<void()>& fn);

// True on the GUI thread while it runs a call another thread waits for (RunOnGuiThread from
// that thread). The window's events are not served then: an event served inside the call (a
// click that opens the user's dialog, whose loop runs until the user answers it) would keep
// the waiting thread, an App, from going on or ending. The GUI thread serves them in its own
// loop as soon as the call has returned.
bool ServingAnotherThread();

// Runs fn on a thread of its own and waits for it, serving the GUI thread's events meanwhile
// when called on the GUI thread (elsewhere fn runs at once). An exception out of fn is thrown
// again here.
void RunOffGuiThread(const std::function<void()>& fn);

// Runs fn on the thread of target, from another thread, and waits for it (a blocking queued
// call). What either side wrote before its part of the hand-off is the other side's to read;
// the hand-off is marked so for ThreadSanitizer, which does not see into Qt.
void RunBlockingOn(QObject* target, const std::function<void()>& fn);

// Queues fn to run on the thread of target, without waiting for it (a queued call, in the order
// made). What the caller wrote before is fn's to read; the hand-off is marked so for
// ThreadSanitizer, which does not see into Qt.
void PostOn(QObject* target, std::function<void()> fn);

// "Text|*.txt|All|*.*" -> "Text (*.[tT][xX][tT]);;All (*.*)": every letter of a pattern
// matches in either case, as the filters were written for; empty patterns ("*.KKF;") are
// dropped. The dialogs show only the descriptions, the filters' visible text.
QString QtFilterFromPairs(const std::string& filter);

// Runs d modally (QDialog::exec) and returns its result; once the program's dialogs have ended
// (UiServices::EndDialogs), or for a dialog of a job that has been stopped
// (UiServices::StopJobDialogs), it is not shown and answers QDialog::Rejected at once. Every modal
// form of the program other than the UiServices' own boxes and dialogs is run through it.
int ExecDialog(QDialog& d);

class QtUiServices : public UiServices {
 public:
  explicit QtUiServices(QWidget* parent = nullptr) : parent_(parent) {}
  void SetParent(QWidget* parent) { parent_ = parent; }

  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  std::optional<std::string> OpenFile(const std::string& title, const std::string& filter,
                                      const std::string& initialDir) override;
  std::optional<std::string> SaveFile(const std::string& title, const std::string& filter,
                                      const std::string& initialDir, const std::string& fileName) override;
  std::optional<FontChoice> ChooseFont(const FontChoice& current) override;
  std::optional<std::string> ChooseFolder(const std::string& title, const std::string& initialDir) override;
  // Rejects every visible dialog of the application (the boxes and dialogs here, the modal
  // forms ExecDialog runs, a native file dialog through the QFileDialog that stands for it).
  void EndDialogs() override;
  bool DialogsEnded() const override { return ended_.load(); }
  void StopJobDialogs() override;
  void BeginJobDialogs() override;
  bool JobDialogsStopped() const override { return jobStopped_.load(); }

 private:
  QWidget* parent_;
  std::atomic<bool> ended_{false};
  std::atomic<bool> jobStopped_{false};
};

}  // namespace zel
