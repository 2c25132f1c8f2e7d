// The package and data-file services run on the thread that runs the App; their dialogs appear
// on the GUI thread through the blocking call the program installs.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "appstate/appstate.h"
#include "common/qt_test_util.h"
#include "platform/uiservices_qt.h"
#include "security/apppackages.h"
#include "security/security_test_util.h"

namespace fs = std::filesystem;

namespace {

// Scripted dialogs that note the thread each one ran on.
class ThreadNotingUi : public zel::FakeUiServices {
 public:
  std::vector<std::thread::id> threads;
  std::optional<std::string> OpenFile(const std::string& t, const std::string& f,
                                      const std::string& d) override {
    threads.push_back(std::this_thread::get_id());
    return FakeUiServices::OpenFile(t, f, d);
  }
  std::optional<std::string> SaveFile(const std::string& t, const std::string& f, const std::string& d,
                                      const std::string& n) override {
    threads.push_back(std::this_thread::get_id());
    return FakeUiServices::SaveFile(t, f, d, n);
  }
};

class AppPackagesGuiTest : public zeltest::SecurityTest {
 protected:
  void SetUp() override {
    zeltest::App();
    SecurityTest::SetUp();
    fs::create_directories(dir_ / "ReportFile");
    state_.PreLoadDatPath = (dir_ / "ReportFile" / "PRE_LOAD.DAT").string();
    state_.SimBufferSize = 8388608;
    std::string pre(zel::kPreLoadDatSize, '\0');
    pre[5 * 64 + 0x28] = 0x10;  // segment 5: 16 bytes at most
    std::ofstream(state_.PreLoadDatPath, std::ios::binary) << pre;
    std::ofstream(dir_ / "d.bin", std::ios::binary) << "0123";
    ctx_.AttachAppState(state_);
    env_.ui = &ui_;
    window_.runOnGui = [](const std::function<void()>& fn) { zel::RunOnGuiThread(fn); };
  }

  // Runs fn on a thread of its own (as the serial thread runs the main App) while this
  // thread serves the GUI.
  int32_t OnAppThread(const std::function<int32_t()>& fn) {
    std::atomic<bool> done{false};
    int32_t result = 0;
    std::thread app([&] {
      appThread_ = std::this_thread::get_id();
      result = fn();
      done = true;
    });
    EXPECT_TRUE(zeltest::PumpUntil([&] { return done.load(); }));
    app.join();
    return result;
  }

  zel::AppState state_;
  ThreadNotingUi ui_;
  std::thread::id appThread_;
};

TEST_F(AppPackagesGuiTest, DialogsAppearOnTheGuiThread) {
  ui_.fileAnswers.push_back((dir_ / "d.bin").string());
  EXPECT_EQ(OnAppThread([&] { return zel::SelectAppDataFile(ctx_, "", 5, 0); }), 0);
  EXPECT_EQ(zeltest::ReadBytes(dir_ / "ReportFile" / "PRELRD05.DAT"), "0123");

  ui_.fileAnswers.push_back((dir_ / "p.ZelPkg").string());
  EXPECT_EQ(OnAppThread([&] { return zel::BuildZelPkg(ctx_, ""); }), 0);
  // PRE_LOAD.DAT and the pre-load data file its record now names.
  EXPECT_EQ(fs::file_size(dir_ / "p.ZelPkg"), 1024u + zel::kPreLoadDatSize + 2048u);

  ASSERT_EQ(ui_.threads.size(), 2u);
  for (const std::thread::id& id : ui_.threads) {
    EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_NE(id, appThread_);
  }
}

}  // namespace
