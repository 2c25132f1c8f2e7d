/*
 * Builds the two form classes and keeps the global pointers KeysForm and frmSelectIndex. Each
 * constructor records itself only when its pointer is still null, so the first instance made keeps
 * the pointer. Each destructor clears the pointer only when it points at itself, so ending a later
 * instance leaves the first one's pointer alone. The keys form puts a caption label above a slot
 * number box that starts at "0", then sets its captions for the language index.
 */
#include "app/placeholder_securityforms.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "platform/programdir.h"
#include "platform/shellopen.h"

TKeysForm* KeysForm = nullptr;
TfrmSelectIndex* frmSelectIndex = nullptr;

TKeysForm::TKeysForm(QWidget* mainWindow, int languageIndex) : QWidget(mainWindow, Qt::Window) {
  setObjectName("KeysForm");
  auto* box = new QVBoxLayout(this);
  lbNotice = new QLabel(this);
  lbNotice->setObjectName("lbNotice");
  edSlotNo = new QLineEdit("0", this);
  edSlotNo->setObjectName("edSlotNo");
  box->addWidget(lbNotice);
  box->addWidget(edSlotNo);
  SetKeysFormLanguage(this, languageIndex);
  if (!KeysForm) KeysForm = this;
}

TKeysForm::~TKeysForm() {
  if (KeysForm == this) KeysForm = nullptr;
}

void TKeysForm::btnOpenKeyDirClick() {
  // ProgramDir() creates the folder when it is missing; the file manager gets an argument
  // vector, never a shell line.
  zel::OpenWithDesktop(zel::ExeDir(), ShellOpener);
}

int SetKeysFormLanguage(TKeysForm* form, int languageIndex) {
  // A null form is ignored; the result is 0 in every case, so a caller cannot tell a known index
  // from an unknown one.
  if (!form) return 0;
  if (languageIndex == 0) {
    form->setWindowTitle(QString::fromUtf8("KT350加密管理"));
    form->lbNotice->setText(QString::fromUtf8("烧录槽号:"));
  } else if (languageIndex == 1) {
    form->setWindowTitle("KT350 Secure Manager");
    form->lbNotice->setText("Programming slot:");
  }
  return 0;
}

TfrmSelectIndex::TfrmSelectIndex(QWidget* mainWindow) : QDialog(mainWindow) {
  setObjectName("frmSelectIndex");
  if (!frmSelectIndex) frmSelectIndex = this;
}

TfrmSelectIndex::~TfrmSelectIndex() {
  if (frmSelectIndex == this) frmSelectIndex = nullptr;
}
