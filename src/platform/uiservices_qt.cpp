#include "platform/uiservices_qt.h"

#include "util/handoff.h"

#include <utility>

#include <QApplication>
#include <QColor>
#include <QFileDialog>
#include <QFontDialog>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

namespace zel {

void RunOnGuiThread(const std::function<void()>& fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) {
    fn();
    return;
  }
  RunBlockingOn(app, fn);
}

void RunBlockingOn(QObject* target, const std::function<void()>& fn) {
  HandoffRelease(&fn);
  QMetaObject::invokeMethod(
      target,
      [&fn] {
        HandoffAcquire(&fn);
        fn();
        HandoffRelease(&fn);
      },
      Qt::BlockingQueuedConnection);
  HandoffAcquire(&fn);
}

QString QtFilterFromPairs(const std::string& filter) {
  QStringList parts = QString::fromStdString(filter).split('|');
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns;
    for (const QString& pattern : parts[i + 1].split(';', Qt::SkipEmptyParts)) {
      QString any;
      for (QChar c : pattern.trimmed()) {
        if (c.isLetter() && c.toLower() != c.toUpper())
          any += QString("[") + c.toLower() + c.toUpper() + "]";
        else
          any += c;
      }
      patterns << any;
    }
    out << parts[i] + " (" + patterns.join(' ') + ")";
  }
  return out.join(";;");
}

int QtUiServices::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  int result = IDOK;
  RunOnGuiThread([&] {
    QMessageBox box(parent_);
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(QString::fromStdString(text));
    // The icon bits (0x10..0x40) and the button bits (0x0F); other icon bits show no icon,
    // other button bits an OK button.
    const std::pair<unsigned, QMessageBox::Icon> icons[] = {{MB_ICONERROR, QMessageBox::Critical},
                                                            {MB_ICONQUESTION, QMessageBox::Question},
                                                            {MB_ICONWARNING, QMessageBox::Warning},
                                                            {MB_ICONINFORMATION, QMessageBox::Information}};
    for (const auto& [bits, icon] : icons)
      if ((flags & 0xF0) == bits) box.setIcon(icon);
    const std::pair<unsigned, QMessageBox::StandardButtons> buttons[] = {
        {MB_OKCANCEL, QMessageBox::Ok | QMessageBox::Cancel},
        {MB_YESNOCANCEL, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel},
        {MB_YESNO, QMessageBox::Yes | QMessageBox::No}};
    QMessageBox::StandardButtons shown = QMessageBox::Ok;
    for (const auto& [bits, set] : buttons)
      if ((flags & 0x0F) == bits) shown = set;
    box.setStandardButtons(shown);
    switch (box.exec()) {
      case QMessageBox::Cancel:
        result = IDCANCEL;
        break;
      case QMessageBox::Yes:
        result = IDYES;
        break;
      case QMessageBox::No:
        result = IDNO;
        break;
      default:
        result = (flags & 0x0F) == MB_YESNO ? IDNO : IDOK;
        break;
    }
  });
  return result;
}

std::optional<std::string> QtUiServices::OpenFile(const std::string& title, const std::string& filter,
                                                  const std::string& initialDir) {
  std::optional<std::string> r;
  RunOnGuiThread([&] {
    QString f = QFileDialog::getOpenFileName(parent_, QString::fromStdString(title),
                                             QString::fromStdString(initialDir), QtFilterFromPairs(filter),
                                             nullptr, QFileDialog::HideNameFilterDetails);
    if (!f.isEmpty()) r = f.toStdString();
  });
  return r;
}

std::optional<std::string> QtUiServices::SaveFile(const std::string& title, const std::string& filter,
                                                  const std::string& initialDir,
                                                  const std::string& fileName) {
  std::optional<std::string> r;
  RunOnGuiThread([&] {
    QString start = QString::fromStdString(initialDir);
    if (!fileName.empty())
      start =
          start.isEmpty() ? QString::fromStdString(fileName) : start + "/" + QString::fromStdString(fileName);
    QString f =
        QFileDialog::getSaveFileName(parent_, QString::fromStdString(title), start, QtFilterFromPairs(filter),
                                     nullptr, QFileDialog::HideNameFilterDetails);
    if (!f.isEmpty()) r = f.toStdString();
  });
  return r;
}

std::optional<FontChoice> QtUiServices::ChooseFont(const FontChoice& current) {
  std::optional<FontChoice> r;
  RunOnGuiThread([&] {
    QFont initial(QString::fromStdString(current.name), current.size);
    initial.setBold(current.bold);
    initial.setItalic(current.italic);
    initial.setUnderline(current.underline);
    initial.setStrikeOut(current.strikeOut);
    bool ok = false;
    QFont f = QFontDialog::getFont(&ok, initial, parent_);
    if (!ok) return;
    FontChoice s = current;
    s.name = f.family().toStdString();
    s.size = f.pointSize() > 0 ? f.pointSize() : current.size;
    s.bold = f.bold();
    s.italic = f.italic();
    s.underline = f.underline();
    s.strikeOut = f.strikeOut();
    r = s;
  });
  return r;
}

std::optional<std::string> QtUiServices::ChooseFolder(const std::string& title,
                                                      const std::string& initialDir) {
  std::optional<std::string> r;
  RunOnGuiThread([&] {
    QString d = QFileDialog::getExistingDirectory(parent_, QString::fromStdString(title),
                                                  QString::fromStdString(initialDir));
    if (!d.isEmpty()) r = d.toStdString();
  });
  return r;
}

}  // namespace zel
