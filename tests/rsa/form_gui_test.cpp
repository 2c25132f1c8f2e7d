// The RSA service form: its test bench driven through its buttons, offscreen,
// with scripted message boxes.
#include "rsa/TfmCppFunc.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <memory>

#include "openssl_fixtures.h"
#include "platform/ansi.h"
#include "platform/uiservices.h"
#include "rsa/rsaservice.h"

namespace {

// True for an even count of digits drawn only from 0-9 and A-F, each pair one byte; the empty text
// passes.
bool IsUpperHex(const QString& s) {
  if (s.size() % 2) return false;
  for (QChar c : s)
    if (!QString("0123456789ABCDEF").contains(c)) return false;
  return true;
}

// Installs the scripted UI services before the form is built and removes them after it is
// destroyed, so every message box the form raises is recorded in ui.calls instead of shown.
class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zel::SetUi(&ui);
    form = std::make_unique<TfmCppFunc>();
  }
  void TearDown() override {
    form.reset();
    zel::SetUi(nullptr);
  }
  // These helpers find widgets by object name, so they depend on the names the form gives its
  // children.
  QLineEdit* Edit(const char* name) { return form->findChild<QLineEdit*>(name); }
  void Click(const char* name) {
    auto* b = form->findChild<QPushButton*>(name);
    ASSERT_NE(b, nullptr) << name;
    b->click();
  }
  QString Label() { return form->findChild<QLabel*>("lbVerifyResult")->text(); }
  void UseFixtureKeys() {
    Edit("edPrivKey")->setText(rsafx::kPriv4096);
    Edit("edPubKey")->setText(rsafx::kPub4096);
  }

  zel::FakeUiServices ui;
  std::unique_ptr<TfmCppFunc> form;
};

// The global fmCppFunc follows the form built last: it points to the owned form after
// CreateFmCppFunc and becomes null when that form is deleted, though the fixture's form still
// exists.
TEST_F(FormTest, ComponentsAndHiddenWindow) {
  EXPECT_EQ(form->windowTitle(), "fmCppFunc");
  EXPECT_EQ(fmCppFunc, form.get());
  struct Comp {
    const char* name;
    QRect geometry;
  } comps[] = {
      {"btnMakeRsaKey", {8, 24, 185, 25}},   {"btnRsaEncrypt", {216, 8, 185, 25}},
      {"btnRsaDecrypt", {216, 39, 185, 25}}, {"btnSignFile", {424, 8, 185, 25}},
      {"btnVerifyFile", {424, 39, 185, 25}}, {"edPrivKey", {8, 70, 617, 21}},
      {"edPubKey", {8, 97, 617, 21}},        {"edPlainText", {8, 126, 617, 21}},
      {"edResult", {8, 153, 617, 21}},       {"edResult1", {8, 180, 617, 21}},
      {"lbVerifyResult", {8, 207, 617, 12}},
  };
  for (const auto& c : comps) {
    auto* w = form->findChild<QWidget*>(c.name);
    ASSERT_NE(w, nullptr) << c.name;
    EXPECT_EQ(w->geometry(), c.geometry) << c.name;
    QString text;
    if (auto* b = qobject_cast<QPushButton*>(w)) text = b->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) text = e->text();
    if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
    EXPECT_EQ(text, c.name);  // initial texts are the components' names
  }

  // Owned by a shown main window, the form stays a hidden window of its own.
  QMainWindow main;
  main.show();
  TfmCppFunc* owned = CreateFmCppFunc(&main);
  EXPECT_EQ(fmCppFunc, owned);
  EXPECT_TRUE(owned->isWindow());
  EXPECT_FALSE(owned->isVisible());
  delete owned;
  EXPECT_EQ(fmCppFunc, nullptr);
}

TEST_F(FormTest, FullCycleByHand) {
  Click("btnMakeRsaKey");
  const QString priv = Edit("edPrivKey")->text(), pub = Edit("edPubKey")->text();
  // 1096 digits are the 548 bytes of the public-key text.
  EXPECT_EQ(pub.size(), 1096);
  EXPECT_TRUE(IsUpperHex(pub));
  EXPECT_TRUE(IsUpperHex(priv));
  EXPECT_GT(priv.size(), 4700);

  Edit("edPlainText")->setText("Hello, bench");
  Click("btnRsaEncrypt");
  const QString ct1 = Edit("edResult")->text();
  // 1024 digits are 512 bytes, one block of a 4096-bit modulus.
  EXPECT_EQ(ct1.size(), 1024);
  EXPECT_TRUE(IsUpperHex(ct1));
  Click("btnRsaDecrypt");
  EXPECT_EQ(Edit("edResult1")->text(), "Hello, bench");
  // Encrypting the same text again gives another ciphertext, since OAEP draws fresh randomness
  // each time; edResult1 is then cleared so the decryption that follows must write it anew.
  Click("btnRsaEncrypt");
  EXPECT_NE(Edit("edResult")->text(), ct1);
  Edit("edResult1")->clear();
  Click("btnRsaDecrypt");
  EXPECT_EQ(Edit("edResult1")->text(), "Hello, bench");

  Click("btnSignFile");
  const QString sig = Edit("edResult")->text();
  EXPECT_EQ(sig.size(), 1024);
  // Signing again gives the same text, as PKCS#1 v1.5 signatures are deterministic.
  Click("btnSignFile");
  EXPECT_EQ(Edit("edResult")->text(), sig);
  Click("btnVerifyFile");
  EXPECT_EQ(Label(), "Verify Pass");
  Edit("edPlainText")->setText("hello, bench");
  Click("btnVerifyFile");
  EXPECT_EQ(Label(), "Verify Fail");
  EXPECT_TRUE(ui.calls.empty());

  // A second key pair replaces both texts.
  Click("btnMakeRsaKey");
  EXPECT_NE(Edit("edPrivKey")->text(), priv);
  EXPECT_NE(Edit("edPubKey")->text(), pub);
}

