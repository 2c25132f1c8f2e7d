// The security manager's command-disk buttons offscreen: FindZel350 puts the found serial into
// the serial box and logs; SendRootKey runs with the buttons off and, offline, asks first.
#include <gtest/gtest.h>
#include <QLineEdit>
#include <QApplication>
#include <QPushButton>

#include <memory>

#include "command_disk_util.h"
#include "common/qt_test_util.h"
#include "security/TKeysForm.h"

namespace fs = std::filesystem;
using zeltest::kSerial;

namespace {

class CommandDiskFormTest : public zeltest::CommandDiskTest {
 protected:
  void SetUp() override {
    zeltest::App("security_commanddisk_gui_test");
    CommandDiskTest::SetUp();
    window_.onClear = [this] { log_.clear(); };
    owner_ = std::make_unique<QWidget>();
    form_ = std::make_unique<TKeysForm>(owner_.get(), ctx_);
  }
  void TearDown() override {
    form_.reset();
    owner_.reset();
    CommandDiskTest::TearDown();
  }
  std::unique_ptr<QWidget> owner_;
  std::unique_ptr<TKeysForm> form_;
};

TEST_F(CommandDiskFormTest, FindZel350FillsTheSerialBox) {
  form_->edZel350SN->setText("980000");
  log_ = "old line\n";
  form_->btnFindZel350->click();
  EXPECT_EQ(form_->edZel350SN->text().toStdString(), "980000");
  EXPECT_EQ(log_, "No Found Zel350\n") << "no disk at all: the button's line only";
  Attach(0);
  form_->btnFindZel350->click();
  EXPECT_EQ(form_->edZel350SN->text().toStdString(), kSerial);
  EXPECT_EQ(log_, std::string("Found KT350:") + kSerial + "\n");
}

TEST_F(CommandDiskFormTest, SendRootKeyAsksOfflineWithTheButtonsOff) {
  form_->edZel350SN->setText(kSerial);
  bool enabledDuringQuestion = true;
  // The question comes while the workflow waits: the buttons are off.
  struct Probe : zel::FakeUiServices {
    std::function<void()> onMessage;
    int MessageBox(const std::string& t, const std::string& c, unsigned f) override {
      if (onMessage) onMessage();
      return FakeUiServices::MessageBox(t, c, f);
    }
  } probe;
  probe.messageAnswers = {zel::IDNO};
  probe.onMessage = [&] { enabledDuringQuestion = form_->btnSendRootKey->isEnabled(); };
  env_.ui = &probe;
  // The keyboard focus on the button, as a click gives it.
  form_->show();
  form_->activateWindow();
  ASSERT_TRUE(zeltest::PumpUntil([&] { return form_->isActiveWindow(); }));
  form_->btnSendRootKey->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(zeltest::PumpUntil([&] { return QApplication::focusWidget() == form_->btnSendRootKey; }));
  form_->btnSendRootKey->click();
  ASSERT_EQ(probe.calls.size(), 1u);
  EXPECT_EQ(probe.calls[0].caption, "Tips");
  EXPECT_FALSE(enabledDuringQuestion);
  EXPECT_TRUE(form_->btnSendRootKey->isEnabled());
  EXPECT_FALSE(form_->Waiting());
  // The focus is the button's again, not the slot box's (where Qt moved it meanwhile).
  EXPECT_EQ(QApplication::focusWidget(), form_->btnSendRootKey);
  EXPECT_FALSE(form_->edSlotNo->hasFocus());
}

}  // namespace
