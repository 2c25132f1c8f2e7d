// TKeysForm's key workflows: the handlers hand the controls' texts to the Qt-free workflows
// and show what they change.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "security/TKeysForm.h"
#include "security/commandfile.h"
#include "security/keybuild.h"
#include "security/securitycontext.h"
#include "security/usekeys.h"

void TKeysForm::btnCreateKeysClick() {
  // Key creation lets the window repaint while it runs: the buttons stay off meanwhile.
  RunWaiting(btnCreateKeys, [this] {
    zel::KeySetInputs in;
    in.keyText = medKeyText->text().toStdString();
    in.serial = edZel350SN->text().toStdString();
    in.creator = edCreator->text().toStdString();
    in.dateTime = edDateTime->text().toStdString();
    in.keyGroup = cbKeyGroup->currentIndex();
    zel::CreateNewKeys(ctx_, in, [this](const zel::KeySetInputs& shown) {
      edCreator->setText(QString::fromStdString(shown.creator));
      edDateTime->setText(QString::fromStdString(shown.dateTime));
      QCoreApplication::processEvents();
    });
  });
}

void TKeysForm::btnGenereteUseKeysClick() { zel::GenerateUseKeys(ctx_); }

void TKeysForm::btnSetFileKeysClick() {
  // The copy onto the command disk waits between its attempts.
  RunWaiting(btnSetFileKeys, [this] { zel::SetFileKeys(ctx_); });
}
