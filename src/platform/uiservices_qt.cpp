#include "platform/uiservices_qt.h"

#include "util/handoff.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <QApplication>
#include <QColor>
#include <QDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

namespace zel {

namespace {
// The calls from other threads the GUI thread is running now (nested when one serves another).
thread_local int t_servingOtherThread = 0;
}  // namespace

bool ServingAnotherThread() { return t_servingOtherThread > 0; }

void RunOnGuiThread(const std::function<void()>& fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) {
    fn();
    return;
  }
  // A dialog the call asks for is the job's when the caller's is: the mark goes with the call.
  const bool job = InJobDialogScope();
  RunBlockingOn(app, [&] {
    const JobDialogScope scope(job);
    ++t_servingOtherThread;
    const struct Served {
      ~Served() { --t_servingOtherThread; }
    } served;
    fn();
  });
}

void RunOffGuiThread(const std::function<void()>& fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread()) {
    fn();
    return;
  }
  std::atomic<bool> done{false};
  std::exception_ptr error;
  std::thread worker([&] {
    try {
      fn();
    } catch (...) {
      error = std::current_exception();
    }
    done.store(true);
    // Wakes the wait below, which may be sleeping for the next event.
    PostOn(app, [] {});
  });
  // A dialog opened from an event served here (the user's) runs its own loop, which serves
  // fn's calls into the GUI thread too; fn goes on and ends whether or not it is answered.
  while (!done.load()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  worker.join();
  if (error) std::rethrow_exception(error);
}

namespace {

// The key of every hand-off into another thread through Qt's event queue (which is one lock
// too): each side releases what it wrote before its part and acquires what the other side
// wrote before its part.
char g_handoff;

// A member whose copies and moves release the hand-off and whose destruction acquires it: as
// the last member of the call object that Qt moves into its event, it marks everything written
// into the object before; as the first one destroyed, it orders the freeing of the object's
// memory after what the other side did.
struct HandoffMark {
  HandoffMark() = default;
  HandoffMark(const HandoffMark&) { HandoffRelease(&g_handoff); }
  HandoffMark(HandoffMark&&) noexcept { HandoffRelease(&g_handoff); }
  HandoffMark& operator=(const HandoffMark&) = delete;
  ~HandoffMark() { HandoffAcquire(&g_handoff); }
};

// The waiting side's wake-up: the last call object (the one in Qt's event, destroyed once the
// call has run, or unrun when Qt drops the event with its receiver) says it is done.
struct Done {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};
struct DoneSignal {
  std::shared_ptr<Done> state;
  explicit DoneSignal(std::shared_ptr<Done> s) : state(std::move(s)) {}
  DoneSignal(DoneSignal&& other) noexcept : state(std::move(other.state)) {}
  DoneSignal& operator=(DoneSignal&&) = delete;
  ~DoneSignal() {
    if (!state) return;
    std::lock_guard<std::mutex> lock(state->mu);
    state->done = true;
    state->cv.notify_all();
  }
};

struct HandoffCall {
  const std::function<void()>* fn;
  DoneSignal done;
  HandoffMark mark;  // last: constructed after the others, destroyed before them
  void operator()() const {
    HandoffAcquire(&g_handoff);
    (*fn)();
    HandoffRelease(&g_handoff);
  }
};

// Set on a dialog that EndDialogs or StopJobDialogs rejected: its answer is its Cancel's, whatever exec() returns.
constexpr char kEndedMark[] = "zelEndedByProgramEnd";
// Set on a dialog that the running job asked for.
constexpr char kJobMark[] = "zelJobDialog";

// A dialog of the job, or one that such a dialog opened (a file dialog's overwrite question).
bool IsJobDialog(const QWidget* w) {
  for (; w; w = w->parentWidget())
    if (w->property(kJobMark).toBool()) return true;
  return false;
}

// Rejects every visible dialog of the application (only the job's with jobOnly), each marked
// so that its answer is its Cancel's. On the GUI thread.
void RejectOpenDialogs(bool jobOnly) {
  // Collected first: a rejected dialog's handlers may change the list of windows.
  QList<QPointer<QDialog>> open;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && (!jobOnly || IsJobDialog(d))) open.append(d);
  for (const QPointer<QDialog>& d : open) {
    if (!d || !d->isVisible()) continue;
    d->setProperty(kEndedMark, true);
    d->reject();
  }
}

}  // namespace

