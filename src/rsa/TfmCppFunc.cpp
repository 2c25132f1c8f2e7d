/*
 * A test bench form for the five RSA operations of the process RSA service. Each button reads the
 * line edits, converts their Unicode text to 8-bit ANSI text, calls the matching member (which
 * only forwards to zel::ProcessRsaService()), and writes the result back. Fields are shared
 * between steps: encrypt and sign both write edResult, which decrypt reads as ciphertext and
 * verify reads as a signature, so each reader runs after its writer.
 */
#include "rsa/TfmCppFunc.h"

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <exception>

#include "platform/ansi.h"
#include "platform/uiservices.h"
#include "rsa/rsaservice.h"

TfmCppFunc* fmCppFunc = nullptr;

namespace {

// Generator seed texts of the bench, each at the start of a zero-filled
// buffer. They only add to the operating system's randomness; they reproduce
// nothing.
const char keySeed[2048] = "ZelvaneRsaKeySeed1";  // 18 characters
const char encryptSeed[2048] = "ZelEncSeed";      // 10 characters

// The edits hold Unicode; the operations take 8-bit text in the program's
// ANSI code page.
std::string ToAnsi(const QString& s) { return zel::Utf8ToAnsi(s.toStdString()); }
QString FromAnsi(const std::string& s) { return QString::fromStdString(zel::AnsiToUtf8(s)); }

// Runs one bench operation. A library exception never crosses the event loop:
// it is shown in a message box and the operation's target field stays as it was.
template <class Fn>
void RunGuarded(Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    zel::Ui().MessageBox(e.what(), "fmCppFunc", zel::MB_OK | zel::MB_ICONERROR);
  }
}

}  // namespace

TfmCppFunc::TfmCppFunc(QWidget* owner) : QWidget(owner, Qt::Window) {
  setObjectName("fmCppFunc");
  setWindowTitle("fmCppFunc");
  QFont f("Tahoma");
  f.setPixelSize(11);
  setFont(f);
  resize(625, 232);

  // Every button is 185 by 25 pixels and is connected to its slot as soon as it is made.
  auto button = [this](QPushButton*& b, const char* name, int x, int y, void (TfmCppFunc::*slot)()) {
    b = new QPushButton(name, this);
    b->setObjectName(name);
    b->setGeometry(x, y, 185, 25);
    connect(b, &QPushButton::clicked, this, slot);
  };
  // Each edit starts out showing its own object name and spans the form's width at 617 by 21
  // pixels.
  auto edit = [this](QLineEdit*& e, const char* name, int y) {
    e = new QLineEdit(name, this);
    e->setObjectName(name);
    e->setGeometry(8, y, 617, 21);
  };
  button(btnMakeRsaKey, "btnMakeRsaKey", 8, 24, &TfmCppFunc::btnMakeRsaKeyClick);
  button(btnRsaEncrypt, "btnRsaEncrypt", 216, 8, &TfmCppFunc::btnRsaEncryptClick);
  button(btnRsaDecrypt, "btnRsaDecrypt", 216, 39, &TfmCppFunc::btnRsaDecryptClick);
  button(btnSignFile, "btnSignFile", 424, 8, &TfmCppFunc::btnSignFileClick);
  button(btnVerifyFile, "btnVerifyFile", 424, 39, &TfmCppFunc::btnVerifyFileClick);
  edit(edPrivKey, "edPrivKey", 70);
  edit(edPubKey, "edPubKey", 97);
  edit(edPlainText, "edPlainText", 126);
  edit(edResult, "edResult", 153);
  edit(edResult1, "edResult1", 180);
  lbVerifyResult = new QLabel("lbVerifyResult", this);
  lbVerifyResult->setObjectName("lbVerifyResult");
  lbVerifyResult->setGeometry(8, 207, 617, 12);

  setTabOrder(btnMakeRsaKey, btnRsaEncrypt);
  setTabOrder(btnRsaEncrypt, btnRsaDecrypt);
  setTabOrder(btnRsaDecrypt, btnSignFile);
  setTabOrder(btnSignFile, btnVerifyFile);
  setTabOrder(btnVerifyFile, edPlainText);
  setTabOrder(edPlainText, edPrivKey);
  setTabOrder(edPrivKey, edPubKey);
  setTabOrder(edPubKey, edResult);
  setTabOrder(edResult, edResult1);

  zel::ProcessRsaService();  // keys the process generator
  // Only the first instance claims the global; later ones leave it alone.
  if (!fmCppFunc) fmCppFunc = this;
}

