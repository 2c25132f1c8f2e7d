// The security manager's two programming-file items offscreen: every .Kpf of "PubKpf" secured,
// and the slot change of a chosen file to the slot typed in edSlotNo (normalised there).
#include <gtest/gtest.h>
#include <QAction>
#include <QLineEdit>

#include "common/qt_test_util.h"
#include "kpf_test_util.h"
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

}  // namespace
}  // namespace zeltest
