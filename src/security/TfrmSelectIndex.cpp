#include "security/TfrmSelectIndex.h"

TfrmSelectIndex* frmSelectIndex = nullptr;

TfrmSelectIndex::TfrmSelectIndex(QWidget* owner) : QDialog(owner) {
  setObjectName("frmSelectIndex");
  if (!frmSelectIndex) frmSelectIndex = this;
}

TfrmSelectIndex::~TfrmSelectIndex() {
  if (frmSelectIndex == this) frmSelectIndex = nullptr;
}
