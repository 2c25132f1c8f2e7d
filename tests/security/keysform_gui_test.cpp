// The security manager's window offscreen: first-start defaults, both languages' captions,
// masking, settings kept without the key text, geometry per DPI, the conversion menu, the
// waiting convention, the work-folder button and the slot number box as the context's.
#include "security/TKeysForm.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <fstream>
#include <memory>

#include "common/qt_test_util.h"
#include "platform/inifile.h"
#include "platform/programdir.h"
#include "platform/uiservices.h"
#include "security/keyformsettings.h"
#include "security/securitycontext.h"
#include "security_test_util.h"

namespace fs = std::filesystem;

namespace {

// Each test makes its form through Start under a plain QWidget owner; ui_ records every message
// box and dialog and answers file dialogs from its fileAnswers queue.
class KeysFormTest : public zeltest::SecurityTest {
 protected:
  // The QApplication must exist before the base SetUp and any widget; pointing env_.ui at ui_
  // sends every box the form shows into ui_.calls instead of the screen.
  void SetUp() override {
    zeltest::App("security_keysform_gui_test");
    SecurityTest::SetUp();
    env_.ui = &ui_;
    owner_ = std::make_unique<QWidget>();
  }
  // The form goes first, while its owner still exists, so its save on destruction runs before the
  // owner and the base fixture are torn down.
  void TearDown() override {
    form_.reset();
    owner_.reset();
    SecurityTest::TearDown();
  }
  // A fresh form, as at a program start (the previous one is destroyed and saves first).
  TKeysForm& Start(int dpi = 96) {
    form_.reset();
    form_ = std::make_unique<TKeysForm>(owner_.get(), ctx_);
    // The DPI hook gets a fixed answer, so geometry is saved and restored under the dpi given to
    // Start; its bool argument is ignored.
    form_->screenDpi = [dpi](bool) { return dpi; };
    return *form_;
  }
  // The file the form reads when made and writes when destroyed.
  fs::path SettingsPath() const { return dir_ / zel::KeyFormConfigIniName(); }
  static std::string T(const QString& s) { return s.toStdString(); }

  zel::FakeUiServices ui_;
  // Aliases the base fixture's window_.language, so Set on it picks the language the next form
  // starts in.
  zel::LanguageChoice& language_ = window_.language;
  std::unique_ptr<QWidget> owner_;
  std::unique_ptr<TKeysForm> form_;
};

}  // namespace

TEST_F(KeysFormTest, FirstStartShowsTheDefaults) {
  TKeysForm& f = Start();
  // Making the form alone creates the settings file, and the global KeysForm then points at this
  // form.
  EXPECT_TRUE(fs::exists(SettingsPath())) << "created empty at the first start";
  EXPECT_EQ(KeysForm, &f);
  EXPECT_EQ(T(f.edSlotNo->text()), "000");
  EXPECT_EQ(T(f.edProgCount->text()), "0");
  EXPECT_EQ(T(f.cbKeyGroup->currentText()), "10Key/1000FileSlot");
  for (QLineEdit* e : {f.edZel350SN, f.medKeyText, f.edDateTime, f.edCreator}) EXPECT_EQ(T(e->text()), "");
  // 638 by 318 is the design size, kept until a saved geometry applies.
  EXPECT_EQ(f.width(), 638);
  EXPECT_EQ(f.height(), 318);
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(f.objectName(), "KeysForm");
  // Controls are found by object name, and the settings sections use the same names, so renaming a
  // control changes both.
  for (const char* name :
       {"edZel350SN", "btnFindZel350", "medKeyText", "cbShowKeyText", "cbKeyGroup", "btnCreateKeys",
        "btnOpenKeyDir", "btnSendRootKey", "btnSetFileKeys", "btnGenereteUseKeys", "btnFileConvert",
        "edSlotNo", "edProgCount", "popmenuFileConverts"})
    EXPECT_NE(f.findChild<QObject*>(name), nullptr) << name;
  QStringList items;
  for (QAction* a : f.popmenuFileConverts->actions()) items << a->objectName();
  // The conversion menu holds exactly these five actions in this order.
  EXPECT_EQ(items, QStringList({"menuKpfToSecKpf", "menuChangeKpfSlotNo", "menuRpfToKrpf", "menuRpf2Kpf",
                                "menuCreateRandomFile"}));
}

