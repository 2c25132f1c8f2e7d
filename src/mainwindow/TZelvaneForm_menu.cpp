// The main menu ZelMainMenu as the form resource lays it out: one row per item, with its
// parent, its caption (a text in each language, or one text in both), its kind, its handler
// and the setting and value it stands for (or the role of an item a part of the window
// captions). Building the menu hands every item to the window's TMenuItems with what its row
// says, so no part looks an item up by its name; the checks below the table hold when the
// program is built.
#include <QAction>
#include <QActionGroup>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>

#include <string_view>
#include <type_traits>

#include "mainwindow/TZelvaneForm.h"
#include "mainwindow/menurows_qt.h"

namespace {

enum Kind { kMenu, kItem, kCheck, kRadio };

using F = TZelvaneForm;
using zel::MenuSetting;

// What a click of the row calls (submenus have none), whether the row's value goes with the
// call, and which settings' values the handler takes (nullptr: none). A row names a handler of
// the form or of one of the window's parts (reached through the form's accessor of that part);
// the handler takes the clicked item, the row's value (the whole MenuValue or its number) or
// nothing. The value an item stands for is written on its row only: the item's handler is
// handed the clicked row's value and hands it on to the handler its setting shares. The
// handler's name goes with the call, as the compiler spells the member the row names, so the
// built item says which handler it calls.
struct Click {
  void (*call)(F& form, QAction* item, MenuValue value);
  bool takesValue;
  bool (*takes)(MenuSetting) = nullptr;
  std::string_view handler{};
};

// A member's name from the compiler's text for this function, whose template argument the
// member is ("... [with auto Fn = &TPortMenu::menuDataBit8Click]" or "... [Fn = &...]").
template <auto Fn>
constexpr std::string_view HandlerName() {
  std::string_view f = __PRETTY_FUNCTION__;
  f = f.substr(0, f.find_first_of("];", f.rfind("Fn = ")));
  return f.substr(f.rfind("::") + 2);
}

template <typename Part, auto Fn>
void Call(Part& part, QAction* item, MenuValue v) {
  if constexpr (std::is_invocable_v<decltype(Fn), Part&, QAction*>)
    (part.*Fn)(item);
  else if constexpr (std::is_invocable_v<decltype(Fn), Part&, MenuValue>)
    (part.*Fn)(v);
  else if constexpr (std::is_invocable_v<decltype(Fn), Part&, uint32_t>)
    (part.*Fn)(v.value);
  else
    (part.*Fn)();
}

template <typename Part, auto Fn>
constexpr bool kTakesValue = std::is_invocable_v<decltype(Fn), Part&, MenuValue> ||
                             (std::is_invocable_v<decltype(Fn), Part&, uint32_t> &&
                              !std::is_invocable_v<decltype(Fn), Part&, QAction*>);

template <auto Fn, auto Takes = nullptr>
constexpr Click On{[](F& form, QAction* item, MenuValue v) { Call<F, Fn>(form, item, v); },
                   kTakesValue<F, Fn>, Takes, HandlerName<Fn>()};

template <auto Part, auto Fn, auto Takes = nullptr>
constexpr Click OnPart{[](F& form, QAction* item, MenuValue v) {
                         auto& part = (form.*Part)();
                         Call<std::remove_reference_t<decltype(part)>, Fn>(part, item, v);
                       },
                       kTakesValue<std::remove_reference_t<decltype((std::declval<F&>().*Part)())>, Fn>,
                       Takes, HandlerName<Fn>()};

// The setting whose values a handler takes.
template <MenuSetting S>
constexpr bool Only(MenuSetting s) {
  return s == S;
}

// The item of a value of setting S: its handler, of the form or of the port menu, takes the
// number of its row's value.
template <auto Fn, MenuSetting S>
constexpr Click OnValue = On<Fn, Only<S>>;
template <auto Fn, MenuSetting S>
constexpr Click OnPort = OnPart<&F::Ports, Fn, Only<S>>;

struct MenuRow {
  const char* name;
  const char* parent;  // nullptr: the menu bar
  MenuCaption caption;  // {Chinese, English} or one text in both; the English one is the resource caption
  Kind kind;
  int group;  // radio group index (0 none)
  bool hidden;
  Click click;  // {nullptr} for a submenu
  MenuValue value{};
  MenuRole role = MenuRole::None;
};

constexpr Click kOpens{nullptr, false};
constexpr Click kBaud = OnPort<&TPortMenu::menubps1200Click, MenuSetting::Baud>;

// clang-format off
constexpr MenuRow kMenuRows[] = {
  {"menuPortSelect", nullptr, "&Port:", kMenu, 0, false, kOpens, {}, MenuRole::PortSelect},
  {"menuOpenClosePort", nullptr, "OpenPort", kItem, 0, false, OnPart<&F::Ports, &TPortMenu::menuOpenClosePortClick>, {}, MenuRole::OpenClose},
  {"menuEnumPort", nullptr, {"搜串口", "EnumPort"}, kItem, 0, false, OnPart<&F::Ports, &TPortMenu::menuEnumPortItemClick>},
  {"menuSetPortPara", nullptr, {"串口设置:", "PortSetting:"}, kMenu, 0, false, kOpens},
  {"menuComSettings", "menuSetPortPara", "115200_8B_1_None", kItem, 0, false, On<&F::InertItemClick>, {}, MenuRole::PortSettings},
  {"menubps", "menuSetPortPara", "bps", kMenu, 0, false, kOpens},
  {"menubps1200", "menubps", "1200", kRadio, 100, false, kBaud, {MenuSetting::Baud, 1200}},
  {"menubps9600", "menubps", "9600", kRadio, 100, false, kBaud, {MenuSetting::Baud, 9600}},
  {"menubps38400", "menubps", "38400", kRadio, 100, false, kBaud, {MenuSetting::Baud, 38400}},
  {"menubps57600", "menubps", "57600", kRadio, 100, false, kBaud, {MenuSetting::Baud, 57600}},
  {"menubps115200", "menubps", "115200", kRadio, 100, false, kBaud, {MenuSetting::Baud, 115200}},
  {"menubps230400", "menubps", "230400", kRadio, 100, false, kBaud, {MenuSetting::Baud, 230400}},
  {"menubps460800", "menubps", "460800", kRadio, 100, false, kBaud, {MenuSetting::Baud, 460800}},
  {"menubps500000", "menubps", "500000", kRadio, 100, false, kBaud, {MenuSetting::Baud, 500000}},
  {"menubps600000", "menubps", "600000", kRadio, 100, false, kBaud, {MenuSetting::Baud, 600000}},
  {"menubps750000", "menubps", "750000", kRadio, 100, false, kBaud, {MenuSetting::Baud, 750000}},
  {"menubps1000000", "menubps", "1000000", kRadio, 100, false, kBaud, {MenuSetting::Baud, 1000000}},
  {"menubps1200000", "menubps", "1200000", kRadio, 100, false, kBaud, {MenuSetting::Baud, 1200000}},
  {"menubps1500000", "menubps", "1500000", kRadio, 100, false, kBaud, {MenuSetting::Baud, 1500000}},
  {"menubps2000000", "menubps", "2000000", kRadio, 100, false, kBaud, {MenuSetting::Baud, 2000000}},
  {"menuDataBit", "menuSetPortPara", "DataBit", kMenu, 0, false, kOpens},
  {"menuDataBit8", "menuDataBit", "8", kRadio, 110, false, OnPort<&TPortMenu::menuDataBit8Click, MenuSetting::DataBits>, {MenuSetting::DataBits, 8}},
  {"menuDataBit7", "menuDataBit", "7", kRadio, 110, false, OnPort<&TPortMenu::menuDataBit7Click, MenuSetting::DataBits>, {MenuSetting::DataBits, 7}},
  {"menuDataBit6", "menuDataBit", "6", kRadio, 110, false, OnPort<&TPortMenu::menuDataBit6Click, MenuSetting::DataBits>, {MenuSetting::DataBits, 6}},
  {"menuDataBit5", "menuDataBit", "5", kRadio, 110, false, OnPort<&TPortMenu::menuDataBit55Click, MenuSetting::DataBits>, {MenuSetting::DataBits, 5}},
  {"menuStopBit", "menuSetPortPara", "StopBit", kMenu, 0, false, kOpens},
  {"menuStopBit1", "menuStopBit", "1", kRadio, 120, false, OnPort<&TPortMenu::menuStopBi1bitClick, MenuSetting::StopBits>, {MenuSetting::StopBits, 0}},
  {"menuStopBit15", "menuStopBit", "1.5", kRadio, 120, false, OnPort<&TPortMenu::menuStopBi15bitClick, MenuSetting::StopBits>, {MenuSetting::StopBits, 1}},
  {"menuStopBit2", "menuStopBit", "2", kRadio, 120, false, OnPort<&TPortMenu::menuStopBit2bitClick, MenuSetting::StopBits>, {MenuSetting::StopBits, 2}},
  {"menuParity", "menuSetPortPara", "Parity", kMenu, 0, false, kOpens},
  {"menuParityNone", "menuParity", "None", kRadio, 130, false, OnPort<&TPortMenu::menuParityNoneClick, MenuSetting::Parity>, {MenuSetting::Parity, 0}},
  {"menuParityOdd", "menuParity", "Odd", kRadio, 130, false, OnPort<&TPortMenu::menuParityOddClick, MenuSetting::Parity>, {MenuSetting::Parity, 1}},
  {"menuParityEven", "menuParity", "Even", kRadio, 130, false, OnPort<&TPortMenu::menuParityEvenClick, MenuSetting::Parity>, {MenuSetting::Parity, 2}},
  {"menuParityMark", "menuParity", "Mark", kRadio, 130, false, OnPort<&TPortMenu::menuParityMarkClick, MenuSetting::Parity>, {MenuSetting::Parity, 3}},
  {"menuParitySpace", "menuParity", "Space", kRadio, 130, false, OnPort<&TPortMenu::menuParitySpaceClick, MenuSetting::Parity>, {MenuSetting::Parity, 4}},
  {"menuParityChecking", "menuSetPortPara", "ParityChecking", kMenu, 0, false, kOpens},
  {"menuDoParityChecking", "menuParityChecking", "DoParityChecking", kCheck, 0, false, OnPort<&TPortMenu::menuDoParityCheckingClick, MenuSetting::ParityCheck>, {MenuSetting::ParityCheck, 1}},
  {"menuNoParityChecking", "menuParityChecking", "NoParityChecking", kCheck, 0, false, OnPort<&TPortMenu::menuNoParityCheckingClick, MenuSetting::ParityCheck>, {MenuSetting::ParityCheck, 0}},
  {"menuLineCmds", nullptr, {"串口控制", "PortCmds"}, kMenu, 0, false, kOpens},
  {"SetDtr232312VTTL01", "menuLineCmds", "SetDtr(F6)", kItem, 0, false, OnPart<&F::Ports, &TPortMenu::menuSetDtrClick>},
  {"ClrDtr232312VTTL11", "menuLineCmds", "ClrDtr(F7)", kItem, 0, false, OnPart<&F::Ports, &TPortMenu::menuClrDtrClick>},
  {"SetRts232312VTTL01", "menuLineCmds", "SetRts(F8)", kItem, 0, false, OnPart<&F::Ports, &TPortMenu::menuSetRtsClick>},
  {"ClrRts232312VTTL11", "menuLineCmds", "ClrRts(F9)", kItem, 0, false, OnPart<&F::Ports, &TPortMenu::menuClrRtsClick>},
  {"SetBreak232312VTTL11", "menuLineCmds", "SetBreak(F10)", kItem, 0, false, OnPart<&F::Ports, &TPortMenu::menuSetBreakClick>},
  {"ClrBreak232312VTTL01", "menuLineCmds", "ClrBreak(F11)", kItem, 0, false, OnPart<&F::Ports, &TPortMenu::menuClrBreakClick>},
  {"menuDisplayFormat", nullptr, {"接收显示方式", "Display Format"}, kMenu, 0, false, kOpens},
  {"menuDisplayASCII", "menuDisplayFormat", {"&0直接显示", "&0ASCII"}, kItem, 0, false, OnPart<&F::Receive, &TReceivePane::menuAsciiClick>},
  {"menuDisplayASCIIwithtimestampbefore0x0D", "menuDisplayFormat", {"&1带时间戳的直接显示", "&1ASCII with timestamp before 0x0D"}, kItem, 0, false, OnPart<&F::Receive, &TReceivePane::MenuASCIIwithtimestampbeforeCRClick>},
  {"menuDisplayHEX", "menuDisplayFormat", {"&2十六进制显示", "&2HEX"}, kItem, 0, false, OnPart<&F::Receive, &TReceivePane::menuHEXClick>},
  {"menuDisplayHEXwithtimestamp", "menuDisplayFormat", {"&3带时间戳的十六进制显示", "&3HEX with timestamp"}, kItem, 0, false, OnPart<&F::Receive, &TReceivePane::menuHEXWithTimeStampCodeClick>},
  {"menuAutoSaveLogs", "menuDisplayFormat", {"自动保存接收内容到文件", "AutoSaveReceivedBytesToFile"}, kCheck, 0, false, OnPart<&F::Receive, &TReceivePane::menuAutoSaveLogs1Click>, {MenuSetting::AutoSaveLogs, 1}},
  {"menuLoadRunApp", nullptr, {"启动App", "RunApp"}, kItem, 0, false, On<&F::menuLoadRunAppClick>, {}, MenuRole::RunApp},
  {"menuStopApp", nullptr, {"停止", "Stop"}, kItem, 0, true, On<&F::InertItemClick>},
  {"menuOpenAppCodeMode", nullptr, {"文件选择方式", "SelectAppCodeMode"}, kMenu, 0, false, kOpens},
  {"menuOpenAll", "menuOpenAppCodeMode", {"重新选择App和Code文件", "ReSelectAppAndCode"}, kRadio, 140, false, OnValue<&F::menuOpenAllClick, MenuSetting::AppSelectMode>, {MenuSetting::AppSelectMode, 0}},
  {"menuOpenAppOnly", "menuOpenAppCodeMode", {"只重新选择App文件", "SelectAppOnly"}, kRadio, 140, false, OnValue<&F::menuOpenAppOnlyClick, MenuSetting::AppSelectMode>, {MenuSetting::AppSelectMode, 1}},
  {"menuOpenCodeOnly", "menuOpenAppCodeMode", {"只重新选择Code文件", "SelectCodeOnly"}, kRadio, 140, false, OnValue<&F::menuOpenCodeOnlyClick, MenuSetting::AppSelectMode>, {MenuSetting::AppSelectMode, 2}},
  {"menuUseLastAppAndCode", "menuOpenAppCodeMode", {"用上次的文件,不重新选择", "UseLastAppAndCode,No Select"}, kRadio, 140, false, OnValue<&F::menuUseLastAppAndCodeClick, MenuSetting::AppSelectMode>, {MenuSetting::AppSelectMode, 3}},
  {"menuMiscSetting", nullptr, {"系统设置", "SystemSettings"}, kMenu, 0, false, kOpens},
  {"menuOpenWorkDir", "menuMiscSetting", {"打开工作目录", "Open Work Directory"}, kItem, 0, false, On<&F::menuOpenWorkDirClick>},
  {"menuZel350KeysManager", "menuMiscSetting", {"显示KT350加密管理界面", "Open KT350 Secure Manager"}, kItem, 0, false, On<&F::menuZel350KeysManagerClick>},
  {"menuSelectFont", "menuMiscSetting", {"设置窗口显示字体", "Set Display Font of Window"}, kItem, 0, false, On<&F::menuSelectFontClick>},
  {"menuDisplayTips", "menuMiscSetting", {"显示小提示", "Display Tips"}, kCheck, 0, true, On<&F::InertItemClick>, {MenuSetting::DisplayTips, 1}},
  {"menuResetInterface", "menuMiscSetting", {"复位窗口位置", "Reset Windows Position"}, kItem, 0, false, On<&F::menuResetInterfaceClick>},
  {"menuScrollBarStyle", "menuMiscSetting", {"横竖滚动条设置", "ScrollBar Style"}, kMenu, 0, false, kOpens},
  {"menuVerticalScrollBar", "menuScrollBarStyle", {"竖滚动条", "Vertical ScrollBar"}, kCheck, 0, false, OnValue<&F::menuVerticalScrollBarClick, MenuSetting::LayoutFlag>, {MenuSetting::LayoutFlag, 1}},
  {"menuHorizontalScrollBar", "menuScrollBarStyle", {"横滚动条", "Horizontal ScrollBar"}, kCheck, 0, false, OnValue<&F::menuHorizontalScrollBarClick, MenuSetting::LayoutFlag>, {MenuSetting::LayoutFlag, 2}},
  {"menuWordWrap", "menuScrollBarStyle", "WordWrap", kCheck, 0, false, OnValue<&F::menuWordWrapClick, MenuSetting::LayoutFlag>, {MenuSetting::LayoutFlag, 4}},
  {"menuStatusBarPosition", "menuMiscSetting", {"状态窗口位置", "StatusBarPosition"}, kMenu, 0, false, kOpens},
  {"menuStatusBarTop", "menuStatusBarPosition", {"状态窗口在顶", "StatusBar OnTop"}, kRadio, 150, false, OnValue<&F::menuStatusBarTopClick, MenuSetting::StatusBar>, {MenuSetting::StatusBar, 0}},
  {"menuStatusBarBottom", "menuStatusBarPosition", {"状态窗口在底", "StatusBar OnBottom"}, kRadio, 150, false, OnValue<&F::menuStatusBarBottomClick, MenuSetting::StatusBar>, {MenuSetting::StatusBar, 1}},
  {"menuStatusBarLeft", "menuStatusBarPosition", {"状态窗口在左", "StatusBar OnLeft"}, kRadio, 150, true, On<&F::InertItemClick>},
  {"menuStatusBarRight", "menuStatusBarPosition", {"状态窗口在右", "StatusBar OnRight"}, kRadio, 150, true, On<&F::InertItemClick>},
  {"menuEnglish", "menuMiscSetting", "English", kItem, 0, false, On<&F::menuEnglishClick>},
  {"menuSimplifiedChinese", "menuMiscSetting", "Simplified Chinese", kItem, 0, false, On<&F::menuSimplifiedChineseClick>},
  {"menuDB9PC1", "menuMiscSetting", {"串口通信帮助信息", "Help For RS232 Level"}, kItem, 0, false, On<&F::menuDB9PC1Click>},
  {"menuGetNewVersion", "menuMiscSetting", "GetNewVersionFrom", kItem, 0, true, On<&F::InertItemClick>, {}, MenuRole::NewVersion},
  {"menuKeyOp1", "menuMiscSetting", "KeyOp1", kItem, 0, true, On<&F::InertItemClick>},
  {"menuKeyOp2", "menuMiscSetting", "KeyOp2", kItem, 0, true, On<&F::InertItemClick>},
  {"menuAbout", "menuMiscSetting", {"关于...", "About"}, kItem, 0, false, On<&F::menuAboutClick>},
};
// clang-format on

// ---------------------------------------------------------------- the table's checks
// Every item of the table says what its click does; a submenu only opens.
constexpr bool EveryItemHasAHandler() {
  for (const MenuRow& row : kMenuRows)
    if ((row.kind == kMenu) != (row.click.call == nullptr)) return false;
  return true;
}
static_assert(EveryItemHasAHandler(), "a menu item without a handler would be dead");

// Every caption has its texts: the English one, and the Chinese one where it follows the
// language.
constexpr bool EveryCaptionHasItsTexts() {
  for (const MenuRow& row : kMenuRows)
    if (!row.caption.In(0) || !row.caption.In(1)) return false;
  return true;
}
static_assert(EveryCaptionHasItsTexts(), "a menu caption without its text would show nothing");

// Names are unique, and a row's parent is a submenu of an earlier row.
constexpr bool NamesAndParentsHold() {
  for (size_t i = 0; i < std::size(kMenuRows); ++i) {
    bool parentFound = kMenuRows[i].parent == nullptr;
    for (size_t j = 0; j < i; ++j) {
      if (std::string_view(kMenuRows[j].name) == kMenuRows[i].name) return false;
      if (kMenuRows[i].parent && kMenuRows[j].kind == kMenu && std::string_view(kMenuRows[j].name) == kMenuRows[i].parent)
        parentFound = true;
    }
    if (!parentFound) return false;
  }
  return true;
}
static_assert(NamesAndParentsHold(), "a menu row's name is taken twice or its parent is not an earlier submenu");

// Every role is on exactly one row: the port menu's on a submenu, the others on items.
constexpr bool EveryRoleOnOneRow() {
  for (int r = 1; r < static_cast<int>(MenuRole::Count); ++r) {
    int rows = 0;
    for (const MenuRow& row : kMenuRows)
      if (static_cast<int>(row.role) == r) {
        ++rows;
        if ((row.kind == kMenu) != (row.role == MenuRole::PortSelect)) return false;
      }
    if (rows != 1) return false;
  }
  return true;
}
static_assert(EveryRoleOnOneRow(), "a part would look for an item of a role the menu does not have once");

// A row that stands for a value of a setting hands its value to a handler that takes that
// setting's values, or to a switch's handler, which toggles and only shows the value; a row
// without a value names no handler that takes one; no two rows of a setting stand for the
// same value, and the radio items of one group stand for one setting.
constexpr bool ValuesHold() {
  for (size_t i = 0; i < std::size(kMenuRows); ++i) {
    const MenuRow& a = kMenuRows[i];
    const bool isSwitch = a.value.setting == MenuSetting::AutoSaveLogs || a.value.setting == MenuSetting::DisplayTips;
    if (a.value.setting == MenuSetting::None) {
      if (a.click.takesValue || a.click.takes) return false;
    } else if (isSwitch) {
      if (a.click.takesValue || a.click.takes) return false;
    } else if (!a.click.takesValue || !a.click.takes || !a.click.takes(a.value.setting)) {
      return false;
    }
    for (size_t j = 0; j < i; ++j) {
      const MenuRow& b = kMenuRows[j];
      if (a.value.setting != MenuSetting::None && a.value.setting == b.value.setting && a.value.value == b.value.value)
        return false;
      if (a.kind == kRadio && b.kind == kRadio && a.group == b.group && a.value.setting != b.value.setting &&
          a.value.setting != MenuSetting::None && b.value.setting != MenuSetting::None)
        return false;
    }
  }
  return true;
}
static_assert(ValuesHold(), "a menu row's value is lost, taken twice, or mixed into another setting's group");

void Connect(F* form, QAction* action, Click click, MenuValue value) {
  QObject::connect(action, &QAction::triggered, form,
                   [form, call = click.call, action, value] { call(*form, action, value); });
}

}  // namespace

