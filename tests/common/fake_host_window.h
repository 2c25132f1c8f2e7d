// A main window for tests of the App platform and the security manager: it implements every
// part of zel::AppHost and holds the road's settings (segment file names, folders, the
// selection mode, the layout bits); it keeps what they set (those and the header text),
// answers with what the test put in (language, log text, whether an App runs) and records
// every routine asked of it by name, in order. HostParts() hands it out.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "appstate/apphostwindow.h"

namespace zeltest {

struct FakeHostWindow : zel::GuiThreadHost, zel::AppLogHost, zel::AppScreenHost, zel::AppChromeHost, zel::AppRunHost {
  using RunItem = zel::AppRunHost::RunItem;

  // The window's parts and its road settings, for an AppPlatform or a SecurityContext.
  zel::AppHost HostParts() { return {*this, *this, *this, *this, *this, settings}; }
  // The parts a screen asks of its window.
  zel::ScreenWindow ScreenParts() { return {*this, *this, *this, settings}; }

  // ---- what the test puts in
  zel::LanguageChoice language{1};
  bool onGui = false;        // what OnGuiThread answers
  bool appRunActive = false;
  // Runs fn where the test wants it (a thread check, a count); null: fn runs at once.
  std::function<void(const std::function<void()>&)> runOnGui;
  // Called besides what the fake keeps (each may be null).
  std::function<void(const std::string&)> onLine;                   // AppendLogLine
  std::function<void()> onClear;                                    // ClearLog
  std::function<void()> onMessages;                                 // ProcessMessagesNow

  // ---- what the window keeps
  std::vector<std::string> lines;        // the log memo's lines, UTF-8
  std::vector<std::string> outputLines;  // the engine's output lines, 8-bit
  std::vector<std::pair<int, std::string>> opened;  // what the desktop was asked to open
  zel::RoadSettings settings;  // the road's settings in the window's settings record
  std::string header;
  int panelSide = 0, panelExtent = 0;
  bool appRunning = false;
  // Every routine asked for, by name ("paint", "caption", "messages", ...), in order; the
  // RunApp item's states as "caption run", "caption stop" and "caption cancel".
  std::vector<std::string> calls;

  int Count(const std::string& name) const {
    int n = 0;
    for (const auto& c : calls) n += c == name;
    return n;
  }

  void RunOnGuiThread(const std::function<void()>& fn) override {
    if (runOnGui)
      runOnGui(fn);
    else
      fn();
  }
  bool OnGuiThread() const override { return onGui; }
  void ProcessMessagesNow() override {
    calls.push_back("messages");
    if (onMessages) onMessages();
  }
  // The road runs on the test's thread, as a host without a GUI thread of its own runs it.
  void RunOffGuiThread(const std::function<void()>& fn) override { fn(); }
  void AppendLogLine(const std::string& utf8) override {
    lines.push_back(utf8);
    if (onLine) onLine(utf8);
  }
  void ClearLog() override {
    lines.clear();
    calls.push_back("clear");
    if (onClear) onClear();
  }
  // The memo's lines, each ending in CR LF.
  std::string LogText() const override {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    return text;
  }
  std::string LogHeaderText() const override { return header; }
  void SetLogHeaderText(const std::string& text) override { header = text; }
  void AppendOutputLine(const std::string& gbk) override { outputLines.push_back(gbk); }
  void OpenInDesktop(int mode, const std::string& utf8) override { opened.emplace_back(mode, utf8); }
  void PaintAppScreen() override { calls.push_back("paint"); }
  void RedrawAppScreen() override { calls.push_back("redraw"); }
  void SetLogReadOnly() override { calls.push_back("readonly"); }
  void ApplyLayout() override { calls.push_back("layout"); }
  // The App's layout: the three words kept (the layout bits in the settings), then "app layout".
  void ApplyAppLayout(int32_t layoutFlags, int32_t statusBarPosition, int32_t statusBarWidth) override {
    settings.LayoutFlags = layoutFlags;
    panelSide = statusBarPosition;
    panelExtent = statusBarWidth;
    calls.push_back("app layout");
  }
  void InsertScrActionRegion() override { calls.push_back("insert"); }
  void DeleteScrActionRegion() override { calls.push_back("delete"); }
  void RefreshCaption() override { calls.push_back("caption"); }
  void ResetAfterLoad() override { calls.push_back("reset"); }
  void RedrawBannerAfterFailedLoad() override { calls.push_back("banner"); }
  const zel::LanguageChoice& Language() const override { return language; }
  void AttachRoad(zel::RunAppRoad&) override {}
  void DetachRoad(zel::RunAppRoad&) override {}
  void ShowRunItem(RunItem state) override {
    calls.push_back(state == RunItem::Idle      ? "caption run"
                    : state == RunItem::Running ? "caption stop"
                                                : "caption cancel");
  }
  void SetAppRunning(bool running) override {
    appRunning = running;
    calls.push_back(running ? "running 1" : "running 0");
  }
  bool AppRunActive() const override { return appRunActive; }
  void SetProgress(uint32_t pos, uint32_t total, const std::string& text) override {
    progress.push_back({pos, total, text});
  }
  void EndRunProgress() override { calls.push_back("progress"); }

  struct Progress {
    uint32_t pos, total;
    std::string text;
  };
  std::vector<Progress> progress;
};

}  // namespace zeltest
