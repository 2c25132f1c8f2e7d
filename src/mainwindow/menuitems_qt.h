// The items of the main menu as the window's parts reach them: not by their names but by what
// they stand for. The menu's table (TZelvaneForm_menu.cpp) gives each row its caption (a text in
// each language or one in both), the setting and value it stands for, or the role of an item a
// part captions itself;
// building the menu hands every item here with what its row says.
#pragma once
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

#include "mainwindow/portcontrol.h"
#include "util/language.h"

class QAction;
class QMenu;

// The items and submenus whose captions a part of the window keeps (they follow its state, not
// the language table). Each is on exactly one row of the menu's table.
enum class MenuRole : uint8_t {
  None,
  PortSelect,    // the port menu: its title shows the port's state and name
  OpenClose,     // opens or closes the selected port
  PortSettings,  // shows the port-settings text
  RunApp,        // the RunApp item: what a click does now
  NewVersion,    // the hidden item that names the maker's site
  Count
};

// What a row stands for: a setting and the value the item chooses.
struct MenuValue {
  zel::MenuSetting setting = zel::MenuSetting::None;
  uint32_t value = 0;
};

// A row's caption, as the form resource and the language table give it: a text in each
// language, which the language switch sets ({"搜串口", "EnumPort"}), or one text the item shows
// in both ("1200", "English"), which the switch leaves alone, so a part that captions the item
// itself (MenuRole) keeps its caption. The English text, or the one text, is the resource
// caption the item is built with. The Chinese texts are UTF-8 here and shown as the GBK texts
// they stand for.
class MenuCaption {
 public:
  constexpr MenuCaption(const char* zh, const char* en) : texts_{zh, en}, followsLanguage_(true) {}
  constexpr MenuCaption(const char* same) : texts_{same, same}, followsLanguage_(false) {}

  constexpr const char* Resource() const { return texts_.en; }
  constexpr bool FollowsLanguage() const { return followsLanguage_; }
  // The text in a language (Chinese for 0, English otherwise); the one text in every language.
  constexpr const char* In(int language) const { return zel::PickLanguage(language, texts_); }

 private:
  zel::Bilingual texts_;
  bool followsLanguage_;
};

class TMenuItems {
 public:
  // Takes one built item with what its row says; a radio item belongs to an exclusive group.
  void Add(QAction* action, QMenu* menu, MenuRole role, MenuValue value, MenuCaption caption, bool radio);

  // The item or submenu of a role. The menu's table has every role on one row, so these are
  // there once the menu is built.
  QAction& Item(MenuRole role) const { return *roleItems_[static_cast<size_t>(role)]; }
  QMenu& Menu(MenuRole role) const { return *roleMenus_[static_cast<size_t>(role)]; }

  // Shows the value a setting holds: each item of the setting gets its tick as
  // zel::ItemTicked says (a radio item is only ever ticked: its group clears the others).
  void Tick(zel::MenuSetting setting, uint32_t current) const;

  // Captions every item whose caption follows the language: the Chinese ones for language 0,
  // the English ones for 1; any other language leaves the captions as they are. An item with
  // one text keeps its caption (a part may have captioned it).
  void ApplyCaptions(int language) const;
  // A role's caption in a language (Chinese for 0, English otherwise; the one text of an item
  // that has one).
  QString Caption(MenuRole role, int language) const;

 private:
  struct Entry {
    QAction* action;
    MenuRole role;
    MenuValue value;
    MenuCaption caption;
    bool radio;
  };
  std::vector<Entry> entries_;
  std::array<QAction*, static_cast<size_t>(MenuRole::Count)> roleItems_{};
  std::array<QMenu*, static_cast<size_t>(MenuRole::Count)> roleMenus_{};
};
