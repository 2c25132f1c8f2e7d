// The slot chooser offscreen: its controls and texts in both languages, the range per purpose,
// Ok clamping, Cancel skipping, a non-number keeping it open; and the security manager's
// project-file menu items running a conversion through it.
#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <memory>

#include "appstate/appstate.h"
#include "common/qt_test_util.h"
#include "rpf_writer.h"
#include "security/TKeysForm.h"
#include "security/TfrmSelectIndex.h"

namespace fs = std::filesystem;

namespace {

// The form is created with owner_ as its Qt parent, so resetting owner_ deletes it; form_ is not
// deleted separately.
class SelectIndexTest : public zeltest::SecurityTest {
 protected:
  void SetUp() override {
    zeltest::App("security_selectindex_gui_test");
    SecurityTest::SetUp();
    // The fake UI is set both globally and in the context's environment, so messages from the
    // dialog itself and from the context both land in ui_.
    zel::SetUi(&ui_);
    env_.ui = &ui_;
    owner_ = std::make_unique<QWidget>();
    form_ = new TfrmSelectIndex(owner_.get());
  }
  void TearDown() override {
    // The owner, and with it the form, is destroyed before the global UI is cleared.
    owner_.reset();
    zel::SetUi(nullptr);
    SecurityTest::TearDown();
  }
  // Runs the dialog; script runs once it is up (inside its modal loop).
  int Run(int& slot, const char* purpose, int language, const std::function<void(TfrmSelectIndex&)>& script) {
    // A zero-delay single shot runs only when events are processed, which is inside the dialog's
    // modal loop, so the script sees the form already shown.
    QTimer::singleShot(0, form_, [this, script] {
      ASSERT_TRUE(form_->isVisible());
      script(*form_);
    });
    return SelectSlotDialog(slot, purpose, "/p/proj", language);
  }
  static void Type(TfrmSelectIndex& f, const char* text) { f.medSelectIndex->setText(text); }

  zel::FakeUiServices ui_;
  std::unique_ptr<QWidget> owner_;
  TfrmSelectIndex* form_ = nullptr;
};

TEST_F(SelectIndexTest, ControlsAndDefaults) {
  EXPECT_EQ(frmSelectIndex, form_);
  EXPECT_EQ(form_->objectName(), "frmSelectIndex");
  EXPECT_EQ(form_->windowTitle(), "Select Which Firmware to Update");
  EXPECT_EQ(form_->medSelectIndex->text(), "0");
  EXPECT_EQ(form_->btnOk->text(), "Ok");
  EXPECT_EQ(form_->btnCancel->text(), "Cancel");
  EXPECT_TRUE(form_->memoDescription->isReadOnly());
  for (const char* name : {"medSelectIndex", "updownSelectIndex", "memoDescription", "btnOk", "btnCancel"})
    EXPECT_NE(form_->findChild<QWidget*>(name), nullptr) << name;
}

TEST_F(SelectIndexTest, PurposesLanguagesAndButtons) {
  struct Row {
    const char* purpose;
    int language;
    int slot;
    const char* typed;  // nullptr: keep the box
    bool ok;
    const char* box;  // the box when the dialog came up
    int result, slotAfter;
    const char* caption;
    const char* memo;
  } rows[] = {
      {"Kpfdownloadcodefile", 1, 0, "1500", true, "0", 1, 999, "Pls Select File Slot Want to Download",
       "You can select File Slot 000~999 In KT350 to download data file        after download, the old file "
       "will "
       "lost          "},
      {"Kpfdownloadcodefile", 0, 7, "5", false, "7", 2, 7, "请选择将下载到KT350的文件位置",
       "KT350有000~999个文件号，可以放置1000个文件        您可以任意选择,下载后将覆盖原有文件          "},
      {"Krpfdownloadcodefile", 1, 0, nullptr, true, "1", 1, 1, "Pls Select File Slot Want to Download",
       "You can select File Slot 1~128 In KR350 to download code file        after download, the old file "
       "will "
       "lost          "},
      {"Krpfdownloadcodefile", 0, 300, "-4", true, "128", 1, 1, "请选择将下载到KR350的文件位置",
       "KR350有1~128个文件号，可以放置128个文件        您可以任意选择,下载后将覆盖原有文件          "},
  };
  // On Ok, the typed or kept value is clamped into the purpose's range (1500 becomes 999, -4
  // becomes 1) and the result is 1. On Cancel, the result is 2 and slot is left as it was. The box
  // starts with the incoming slot clamped (0 becomes 1 and 300 becomes 128 for the 1 to 128
  // range), and the memo ends with the project path on a line of its own.
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.purpose << " " << r.language << " " << r.slot);
    int slot = r.slot;
    QString box;
    const int result = Run(slot, r.purpose, r.language, [&](TfrmSelectIndex& f) {
      box = f.medSelectIndex->text();
      if (r.typed) Type(f, r.typed);
      (r.ok ? f.btnOk : f.btnCancel)->click();
    });
    EXPECT_EQ(result, r.result);
    EXPECT_EQ(slot, r.slotAfter);
    EXPECT_EQ(box.toStdString(), r.box);
    EXPECT_EQ(form_->windowTitle().toStdString(), r.caption);
    EXPECT_EQ(form_->memoDescription->toPlainText().toStdString(), std::string(r.memo) + "\n/p/proj");
  }

  // Another language keeps the texts; the range follows the purpose.
  int slot = 2000;
  // Language 5 is neither 0 nor 1, so the title keeps what the previous row set (the Chinese KR350
  // text). The range still follows the Kpf purpose, clamping 2000 to 999.
  Run(slot, "Kpfdownloadcodefile", 5, [](TfrmSelectIndex& f) { f.btnOk->click(); });
  EXPECT_EQ(slot, 999);
  EXPECT_EQ(form_->windowTitle().toStdString(), "请选择将下载到KR350的文件位置");
  EXPECT_TRUE(ui_.calls.empty());
}

