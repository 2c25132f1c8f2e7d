// The slot chooser: a small modal dialog with a number box coupled to an up-down control, a
// read-only description and Ok / Cancel. SelectSlotDialog sets its range, caption and
// description for the purpose (transfer files: slots 1..128; programming files: 0..999) in the
// user's language, shows it and reads the chosen slot back.
#pragma once
#include <QDialog>

#include <string>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

// The up-down control coupled to an edit box: its arrows step the box's number by one inside
// the range (a box without a number steps from the minimum).
class TUpDown : public QWidget {
  Q_OBJECT
 public:
  TUpDown(QWidget* parent, QLineEdit* buddy);
  int Min = 0;
  int Max = 100;
  void Step(int delta);
  QToolButton* btnUp;
  QToolButton* btnDown;

 private:
  QLineEdit* buddy_;
};

class TfrmSelectIndex : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmSelectIndex(QWidget* owner);
  ~TfrmSelectIndex() override;

  QLineEdit* medSelectIndex;
  TUpDown* updownSelectIndex;
  QPlainTextEdit* memoDescription;
  QPushButton* btnOk;
  QPushButton* btnCancel;

  // Ok: a number below the minimum becomes the minimum, one above the maximum the maximum, and
  // the dialog closes with result 1. A text that is no number shows the conversion message and
  // the dialog stays open.
  void btnOkClick();
  // Escape and the window's close button answer like Cancel.
  void reject() override { done(2); }
};

extern TfrmSelectIndex* frmSelectIndex;

// Shows frmSelectIndex for purpose "Krpfdownloadcodefile" or "Kpfdownloadcodefile" in
// languageIndex (0 Chinese, 1 English; another purpose or language keeps the previous range and
// texts), with extraLine as one more memo line and slot (clamped) in the box. Returns the modal
// result: 1 Ok, with slot set to the box's number clamped into the range; 2 Cancel (or the
// dialog closed), slot unchanged. Without frmSelectIndex: 2.
int SelectSlotDialog(int& slot, const std::string& purpose, const std::string& extraLine, int languageIndex);