// A queued call and a wait of our own rather than Qt's blocking queued call: Qt's wait and
// wake-up are invisible to ThreadSanitizer, and the blocking call hands the receiving thread a
// pointer into the caller's stack, which it reads after the call has run.
void RunBlockingOn(QObject* target, const std::function<void()>& fn) {
  auto state = std::make_shared<Done>();
  HandoffRelease(&g_handoff);
  QMetaObject::invokeMethod(target, HandoffCall{&fn, DoneSignal(state), {}}, Qt::QueuedConnection);
  std::unique_lock<std::mutex> lock(state->mu);
  state->cv.wait(lock, [&] { return state->done; });
  HandoffAcquire(&g_handoff);
}

namespace {
struct PostedCall {
  std::function<void()> fn;
  HandoffMark mark;  // last: constructed after fn, destroyed before it
  void operator()() const {
    HandoffAcquire(&g_handoff);
    fn();
    HandoffRelease(&g_handoff);
  }
};
}  // namespace

void PostOn(QObject* target, std::function<void()> fn) {
  HandoffRelease(&g_handoff);
  QMetaObject::invokeMethod(target, PostedCall{std::move(fn), {}}, Qt::QueuedConnection);
}

QString QtFilterFromPairs(const std::string& filter) {
  QStringList parts = QString::fromStdString(filter).split('|');
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns;
    for (const QString& pattern : parts[i + 1].split(';', Qt::SkipEmptyParts)) {
      QString any;
      for (QChar c : pattern.trimmed()) {
        if (c.isLetter() && c.toLower() != c.toUpper())
          any += QString("[") + c.toLower() + c.toUpper() + "]";
        else
          any += c;
      }
      patterns << any;
    }
    out << parts[i] + " (" + patterns.join(' ') + ")";
  }
  return out.join(";;");
}

namespace {

// What a dialog asked for now is: shown, or answered as its Cancel at once (the program's
// dialogs have ended, or it is a dialog of a job that has been stopped).
struct DialogTurn {
  explicit DialogTurn(const UiServices& ui)
      : job(InJobDialogScope()), unshown(ui.DialogsEnded() || (job && ui.JobDialogsStopped())) {}
  bool job;
  bool unshown;
};

// Runs d modally, marked as the job's when it is; what its event loop serves meanwhile is the
// user's, served as the GUI thread's own loop serves it (the caller waits for the answer
// anyway). Its answer is Rejected when it was ended by the program or by a stop of its job.
int ExecMarked(QDialog& d, const DialogTurn& turn) {
  if (turn.job) d.setProperty(kJobMark, true);
  int r;
  {
    const UserDialogScope user;
    const int serving = std::exchange(t_servingOtherThread, 0);
    r = d.exec();
    t_servingOtherThread = serving;
  }
  return d.property(kEndedMark).toBool() ? int(QDialog::Rejected) : r;
}

// The path a file dialog was accepted with; none when it was cancelled or ended.
std::optional<std::string> ChosenPath(QFileDialog& d, const DialogTurn& turn) {
  if (ExecMarked(d, turn) != QDialog::Accepted) return std::nullopt;
  const QString f = d.selectedFiles().value(0);
  if (f.isEmpty()) return std::nullopt;
  return f.toStdString();
}

}  // namespace

int ExecDialog(QDialog& d) {
  const DialogTurn turn(Ui());
  if (turn.unshown) return QDialog::Rejected;
  return ExecMarked(d, turn);
}

void QtUiServices::EndDialogs() {
  RunOnGuiThread([this] {
    ended_ = true;
    RejectOpenDialogs(false);
  });
}

void QtUiServices::StopJobDialogs() {
  jobStopped_ = true;
  RunOnGuiThread([] { RejectOpenDialogs(true); });
}

void QtUiServices::BeginJobDialogs() { jobStopped_ = false; }

