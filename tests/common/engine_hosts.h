// The serial engine's window and main-App runner as tests script them. Each attaches itself
// to its engine when it is made and leaves when it goes.
#pragma once
#include <functional>
#include <utility>

#include "serial/rscom.h"

namespace zeltest {

// A main-App runner that runs the test's function.
class ScriptedRunner final : public zel::McuAppRunner {
 public:
  ScriptedRunner(zel::rscom& engine, std::function<int(zel::rscom&)> run) : engine_(engine), run_(std::move(run)) {
    engine_.AttachRunner(*this);
  }
  ~ScriptedRunner() { engine_.DetachRunner(*this); }
  ScriptedRunner(const ScriptedRunner&) = delete;
  ScriptedRunner& operator=(const ScriptedRunner&) = delete;
  int RunMcuApp(zel::rscom& e) override { return run_(e); }

 private:
  zel::rscom& engine_;
  std::function<int(zel::rscom&)> run_;
};

// An engine window that counts what the engine asks of it: the hand-offs to the GUI thread
// (run at once) and the output lines shown, and calls onOutputLines for each of those. Its
// language is the test's to set.
class CountingEngineWindow final : public zel::RscomWindow {
 public:
  explicit CountingEngineWindow(zel::rscom& engine) : engine_(engine) { engine_.AttachWindow(*this); }
  ~CountingEngineWindow() { engine_.DetachWindow(*this); }
  CountingEngineWindow(const CountingEngineWindow&) = delete;
  CountingEngineWindow& operator=(const CountingEngineWindow&) = delete;

  int guiCalls = 0, outputShows = 0;
  std::function<void()> onOutputLines;
  zel::LanguageChoice language;

  void RunOnGuiThread(const std::function<void()>& fn) override {
    ++guiCalls;
    fn();
  }
  void ShowOutputLines() override {
    ++outputShows;
    if (onOutputLines) onOutputLines();
  }
  void ProcessMessagesNow() override {}
  void PaintAppScreen() override {}
  void RefreshCaption() override {}
  const zel::LanguageChoice& Language() const override { return language; }

 private:
  zel::rscom& engine_;
};

}  // namespace zeltest
