// TKeysForm's programming-file items, its slot number box as the context's, and the count
// box as the context's seam.
#include <QCoreApplication>
#include <QLineEdit>

#include "platform/ansi.h"
#include "platform/uiservices_qt.h"
#include "security/TKeysForm.h"
#include "security/TfrmSelectIndex.h"
#include "security/kpfsecure.h"
#include "security/securitycontext.h"

std::string TKeysForm::SlotText() const { return zel::Utf8ToAnsi(edSlotNo->text().toStdString()); }

void TKeysForm::SetSlotText(const std::string& text) {
  edSlotNo->setText(QString::fromStdString(zel::AnsiToUtf8(text)));
}

// Not inside a call an App's thread waits for: an event served there could open a dialog of
// the user's and hold the App until it is answered.
void TKeysForm::ProcessPendingEvents() {
  if (!zel::ServingAnotherThread()) QCoreApplication::processEvents();
}

std::string TKeysForm::ProgCountText() const { return zel::Utf8ToAnsi(edProgCount->text().toStdString()); }

// The project-file conversion asks for slots in the slot chooser.
int TKeysForm::SelectSlot(int& slot, const std::string& purpose, const std::string& extraLine) {
  return SelectSlotDialog(slot, purpose, extraLine, ctx_.LanguageIndex());
}

void TKeysForm::menuKpfToSecKpfClick() { zel::KpfFolderToSecKpf(ctx_); }

void TKeysForm::menuChangeKpfSlotNoClick() { zel::ChangeKpfSlotNo(ctx_); }