TEST_F(KeysFormTest, CaptionsInBothLanguages) {
  language_.Set(0);
  TKeysForm& f = Start();
  // KeysForm means the window title; any other name is looked up as an action, then a button, then
  // a label.
  auto caption = [&](const char* control) -> std::string {
    if (std::string(control) == "KeysForm") return T(f.windowTitle());
    if (auto* a = f.findChild<QAction*>(control)) return T(a->text());
    if (auto* b = f.findChild<QAbstractButton*>(control)) return T(b->text());
    return T(f.findChild<QLabel*>(control)->text());
  };
  auto expectLanguage = [&](int lang) {
    // Each kKeyFormCaptions entry must show its Chinese text for language 0 and English otherwise;
    // menuCreateRandomFile reads the same in both.
    for (const zel::KeyFormCaption& c : zel::kKeyFormCaptions)
      EXPECT_EQ(caption(c.control), lang == 0 ? c.text.zh : c.text.en) << c.control << " in " << lang;
    EXPECT_EQ(caption("menuCreateRandomFile"), "CreateRandomFile");
  };
  expectLanguage(0);
  EXPECT_EQ(caption("KeysForm"), "KT350加密管理界面");
  // A null form still switches the live form to English, an unknown language 2 leaves it English,
  // and 0 brings Chinese back.
  SetKeysFormLanguage(nullptr, 1);
  expectLanguage(1);
  SetKeysFormLanguage(&f, 2);
  expectLanguage(1);
  SetKeysFormLanguage(&f, 0);
  expectLanguage(0);
}

TEST_F(KeysFormTest, TheKeyTextIsMaskedUntilAskedFor) {
  TKeysForm& f = Start();
  f.medKeyText->setText("abc");
  EXPECT_FALSE(f.cbShowKeyText->isChecked());
  // One asterisk per character, so the length stays visible while the text does not.
  EXPECT_EQ(T(f.medKeyText->displayText()), "***");
  f.cbShowKeyText->setChecked(true);
  EXPECT_EQ(T(f.medKeyText->displayText()), "abc");
  f.cbShowKeyText->setChecked(false);
  EXPECT_EQ(T(f.medKeyText->displayText()), "***");
}

TEST_F(KeysFormTest, SettingsAreKeptWithoutTheKeyText) {
  // Each control keeps its value as KeySetting in a section named after it.
  zeltest::WriteBytes(SettingsPath(),
                      "[medKeyText]\nKeySetting=old secret\n[edZel350SN]\nKeySetting=98abc\n");
  TKeysForm& f = Start();
  EXPECT_EQ(T(f.medKeyText->text()), "") << "never read from the file";
  EXPECT_EQ(T(f.edZel350SN->text()), "98ABC") << "upper-cased on load";
  f.medKeyText->setText("my secret key text");
  f.edCreator->setText("Ann");
  f.edSlotNo->setText("007");
  f.cbKeyGroup->setCurrentIndex(3);
  f.LastRPF2KpfDir = "/home/u/kpf";
  // Typing a serial in lower case keeps it in upper case.
  f.edZel350SN->setText("98abcdef");
  // setText emits no textEdited, so the test emits it to reach the handler that upper-cases the
  // serial.
  emit f.edZel350SN->textEdited(f.edZel350SN->text());
  EXPECT_EQ(T(f.edZel350SN->text()), "98ABCDEF");
  // Start destroys f, which writes the settings, then makes g, which reads them back.
  TKeysForm& g = Start();
  const std::string file = zeltest::ReadBytes(SettingsPath());
  // Neither the old nor the typed secret nor a medKeyText section survives the save, and the file
  // ends at mode 0600.
  EXPECT_EQ(file.find("secret"), std::string::npos) << file;
  EXPECT_EQ(file.find("medKeyText"), std::string::npos) << file;
  EXPECT_EQ(zeltest::ModeOf(SettingsPath()), 0600u);
  EXPECT_EQ(T(g.edCreator->text()), "Ann");
  EXPECT_EQ(T(g.edSlotNo->text()), "007");
  EXPECT_EQ(g.cbKeyGroup->currentIndex(), 3);
  EXPECT_EQ(T(g.edZel350SN->text()), "98ABCDEF");
  EXPECT_EQ(g.LastRPF2KpfDir, "/home/u/kpf");
  EXPECT_EQ(T(g.medKeyText->text()), "");
}

