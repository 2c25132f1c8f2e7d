#include "forms/TFormAbout.h"

#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QSplitter>
#include <QStorageInfo>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/programdir.h"
#include "platform/uiservices.h"

TFormAbout* FormAbout = nullptr;

namespace {

// The program's picture: a small chip on a board, 32 x 32 in a few flat colours.
QPixmap ProgramPicture() {
  QImage img(32, 32, QImage::Format_RGB32);
  img.fill(QColor(0, 128, 128));
  QPainter p(&img);
  p.fillRect(8, 8, 16, 16, Qt::black);
  p.setPen(QColor(192, 192, 192));
  for (int i = 0; i < 4; ++i) {
    int o = 10 + i * 4;
    p.drawLine(o, 4, o, 7);
    p.drawLine(o, 24, o, 27);
    p.drawLine(4, o, 7, o);
    p.drawLine(24, o, 27, o);
  }
  p.fillRect(10, 10, 3, 3, Qt::yellow);
  return QPixmap::fromImage(img);
}

QFont ToQFont(const zel::FontChoice& s) {
  QFont f(QString::fromStdString(s.name), s.size);
  f.setBold(s.bold);
  f.setItalic(s.italic);
  f.setUnderline(s.underline);
  f.setStrikeOut(s.strikeOut);
  return f;
}

zel::FontChoice ToChoice(const QFont& f) {
  zel::FontChoice s;
  s.name = f.family().toStdString();
  // Qt reports a point size of -1 for a font set in pixels. The choice then falls back to 9
  // points.
  s.size = f.pointSize() > 0 ? f.pointSize() : 9;
  s.bold = f.bold();
  s.italic = f.italic();
  s.underline = f.underline();
  s.strikeOut = f.strikeOut();
  return s;
}

}  // namespace

TFormAbout::TFormAbout(QWidget* mainWindow) : QDialog(mainWindow) {
  setObjectName("FormAbout");
  setWindowTitle("CopyRight");
  resize(643, 458);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  Panel1 = new QFrame(this);
  Panel1->setObjectName("Panel1");
  Panel1->setFixedHeight(73);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  QFont tahoma("Tahoma", 8);
  Panel1->setFont(tahoma);
  ProgramIcon = new QLabel(Panel1);
  ProgramIcon->setObjectName("ProgramIcon");
  ProgramIcon->setGeometry(8, 8, 65, 57);
  ProgramIcon->setScaledContents(true);
  ProgramIcon->setPixmap(ProgramPicture());
  // A QLabel has no click signal, so the dialog filters the label's events. eventFilter turns a
  // mouse release into ProgramIconClick.
  ProgramIcon->installEventFilter(this);
  ProductName = new QLabel(Panel1);
  ProductName->setObjectName("ProductName");
  ProductName->setGeometry(88, 16, 537, 18);
  ProductName->setText(QString::fromUtf8("Zelvane单片机下载平台 (保留所有权利 All rights reserved)"));
  Copyright = new QLabel(Panel1);
  Copyright->setObjectName("Copyright");
  Copyright->setGeometry(88, 38, 537, 18);
  Copyright->setText(QString::fromUtf8("Copyright © the Zelvane developers"));
  layout->addWidget(Panel1);

  FilterComboBox1 = new QComboBox(this);
  FilterComboBox1->setObjectName("FilterComboBox1");
  FilterComboBox1->addItem("All files (*.*)", "*");
  FilterComboBox1->addItem("*.hex", "*.hex");
  layout->addWidget(FilterComboBox1);

  DriveComboBox1 = new QComboBox(this);
  DriveComboBox1->setObjectName("DriveComboBox1");
  QStringList roots;
  for (const QStorageInfo& v : QStorageInfo::mountedVolumes())
    if (v.isValid() && v.isReady() && !roots.contains(v.rootPath())) roots << v.rootPath();
  roots.sort(Qt::CaseInsensitive);
  DriveComboBox1->addItems(roots);
  layout->addWidget(DriveComboBox1);

  lbDirPath = new QLabel(this);
  lbDirPath->setObjectName("lbDirPath");
  layout->addWidget(lbDirPath);

  Splitter1 = new QSplitter(Qt::Vertical, this);
  Splitter1->setObjectName("Splitter1");
  Splitter1->setHandleWidth(5);
  DirectoryListBox1 = new QListWidget(Splitter1);
  DirectoryListBox1->setObjectName("DirectoryListBox1");
  FileListBox1 = new QListWidget(Splitter1);
  FileListBox1->setObjectName("FileListBox1");
  Splitter1->setSizes({97, 250});
  layout->addWidget(Splitter1, 1);

  // A filter change keeps the folder and only lists its files again.
  connect(FilterComboBox1, &QComboBox::currentIndexChanged, this, [this] { RefreshFiles(); });
  connect(DriveComboBox1, &QComboBox::textActivated, this,
          [this](const QString& root) { SetDirectory(root); });
  connect(DirectoryListBox1, &QListWidget::itemActivated, this,
          [this](QListWidgetItem* it) { DirectoryActivated(it); });

  SetDirectory(QString::fromStdString(zel::ProgramDir().string()));
  FormAbout = this;
}

TFormAbout::~TFormAbout() {
  if (FormAbout == this) FormAbout = nullptr;
}

