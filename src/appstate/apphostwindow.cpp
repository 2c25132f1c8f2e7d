#include "appstate/apphostwindow.h"

namespace zel {
namespace {

// The window of a platform or context that was given none, part by part: nothing is shown,
// fn runs at once, and a question answers an empty text, English, no App running.
class NoHostWindow final : public GuiThreadHost, public AppLogHost, public AppScreenHost, public AppRunHost {
 public:
  // fn runs on the calling thread before this returns, so a caller waiting for fn never blocks,
  // even though OnGuiThread answers false.
  void RunOnGuiThread(const std::function<void()>& fn) override { fn(); }
  bool OnGuiThread() const override { return false; }
  void ProcessMessagesNow() override {}

  int LanguageIndex() const override { return 1; }
  void AppendLogLine(const std::string&) override {}
  void ClearLog() override {}
  std::string LogText() const override { return {}; }
  std::string LogHeaderText() const override { return {}; }
  void SetLogHeaderText(const std::string&) override {}
  void AppendOutputLine(const std::string&) override {}

  void PaintAppScreen() override {}
  void RedrawAppScreen() override {}
  void SetLogReadOnly() override {}
  void ApplyLayout() override {}
  void ApplyAppLayout(int32_t, int32_t, int32_t) override {}
  void InsertScrActionRegion() override {}
  void DeleteScrActionRegion() override {}
  void RefreshCaption() override {}
  void ResetAfterLoad() override {}
  void RedrawBannerAfterFailedLoad() override {}
  void SetProgress(uint32_t, uint32_t, const std::string&) override {}
  void EndRunProgress() override {}
  void OpenInDesktop(int, const std::string&) override {}

  void ShowRunItem(RunItem) override {}
  void SetAppRunning(bool) override {}
  bool AppRunActive() const override { return false; }
  std::string SlotText() const override { return {}; }
  void SetSlotText(const std::string&) override {}
};

// A function-local static, built once on first use and shared by every accessor below.
NoHostWindow& None() {
  static NoHostWindow none;
  return none;
}

}  // namespace

GuiThreadHost& AppHost::Gui() const { return gui ? *gui : None(); }
AppLogHost& AppHost::Log() const { return log ? *log : None(); }
AppScreenHost& AppHost::Screen() const { return screen ? *screen : None(); }
AppRunHost& AppHost::Run() const { return run ? *run : None(); }

}  // namespace zel
