// The items of the main menu as the window's parts reach them: not by their names but by what
// they stand for. The menu's table (TZelvaneForm_menu.cpp) gives each row its captions in both
// languages, the setting and value it stands for, or the role of an item a part captions itself;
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

// The value an item's own handler stands for. Each such handler hands the shared handler of
// its setting this value, and the menu's table checks that the item's row stands for the same
// value. Specialised (through ItemValue) beside the handler's class; any other handler stands
// for no value of its own.
template <auto Handler>
struct HandlerValue {
  static constexpr MenuValue value{};
};
template <zel::MenuSetting Setting, uint32_t Value>
struct ItemValue {
  static constexpr MenuValue value{Setting, Value};
};
// The number alone, for a shared handler that takes the number.
template <auto Handler>
inline constexpr uint32_t kHandlerNumber = HandlerValue<Handler>::value.value;

class TMenuItems {
 public:
  // Takes one built item with what its row says; a radio item belongs to an exclusive group.
  // The English caption is the form resource's caption too; without a Chinese one (zh null)
  // the item keeps its resource caption in every language, or a part captions it. The Chinese
  // captions are UTF-8 here and shown as the GBK texts they stand for.
  void Add(QAction* action, QMenu* menu, MenuRole role, MenuValue value, zel::Bilingual captions, bool radio);

  // The item or submenu of a role. The menu's table has every role on one row, so these are
  // there once the menu is built.
  QAction& Item(MenuRole role) const { return *roleItems_[static_cast<size_t>(role)]; }
  QMenu& Menu(MenuRole role) const { return *roleMenus_[static_cast<size_t>(role)]; }

  // Shows the value a setting holds: each item of the setting gets its tick as
  // zel::ItemTicked says (a radio item is only ever ticked: its group clears the others).
  void Tick(zel::MenuSetting setting, uint32_t current) const;

  // Captions every item that has a caption in each language: the Chinese ones for language 0,
  // the English ones for 1; any other language leaves the captions as they are.
  void ApplyCaptions(int language) const;
  // A role's caption in a language (Chinese for 0, English otherwise).
  QString Caption(MenuRole role, int language) const;

 private:
  struct Entry {
    QAction* action;
    MenuRole role;
    MenuValue value;
    zel::Bilingual captions;
    bool radio;
  };
  std::vector<Entry> entries_;
  std::array<QAction*, static_cast<size_t>(MenuRole::Count)> roleItems_{};
  std::array<QMenu*, static_cast<size_t>(MenuRole::Count)> roleMenus_{};
};
