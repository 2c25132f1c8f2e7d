// Stand-ins for the security manager TKeysForm and the slot chooser TfrmSelectIndex, with
// just what start-up and the main window rely on. The security manager's own forms replace
// this file when they are built.
#pragma once
#include <QDialog>
#include <QWidget>
#include <string>

class QLabel;
class QLineEdit;

class TKeysForm : public QWidget {
  Q_OBJECT
 public:
  // A window of its own owned by the main window, hidden; starts in languageIndex.
  TKeysForm(QWidget* mainWindow, int languageIndex);
  ~TKeysForm() override;

  // The programming slot number as decimal text (read and written by the App's host call).
  QLineEdit* edSlotNo = nullptr;
  QLabel* lbNotice = nullptr;

  // Creates the program's folder when missing and opens it in the file manager.
  void btnOpenKeyDirClick();
  // The program that opens the folder (tests put a recorder here).
  std::string ShellOpener = "xdg-open";
};

// Captions in Simplified Chinese (0) or English (1); any other index changes nothing.
int SetKeysFormLanguage(TKeysForm* form, int languageIndex);

class TfrmSelectIndex : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmSelectIndex(QWidget* mainWindow);
  ~TfrmSelectIndex() override;
};

extern TKeysForm* KeysForm;
extern TfrmSelectIndex* frmSelectIndex;
