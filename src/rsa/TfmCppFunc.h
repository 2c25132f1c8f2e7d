// The hidden RSA service form: home of the five RSA operations and their
// test bench. The program creates one instance at start-up (fmCppFunc) and
// never shows it; its buttons work when it is shown.
#pragma once
#include <QWidget>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

class TfmCppFunc : public QWidget {
  Q_OBJECT
 public:
  // Builds the form (always a window of its own, hidden) and makes sure the
  // process random generator is keyed. The first instance becomes fmCppFunc.
  explicit TfmCppFunc(QWidget* owner = nullptr);
  ~TfmCppFunc() override;

  // The five operations, on the process RSA service (rsa/rsaservice.h). Texts
  // are 8-bit; failures are the cryptographic library's exceptions.
  void MakeRsaKey(unsigned keyBits, std::string& privateKeyHex, std::string& publicKeyHex, const char* seed);
  std::string RsaEncryptString(std::string publicKeyHex, const char* seed, const char* message);
  std::string RsaDecryptString(std::string privateKeyHex, const char* cipherHex);
  void RsaSignString(std::string privateKeyHex, std::string message, std::string& signatureHex);
  bool RsaVerifyString(std::string publicKeyHex, std::string message, std::string signatureHex);

  QPushButton* btnMakeRsaKey;
  QPushButton* btnRsaEncrypt;
  QPushButton* btnRsaDecrypt;
  QPushButton* btnSignFile;
  QPushButton* btnVerifyFile;
  QLabel* lbVerifyResult;
  QLineEdit* edPlainText;
  QLineEdit* edPrivKey;
  QLineEdit* edPubKey;
  QLineEdit* edResult;
  QLineEdit* edResult1;

 public slots:
  void btnMakeRsaKeyClick();
  void btnRsaEncryptClick();
  void btnRsaDecryptClick();
  void btnSignFileClick();
  void btnVerifyFileClick();
};

// The one instance; set by the first TfmCppFunc constructed, cleared when it
// is destroyed.
extern TfmCppFunc* fmCppFunc;

// Creates the program's instance as a hidden window owned by owner (the main
// window) and returns it (also stored in fmCppFunc).
TfmCppFunc* CreateFmCppFunc(QWidget* owner);
