// The About box: the product's name and notice above a small file browser
// (drive, folder and file lists with a filter).
#pragma once
#include <QDialog>
#include <QString>

class QComboBox;
class QFrame;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QSplitter;

class TFormAbout : public QDialog {
  Q_OBJECT
 public:
  // mainWindow is the owner; FormShow takes the font of its log view (the child named "reResult").
  explicit TFormAbout(QWidget* mainWindow = nullptr);
  ~TFormAbout() override;

  // The folder the browser shows; lists are refreshed from it.
  void SetDirectory(const QString& dir);
  QString Directory() const { return dir_; }

  // The folder list shows at least this many rows whatever its font.
  static constexpr int kFolderRows = 8;

  QFrame* Panel1 = nullptr;
  QLabel* ProgramIcon = nullptr;
  QLabel* ProductName = nullptr;
  QLabel* Copyright = nullptr;
  QComboBox* FilterComboBox1 = nullptr;
  QComboBox* DriveComboBox1 = nullptr;
  QLabel* lbDirPath = nullptr;
  QListWidget* DirectoryListBox1 = nullptr;
  QSplitter* Splitter1 = nullptr;
  QListWidget* FileListBox1 = nullptr;

 public slots:
  void FormShow();
  void ProgramIconClick();

 protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* obj, QEvent* e) override;

 private:
  void RefreshDirectories();
  void RefreshFiles();
  void DirectoryActivated(QListWidgetItem* item);
  // Gives the folder list room for kFolderRows rows of its font and shows its selected row.
  void FitFolderList();
  QString dir_;
};

// The one instance, created at start-up.
extern TFormAbout* FormAbout;
