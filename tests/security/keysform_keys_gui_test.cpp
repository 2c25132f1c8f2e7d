// The security manager's key buttons offscreen: CreateNewKeys takes the controls' texts and
// shows the creator and stamp it used, GenereteUseKeys asks for a folder, SetFileKeys writes
// the command files from the root use key picked in the open dialog.
#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

#include "common/qt_test_util.h"
#include "keyworkflow_util.h"
#include "security/TKeysForm.h"

namespace fs = std::filesystem;
using zeltest::kSerial;

namespace {

class KeysFormKeysTest : public zeltest::KeyWorkflowTest {
 protected:
  void SetUp() override {
    zeltest::App("security_keysform_keys_gui_test");
    KeyWorkflowTest::SetUp();
    owner_ = std::make_unique<QWidget>();
    form_ = std::make_unique<TKeysForm>(owner_.get(), ctx_);
    form_->screenDpi = [](bool) { return 96; };
  }
  void TearDown() override {
    form_.reset();
    owner_.reset();
    KeyWorkflowTest::TearDown();
  }
  // The form shown and active, with the keyboard focus on button b (as a click gives it).
  void FocusOn(QPushButton* b) {
    form_->show();
    form_->activateWindow();
    ASSERT_TRUE(zeltest::PumpUntil([&] { return form_->isActiveWindow(); }));
    b->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(zeltest::PumpUntil([&] { return QApplication::focusWidget() == b; }));
  }
  std::unique_ptr<QWidget> owner_;
  std::unique_ptr<TKeysForm> form_;
};

TEST_F(KeysFormKeysTest, ButtonsRunTheKeyWorkflows) {
  TKeysForm& f = *form_;
  f.edZel350SN->setText(kSerial);
  f.medKeyText->setText("key text");
  f.edCreator->setText("Creator-10");
  f.edDateTime->setText("");
  f.cbKeyGroup->setCurrentIndex(0);
  bool disabledMeanwhile = false;
  env_.randomBytes = [&](uint32_t n, uint8_t* buf) {
    disabledMeanwhile = disabledMeanwhile || !f.btnSetFileKeys->isEnabled();
    for (uint32_t i = 0; i < n; ++i) buf[i] = static_cast<uint8_t>(i);
  };
  f.btnCreateKeys->click();
  EXPECT_TRUE(disabledMeanwhile);
  EXPECT_TRUE(f.btnSetFileKeys->isEnabled());
  EXPECT_EQ(f.edCreator->text().toStdString(), "Creator-");
  EXPECT_EQ(f.edDateTime->text().toStdString(), "20260304_050607");
  EXPECT_EQ(Names(ToSet()).size(), 1u);
  EXPECT_EQ(Names(ToUse()).size(), 2u);

  // Use keys again, for the set picked in the folder dialog.
  ui_.fileAnswers.push_back(SetDir().string());
  f.btnGenereteUseKeys->click();
  EXPECT_EQ(ui_.calls.back().kind, "ChooseFolder");
  EXPECT_EQ(Names(dir_ / "OldKkf" / "ToUse" / kSerial).size(), 2u);

  // Command files from the root use key picked in the open dialog.
  std::string rootUse;
  for (const std::string& n : Names(ToUse()))
    if (n.find("_RootKey.usekkf") != std::string::npos) rootUse = (ToUse() / n).string();
  ui_.fileAnswers.push_back(rootUse);
  f.btnSetFileKeys->click();
  EXPECT_EQ(ui_.calls.back().kind, "OpenFile");
  EXPECT_EQ(Names(dir_ / "CmdKpf" / kSerial).size(), 3u);
  EXPECT_TRUE(f.btnCreateKeys->isEnabled());
}

TEST_F(KeysFormKeysTest, FocusGoesBackToTheButtonThatStartedTheWork) {
  // The buttons are off while the work runs, so Qt moves the focus on to the slot box; after
  // it, the focus is the button's again and typing cannot overwrite the slot number.
  TKeysForm& f = *form_;
  f.edZel350SN->setText(kSerial);
  f.medKeyText->setText("key text");
  f.edSlotNo->setText("007");
  QWidget* focusMeanwhile = nullptr;
  env_.randomBytes = [&](uint32_t n, uint8_t* buf) {
    focusMeanwhile = QApplication::focusWidget();
    for (uint32_t i = 0; i < n; ++i) buf[i] = static_cast<uint8_t>(i);
  };
  FocusOn(f.btnCreateKeys);
  f.btnCreateKeys->click();
  EXPECT_NE(focusMeanwhile, f.btnCreateKeys) << "the disabled button has no focus meanwhile";
  EXPECT_EQ(QApplication::focusWidget(), f.btnCreateKeys);
  EXPECT_FALSE(f.edSlotNo->hasFocus());

  std::string rootUse;
  for (const std::string& n : Names(ToUse()))
    if (n.find("_RootKey.usekkf") != std::string::npos) rootUse = (ToUse() / n).string();
  ui_.fileAnswers.push_back(rootUse);
  FocusOn(f.btnSetFileKeys);
  f.btnSetFileKeys->click();
  EXPECT_EQ(Names(dir_ / "CmdKpf" / kSerial).size(), 3u);
  EXPECT_EQ(QApplication::focusWidget(), f.btnSetFileKeys);
  QKeyEvent five(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, "5");
  QApplication::sendEvent(QApplication::focusWidget(), &five);
  EXPECT_EQ(f.edSlotNo->text().toStdString(), "007");
}

}  // namespace
