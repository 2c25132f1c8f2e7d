// The serial engine's window and main-App runner as tests script them. Each attaches itself
// to its engine when it is made and leaves when it goes.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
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

// A main App that runs from its request until the test releases it, whatever stop it is asked
// for: running says whether it runs, release ends it.
class HeldApp {
 public:
  explicit HeldApp(zel::rscom& engine)
      : runner_(engine, [this](zel::rscom& e) {
          int32_t requested = 1;
          if (!e.AppRunState.compare_exchange_strong(requested, 2)) return -1;
          running = true;
          while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          e.AppRunState = 0;
          running = false;
          return 0;
        }) {}

  // A test that ends early lets its App end, so the engine's thread is not left holding it.
  ~HeldApp() {
    release = true;
    for (int i = 0; i < 30000 && running.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  HeldApp(const HeldApp&) = delete;
  HeldApp& operator=(const HeldApp&) = delete;

  std::atomic<bool> running{false}, release{false};

 private:
  ScriptedRunner runner_;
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
