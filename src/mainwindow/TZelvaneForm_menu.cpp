// The main menu ZelMainMenu as the form resource lays it out: one row per item, with its
// parent, its resource caption and its kind. Languages re-caption the items later
// (TZelvaneForm_language.cpp); the handlers live with their subjects.
#include <QAction>
#include <QActionGroup>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>

#include <type_traits>

#include "mainwindow/TZelvaneForm.h"

namespace {

enum Kind { kMenu, kItem, kCheck, kRadio };

using F = TZelvaneForm;
// What a click of the row calls (submenus have none). A row names a handler of the form, one
// that is told which item was clicked (the shared baud handler), or a handler of one of the
// window's parts, reached through the form's accessor of that part.
using Click = void (*)(F& form, QAction* item);

template <auto Fn>
void On(F& form, QAction* item) {
  if constexpr (std::is_invocable_v<decltype(Fn), F&, QAction*>)
    (form.*Fn)(item);
  else
    (form.*Fn)();
}

template <auto Part, auto Fn>
void OnPart(F& form, QAction* item) {
  auto& part = (form.*Part)();
  if constexpr (std::is_invocable_v<decltype(Fn), decltype(part), QAction*>)
    (part.*Fn)(item);
  else
    (part.*Fn)();
}

struct MenuRow {
  const char* name;
  const char* parent;  // nullptr: the menu bar
  const char* caption;
  Kind kind;
  int group;  // radio group index (0 none)
  bool hidden;
  Click click;
};

// clang-format off
constexpr MenuRow kMenuRows[] = {
  {"menuPortSelect", nullptr, "&Port:", kMenu, 0, false, nullptr},
  {"menuOpenClosePort", nullptr, "OpenPort", kItem, 0, false, OnPart<&F::Ports, &TPortMenu::menuOpenClosePortClick>},
  {"menuEnumPort", nullptr, "EnumPort", kItem, 0, false, OnPart<&F::Ports, &TPortMenu::menuEnumPortItemClick>},
  {"menuSetPortPara", nullptr, "PortSetting:", kMenu, 0, false, nullptr},
  {"menuComSettings", "menuSetPortPara", "115200_8B_1_None", kItem, 0, false, On<&F::InertItemClick>},
  {"menubps", "menuSetPortPara", "bps", kMenu, 0, false, nullptr},
  {"menubps1200", "menubps", "1200", kRadio, 100, false, OnPart<&F::Ports, &TPortMenu::menubps1200Click>},
  {"menubps9600", "menubps", "9600", kRadio, 100, false, OnPart<&F::Ports, &TPortMenu::menubps1200Click>},
  {"menubps38400", "menubps", "38400", kRadio, 100, false, OnPart<&F::Ports, &TPortMenu::menubps1200Click>},
  {"menubps57600", "menubps", "57600", kRadio, 100, false, OnPart<&F::Ports, &TPortMenu::menubps1200Click>},
  {"menubps115200", "menubps", "115200", kRadio, 100, false, OnPart<&F::Ports, &TPortMenu::menubps1200Click>},
  {"menubps230400", "menubps", "230400", kRadio, 100, false, OnPart<&F::Ports, &TPortMenu::menubps1200Click>},
  {"menubps460800", "menubps", "460800", kRadio, 100, false, OnPart<&F::Ports, &TPortMenu::menubps1200Click>},
  {"menubps500000", "menubps", "500000", kRadio, 100, false, OnPart<&F::Ports, &TPortMenu::menubps1200Click>},
  {"menubps600000", "menubps", "600000", kRadio, 100, false, OnPart<&F::Ports, &TPortMenu::menubps1200Click>},
  {"menubps750000", "menubps", "750000", kRadio, 100, false, OnPart<&F::Ports, &TPortMenu::menubps1200Click>},
  {"menubps1000000", "menubps", "1000000", kRadio, 100, false, OnPart<&F::Ports, &TPortMenu::menubps1200Click>},
  {"menubps1200000", "menubps", "1200000", kRadio, 100, false, OnPart<&F::Ports, &TPortMenu::menubps1200Click>},
  {"menubps1500000", "menubps", "1500000", kRadio, 100, false, OnPart<&F::Ports, &TPortMenu::menubps1200Click>},
  {"menubps2000000", "menubps", "2000000", kRadio, 100, false, OnPart<&F::Ports, &TPortMenu::menubps1200Click>},
  {"menuDataBit", "menuSetPortPara", "DataBit", kMenu, 0, false, nullptr},
  {"menuDataBit8", "menuDataBit", "8", kRadio, 110, false, OnPart<&F::Ports, &TPortMenu::menuPortSettingClick>},
  {"menuDataBit7", "menuDataBit", "7", kRadio, 110, false, OnPart<&F::Ports, &TPortMenu::menuPortSettingClick>},
  {"menuDataBit6", "menuDataBit", "6", kRadio, 110, false, OnPart<&F::Ports, &TPortMenu::menuPortSettingClick>},
  {"menuDataBit5", "menuDataBit", "5", kRadio, 110, false, OnPart<&F::Ports, &TPortMenu::menuPortSettingClick>},
  {"menuStopBit", "menuSetPortPara", "StopBit", kMenu, 0, false, nullptr},
  {"menuStopBit1", "menuStopBit", "1", kRadio, 120, false, OnPart<&F::Ports, &TPortMenu::menuPortSettingClick>},
  {"menuStopBit15", "menuStopBit", "1.5", kRadio, 120, false, OnPart<&F::Ports, &TPortMenu::menuPortSettingClick>},
  {"menuStopBit2", "menuStopBit", "2", kRadio, 120, false, OnPart<&F::Ports, &TPortMenu::menuPortSettingClick>},
  {"menuParity", "menuSetPortPara", "Parity", kMenu, 0, false, nullptr},
  {"menuParityNone", "menuParity", "None", kRadio, 130, false, OnPart<&F::Ports, &TPortMenu::menuPortSettingClick>},
  {"menuParityOdd", "menuParity", "Odd", kRadio, 130, false, OnPart<&F::Ports, &TPortMenu::menuPortSettingClick>},
  {"menuParityEven", "menuParity", "Even", kRadio, 130, false, OnPart<&F::Ports, &TPortMenu::menuPortSettingClick>},
  {"menuParityMark", "menuParity", "Mark", kRadio, 130, false, OnPart<&F::Ports, &TPortMenu::menuPortSettingClick>},
  {"menuParitySpace", "menuParity", "Space", kRadio, 130, false, OnPart<&F::Ports, &TPortMenu::menuPortSettingClick>},
  {"menuParityChecking", "menuSetPortPara", "ParityChecking", kMenu, 0, false, nullptr},
  {"menuDoParityChecking", "menuParityChecking", "DoParityChecking", kCheck, 0, false, OnPart<&F::Ports, &TPortMenu::menuPortSettingClick>},
  {"menuNoParityChecking", "menuParityChecking", "NoParityChecking", kCheck, 0, false, OnPart<&F::Ports, &TPortMenu::menuPortSettingClick>},
  {"menuLineCmds", nullptr, "PortCmds", kMenu, 0, false, nullptr},
  {"SetDtr232312VTTL01", "menuLineCmds", "SetDtr(F6)", kItem, 0, false, OnPart<&F::Ports, &TPortMenu::menuSetDtrClick>},
  {"ClrDtr232312VTTL11", "menuLineCmds", "ClrDtr(F7)", kItem, 0, false, OnPart<&F::Ports, &TPortMenu::menuClrDtrClick>},
  {"SetRts232312VTTL01", "menuLineCmds", "SetRts(F8)", kItem, 0, false, OnPart<&F::Ports, &TPortMenu::menuSetRtsClick>},
  {"ClrRts232312VTTL11", "menuLineCmds", "ClrRts(F9)", kItem, 0, false, OnPart<&F::Ports, &TPortMenu::menuClrRtsClick>},
  {"SetBreak232312VTTL11", "menuLineCmds", "SetBreak(F10)", kItem, 0, false, OnPart<&F::Ports, &TPortMenu::menuSetBreakClick>},
  {"ClrBreak232312VTTL01", "menuLineCmds", "ClrBreak(F11)", kItem, 0, false, OnPart<&F::Ports, &TPortMenu::menuClrBreakClick>},
  {"menuDisplayFormat", nullptr, "Display Format", kMenu, 0, false, nullptr},
  {"menuDisplayASCII", "menuDisplayFormat", "&0ASCII", kItem, 0, false, OnPart<&F::Receive, &TReceivePane::menuAsciiClick>},
  {"menuDisplayASCIIwithtimestampbefore0x0D", "menuDisplayFormat", "&1ASCII with timestamp before 0x0D", kItem, 0, false, OnPart<&F::Receive, &TReceivePane::MenuASCIIwithtimestampbeforeCRClick>},
  {"menuDisplayHEX", "menuDisplayFormat", "&2HEX", kItem, 0, false, OnPart<&F::Receive, &TReceivePane::menuHEXClick>},
  {"menuDisplayHEXwithtimestamp", "menuDisplayFormat", "&3HEX with timestamp", kItem, 0, false, OnPart<&F::Receive, &TReceivePane::menuHEXWithTimeStampCodeClick>},
  {"menuAutoSaveLogs", "menuDisplayFormat", "AutoSaveReceivedBytesToFile", kCheck, 0, false, OnPart<&F::Receive, &TReceivePane::menuAutoSaveLogs1Click>},
  {"menuLoadRunApp", nullptr, "RunApp", kItem, 0, false, On<&F::menuLoadRunAppClick>},
  {"menuStopApp", nullptr, "Stop", kItem, 0, true, On<&F::InertItemClick>},
  {"menuOpenAppCodeMode", nullptr, "SelectAppCodeMode", kMenu, 0, false, nullptr},
  {"menuOpenAll", "menuOpenAppCodeMode", "ReSelectAppAndCode", kRadio, 140, false, On<&F::menuOpenAllClick>},
  {"menuOpenAppOnly", "menuOpenAppCodeMode", "SelectAppOnly", kRadio, 140, false, On<&F::menuOpenAppOnlyClick>},
  {"menuOpenCodeOnly", "menuOpenAppCodeMode", "SelectCodeOnly", kRadio, 140, false, On<&F::menuOpenCodeOnlyClick>},
  {"menuUseLastAppAndCode", "menuOpenAppCodeMode", "UseLastAppAndCode,No Select", kRadio, 140, false, On<&F::menuUseLastAppAndCodeClick>},
  {"menuMiscSetting", nullptr, "SystemSettings", kMenu, 0, false, nullptr},
  {"menuOpenWorkDir", "menuMiscSetting", "Open Work Directory", kItem, 0, false, On<&F::menuOpenWorkDirClick>},
  {"menuZel350KeysManager", "menuMiscSetting", "Open KT350 Secure Manager", kItem, 0, false, On<&F::menuZel350KeysManagerClick>},
  {"menuSelectFont", "menuMiscSetting", "Set Display Font of Window", kItem, 0, false, On<&F::menuSelectFontClick>},
  {"menuDisplayTips", "menuMiscSetting", "Display Tips", kCheck, 0, true, On<&F::InertItemClick>},
  {"menuResetInterface", "menuMiscSetting", "Reset Windows Position", kItem, 0, false, On<&F::menuResetInterfaceClick>},
  {"menuScrollBarStyle", "menuMiscSetting", "ScrollBar Style", kMenu, 0, false, nullptr},
  {"menuVerticalScrollBar", "menuScrollBarStyle", "Vertical ScrollBar", kCheck, 0, false, On<&F::menuVerticalScrollBarClick>},
  {"menuHorizontalScrollBar", "menuScrollBarStyle", "Horizontal ScrollBar", kCheck, 0, false, On<&F::menuHorizontalScrollBarClick>},
  {"menuWordWrap", "menuScrollBarStyle", "WordWrap", kCheck, 0, false, On<&F::menuWordWrapClick>},
  {"menuStatusBarPosition", "menuMiscSetting", "StatusBarPosition", kMenu, 0, false, nullptr},
  {"menuStatusBarTop", "menuStatusBarPosition", "StatusBar OnTop", kRadio, 150, false, On<&F::menuStatusBarTopClick>},
  {"menuStatusBarBottom", "menuStatusBarPosition", "StatusBar OnBottom", kRadio, 150, false, On<&F::menuStatusBarBottomClick>},
  {"menuStatusBarLeft", "menuStatusBarPosition", "StatusBar OnLeft", kRadio, 150, true, On<&F::InertItemClick>},
  {"menuStatusBarRight", "menuStatusBarPosition", "StatusBar OnRight", kRadio, 150, true, On<&F::InertItemClick>},
  {"menuEnglish", "menuMiscSetting", "English", kItem, 0, false, On<&F::menuEnglishClick>},
  {"menuSimplifiedChinese", "menuMiscSetting", "Simplified Chinese", kItem, 0, false, On<&F::menuSimplifiedChineseClick>},
  {"menuDB9PC1", "menuMiscSetting", "Help For RS232 Level", kItem, 0, false, On<&F::menuDB9PC1Click>},
  {"menuGetNewVersion", "menuMiscSetting", "GetNewVersionFrom", kItem, 0, true, On<&F::InertItemClick>},
  {"menuKeyOp1", "menuMiscSetting", "KeyOp1", kItem, 0, true, On<&F::InertItemClick>},
  {"menuKeyOp2", "menuMiscSetting", "KeyOp2", kItem, 0, true, On<&F::InertItemClick>},
  {"menuAbout", "menuMiscSetting", "About", kItem, 0, false, On<&F::menuAboutClick>},
};
// clang-format on

// Every item of the table says what its click does; a submenu only opens.
constexpr bool EveryItemHasAHandler() {
  for (const MenuRow& row : kMenuRows)
    if ((row.kind == kMenu) != (row.click == nullptr)) return false;
  return true;
}
static_assert(EveryItemHasAHandler(), "a menu item without a handler would be dead");

void Connect(F* form, QAction* action, Click click) {
  QObject::connect(action, &QAction::triggered, form, [form, click, action] { click(*form, action); });
}

}  // namespace

void TZelvaneForm::BuildMainMenu() {
  QMenuBar* bar = menuBar();
  bar->setObjectName("ZelMainMenu");
  std::vector<std::pair<int, QActionGroup*>> groups;
  for (const MenuRow& row : kMenuRows) {
    QMenu* parentMenu = row.parent ? SubMenu(row.parent) : nullptr;
    QAction* action = nullptr;
    if (row.kind == kMenu) {
      QMenu* m = new QMenu(QString::fromUtf8(row.caption),
                           parentMenu ? static_cast<QWidget*>(parentMenu) : bar);
      m->setObjectName(row.name);
      action = m->menuAction();
      if (parentMenu)
        parentMenu->addMenu(m);
      else
        bar->addMenu(m);
      menus_.emplace_back(row.name, m);
    } else {
      action = new QAction(QString::fromUtf8(row.caption), this);
      if (parentMenu)
        parentMenu->addAction(action);
      else
        bar->addAction(action);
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
    if (row.kind != kMenu) Connect(this, action, row.click);
    items_.emplace_back(row.name, action);
  }
}

void TZelvaneForm::DropMenuDown(QMenu* menu) {
  if (isVisible()) menuBar()->setActiveAction(menu->menuAction());
}