int QtUiServices::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  int result = IDOK;
  RunOnGuiThread([&] {
    const DialogTurn turn(*this);
    if (turn.unshown) {
      result = CancelAnswer(flags);
      return;
    }
    QMessageBox box(parent_);
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(QString::fromStdString(text));
    // The icon bits (0x10..0x40) and the button bits (0x0F); other icon bits show no icon,
    // other button bits an OK button.
    const std::pair<unsigned, QMessageBox::Icon> icons[] = {{MB_ICONERROR, QMessageBox::Critical},
                                                            {MB_ICONQUESTION, QMessageBox::Question},
                                                            {MB_ICONWARNING, QMessageBox::Warning},
                                                            {MB_ICONINFORMATION, QMessageBox::Information}};
    for (const auto& [bits, icon] : icons)
      if ((flags & 0xF0) == bits) box.setIcon(icon);
    const std::pair<unsigned, QMessageBox::StandardButtons> buttons[] = {
        {MB_OKCANCEL, QMessageBox::Ok | QMessageBox::Cancel},
        {MB_YESNOCANCEL, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel},
        {MB_YESNO, QMessageBox::Yes | QMessageBox::No}};
    QMessageBox::StandardButtons shown = QMessageBox::Ok;
    for (const auto& [bits, set] : buttons)
      if ((flags & 0x0F) == bits) shown = set;
    box.setStandardButtons(shown);
    const int pressed = ExecMarked(box, turn);
    if (box.property(kEndedMark).toBool()) {
      result = CancelAnswer(flags);
      return;
    }
    switch (pressed) {
      case QMessageBox::Cancel:
        result = IDCANCEL;
        break;
      case QMessageBox::Yes:
        result = IDYES;
        break;
      case QMessageBox::No:
        result = IDNO;
        break;
      default:
        result = (flags & 0x0F) == MB_YESNO ? IDNO : IDOK;
        break;
    }
  });
  return result;
}

std::optional<std::string> QtUiServices::OpenFile(const std::string& title, const std::string& filter,
                                                  const std::string& initialDir) {
  std::optional<std::string> r;
  RunOnGuiThread([&] {
    const DialogTurn turn(*this);
    if (turn.unshown) return;
    QFileDialog d(parent_, QString::fromStdString(title), QString::fromStdString(initialDir),
                  QtFilterFromPairs(filter));
    d.setOption(QFileDialog::HideNameFilterDetails);
    d.setFileMode(QFileDialog::ExistingFile);
    d.setAcceptMode(QFileDialog::AcceptOpen);
    r = ChosenPath(d, turn);
  });
  return r;
}

std::optional<std::string> QtUiServices::SaveFile(const std::string& title, const std::string& filter,
                                                  const std::string& initialDir,
                                                  const std::string& fileName) {
  std::optional<std::string> r;
  RunOnGuiThread([&] {
    const DialogTurn turn(*this);
    if (turn.unshown) return;
    QString start = QString::fromStdString(initialDir);
    if (!fileName.empty())
      start =
          start.isEmpty() ? QString::fromStdString(fileName) : start + "/" + QString::fromStdString(fileName);
    QFileDialog d(parent_, QString::fromStdString(title), start, QtFilterFromPairs(filter));
    d.setOption(QFileDialog::HideNameFilterDetails);
    d.setFileMode(QFileDialog::AnyFile);
    d.setAcceptMode(QFileDialog::AcceptSave);
    r = ChosenPath(d, turn);
  });
  return r;
}

std::optional<FontChoice> QtUiServices::ChooseFont(const FontChoice& current) {
  std::optional<FontChoice> r;
  RunOnGuiThread([&] {
    const DialogTurn turn(*this);
    if (turn.unshown) return;
    QFont initial(QString::fromStdString(current.name), current.size);
    initial.setBold(current.bold);
    initial.setItalic(current.italic);
    initial.setUnderline(current.underline);
    initial.setStrikeOut(current.strikeOut);
    QFontDialog d(initial, parent_);
    if (ExecMarked(d, turn) != QDialog::Accepted) return;
    const QFont f = d.selectedFont();
    FontChoice s = current;
    s.name = f.family().toStdString();
    s.size = f.pointSize() > 0 ? f.pointSize() : current.size;
    s.bold = f.bold();
    s.italic = f.italic();
    s.underline = f.underline();
    s.strikeOut = f.strikeOut();
    r = s;
  });
  return r;
}

std::optional<std::string> QtUiServices::ChooseFolder(const std::string& title,
                                                      const std::string& initialDir) {
  std::optional<std::string> r;
  RunOnGuiThread([&] {
    const DialogTurn turn(*this);
    if (turn.unshown) return;
    QFileDialog d(parent_, QString::fromStdString(title), QString::fromStdString(initialDir));
    d.setFileMode(QFileDialog::Directory);
    d.setOption(QFileDialog::ShowDirsOnly);
    r = ChosenPath(d, turn);
  });
  return r;
}

}  // namespace zel