TfmCppFunc::~TfmCppFunc() {
  // Cleared only when this form is the registered one, so destroying a second instance keeps the
  // first reachable.
  if (fmCppFunc == this) fmCppFunc = nullptr;
}

TfmCppFunc* CreateFmCppFunc(QWidget* owner) {
  auto* form = new TfmCppFunc(owner);
  // Stored without the check in the constructor, so it replaces any instance that was registered
  // before.
  fmCppFunc = form;
  return form;
}

void TfmCppFunc::MakeRsaKey(unsigned keyBits, std::string& privateKeyHex, std::string& publicKeyHex,
                            const char* seed) {
  zel::ProcessRsaService().MakeRsaKey(keyBits, privateKeyHex, publicKeyHex, seed);
}

std::string TfmCppFunc::RsaEncryptString(std::string publicKeyHex, const char* seed, const char* message) {
  return zel::ProcessRsaService().RsaEncryptString(publicKeyHex, seed, message);
}

std::string TfmCppFunc::RsaDecryptString(std::string privateKeyHex, const char* cipherHex) {
  return zel::ProcessRsaService().RsaDecryptString(privateKeyHex, cipherHex);
}

void TfmCppFunc::RsaSignString(std::string privateKeyHex, std::string message, std::string& signatureHex) {
  zel::ProcessRsaService().RsaSignString(privateKeyHex, message, signatureHex);
}

bool TfmCppFunc::RsaVerifyString(std::string publicKeyHex, std::string message, std::string signatureHex) {
  return zel::ProcessRsaService().RsaVerifyString(publicKeyHex, message, signatureHex);
}

void TfmCppFunc::btnMakeRsaKeyClick() {
  RunGuarded([this] {
    std::string priv, pub;
    // Keys are 4096 bits; both texts are written only after the service returns, so a failure
    // leaves the edits unchanged.
    MakeRsaKey(4096, priv, pub, keySeed);
    edPrivKey->setText(FromAnsi(priv));
    edPubKey->setText(FromAnsi(pub));
  });
}

void TfmCppFunc::btnRsaEncryptClick() {
  RunGuarded([this] {
    // The message is kept in a named string so that its c_str() stays valid for the whole call.
    const std::string msg = ToAnsi(edPlainText->text());
    const std::string ct = RsaEncryptString(ToAnsi(edPubKey->text()), encryptSeed, msg.c_str());
    edResult->setText(FromAnsi(ct));
  });
}

void TfmCppFunc::btnRsaDecryptClick() {
  RunGuarded([this] {
    const std::string ct = ToAnsi(edResult->text());
    const std::string plain = RsaDecryptString(ToAnsi(edPrivKey->text()), ct.c_str());
    // The service cuts the plaintext at its first zero byte before returning it.
    edResult1->setText(FromAnsi(plain));
  });
}

void TfmCppFunc::btnSignFileClick() {
  RunGuarded([this] {
    std::string sig;
    RsaSignString(ToAnsi(edPrivKey->text()), ToAnsi(edPlainText->text()), sig);
    edResult->setText(FromAnsi(sig));
  });
}

void TfmCppFunc::btnVerifyFileClick() {
  RunGuarded([this] {
    const bool ok =
        RsaVerifyString(ToAnsi(edPubKey->text()), ToAnsi(edPlainText->text()), ToAnsi(edResult->text()));
    // A signature of the wrong length counts as Fail; an unreadable key text throws instead, and
    // the label keeps its old text.
    lbVerifyResult->setText(ok ? "Verify Pass" : "Verify Fail");
  });
}
