/*
 * Keeps each built menu item with its row's data and indexes the item and submenu of each role, so
 * ticks and captions are set by setting or by role.
 */
#include "mainwindow/menuitems_qt.h"

#include <QAction>

void TMenuItems::Add(QAction* action, QMenu* menu, MenuRole role, MenuValue value, MenuCaption caption,
                     bool radio) {
  entries_.push_back({action, role, value, caption, radio});
  // Adding a role again replaces its earlier item and menu. MenuRole::None's slot keeps the last
  // item added without a role.
  roleItems_[static_cast<size_t>(role)] = action;
  roleMenus_[static_cast<size_t>(role)] = menu;
}

void TMenuItems::Tick(zel::MenuSetting setting, uint32_t current) const {
  for (const Entry& e : entries_) {
    if (e.value.setting != setting) continue;
    const bool ticked = zel::ItemTicked(setting, e.value.value, current);
    // A non-radio item is set ticked or unticked, while a radio item is only ever ticked.
    if (ticked || !e.radio) e.action->setChecked(ticked);
  }
}

void TMenuItems::ApplyCaptions(int language) const {
  if (!zel::HasTexts(language)) return;
  for (const Entry& e : entries_)
    if (e.caption.FollowsLanguage()) e.action->setText(QString::fromUtf8(e.caption.In(language)));
}

QString TMenuItems::Caption(MenuRole role, int language) const {
  for (const Entry& e : entries_)
    if (e.role == role) return QString::fromUtf8(e.caption.In(language));
  return {};
}
