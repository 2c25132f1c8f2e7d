/*
 * Builds the slot chooser: a modal dialog whose number box is paired with an up-down control, and
 * the function that sets up, shows and reads it. The first dialog made becomes the global
 * frmSelectIndex and clears it when destroyed. The arrows, Ok and the final read all parse the box
 * with BoxNumber and each applies the range itself. Ok closes with result 1; Cancel, Escape and
 * the close button close with 2.
 */
#include "security/TfrmSelectIndex.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/uiservices.h"
#include "platform/uiservices_qt.h"
#include "platform/windowplace_qt.h"
#include "util/language.h"

TfrmSelectIndex* frmSelectIndex = nullptr;

namespace {

// The box's text as a decimal integer (blanks around it allowed).
bool BoxNumber(const QLineEdit* box, int& value) {
  bool ok = false;
  const int v = box->text().trimmed().toInt(&ok, 10);
  if (ok) value = v;
  return ok;
}

}  // namespace

TUpDown::TUpDown(QWidget* parent, QLineEdit* buddy) : QWidget(parent), buddy_(buddy) {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  btnUp = new QToolButton(this);
  btnUp->setArrowType(Qt::UpArrow);
  btnDown = new QToolButton(this);
  btnDown->setArrowType(Qt::DownArrow);
  box->addWidget(btnUp);
  box->addWidget(btnDown);
  connect(btnUp, &QToolButton::clicked, this, [this] { Step(1); });
  connect(btnDown, &QToolButton::clicked, this, [this] { Step(-1); });
}

// A box without a number starts from Min and ignores delta. For example, with Min 0, Max 999 and
// the box at "999", the up arrow gives 1000, which is clamped to 999.
void TUpDown::Step(int delta) {
  int v = Min;
  if (BoxNumber(buddy_, v)) v += delta;
  // std::max keeps the upper bound at least Min, because std::clamp needs lo <= hi.
  buddy_->setText(QString::number(std::clamp(v, Min, std::max(Min, Max))));
}

TfrmSelectIndex::TfrmSelectIndex(QWidget* owner) : QDialog(owner) {
  setObjectName("frmSelectIndex");
  // Only the first dialog registers itself; later ones leave the global as it is.
  if (!frmSelectIndex) frmSelectIndex = this;
  setWindowTitle("Select Which Firmware to Update");
  setModal(true);
  medSelectIndex = new QLineEdit("0", this);
  medSelectIndex->setObjectName("medSelectIndex");
  updownSelectIndex = new TUpDown(this, medSelectIndex);
  updownSelectIndex->setObjectName("updownSelectIndex");
  memoDescription = new QPlainTextEdit(this);
  memoDescription->setObjectName("memoDescription");
  memoDescription->setReadOnly(true);
  btnOk = new QPushButton("Ok", this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setObjectName("btnCancel");

  auto* grid = new QGridLayout(this);
  grid->addWidget(memoDescription, 0, 0, 1, 4);
  grid->addWidget(medSelectIndex, 1, 0);
  grid->addWidget(updownSelectIndex, 1, 1);
  grid->addWidget(btnOk, 1, 2);
  grid->addWidget(btnCancel, 1, 3);
  resize(374, 231);

  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { done(2); });
}

TfrmSelectIndex::~TfrmSelectIndex() {
  if (frmSelectIndex == this) frmSelectIndex = nullptr;
}

void TfrmSelectIndex::btnOkClick() {
  int v = 0;
  // A bad number returns without done, so the dialog stays open for another try.
  if (!BoxNumber(medSelectIndex, v)) {
    zel::Ui().MessageBox("'" + medSelectIndex->text().toStdString() + "' is not a valid integer value",
                         "Error", zel::MB_OK | zel::MB_ICONERROR);
    return;
  }
  // Setting v to the minimum here means the maximum check below compares the corrected number.
  if (v < updownSelectIndex->Min) medSelectIndex->setText(QString::number(v = updownSelectIndex->Min));
  if (v > updownSelectIndex->Max) medSelectIndex->setText(QString::number(updownSelectIndex->Max));
  done(1);
}

int SelectSlotDialog(int& slot, const std::string& purpose, const std::string& extraLine, int languageIndex) {
  TfrmSelectIndex* f = frmSelectIndex;
  // Without a registered dialog, the call answers as Cancel.
  if (!f) return 2;
  struct Texts {
    const char* purpose;
    int min, max;
    zel::Bilingual caption;
    zel::Bilingual memo;
  };
  static const Texts kTexts[] = {
      {"Krpfdownloadcodefile",
       1,
       128,
       {"请选择将下载到KR350的文件位置", "Pls Select File Slot Want to Download"},
       {"KR350有1~128个文件号，可以放置128个文件        您可以任意选择,下载后将覆盖原有文件          ",
        "You can select File Slot 1~128 In KR350 to download code file        after download, the old file "
        "will "
        "lost          "}},
      {"Kpfdownloadcodefile",
       0,
       999,
       {"请选择将下载到KT350的文件位置", "Pls Select File Slot Want to Download"},
       {"KT350有000~999个文件号，可以放置1000个文件        您可以任意选择,下载后将覆盖原有文件          ",
        "You can select File Slot 000~999 In KT350 to download data file        after download, the old file "
        "will lost          "}},
  };
  // An unmatched purpose keeps the previous range. The caption and memo change only for a language
  // HasTexts accepts.
  for (const Texts& t : kTexts) {
    if (purpose != t.purpose) continue;
    f->updownSelectIndex->Min = t.min;
    f->updownSelectIndex->Max = t.max;
    if (zel::HasTexts(languageIndex)) {
      f->setWindowTitle(QString::fromUtf8(zel::PickLanguage(languageIndex, t.caption)));
      f->memoDescription->setPlainText(QString::fromUtf8(zel::PickLanguage(languageIndex, t.memo)));
    }
  }
  // The memo is reset only above, so with an unmatched purpose or language this line is added to
  // the earlier text.
  f->memoDescription->appendPlainText(QString::fromStdString(extraLine));
  const int lo = f->updownSelectIndex->Min;
  const int hi = std::max(lo, f->updownSelectIndex->Max);
  // For example, slot 0 for "Krpfdownloadcodefile" shows as 1, and slot 1000 for
  // "Kpfdownloadcodefile" shows as 999.
  f->medSelectIndex->setText(QString::number(std::clamp(slot, lo, hi)));
  // Centred over the main window, and whole on the screen.
  if (QWidget* owner = f->parentWidget()) {
    const QRect r = zel::WindowPlacement::FrameRect(owner);
    zel::WindowPlacement::Of(f).Place(r.center() - QPoint(f->width() / 2, f->height() / 2), f->size());
  }
  const int result = zel::ExecDialog(*f);
  // Only Ok takes the number (Cancel skips the file); Ok has checked that it is one.
  if (result == 1) {
    // v starts at lo, so a failed parse still yields a slot inside the range. The clamp repeats
    // the one in btnOkClick against the same lo and hi.
    int v = lo;
    BoxNumber(f->medSelectIndex, v);
    slot = std::clamp(v, lo, hi);
  }
  return result;
}