// The form's slot number box is its context's while the form lives; a form that goes takes
// only its own box away (a newer form on the same context keeps its box there).
// The slot number box and the program-count box are the context's while their form lives, and
// a form that goes takes only its own boxes away.
TEST_F(KeysFormTest, TheSlotBoxIsTheContextsWhileTheFormLives) {
  // With no form alive the context's texts read as empty.
  EXPECT_EQ(ctx_.SlotText(), "") << "no form: the box reads as empty";
  EXPECT_EQ(ctx_.ProgCountText(), "");
  TKeysForm& f = Start();
  f.edSlotNo->setText("042");
  f.edProgCount->setText("17");
  EXPECT_EQ(ctx_.SlotText(), "042");
  EXPECT_EQ(ctx_.ProgCountText(), "17");
  // Writes go the other way too: the context sets the live box's text.
  ctx_.SetSlotText("7");
  EXPECT_EQ(T(f.edSlotNo->text()), "7");
  {
    // A second form on the same context takes over both boxes while the first still lives.
    TKeysForm newer(owner_.get(), ctx_);
    newer.edSlotNo->setText("123");
    newer.edProgCount->setText("5");
    EXPECT_EQ(ctx_.SlotText(), "123") << "the newer form's box";
    form_.reset();
    EXPECT_EQ(ctx_.SlotText(), "123") << "the older form took its own box only";
    EXPECT_EQ(ctx_.ProgCountText(), "5") << "the older form took its own box only";
    ctx_.SetSlotText("9");
    EXPECT_EQ(T(newer.edSlotNo->text()), "9");
  }
  // The newer form's destruction unbinds its boxes, so none remain.
  EXPECT_EQ(ctx_.SlotText(), "") << "no form left: the box reads as empty";
  EXPECT_EQ(ctx_.ProgCountText(), "");
}

TEST_F(KeysFormTest, AKeyGroupOutsideTheListSelectsNothing) {
  // A saved index of 4 is not clamped to the last entry; the combo is left with no selection.
  zeltest::WriteBytes(SettingsPath(), "[cbKeyGroup]\nKeySetting=4\n");
  EXPECT_EQ(Start().cbKeyGroup->currentIndex(), -1);
}

TEST_F(KeysFormTest, EachDpiKeepsItsOwnGeometry) {
  // Geometry is saved per DPI: this moved window is stored when Start(120) destroys it, the
  // 120-DPI form finds none of its own, and a later 96-DPI start restores the moved rectangle.
  TKeysForm& f = Start(96);
  f.show();
  QApplication::processEvents();
  f.resize(700, 350);
  f.move(40, 50);
  QApplication::processEvents();
  const QRect placed(f.x(), f.y(), f.width(), f.height());
  TKeysForm& g = Start(120);
  g.show();
  QApplication::processEvents();
  EXPECT_EQ(g.width(), 638) << "another DPI opens with the design geometry";
  EXPECT_EQ(g.height(), 318);
  TKeysForm& h = Start(96);
  h.show();
  QApplication::processEvents();
  EXPECT_EQ(QRect(h.x(), h.y(), h.width(), h.height()), placed);
  // The keys carry the DPI as a suffix, and WindowXDPI holds the DPI of the last form to save,
  // here 120.
  zel::IniFile ini(SettingsPath());
  EXPECT_EQ(ini.ReadInteger("FormWindow", "WindowClientWidth120", -1), 638);
  EXPECT_EQ(ini.ReadInteger("FormWindow", "WindowXDPI", -1), 120);
  // Later activations leave the window where the user put it.
  h.resize(600, 300);
  h.FormActivate();
  EXPECT_EQ(h.width(), 600);
}

TEST_F(KeysFormTest, WindowStateTwoOpensMaximised) {
  // The form never writes WindowState, so the 2 read back after the save is the one placed here.
  zeltest::WriteBytes(SettingsPath(), "[FormWindow]\nWindowState=2\n");
  TKeysForm& f = Start();
  f.show();
  QApplication::processEvents();
  EXPECT_TRUE(f.windowState() & Qt::WindowMaximized);
  form_.reset();
  zel::IniFile ini(SettingsPath());
  EXPECT_EQ(ini.ReadInteger("FormWindow", "WindowState", -1), 2) << "never written";
}

TEST_F(KeysFormTest, AFailedSaveIsShownOnce) {
  TKeysForm& f = Start();
  fs::remove(SettingsPath());
  // The explicit FormDestroy and the destructor both reach the failing save, yet only one message
  // box appears, and it names the path.
  fs::create_directory(SettingsPath());  // the file cannot be written
  f.FormDestroy();
  form_.reset();
  ASSERT_EQ(ui_.calls.size(), 1u);
  EXPECT_EQ(ui_.calls[0].kind, "MessageBox");
  EXPECT_NE(ui_.calls[0].text.find(SettingsPath().string()), std::string::npos);
}

