// TKeysForm's command-disk handlers: the serial box goes to the Qt-free workflows and shows
// what they found.
#include <QLineEdit>
#include <QPushButton>

#include "security/TKeysForm.h"
#include "security/rootkeytransfer.h"
#include "security/securitycontext.h"

void TKeysForm::btnFindZel350Click() {
  std::string serial = edZel350SN->text().toStdString();
  zel::FindZel350(ctx_, serial);
  edZel350SN->setText(QString::fromStdString(serial));
}

void TKeysForm::btnSendRootKeyClick() {
  // The exchange waits for the programmer: the buttons stay off meanwhile.
  RunWaiting(btnSendRootKey, [this] {
    std::string serial = edZel350SN->text().toStdString();
    zel::SendRootKey(ctx_, serial);
    edZel350SN->setText(QString::fromStdString(serial));
  });
}
