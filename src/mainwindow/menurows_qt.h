// The main menu bar ZelMainMenu. A single-row menu bar hides the items that do not fit behind
// an overflow button; a Windows menu bar instead wraps them onto further rows, so every item
// of the top level stays in sight however narrow the window. This bar does the same: each row
// is a menu bar of its own holding the items that fit on it, and the rows are laid out again
// whenever the width, an item's caption or its visibility changes.
#pragma once
#include <QMenuBar>

#include <vector>

class TMenuRows : public QMenuBar {
  Q_OBJECT
 public:
  explicit TMenuRows(QWidget* parent);

  // Adds an item of the top level (a submenu's action or a plain item), after the others.
  void AddItem(QAction* item);
  // The items of the top level in their order.
  const std::vector<QAction*>& Items() const { return items_; }
  // The row that shows an item (nullptr when it is not one of the top level).
  QMenuBar* RowOf(QAction* item) const;
  // Drops a submenu of the top level down from its row.
  void DropDown(QAction* item);

  // The bar's height at a width: its rows, one under the other.
  int heightForWidth(int width) const override;
  bool hasHeightForWidth() const override { return true; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void changeEvent(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  // Each item's row at a width.
  std::vector<int> RowsFor(int width) const;
  int RowHeight() const;
  // Puts the items on their rows for the present width, and asks the window for a new
  // layout when the number of rows changed.
  void Relayout();
  QMenuBar* MakeRow();

  std::vector<QAction*> items_;
  std::vector<QMenuBar*> rows_;     // every row made so far; the unused ones are hidden
  std::vector<int> placed_;         // each item's row as last laid out
  int shownRows_ = 1;
  bool relayoutPosted_ = false;
};
