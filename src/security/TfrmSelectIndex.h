// The slot chooser: a plain dialog for now; the App services build its contents.
#pragma once
#include <QDialog>

class TfrmSelectIndex : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmSelectIndex(QWidget* owner);
  ~TfrmSelectIndex() override;
};

extern TfrmSelectIndex* frmSelectIndex;
