// The App's host calls that show dialogs (BuildZelPkg, SelectAppDataFile) run on the App's
// thread while the GUI thread runs the security manager's workflows, which use the same open
// and save dialogs. Run under ThreadSanitizer (scripts/tsan-serial.sh) as well: the dialog
// state must only ever be touched on the GUI thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "appstate/appstate.h"
#include "platform/uiservices.h"
#include "security/apppackages.h"
#include "security/randomfile.h"
#include "security_test_util.h"

namespace {

// A thread that stands in for the GUI thread: it runs what it is given, one call at a time;
// Run blocks until the call has run there (at once when called on that thread).
class GuiThread {
 public:
  GuiThread() : thread_([this] { Loop(); }) {}
  ~GuiThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  void Run(const std::function<void()>& fn) {
    if (std::this_thread::get_id() == thread_.get_id()) return fn();
    std::promise<void> done;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back([&] {
        fn();
        done.set_value();
      });
    }
    wake_.notify_one();
    done.get_future().wait();
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  std::thread thread_;
};

class DialogThreadsTest : public zeltest::SecurityTest {
 protected:
  void SetUp() override {
    SecurityTest::SetUp();
    const auto report = dir_ / "ReportFile";
    std::filesystem::create_directories(report);
    state_.PreLoadDatPath = (report / "PRE_LOAD.DAT").string();
    std::ofstream(state_.PreLoadDatPath, std::ios::binary) << std::string(zel::kPreLoadDatSize, '\0');
    ctx_.AttachAppState(state_);
    env_.ui = &ui_;  // answers every dialog with Cancel
    window_.runOnGui = [this](const std::function<void()>& fn) { gui_.Run(fn); };
  }
  void TearDown() override {
    window_.runOnGui = nullptr;
    SecurityTest::TearDown();
  }

  zel::AppState state_;
  zel::FakeUiServices ui_;
  GuiThread gui_;
};

}  // namespace

// The App's thread asks for a package and for data files while the GUI thread offers random
// files (sd1) and fills od1 for its own next dialog; every call is cancelled.
TEST_F(DialogThreadsTest, AppCallsAndGuiWorkflowsAtOnce) {
  constexpr int kRounds = 300;
  std::thread app([this] {
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_EQ(zel::BuildZelPkg(ctx_, ""), 0);
      EXPECT_EQ(zel::SelectAppDataFile(ctx_, "", uint32_t(i) & 31, uint32_t(i) & 1), 0);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    gui_.Run([this] {
      EXPECT_EQ(zel::CreateRandomFile(ctx_, "16"), 0);
      ctx_.od1.Title = "Open *RootKey.UseKkf";
      ctx_.od1.Filter = "File format:UseKkf|*.UseKkf;";
    });
  }
  app.join();
  gui_.Run([this] {
    EXPECT_EQ(ui_.calls.size(), size_t(3 * kRounds));
    EXPECT_TRUE(ctx_.DataFileFolder.empty()) << "nothing was chosen";
  });
}
