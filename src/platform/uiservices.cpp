/*
 * Routes dialogs through one process-wide UiServices pointer, which starts at a built-in
 * FakeUiServices and returns to it when SetUi gets null. A thread-local count tracks job dialog
 * scopes, and a user scope sets that count aside until it ends. FakeUiServices logs every call in
 * calls and answers from queued replies, or cancels when Unshown() holds.
 */
#include "platform/uiservices.h"

namespace zel {
namespace {
FakeUiServices g_defaultUi;  // until the program sets its own: answers OK, cancels dialogs
UiServices* g_ui = &g_defaultUi;

// OpenFile, SaveFile and ChooseFolder all draw from the one fileAnswers queue in call order. When
// ended or empty it gives nullopt and consumes nothing; a queued nullopt also reads as a cancel.
std::optional<std::string> NextFile(std::deque<std::optional<std::string>>& q, bool ended) {
  if (ended || q.empty()) return std::nullopt;
  auto v = q.front();
  q.pop_front();
  return v;
}
}  // namespace

int CancelAnswer(unsigned flags) {
  // The low four bits select the button set: MB_YESNO gives IDNO, and any set not listed, such as
  // plain MB_OK, answers IDOK.
  switch (flags & 0x0F) {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
      return IDCANCEL;
    case MB_YESNO:
      return IDNO;
    default:
      return IDOK;
  }
}

namespace {
// The job scopes entered on this thread and not suspended by a user scope.
thread_local int t_jobScopes = 0;
}  // namespace

JobDialogScope::JobDialogScope(bool job) : job_(job) {
  if (job_) ++t_jobScopes;
}
JobDialogScope::~JobDialogScope() {
  if (job_) --t_jobScopes;
}
// Clears the count so InJobDialogScope is false inside; the destructor restores it, so nested
// scopes must end in reverse order.
UserDialogScope::UserDialogScope() : saved_(t_jobScopes) { t_jobScopes = 0; }
UserDialogScope::~UserDialogScope() { t_jobScopes = saved_; }
bool InJobDialogScope() { return t_jobScopes > 0; }

UiServices& Ui() { return *g_ui; }
void SetUi(UiServices* ui) { g_ui = ui ? ui : &g_defaultUi; }

int FakeUiServices::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  calls.push_back({"MessageBox", text, caption, flags});
  if (Unshown()) return CancelAnswer(flags);
  if (messageAnswers.empty()) return IDOK;
  int v = messageAnswers.front();
  messageAnswers.pop_front();
  return v;
}

std::optional<std::string> FakeUiServices::OpenFile(const std::string& title, const std::string&,
                                                    const std::string&) {
  calls.push_back({"OpenFile", title, "", 0});
  return NextFile(fileAnswers, Unshown());
}

std::optional<std::string> FakeUiServices::SaveFile(const std::string& title, const std::string&,
                                                    const std::string&, const std::string&) {
  calls.push_back({"SaveFile", title, "", 0});
  return NextFile(fileAnswers, Unshown());
}

std::optional<FontChoice> FakeUiServices::ChooseFont(const FontChoice&) {
  calls.push_back({"ChooseFont", "", "", 0});
  if (Unshown() || fontAnswers.empty()) return std::nullopt;
  auto v = fontAnswers.front();
  fontAnswers.pop_front();
  return v;
}

std::optional<std::string> FakeUiServices::ChooseFolder(const std::string& title, const std::string&) {
  calls.push_back({"ChooseFolder", title, "", 0});
  return NextFile(fileAnswers, Unshown());
}

}  // namespace zel