// A settings file that is there and cannot be read (a folder in its place, a file too large to
// be settings) is named with the reason in one box when the form is made; the form keeps its
// defaults and never writes over that file, and its close shows no further box.
TEST_F(KeysFormTest, ASettingsFileItCannotReadIsNamedAndLeftAsItIs) {
  for (const bool folder : {true, false}) {
    SCOPED_TRACE(folder ? "a folder" : "too large");
    // Each pass starts clean: the earlier form is gone and the recorded calls are cleared before
    // the next form is made.
    form_.reset();
    fs::remove_all(SettingsPath());
    if (folder) {
      fs::create_directory(SettingsPath());
    } else {
      std::ofstream(SettingsPath()) << "[edCreator]\r\nKeySetting=Ada\r\n";
      // 17 << 20 bytes is 17 MiB of zeros after a readable KeySetting line, so size alone marks it
      // too large and Ada is never loaded.
      fs::resize_file(SettingsPath(), uintmax_t{17} << 20);
    }
    ui_.calls.clear();
    TKeysForm& f = Start();
    ASSERT_EQ(ui_.calls.size(), 1u);
    EXPECT_NE(ui_.calls[0].text.find(SettingsPath().string()), std::string::npos) << ui_.calls[0].text;
    const std::string& said = ui_.calls[0].text;
    EXPECT_NE(said.find(folder ? "a folder" : "too large"), std::string::npos) << said;
    EXPECT_EQ(T(f.edCreator->text()), "");
    f.edCreator->setText("Bea");
    form_.reset();
    // Closing after the edit shows no further box, and the folder or the 17 MiB file stays as it
    // was.
    EXPECT_EQ(ui_.calls.size(), 1u) << ui_.calls.back().text;
    if (folder)
      EXPECT_TRUE(fs::is_directory(SettingsPath()));
    else
      EXPECT_EQ(fs::file_size(SettingsPath()), uintmax_t{17} << 20);
  }
}

TEST_F(KeysFormTest, TheConversionMenuOpensAtTheButtonsTopRightCorner) {
  TKeysForm& f = Start();
  f.show();
  QApplication::processEvents();
  // The corner is the button's point (width, 0) mapped to global coordinates; clicking pops the
  // menu there.
  const QPoint corner = f.btnFileConvert->mapToGlobal(QPoint(f.btnFileConvert->width(), 0));
  EXPECT_EQ(f.FileConvertMenuPoint(), corner);
  f.btnFileConvert->click();
  QApplication::processEvents();
  EXPECT_TRUE(f.popmenuFileConverts->isVisible());
  f.popmenuFileConverts->hide();
}

TEST_F(KeysFormTest, AWaitingWorkflowDisablesTheButtonsAndEndsWhenTheProgramCloses) {
  TKeysForm& f = Start();
  owner_->show();
  f.show();
  bool disabledMeanwhile = false;
  // The timer fires while RunWaiting's work sits inside ctx_.Wait, records whether the buttons,
  // the menu and its random-file item are off, then closes the owner.
  QTimer::singleShot(100, &f, [&] {
    disabledMeanwhile = !f.btnCreateKeys->isEnabled() && !f.btnFileConvert->isEnabled() &&
                        !f.popmenuFileConverts->isEnabled() && !f.menuCreateRandomFile->isEnabled();
    owner_->close();  // the program closes
  });
  int waits = 0;
  bool answered = true;
  // The loop is capped at 1000 waits of 20 ms; the owner's close makes Wait return false, ending
  // it well before the cap.
  f.RunWaiting(nullptr, [&] {
    while (waits < 1000) {
      if (!ctx_.Wait(20)) {
        answered = false;  // "no answer"
        break;
      }
      ++waits;
    }
  });
  EXPECT_TRUE(disabledMeanwhile);
  EXPECT_FALSE(answered);
  EXPECT_LT(waits, 1000);
  // Once RunWaiting returns, the controls are enabled again and Waiting reports false.
  EXPECT_TRUE(f.btnCreateKeys->isEnabled());
  EXPECT_TRUE(f.menuCreateRandomFile->isEnabled());
  EXPECT_FALSE(f.Waiting());
}

TEST_F(KeysFormTest, TheWorkFolderButtonAndTheRandomFileItem) {
  TKeysForm& f = Start();
  std::vector<std::string> opened;
  // The opener records the folder instead of opening it: the program folder with one trailing
  // slash.
  env_.openFolder = [&](const std::string& folder) {
    opened.push_back(folder);
    return true;
  };
  f.btnOpenKeyDir->click();
  EXPECT_EQ(opened, std::vector<std::string>{dir_.string() + "/"});
  // A count of -5 is refused with a box before the save dialog, so no queued file answer is used.
  f.edProgCount->setText("-5");
  f.menuCreateRandomFile->trigger();
  ASSERT_EQ(ui_.calls.size(), 1u);
  EXPECT_EQ(ui_.calls[0].kind, "MessageBox") << "a negative count is no number: shown before the dialog";
  f.edProgCount->setText("2049");
  // The queued answer names the save target; 2049 in the count box gives a file of exactly 2049
  // bytes.
  ui_.fileAnswers.push_back((dir_ / "r.bin").string());
  f.menuCreateRandomFile->trigger();
  EXPECT_EQ(fs::file_size(dir_ / "r.bin"), 2049u);
}
