// The security manager's two programming-file items offscreen: every .Kpf of "PubKpf" secured,
// and the slot change of a chosen file to the slot typed in edSlotNo (normalised there).
#include <gtest/gtest.h>
#include <QAction>
#include <QLineEdit>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "common/hostile_files.h"
#include "common/qt_test_util.h"
#include "kpf_test_util.h"
#include "rpf_writer.h"
#include "security/TKeysForm.h"

namespace zeltest {
namespace {

class KpfMenuTest : public KpfTest {
 protected:
  void SetUp() override {
    App("security_kpf_menu_gui_test");
    KpfTest::SetUp();
    form_ = std::make_unique<TKeysForm>(nullptr, ctx_);
  }
  void TearDown() override {
    form_.reset();
    KpfTest::TearDown();
  }
  std::unique_ptr<TKeysForm> form_;
};

TEST_F(KpfMenuTest, KpfToSecKpfSecuresEveryPublicFile) {
  AddSegment(100, 0);
  form_->edSlotNo->setText("4");
  ASSERT_EQ(zel::CreateKpfFile(ctx_), 0);  // through the form's slot box
  EXPECT_EQ(form_->edSlotNo->text().toStdString(), "004");
  form_->edSlotNo->setText("9");
  ASSERT_EQ(zel::CreateKpfFile(ctx_), 0);
  WriteUseKey(kSerial, 0, 999);
  form_->edProgCount->setText("7");
  form_->menuKpfToSecKpf->trigger();
  const std::string p = kSerial;
  EXPECT_TRUE(std::filesystem::exists(SecKpf(kSerial, p.substr(0, 14) + "_7T_004_fw.SecKpf")));
  EXPECT_TRUE(std::filesystem::exists(SecKpf(kSerial, p.substr(0, 14) + "_7T_009_fw.SecKpf")));
  EXPECT_TRUE(ui_.calls.empty()) << "no dialog";
}

TEST_F(KpfMenuTest, ChangeSlotNoAsksForTheFile) {
  AddSegment(100, 0);
  ASSERT_EQ(zel::CreateKpfFile(ctx_), 0);
  const std::string pub = PubKpf("000_fw.Kpf");
  form_->edSlotNo->setText("x1234");
  ui_.fileAnswers.push_back(std::nullopt);
  form_->menuChangeKpfSlotNo->trigger();
  EXPECT_EQ(form_->edSlotNo->text().toStdString(), "x1234") << "cancel changes nothing";
  ui_.fileAnswers.push_back(pub);
  form_->menuChangeKpfSlotNo->trigger();
  EXPECT_EQ(form_->edSlotNo->text().toStdString(), "234");
  EXPECT_TRUE(std::filesystem::exists(PubKpf("234_fw.Kpf")));
  ASSERT_EQ(ui_.calls.size(), 2u);
  EXPECT_EQ(ui_.calls[1].kind, "OpenFile");
  EXPECT_EQ(ui_.calls[1].text, "Open Kpf Fiel To Change");
  EXPECT_EQ(ctx_.od1.Filter, "File format:KpfF|*.Kpf;");
  EXPECT_EQ(ctx_.od1.InitialDir, (dir_ / "PubKpf").string());
}

// Fails the test binary when the GUI thread has not come back within a generous limit (a batch
// that blocks on a FIFO would otherwise hang the suite). The limit is no timing assertion.
class Watchdog {
 public:
  explicit Watchdog(const char* what)
      : thread_([this, what] {
          std::unique_lock<std::mutex> lock(m_);
          if (!cv_.wait_for(lock, std::chrono::seconds(20), [this] { return done_; })) {
            std::fprintf(stderr, "%s: the GUI thread blocked\n", what);
            std::fflush(stderr);
            std::_Exit(EXIT_FAILURE);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(m_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

TEST_F(KpfMenuTest, AProjectFileThatIsAFifoDoesNotHoldUpTheBatchOrTheWindow) {
  SetRpfKeys();
  const std::filesystem::path folder = dir_ / "projects";
  std::filesystem::create_directories(folder);
  MakeFifo(folder / "x.rpf");
  ui_.fileAnswers.push_back(folder.string());
  {
    Watchdog watchdog("the .rpf batch with a FIFO");
    form_->menuRpfToKrpf->trigger();
    // The window still serves its events.
    bool served = false;
    QTimer::singleShot(0, form_.get(), [&] { served = true; });
    for (int i = 0; i < 100 && !served; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(served);
  }
  ASSERT_FALSE(ui_.calls.empty());
  EXPECT_EQ(ui_.calls[0].kind, "ChooseFolder");
  EXPECT_EQ(form_->LastRPF2KrpfDir, folder.string());
}

}  // namespace
}  // namespace zeltest