// With the openssl-made fixture keys the form's signature must match the fixture byte for byte,
// and a fixture ciphertext pasted into edResult decrypts to its known text.
TEST_F(FormTest, SignatureMatchesOpenssl) {
  UseFixtureKeys();
  Edit("edPlainText")->setText(rsafx::kMsgFox);
  Click("btnSignFile");
  EXPECT_EQ(Edit("edResult")->text(), rsafx::kSig4096Fox);
  Edit("edResult")->setText(rsafx::kCt4096Key64);
  Click("btnRsaDecrypt");
  EXPECT_EQ(Edit("edResult1")->text(), rsafx::kMsgKey64);
}

TEST_F(FormTest, LibraryErrorsAreShownAndFieldsKept) {
  UseFixtureKeys();
  Edit("edPlainText")->setText("text");
  Click("btnSignFile");
  // Decrypting a signature: no ciphertext under the key.
  Edit("edResult1")->setText("before");
  // The library's exception text reaches the user as exactly one box, and the failed decryption
  // leaves edResult1 as it was.
  Click("btnRsaDecrypt");
  ASSERT_EQ(ui.calls.size(), 1u);
  EXPECT_EQ(ui.calls[0].kind, "MessageBox");
  EXPECT_EQ(ui.calls[0].text, "RSA/OAEP-MGF1(SHA-1): invalid ciphertext");
  EXPECT_EQ(Edit("edResult1")->text(), "before");

  // Verify with an empty public key.
  Edit("edPubKey")->clear();
  Click("btnVerifyFile");
  ASSERT_EQ(ui.calls.size(), 2u);
  EXPECT_EQ(ui.calls[1].text, "BER decode error");
  // The label keeps its initial text, so a failed verify sets neither Pass nor Fail.
  EXPECT_EQ(Label(), "lbVerifyResult");

  // Encrypt with an empty key, sign with a bad key: the result field is kept.
  const QString sig = Edit("edResult")->text();
  // The public key is still empty here; then an invalid private-key text makes signing fail too,
  // each failure with its own box.
  Click("btnRsaEncrypt");
  Edit("edPrivKey")->setText("not a key");
  Click("btnSignFile");
  ASSERT_EQ(ui.calls.size(), 4u);
  EXPECT_EQ(ui.calls[2].text, "BER decode error");
  EXPECT_EQ(ui.calls[3].text, "BER decode error");
  EXPECT_EQ(Edit("edResult")->text(), sig);
}

// The form hands the service GBK bytes from Utf8ToAnsi, so its results must equal direct service
// calls on that converted text.
TEST_F(FormTest, TextsTravelInTheAnsiCodePage) {
  UseFixtureKeys();
  // Chinese text is encrypted and signed as its GBK bytes; a character GBK
  // cannot hold travels as its replacement.
  for (const char* utf8 : {"\xE4\xB8\xAD\xE6\x96\x87\xE6\xB5\x8B\xE8\xAF\x95", "smile \xF0\x9F\x98\x80"}) {
    SCOPED_TRACE(utf8);
    Edit("edPlainText")->setText(QString::fromUtf8(utf8));
    Click("btnSignFile");
    std::string expected;
    // Deterministic signing allows an exact comparison with a signature made directly on the GBK
    // bytes.
    zel::ProcessRsaService().RsaSignString(rsafx::kPriv4096, zel::Utf8ToAnsi(utf8), expected);
    EXPECT_EQ(Edit("edResult")->text().toStdString(), expected);
    Click("btnVerifyFile");
    EXPECT_EQ(Label(), "Verify Pass");

    Click("btnRsaEncrypt");
    // Decrypting outside the form shows the ciphertext carries the GBK bytes, not the UTF-8 ones.
    const std::string plain = zel::ProcessRsaService().RsaDecryptString(
        rsafx::kPriv4096, Edit("edResult")->text().toStdString().c_str());
    EXPECT_EQ(plain, zel::Utf8ToAnsi(utf8));
    Click("btnRsaDecrypt");
    EXPECT_EQ(Edit("edResult1")->text(), QString::fromStdString(zel::AnsiToUtf8(zel::Utf8ToAnsi(utf8))));
  }
  EXPECT_TRUE(ui.calls.empty());
}

}  // namespace

// The offscreen platform is chosen before QApplication is built, so the form tests need no
// display; QApplication takes its own options out of argv before gtest reads the rest.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