void TZelvaneForm::BuildMainMenu() {
  // The top level wraps onto further rows when the window is narrow, as a Windows menu bar
  // does, so every item stays in sight.
  auto* bar = new TMenuRows(this);
  bar->setObjectName("ZelMainMenu");
  setMenuBar(bar);
  std::vector<std::pair<int, QActionGroup*>> groups;
  for (const MenuRow& row : kMenuRows) {
    QMenu* parentMenu = row.parent ? SubMenu(row.parent) : nullptr;
    QAction* action = nullptr;
    if (row.kind == kMenu) {
      QMenu* m = new QMenu(QString::fromUtf8(row.caption.Resource()),
                           parentMenu ? static_cast<QWidget*>(parentMenu) : bar);
      m->setObjectName(row.name);
      action = m->menuAction();
      if (parentMenu)
        parentMenu->addMenu(m);
      else
        bar->AddItem(m->menuAction());
      menus_.emplace_back(row.name, m);
    } else {
      action = new QAction(QString::fromUtf8(row.caption.Resource()), this);
      if (parentMenu)
        parentMenu->addAction(action);
      else
        bar->AddItem(action);
      if (row.kind != kItem) action->setCheckable(true);
      if (row.kind == kRadio) {
        QActionGroup* g = nullptr;
        for (auto& [idx, grp] : groups)
          if (idx == row.group) g = grp;
        if (!g) {
          g = new QActionGroup(this);
          g->setExclusive(true);
          groups.emplace_back(row.group, g);
        }
        g->addAction(action);
      }
    }
    action->setObjectName(row.name);
    if (row.hidden) action->setVisible(false);
    if (row.kind != kMenu) {
      Connect(this, action, row.click, row.value);
      action->setProperty("handler", QString::fromLatin1(row.click.handler.data(), row.click.handler.size()));
    }
    items_.emplace_back(row.name, action);
    menuItems_.Add(action, row.kind == kMenu ? action->menu() : nullptr, row.role, row.value, row.caption,
                   row.kind == kRadio);
  }
}

void TZelvaneForm::DropMenuDown(QMenu* menu) {
  if (isVisible()) MenuRows().DropDown(menu->menuAction());
}

TMenuRows& TZelvaneForm::MenuRows() const { return *static_cast<TMenuRows*>(menuBar()); }
