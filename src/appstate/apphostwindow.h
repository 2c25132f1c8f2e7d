// The main window as the App platform and the security manager see it, one interface per
// concern its callers have: the hand-off to the GUI thread, the log memo, the App screen and
// its chrome, and the marks of a run. Every routine is pure, so a host that leaves one out
// does not build. The settings an App road keeps are a part of the window's settings record
// (roadsettings.h), reached beside these. The program's main window implements all four;
// tests and the headless runner implement the ones they watch. Qt-free.
//
// The App platform calls these through AppPlatform::OnGui (on the GUI thread); the security
// manager through SecurityContext::OnGui. RunOnGuiThread and OnGuiThread answer from any
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "appstate/roadsettings.h"

namespace zel {

// The GUI thread.
class GuiThreadHost {
 public:
  // Runs fn on the GUI thread and returns when it has run (at once on the GUI thread).
  virtual void RunOnGuiThread(const std::function<void()>& fn) = 0;
  // True on the GUI thread (the thread that processes events).
  virtual bool OnGuiThread() const = 0;
  // Processes the pending GUI events.
  virtual void ProcessMessagesNow() = 0;

 protected:
  ~GuiThreadHost() = default;
};

// The log memo reResult, the serial engine's output lines and the language their texts are in.
class AppLogHost {
 public:
  // 0 Simplified Chinese, anything else English.
  virtual int LanguageIndex() const = 0;
  // A line of UTF-8 text at the end of the memo.
  virtual void AppendLogLine(const std::string& utf8) = 0;
  virtual void ClearLog() = 0;
  // The whole text of the log view as 8-bit (GBK) text, each line ending in CR LF ("" when
  // it is empty).
  virtual std::string LogText() const = 0;
  // The 8-bit text shown above the output lines (LogHeaderText).
  virtual std::string LogHeaderText() const = 0;
  virtual void SetLogHeaderText(const std::string& text) = 0;
  // An 8-bit (GBK) line through the serial engine's output lines, which the memo shows in
  // their order.
  virtual void AppendOutputLine(const std::string& gbk) = 0;

 protected:
  ~AppLogHost() = default;
};

// The screen panel, the overlay on the log view, the layout, the caption, the progress and
// the desktop.
class AppScreenHost {
 public:
  virtual void PaintAppScreen() = 0;
  virtual void RedrawAppScreen() = 0;
  virtual void SetLogReadOnly() = 0;
  virtual void ApplyLayout() = 0;
  // The layout an App asks for, applied at once: the log view's layout bits (LayoutFlags),
  // the screen panel's side (StatusBarPosition) and its extent (StatusBarWidth).
  virtual void ApplyAppLayout(int32_t layoutFlags, int32_t statusBarPosition, int32_t statusBarWidth) = 0;
  virtual void InsertScrActionRegion() = 0;
  virtual void DeleteScrActionRegion() = 0;
  virtual void RefreshCaption() = 0;
  // After every load: the screen colours, the overlay and the action regions as at start-up
  // (the log view's overlay off). After a failed load: no progress and the banner drawn anew.
  virtual void ResetAfterLoad() = 0;
  virtual void RedrawBannerAfterFailedLoad() = 0;
  // The App's progress (ProgressPos, ProgressTotal, ProgressText); EndRunProgress takes the
  // bar away at the end of a main-App run.
  virtual void SetProgress(uint32_t pos, uint32_t total, const std::string& text) = 0;
  virtual void EndRunProgress() = 0;
  // Opens a UTF-8 path or file:// address with the desktop: mode 1 in the editor, 2 in the
  // web browser.
  virtual void OpenInDesktop(int mode, const std::string& utf8) = 0;

 protected:
  ~AppScreenHost() = default;
};

// What a run shows in the window and asks of it besides the screen: the RunApp item, the
// AppRunning byte, whether a run is active, and the security manager's slot number box
// (edSlotNo) the window hosts, which a run reads and writes.
class AppRunHost {
 public:
  // What the RunApp item offers: loading or running nothing (RunApp), stopping the running
  // main App (StopApp), cancelling the load in progress (Cancel).
  enum class RunItem { Idle, Running, Loading };
  virtual void ShowRunItem(RunItem state) = 0;
  // The window's AppRunning byte.
  virtual void SetAppRunning(bool running) = 0;
  // True while an App runs or its run is requested: the App then owns the segment table and
  // the pool.
  virtual bool AppRunActive() const = 0;
  // The slot number box's 8-bit text, and a text shown there.
  virtual std::string SlotText() const = 0;
  virtual void SetSlotText(const std::string& text) = 0;

 protected:
  ~AppRunHost() = default;
};

// The window as one platform or context holds it: a part that is null is a window without
// it, which shows nothing (RunOnGuiThread runs at once, OnGuiThread is false, a getter
// answers an empty text, English, no App running). Without a settings record, the holder
// keeps the road's settings in its own.
struct AppHost {
  GuiThreadHost* gui = nullptr;
  AppLogHost* log = nullptr;
  AppScreenHost* screen = nullptr;
  AppRunHost* run = nullptr;
  RoadSettings* settings = nullptr;

  GuiThreadHost& Gui() const;
  AppLogHost& Log() const;
  AppScreenHost& Screen() const;
  AppRunHost& Run() const;
};

}  // namespace zel
