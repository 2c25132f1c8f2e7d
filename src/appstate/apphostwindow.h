// The main window as the App platform and the security manager see it, one interface per
// concern its callers have: the hand-off to the GUI thread, the log memo, the App screen (the
// screen panel's), the window's chrome, and the marks of a run. Every routine is pure, so a host that leaves one out
// does not build. The settings an App road keeps are a part of the window's settings record
// (roadsettings.h), reached beside these. The program's main window and its screen panel implement all five;
// tests and the headless runner implement the ones they watch and hand a DoNothingWindow's
// parts for the rest. Qt-free.
//
// The App platform calls these through AppPlatform::OnGui (on the GUI thread); the security
// manager through SecurityContext::OnGui. RunOnGuiThread and OnGuiThread answer from any
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "appstate/roadsettings.h"
#include "util/language.h"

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
  // Runs fn on a thread of its own and returns when it has run; an exception out of fn comes
  // out here. The GUI thread serves its events meanwhile, so what fn waits for (its own calls
  // into the GUI thread, the user's dialogs, a stop) never waits for fn. A host without a GUI
  // thread of its own runs fn at once.
  virtual void RunOffGuiThread(const std::function<void()>& fn) = 0;

 protected:
  ~GuiThreadHost() = default;
};

// The log memo reResult, the serial engine's output lines and the language their texts are in.
class AppLogHost {
 public:
  // The window's language choice (0 Simplified Chinese, anything else English).
  virtual const LanguageChoice& Language() const = 0;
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

// The screen panel: the App screen on the panel and over the log view, its action regions, the
// banner and the App's progress.
class AppScreenHost {
 public:
  virtual void PaintAppScreen() = 0;
  virtual void RedrawAppScreen() = 0;
  virtual void SetLogReadOnly() = 0;
  virtual void InsertScrActionRegion() = 0;
  virtual void DeleteScrActionRegion() = 0;
  // After every load: the screen colours, the overlay and the action regions as at start-up
  // (the log view's overlay off). After a failed load: no progress and the banner drawn anew.
  virtual void ResetAfterLoad() = 0;
  virtual void RedrawBannerAfterFailedLoad() = 0;
  // The App's progress (ProgressPos, ProgressTotal, ProgressText); EndRunProgress takes the
  // bar away at the end of a main-App run.
  virtual void SetProgress(uint32_t pos, uint32_t total, const std::string& text) = 0;
  virtual void EndRunProgress() = 0;

 protected:
  ~AppScreenHost() = default;
};

// The window's chrome: the layout of the log view and the screen panel, the caption and the
// desktop.
class AppChromeHost {
 public:
  virtual void ApplyLayout() = 0;
  // The layout an App asks for, applied at once: the log view's layout bits (LayoutFlags),
  // the screen panel's side (StatusBarPosition) and its extent (StatusBarWidth).
  virtual void ApplyAppLayout(int32_t layoutFlags, int32_t statusBarPosition, int32_t statusBarWidth) = 0;
  virtual void RefreshCaption() = 0;
  // Opens a UTF-8 path or file:// address with the desktop: mode 1 in the editor, 2 in the
  // web browser.
  virtual void OpenInDesktop(int mode, const std::string& utf8) = 0;

 protected:
  ~AppChromeHost() = default;
};

// The loading road behind the RunApp item, as the window sees it.
class RunAppRoad {
 public:
  // The item's click: a stop request while a load runs, else a road.
  virtual int RunAppClick() = 0;
  // True while a load runs.
  virtual bool LoadInProgress() const = 0;

 protected:
  ~RunAppRoad() = default;
};

// What a run shows in the window and asks of it besides the screen: the RunApp item, the
// AppRunning byte and whether a run is active.
class AppRunHost {
 public:
  // The road the RunApp item runs: it attaches itself when made and detaches when it goes (a
  // detach of a road that is not the attached one changes nothing). Without one the item
  // does nothing.
  virtual void AttachRoad(RunAppRoad& road) = 0;
  virtual void DetachRoad(RunAppRoad& road) = 0;
  // What the RunApp item offers: loading or running nothing (RunApp), stopping the running
  // main App (StopApp), cancelling the load in progress (Cancel).
  enum class RunItem { Idle, Running, Loading };
  virtual void ShowRunItem(RunItem state) = 0;
  // The window's AppRunning byte.
  virtual void SetAppRunning(bool running) = 0;
  // True while an App runs, its run is requested or a load is in progress: the App then owns
  // the segment table and the pool.
  virtual bool AppRunActive() const = 0;

 protected:
  ~AppRunHost() = default;
};

// The window as one platform or context holds it, part by part, and the settings an App road
// keeps. Every part is given when the holder is made; a holder without a window is given a
// DoNothingWindow's parts.
struct AppHost {
  GuiThreadHost& gui;
  AppLogHost& log;
  AppScreenHost& screen;
  AppChromeHost& chrome;
  AppRunHost& run;
  RoadSettings& settings;
};

// What the App screen asks of the window it is shown in: the GUI thread, the language and the
// output lines, the layout and the desktop, and the code folder.
struct ScreenWindow {
  GuiThreadHost& gui;
  AppLogHost& log;
  AppChromeHost& chrome;
  RoadSettings& settings;
};

// The window of a platform or context that has none (the headless runner, tests): nothing is
// shown, RunOnGuiThread runs fn at once, OnGuiThread is false, and a question answers an empty
// text, English, no App running. It keeps the road's settings of its holder.
class DoNothingWindow final : public GuiThreadHost,
                              public AppLogHost,
                              public AppScreenHost,
                              public AppChromeHost,
                              public AppRunHost {
 public:
  RoadSettings settings;
  AppHost Parts() { return {*this, *this, *this, *this, *this, settings}; }

  void RunOnGuiThread(const std::function<void()>& fn) override { fn(); }
  bool OnGuiThread() const override { return false; }
  void ProcessMessagesNow() override {}
  void RunOffGuiThread(const std::function<void()>& fn) override { fn(); }

  const LanguageChoice& Language() const override { return NoWindowLanguage(); }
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

  void AttachRoad(RunAppRoad&) override {}
  void DetachRoad(RunAppRoad&) override {}
  void ShowRunItem(RunItem) override {}
  void SetAppRunning(bool) override {}
  bool AppRunActive() const override { return false; }
};

}  // namespace zel