void TFormAbout::SetDirectory(const QString& dir) {
  QDir d(dir);
  // A folder that does not exist leaves the path, the drive choice and both lists as they were.
  if (!d.exists()) return;
  dir_ = d.absolutePath();
  lbDirPath->setText(dir_);
  for (int i = 0; i < DriveComboBox1->count(); ++i) {
    const QString root = DriveComboBox1->itemText(i);
    // This keeps the longest root that is a prefix of dir_. With roots "/" and "/home" and dir_
    // "/home/u", "/" does not replace itself (same length, still a prefix), and "/home" wins
    // because it is longer than "/".
    if (dir_.startsWith(root) &&
        (DriveComboBox1->currentIndex() < 0 || root.size() > DriveComboBox1->currentText().size() ||
         !dir_.startsWith(DriveComboBox1->currentText())))
      DriveComboBox1->setCurrentIndex(i);
  }
  RefreshDirectories();
  RefreshFiles();
}

void TFormAbout::RefreshDirectories() {
  DirectoryListBox1->clear();
  // The chain of folders from the root down to the current one, then its sub-folders.
  QStringList chain;
  for (QDir d(dir_);;) {
    chain.prepend(d.absolutePath());
    // cdUp fails at the root, which ends the loop. The chain then runs from the root down to dir_.
    if (!d.cdUp()) break;
  }
  int depth = 0;
  for (const QString& path : chain) {
    QString name = QDir(path).dirName();
    // The root's dirName is empty, so it is shown as "/".
    if (name.isEmpty() || path == "/") name = "/";
    // Each level is indented by two spaces. For dir_ "/home/u" the entries read "/", "  home" and
    // "    u".
    auto* it = new QListWidgetItem(QString(depth * 2, ' ') + name, DirectoryListBox1);
    // The full path travels with the entry. DirectoryActivated hands it back to SetDirectory.
    it->setData(Qt::UserRole, path);
    ++depth;
  }
  // The current folder is the last entry of the chain. Its sub-folders, appended next, are
  // indented one level deeper because depth now equals the chain's length.
  DirectoryListBox1->setCurrentRow(DirectoryListBox1->count() - 1);
  const int selected = DirectoryListBox1->currentRow();
  QDir cur(dir_);
  const QStringList subs = cur.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
  for (const QString& s : subs) {
    auto* it = new QListWidgetItem(QString(depth * 2, ' ') + s, DirectoryListBox1);
    it->setData(Qt::UserRole, cur.absoluteFilePath(s));
  }
  DirectoryListBox1->setCurrentRow(selected);
  FitFolderList();
}

void TFormAbout::FitFolderList() {
  // sizeHintForRow returns -1 on an empty list, so the font height is the floor. With rows of 16
  // pixels and a frame of 1, want = max(97, 8*16 + 2 + 4) = 134, and the minimum is capped at 2*97
  // + 128 = 322.
  const int row = std::max(DirectoryListBox1->sizeHintForRow(0), DirectoryListBox1->fontMetrics().height());
  const int want = std::max(97, kFolderRows * row + 2 * DirectoryListBox1->frameWidth() + 4);
  DirectoryListBox1->setMinimumHeight(std::min(want, 2 * 97 + kFolderRows * row));
  const QList<int> sizes = Splitter1->sizes();
  // Before the splitter is laid out its sizes sum to 0. The total then falls back to want + 250.
  const int total = sizes.size() == 2 && sizes[0] + sizes[1] > 0 ? sizes[0] + sizes[1] : want + 250;
  // The folder pane is only ever grown, and the file pane keeps at least three rows.
  if (sizes.isEmpty() || sizes[0] < want) Splitter1->setSizes({want, std::max(total - want, row * 3)});
  if (QListWidgetItem* it = DirectoryListBox1->currentItem())
    DirectoryListBox1->scrollToItem(it, QAbstractItemView::PositionAtCenter);
}

void TFormAbout::RefreshFiles() {
  FileListBox1->clear();
  // The pattern is the item's data, "*" or "*.hex", not its shown text.
  QString pattern = FilterComboBox1->currentData().toString();
  QDir cur(dir_);
  const QStringList files = cur.entryList(QStringList{pattern}, QDir::Files, QDir::Name | QDir::IgnoreCase);
  FileListBox1->addItems(files);
}

void TFormAbout::DirectoryActivated(QListWidgetItem* item) {
  if (item) SetDirectory(item->data(Qt::UserRole).toString());
}

void TFormAbout::showEvent(QShowEvent* e) {
  // FormShow runs before the base handler, so the lists and the font are current when the dialog
  // appears.
  FormShow();
  QDialog::showEvent(e);
}

void TFormAbout::FormShow() {
  if (QWidget* owner = parentWidget())
    if (auto* log = owner->findChild<QWidget*>("reResult")) setFont(log->font());
  // The folder may have changed since the box was last shown (keys made, files written):
  // list it anew each time.
  RefreshDirectories();
  RefreshFiles();
}

void TFormAbout::ProgramIconClick() {
  // A cancelled chooser returns nothing and leaves the font unchanged. The layout is redone either
  // way.
  if (auto chosen = zel::Ui().ChooseFont(ToChoice(font()))) setFont(ToQFont(*chosen));
  // Lay the controls out again for the new font.
  if (layout()) layout()->activate();
  updateGeometry();
  FitFolderList();
}

bool TFormAbout::eventFilter(QObject* obj, QEvent* e) {
  if (obj == ProgramIcon && e->type() == QEvent::MouseButtonRelease) {
    ProgramIconClick();
    // Returning true consumes the release, so the label never sees it.
    return true;
  }
  return QDialog::eventFilter(obj, e);
}