TEST_F(SelectIndexTest, NonNumberKeepsTheDialogOpenAndUpDownSteps) {
  int slot = 3;
  bool stillOpen = false;
  QString stepped;
  const int result = Run(slot, "Krpfdownloadcodefile", 1, [&](TfrmSelectIndex& f) {
    Type(f, "12a");
    // Ok with '12a' shows a single invalid-integer message and leaves the dialog open.
    f.btnOk->click();
    stillOpen = f.isVisible();
    Type(f, "127");
    // Up from 127 reaches the maximum of 128, and a second Up stays there; Down then gives 127,
    // which Ok returns.
    f.updownSelectIndex->btnUp->click();
    f.updownSelectIndex->btnUp->click();  // stays at the maximum
    stepped = f.medSelectIndex->text();
    f.updownSelectIndex->btnDown->click();
    f.btnOk->click();
  });
  EXPECT_TRUE(stillOpen);
  ASSERT_EQ(ui_.calls.size(), 1u);
  EXPECT_EQ(ui_.calls[0].text, "'12a' is not a valid integer value");
  EXPECT_EQ(stepped, "128");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(slot, 127);

  // Escape answers like Cancel.
  slot = 9;
  // reject() answers 2, the same as Cancel, and leaves slot at 9.
  EXPECT_EQ(Run(slot, "Krpfdownloadcodefile", 1, [](TfrmSelectIndex& f) { f.reject(); }), 2);
  EXPECT_EQ(slot, 9);
}

TEST_F(SelectIndexTest, MenuItemConvertsThroughTheChooser) {
  zeltest::SetRpfKeys();
  zel::AppState state;
  // The app state gets a zeroed 64 KiB buffer as its data pool, and the context reads the state
  // through AttachAppState.
  std::vector<uint8_t> pool(1 << 16, 0);
  state.SimDataPool = pool.data();
  state.SimBufferSize = pool.size();
  ctx_.AttachAppState(state);
  window_.language.Set(1);
  const fs::path folder = dir_ / "rpf";
  fs::create_directories(folder);
  // The project is a 12288-byte header followed by a 64-byte body. Header bytes 12 to 31 are
  // zeroed except byte 20, which is set to 64, matching the body's size.
  zeltest::Bytes project(12288 + 64, 0x11);
  for (int i = 12; i < 32; ++i) project[i] = 0;
  project[20] = 64;
  zeltest::WriteRpfs(folder, {{"one.rpf", project, ""}});

  TKeysForm keys(owner_.get(), ctx_);
  keys.edSlotNo->setText("042");
  std::string slotSeen;
  // The chooser script types 1500 and records the context's slot text while the dialog is up. That
  // text comes from the keys form's 042, which survives the conversion unchanged.
  QTimer::singleShot(0, form_, [&] {
    Type(*form_, "1500");
    slotSeen = ctx_.SlotText();
    form_->btnOk->click();
  });
  // The folder answer is remembered in LastRPF2KpfDir. The conversion loads one segment into the
  // state and logs a created file named after one.rpf without its extension.
  ui_.fileAnswers.push_back(folder.string());
  keys.menuRpf2Kpf->trigger();
  EXPECT_EQ(keys.LastRPF2KpfDir, folder.string());
  EXPECT_EQ(slotSeen, "042");
  EXPECT_EQ(keys.edSlotNo->text(), "042");
  EXPECT_EQ(state.SegmentCount, 1u);
  EXPECT_NE(log_.find("Created File:" + (folder / "one").string()), std::string::npos) << log_;

  // The transfer batch asks for its own folder.
  ui_.fileAnswers.push_back(std::nullopt);
  // The nullopt answer cancels the chooser, and the last recorded call shows it was a folder
  // choice.
  keys.menuRpfToKrpf->trigger();
  EXPECT_EQ(ui_.calls.back().kind, "ChooseFolder");
  // The keys are cleared again so that later tests start without them.
  zeltest::SetRpfKeys(false);
}

}  // namespace
