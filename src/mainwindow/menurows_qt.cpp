#include "mainwindow/menurows_qt.h"

#include <QAction>
#include <QEvent>
#include <QStyle>
#include <QStyleOptionMenuItem>
#include <QTimer>

#include <algorithm>

#include "mainwindow/chrome.h"

TMenuRows::TMenuRows(QWidget* parent) : QMenuBar(parent) {
  setNativeMenuBar(false);
  MakeRow();
}

QMenuBar* TMenuRows::MakeRow() {
  auto* row = new QMenuBar(this);
  row->setNativeMenuBar(false);
  row->setObjectName(QString("ZelMainMenuRow%1").arg(rows_.size()));
  rows_.push_back(row);
  return row;
}

void TMenuRows::AddItem(QAction* item) {
  items_.push_back(item);
  placed_.push_back(-1);
  // A new caption or a shown or hidden item may move items to other rows.
  connect(item, &QAction::changed, this, [this] {
    if (relayoutPosted_) return;
    relayoutPosted_ = true;
    QTimer::singleShot(0, this, [this] { Relayout(); });
  });
  Relayout();
}

QMenuBar* TMenuRows::RowOf(QAction* item) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i] == item && placed_[i] >= 0) return rows_[placed_[i]];
  return nullptr;
}

void TMenuRows::DropDown(QAction* item) {
  if (QMenuBar* row = RowOf(item)) row->setActiveAction(item);
}

// An item's width as a menu bar lays it out: its text (or icon) as the style sizes a menu bar
// item, and the spacing after it.
std::vector<int> TMenuRows::RowsFor(int width) const {
  const QFontMetrics fm = fontMetrics();
  const int spacing = style()->pixelMetric(QStyle::PM_MenuBarItemSpacing, nullptr, this);
  const int hmargin = style()->pixelMetric(QStyle::PM_MenuBarHMargin, nullptr, this);
  const int panel = style()->pixelMetric(QStyle::PM_MenuBarPanelWidth, nullptr, this);
  const int icon = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
  std::vector<int> widths;
  widths.reserve(items_.size());
  for (QAction* a : items_) {
    if (!a->isVisible() || a->isSeparator()) {
      widths.push_back(0);
      continue;
    }
    QSize sz;
    if (!a->icon().isNull())
      sz = QSize(icon, icon);
    else if (!a->text().isEmpty())
      sz = fm.size(Qt::TextShowMnemonic, a->text());
    QStyleOptionMenuItem opt;
    initStyleOption(&opt, a);
    sz = style()->sizeFromContents(QStyle::CT_MenuBarItem, &opt, sz, this);
    widths.push_back(sz.width() + spacing);
  }
  // A row lays its items out from its panel's edge and margin, with one spacing before the
  // first; a pixel of slack keeps the last item clear of the edge.
  const int room = width - 2 * panel - 2 * hmargin - spacing - 1;
  return zel::WrapMenuItems(widths, room);
}

int TMenuRows::RowHeight() const {
  int h = 0;
  for (QMenuBar* row : rows_)
    if (!row->actions().isEmpty()) h = std::max(h, row->sizeHint().height());
  return h > 0 ? h : rows_.front()->sizeHint().height();
}

int TMenuRows::heightForWidth(int width) const { return zel::MenuRowCount(RowsFor(width)) * RowHeight(); }

QSize TMenuRows::sizeHint() const {
  // One row wide enough for every item.
  int w = 0;
  for (QMenuBar* row : rows_) w += row->sizeHint().width();
  return {w, heightForWidth(width() > 0 ? width() : w)};
}

QSize TMenuRows::minimumSizeHint() const { return {0, RowHeight()}; }

void TMenuRows::Relayout() {
  relayoutPosted_ = false;
  const std::vector<int> want = RowsFor(width() > 0 ? width() : sizeHint().width());
  const int count = zel::MenuRowCount(want);
  if (want != placed_) {
    while (static_cast<int>(rows_.size()) < count) MakeRow();
    // Rows keep their items' order: every row is filled again from its first item on.
    for (QMenuBar* row : rows_)
      for (QAction* a : row->actions()) row->removeAction(a);
    for (size_t i = 0; i < items_.size(); ++i) rows_[want[i]]->addAction(items_[i]);
    placed_ = want;
  }
  const int h = RowHeight();
  for (size_t r = 0; r < rows_.size(); ++r) {
    rows_[r]->setVisible(static_cast<int>(r) < count);
    rows_[r]->setGeometry(0, static_cast<int>(r) * h, width(), h);
  }
  if (count != shownRows_) {
    shownRows_ = count;
    updateGeometry();  // the window gives the menu its new height
  }
}

void TMenuRows::resizeEvent(QResizeEvent* e) {
  QMenuBar::resizeEvent(e);
  Relayout();
}

void TMenuRows::changeEvent(QEvent* e) {
  QMenuBar::changeEvent(e);
  if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) Relayout();
}

// The rows paint themselves over the bar, which holds no items of its own.
void TMenuRows::paintEvent(QPaintEvent* e) { QMenuBar::paintEvent(e); }
