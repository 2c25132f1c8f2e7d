// Message boxes and the standard dialogs, behind an interface: the program implements it with
// Qt (uiservices_qt.h), tests with FakeUiServices, which answers from a script.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace zel {

// Message-box buttons and icons, with the values the callers were written for.
enum MsgBoxFlags : unsigned {
  MB_OK = 0x0,
  MB_OKCANCEL = 0x1,
  MB_YESNOCANCEL = 0x3,
  MB_YESNO = 0x4,
  MB_ICONERROR = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONWARNING = 0x30,
  MB_ICONINFORMATION = 0x40,
};
enum MsgBoxResult : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// The answer of a box closed as its Cancel (Escape) closes it: IDCANCEL for a box with a Cancel
// button, IDNO for Yes/No, IDOK for an OK box.
int CancelAnswer(unsigned flags);

struct FontChoice {
  std::string name = "Courier New";
  int size = 10;       // points
  int charset = 1;     // kept for the settings file; not used for drawing
  uint32_t color = 0;  // 0x00BBGGRR
  bool bold = false, italic = false, underline = false, strikeOut = false;
};

// Texts are UTF-8. Filters use the "Description|*.ext;*.ext2|All|*.*" form.
class UiServices {
 public:
  virtual ~UiServices() = default;
  // Modal message box; returns the pressed button (IDOK, IDCANCEL, IDYES, IDNO).
  virtual int MessageBox(const std::string& text, const std::string& caption, unsigned flags) = 0;
  virtual std::optional<std::string> OpenFile(const std::string& title, const std::string& filter,
                                              const std::string& initialDir) = 0;
  virtual std::optional<std::string> SaveFile(const std::string& title, const std::string& filter,
                                              const std::string& initialDir, const std::string& fileName) = 0;
  virtual std::optional<FontChoice> ChooseFont(const FontChoice& current) = 0;
  virtual std::optional<std::string> ChooseFolder(const std::string& title,
                                                  const std::string& initialDir) = 0;
  // The program is ending: every dialog and box open now ends as its Cancel does, and every
  // later one answers so at once without being shown (a box CancelAnswer, a dialog
  // "cancelled"). Nothing waits for a user who has asked the program to end. Once entered, the
  // state stays. On the GUI thread.
  virtual void EndDialogs() = 0;
  virtual bool DialogsEnded() const = 0;
  // The dialogs of the job that runs (a load with its Apps, or a main App): a dialog or box is
  // the job's when the job's own code asks for it (JobDialogScope on the asking thread), never
  // when it comes from an event the job's wait serves for the user. StopJobDialogs ends the
  // job's dialogs and boxes open now as their Cancel does, and every later one of the job
  // answers so at once without being shown, until the next job begins (BeginJobDialogs): a
  // stop does not wait for the user to answer what the job asked, and stands until the job
  // has ended. The user's own dialogs stay open and keep their answers. Any thread.
  virtual void StopJobDialogs() = 0;
  virtual void BeginJobDialogs() = 0;
  virtual bool JobDialogsStopped() const = 0;
};

// Marks the dialogs asked for on this thread while it exists as the running job's (a load on
// the GUI thread, a main App on its own thread). Scopes nest.
class JobDialogScope {
 public:
  explicit JobDialogScope(bool job = true);
  ~JobDialogScope();
  JobDialogScope(const JobDialogScope&) = delete;
  JobDialogScope& operator=(const JobDialogScope&) = delete;

 private:
  bool job_;
};
// While it exists, the dialogs asked for on this thread are the user's, even inside a job's
// scope: an event that a job's wait serves runs inside one.
class UserDialogScope {
 public:
  UserDialogScope();
  ~UserDialogScope();
  UserDialogScope(const UserDialogScope&) = delete;
  UserDialogScope& operator=(const UserDialogScope&) = delete;

 private:
  int saved_;
};
// True when a dialog asked for now on this thread is the job's.
bool InJobDialogScope();

// The program's UiServices (set once at start-up; tests set a fake).
UiServices& Ui();
void SetUi(UiServices* ui);

// Answers from queues the test fills; records every call. An empty queue answers IDOK for
// message boxes and "cancelled" for dialogs; once the dialogs have ended, every call answers
// as the program's own services do then (CancelAnswer, "cancelled") and leaves the queues.
class FakeUiServices : public UiServices {
 public:
  struct Call {
    std::string kind;  // "MessageBox", "OpenFile", "SaveFile", "ChooseFont", "ChooseFolder"
    std::string text;  // message text or dialog title
    std::string caption;
    unsigned flags = 0;
  };
  std::deque<int> messageAnswers;
  std::deque<std::optional<std::string>> fileAnswers;  // for OpenFile, SaveFile and ChooseFolder
  std::deque<std::optional<FontChoice>> fontAnswers;
  std::vector<Call> calls;

  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  std::optional<std::string> OpenFile(const std::string& title, const std::string& filter,
                                      const std::string& initialDir) override;
  std::optional<std::string> SaveFile(const std::string& title, const std::string& filter,
                                      const std::string& initialDir, const std::string& fileName) override;
  std::optional<FontChoice> ChooseFont(const FontChoice& current) override;
  std::optional<std::string> ChooseFolder(const std::string& title, const std::string& initialDir) override;
  void EndDialogs() override { ended_ = true; }
  bool DialogsEnded() const override { return ended_; }
  // A fake's dialogs answer at once: nothing is open to cancel. Counted for the tests; the
  // job's later dialogs answer as their Cancel.
  void StopJobDialogs() override {
    ++cancels;
    jobStopped_ = true;
  }
  void BeginJobDialogs() override { jobStopped_ = false; }
  bool JobDialogsStopped() const override { return jobStopped_; }
  int cancels = 0;

 private:
  // Answers as the program's own services do once the dialogs have ended, or for a job's
  // dialog once its job has been stopped.
  bool Unshown() const { return ended_ || (jobStopped_ && InJobDialogScope()); }
  bool ended_ = false;
  std::atomic<bool> jobStopped_{false};
};

}  // namespace zel
