// TKeysForm's programming-file items and the slot and count boxes as the context's seams.
#include <QCoreApplication>
#include <QLineEdit>

#include "platform/ansi.h"
#include "security/TKeysForm.h"
#include "security/kpfsecure.h"
#include "security/securitycontext.h"

void TKeysForm::InstallBoxSeams() {
  ctx_.slotText = [this] { return zel::Utf8ToAnsi(edSlotNo->text().toStdString()); };
  ctx_.setSlotText = [this](const std::string& text) {
    edSlotNo->setText(QString::fromStdString(zel::AnsiToUtf8(text)));
    QCoreApplication::processEvents();
  };
  ctx_.progCountText = [this] { return zel::Utf8ToAnsi(edProgCount->text().toStdString()); };
}

void TKeysForm::RemoveBoxSeams() {
  ctx_.slotText = nullptr;
  ctx_.setSlotText = nullptr;
  ctx_.progCountText = nullptr;
}

void TKeysForm::menuKpfToSecKpfClick() { zel::KpfFolderToSecKpf(ctx_); }

void TKeysForm::menuChangeKpfSlotNoClick() { zel::ChangeKpfSlotNo(ctx_); }
