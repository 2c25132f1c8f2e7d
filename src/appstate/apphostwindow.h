// The main window as the App platform and the security manager see it: its log memo, its
// screen panel and caption, its captions and language, the security manager's slot box it
// hosts, and the few settings an App road keeps there. The program's main window implements
// it; tests and the headless runner implement what they watch. Every routine has a default
// that does nothing (a getter answers an empty text, English, no App running), so a window
// that leaves one out simply has nothing to show. Qt-free.
//
// The App platform calls these through AppPlatform::OnGui (on the GUI thread); the security
// manager through SecurityContext::OnGui. RunOnGuiThread and OnGuiThread answer from any
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zel {

class AppHostWindow {
 public:
  virtual ~AppHostWindow() = default;

  // ---- threads
  // Runs fn on the GUI thread and returns when it has run (at once on the GUI thread).
  virtual void RunOnGuiThread(const std::function<void()>& fn) { fn(); }
  // True on the GUI thread (the thread that processes events).
  virtual bool OnGuiThread() const { return false; }
  // Processes the pending GUI events.
  virtual void ProcessMessagesNow() {}

  // ---- output lines: the log memo reResult
  // A line of UTF-8 text at the end of the memo.
  virtual void AppendLogLine(const std::string& /*utf8*/) {}
  virtual void ClearLog() {}
  // The whole text of the log view as 8-bit (GBK) text, each line ending in CR LF ("" when
  // it is empty).
  virtual std::string LogText() const { return {}; }
  // The 8-bit text shown above the output lines (LogHeaderText).
  virtual std::string LogHeaderText() const { return {}; }
  virtual void SetLogHeaderText(const std::string& /*text*/) {}
  // An 8-bit (GBK) line through the serial engine's output lines, which the memo shows in
  // their order.
  virtual void AppendOutputLine(const std::string& /*gbk*/) {}

  // ---- the desktop
  // Opens a UTF-8 path or file:// address with the desktop: mode 1 in the editor, 2 in the
  // web browser.
  virtual void OpenInDesktop(int /*mode*/, const std::string& /*utf8*/) {}

  // ---- paint: the screen panel, the overlay on the log view, the layout, the caption
  virtual void PaintAppScreen() {}
  virtual void RedrawAppScreen() {}
  virtual void SetLogReadOnly() {}
  virtual void ApplyLayout() {}
  // The layout an App asks for, applied at once: the log view's layout bits (LayoutFlags),
  // the screen panel's side (StatusBarPosition) and its extent (StatusBarWidth).
  virtual void ApplyAppLayout(int32_t /*layoutFlags*/, int32_t /*statusBarPosition*/,
                              int32_t /*statusBarWidth*/) {}
  virtual void InsertScrActionRegion() {}
  virtual void DeleteScrActionRegion() {}
  virtual void RefreshCaption() {}
  // After every load: the screen colours, the overlay and the action regions as at start-up
  // (the log view's overlay off). After a failed load: no progress and the banner drawn anew.
  virtual void ResetAfterLoad() {}
  virtual void RedrawBannerAfterFailedLoad() {}

  // ---- captions and progress
  // 0 Simplified Chinese, anything else English.
  virtual int LanguageIndex() const { return 1; }
  // What the RunApp item offers: loading or running nothing (RunApp), stopping the running
  // main App (StopApp), cancelling the load in progress (Cancel).
  enum class RunItem { Idle, Running, Loading };
  virtual void ShowRunItem(RunItem /*state*/) {}
  // The window's AppRunning byte.
  virtual void SetAppRunning(bool /*running*/) {}
  // The App's progress (ProgressPos, ProgressTotal, ProgressText); EndRunProgress takes the
  // bar away at the end of a main-App run.
  virtual void SetProgress(uint32_t /*pos*/, uint32_t /*total*/, const std::string& /*text*/) {}
  virtual void EndRunProgress() {}

  // True while an App runs or its run is requested: the App then owns the segment table and
  // the pool.
  virtual bool AppRunActive() const { return false; }

  // ---- the security manager's slot number box (edSlotNo), 8-bit text
  virtual std::string SlotText() const { return {}; }
  // Shows a text there.
  virtual void SetSlotText(const std::string& /*text*/) {}

  // ---- what an App road keeps in the window's settings
  // SegmentFileNames[n]: the data file chosen for segment n (a full path, or empty).
  virtual std::string SegmentFileName(uint32_t /*n*/) const { return {}; }
  virtual void SetSegmentFileName(uint32_t /*n*/, const std::string& /*path*/) {}
  // The folder of the last code or data file chosen, with its trailing separator.
  virtual std::string LastCodeDir() const { return {}; }
  virtual void SetLastCodeDir(const std::string& /*dir*/) {}
  // The folder and the file of the last App chosen.
  virtual std::string LastAppDir() const { return {}; }
  virtual void SetLastAppDir(const std::string& /*dir*/) {}
  virtual std::string LastAppLoaderFileName() const { return {}; }
  virtual void SetLastAppLoaderFileName(const std::string& /*path*/) {}
  // The selection mode of the App and code files (AppSelectMode, 0..3).
  virtual int AppSelectMode() const { return 0; }
  virtual void SetAppSelectMode(int /*mode*/) {}
  // The log view's layout bits (LayoutFlags), which a loader run leaves as it found them.
  virtual int LayoutFlags() const { return 0; }
  virtual void SetLayoutFlags(int /*flags*/) {}
};

// The window of a platform or context that was given none: every routine does nothing.
inline AppHostWindow& NoHostWindow() {
  static AppHostWindow none;
  return none;
}

}  // namespace zel
