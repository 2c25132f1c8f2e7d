// The main menu ZelMainMenu as the form resource lays it out: one row per item, with its
// parent, its resource caption and its kind. Languages re-caption the items later
// (TZelvaneForm_language.cpp); the handlers live with their subjects.
#include <QAction>
#include <QActionGroup>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>

#include <string_view>

#include "mainwindow/TZelvaneForm.h"

namespace {

enum Kind { kMenu, kItem, kCheck, kRadio };

struct MenuRow {
  const char* name;
  const char* parent;  // nullptr: the menu bar
  const char* caption;
  Kind kind;
  int group;  // radio group index (0 none)
  bool hidden;
};

// clang-format off
const MenuRow kMenuRows[] = {
  {"menuPortSelect", nullptr, "&Port:", kMenu, 0, false},
  {"menuOpenClosePort", nullptr, "OpenPort", kItem, 0, false},
  {"menuEnumPort", nullptr, "EnumPort", kItem, 0, false},
  {"menuSetPortPara", nullptr, "PortSetting:", kMenu, 0, false},
  {"menuComSettings", "menuSetPortPara", "115200_8B_1_None", kItem, 0, false},
  {"menubps", "menuSetPortPara", "bps", kMenu, 0, false},
  {"menubps1200", "menubps", "1200", kRadio, 100, false},
  {"menubps9600", "menubps", "9600", kRadio, 100, false},
  {"menubps38400", "menubps", "38400", kRadio, 100, false},
  {"menubps57600", "menubps", "57600", kRadio, 100, false},
  {"menubps115200", "menubps", "115200", kRadio, 100, false},
  {"menubps230400", "menubps", "230400", kRadio, 100, false},
  {"menubps460800", "menubps", "460800", kRadio, 100, false},
  {"menubps500000", "menubps", "500000", kRadio, 100, false},
  {"menubps600000", "menubps", "600000", kRadio, 100, false},
  {"menubps750000", "menubps", "750000", kRadio, 100, false},
  {"menubps1000000", "menubps", "1000000", kRadio, 100, false},
  {"menubps1200000", "menubps", "1200000", kRadio, 100, false},
  {"menubps1500000", "menubps", "1500000", kRadio, 100, false},
  {"menubps2000000", "menubps", "2000000", kRadio, 100, false},
  {"menuDataBit", "menuSetPortPara", "DataBit", kMenu, 0, false},
  {"menuDataBit8", "menuDataBit", "8", kRadio, 110, false},
  {"menuDataBit7", "menuDataBit", "7", kRadio, 110, false},
  {"menuDataBit6", "menuDataBit", "6", kRadio, 110, false},
  {"menuDataBit5", "menuDataBit", "5", kRadio, 110, false},
  {"menuStopBit", "menuSetPortPara", "StopBit", kMenu, 0, false},
  {"menuStopBit1", "menuStopBit", "1", kRadio, 120, false},
  {"menuStopBit15", "menuStopBit", "1.5", kRadio, 120, false},
  {"menuStopBit2", "menuStopBit", "2", kRadio, 120, false},
  {"menuParity", "menuSetPortPara", "Parity", kMenu, 0, false},
  {"menuParityNone", "menuParity", "None", kRadio, 130, false},
  {"menuParityOdd", "menuParity", "Odd", kRadio, 130, false},
  {"menuParityEven", "menuParity", "Even", kRadio, 130, false},
  {"menuParityMark", "menuParity", "Mark", kRadio, 130, false},
  {"menuParitySpace", "menuParity", "Space", kRadio, 130, false},
  {"menuParityChecking", "menuSetPortPara", "ParityChecking", kMenu, 0, false},
  {"menuDoParityChecking", "menuParityChecking", "DoParityChecking", kCheck, 0, false},
  {"menuNoParityChecking", "menuParityChecking", "NoParityChecking", kCheck, 0, false},
  {"menuLineCmds", nullptr, "PortCmds", kMenu, 0, false},
  {"SetDtr232312VTTL01", "menuLineCmds", "SetDtr(F6)", kItem, 0, false},
  {"ClrDtr232312VTTL11", "menuLineCmds", "ClrDtr(F7)", kItem, 0, false},
  {"SetRts232312VTTL01", "menuLineCmds", "SetRts(F8)", kItem, 0, false},
  {"ClrRts232312VTTL11", "menuLineCmds", "ClrRts(F9)", kItem, 0, false},
  {"SetBreak232312VTTL11", "menuLineCmds", "SetBreak(F10)", kItem, 0, false},
  {"ClrBreak232312VTTL01", "menuLineCmds", "ClrBreak(F11)", kItem, 0, false},
  {"menuDisplayFormat", nullptr, "Display Format", kMenu, 0, false},
  {"menuDisplayASCII", "menuDisplayFormat", "&0ASCII", kItem, 0, false},
  {"menuDisplayASCIIwithtimestampbefore0x0D", "menuDisplayFormat", "&1ASCII with timestamp before 0x0D", kItem, 0, false},
  {"menuDisplayHEX", "menuDisplayFormat", "&2HEX", kItem, 0, false},
  {"menuDisplayHEXwithtimestamp", "menuDisplayFormat", "&3HEX with timestamp", kItem, 0, false},
  {"menuAutoSaveLogs", "menuDisplayFormat", "AutoSaveReceivedBytesToFile", kCheck, 0, false},
  {"menuLoadRunApp", nullptr, "RunApp", kItem, 0, false},
  {"menuStopApp", nullptr, "Stop", kItem, 0, true},
  {"menuOpenAppCodeMode", nullptr, "SelectAppCodeMode", kMenu, 0, false},
  {"menuOpenAll", "menuOpenAppCodeMode", "ReSelectAppAndCode", kRadio, 140, false},
  {"menuOpenAppOnly", "menuOpenAppCodeMode", "SelectAppOnly", kRadio, 140, false},
  {"menuOpenCodeOnly", "menuOpenAppCodeMode", "SelectCodeOnly", kRadio, 140, false},
  {"menuUseLastAppAndCode", "menuOpenAppCodeMode", "UseLastAppAndCode,No Select", kRadio, 140, false},
  {"menuMiscSetting", nullptr, "SystemSettings", kMenu, 0, false},
  {"menuOpenWorkDir", "menuMiscSetting", "Open Work Directory", kItem, 0, false},
  {"menuZel350KeysManager", "menuMiscSetting", "Open KT350 Secure Manager", kItem, 0, false},
  {"menuSelectFont", "menuMiscSetting", "Set Display Font of Window", kItem, 0, false},
  {"menuDisplayTips", "menuMiscSetting", "Display Tips", kCheck, 0, true},
  {"menuResetInterface", "menuMiscSetting", "Reset Windows Position", kItem, 0, false},
  {"menuScrollBarStyle", "menuMiscSetting", "ScrollBar Style", kMenu, 0, false},
  {"menuVerticalScrollBar", "menuScrollBarStyle", "Vertical ScrollBar", kCheck, 0, false},
  {"menuHorizontalScrollBar", "menuScrollBarStyle", "Horizontal ScrollBar", kCheck, 0, false},
  {"menuWordWrap", "menuScrollBarStyle", "WordWrap", kCheck, 0, false},
  {"menuStatusBarPosition", "menuMiscSetting", "StatusBarPosition", kMenu, 0, false},
  {"menuStatusBarTop", "menuStatusBarPosition", "StatusBar OnTop", kRadio, 150, false},
  {"menuStatusBarBottom", "menuStatusBarPosition", "StatusBar OnBottom", kRadio, 150, false},
  {"menuStatusBarLeft", "menuStatusBarPosition", "StatusBar OnLeft", kRadio, 150, true},
  {"menuStatusBarRight", "menuStatusBarPosition", "StatusBar OnRight", kRadio, 150, true},
  {"menuEnglish", "menuMiscSetting", "English", kItem, 0, false},
  {"menuSimplifiedChinese", "menuMiscSetting", "Simplified Chinese", kItem, 0, false},
  {"menuDB9PC1", "menuMiscSetting", "Help For RS232 Level", kItem, 0, false},
  {"menuGetNewVersion", "menuMiscSetting", "GetNewVersionFrom", kItem, 0, true},
  {"menuKeyOp1", "menuMiscSetting", "KeyOp1", kItem, 0, true},
  {"menuKeyOp2", "menuMiscSetting", "KeyOp2", kItem, 0, true},
  {"menuAbout", "menuMiscSetting", "About", kItem, 0, false},
};
// clang-format on

}  // namespace

void TZelvaneForm::BuildMainMenu() {
  ZelMainMenu = menuBar();
  ZelMainMenu->setObjectName("ZelMainMenu");
  std::vector<std::pair<int, QActionGroup*>> groups;
  for (const MenuRow& row : kMenuRows) {
    QMenu* parentMenu = row.parent ? SubMenu(row.parent) : nullptr;
    QAction* action = nullptr;
    if (row.kind == kMenu) {
      QMenu* m = new QMenu(QString::fromUtf8(row.caption),
                           parentMenu ? static_cast<QWidget*>(parentMenu) : ZelMainMenu);
      m->setObjectName(row.name);
      action = m->menuAction();
      if (parentMenu)
        parentMenu->addMenu(m);
      else
        ZelMainMenu->addMenu(m);
      menus_.emplace_back(row.name, m);
    } else {
      action = new QAction(QString::fromUtf8(row.caption), this);
      if (parentMenu)
        parentMenu->addAction(action);
      else
        ZelMainMenu->addAction(action);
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
    items_.emplace_back(row.name, action);
  }

  auto on = [this](const char* name, auto fn) {
    if (QAction* a = Item(name)) connect(a, &QAction::triggered, this, fn);
  };
  on("menuDisplayASCII", [this] { menuAsciiClick(); });
  on("menuDisplayASCIIwithtimestampbefore0x0D", [this] { MenuASCIIwithtimestampbeforeCRClick(); });
  on("menuDisplayHEX", [this] { menuHEXClick(); });
  on("menuDisplayHEXwithtimestamp", [this] { menuHEXWithTimeStampCodeClick(); });
  on("menuAutoSaveLogs", [this] { menuAutoSaveLogs1Click(); });
  on("menuEnumPort", [this] { menuEnumPortClick(true); });
  on("menuOpenClosePort", [this] { menuOpenClosePortClick(); });
  on("SetDtr232312VTTL01", [this] { menuSetDtrClick(); });
  on("ClrDtr232312VTTL11", [this] { menuClrDtrClick(); });
  on("SetRts232312VTTL01", [this] { menuSetRtsClick(); });
  on("ClrRts232312VTTL11", [this] { menuClrRtsClick(); });
  on("SetBreak232312VTTL11", [this] { menuSetBreakClick(); });
  on("ClrBreak232312VTTL01", [this] { menuClrBreakClick(); });
  on("menuEnglish", [this] { menuEnglishClick(); });
  on("menuSimplifiedChinese", [this] { menuSimplifiedChineseClick(); });
  on("menuLoadRunApp", [this] { menuLoadRunAppClick(); });
  on("menuOpenAll", [this] { menuOpenAllClick(); });
  on("menuOpenAppOnly", [this] { menuOpenAppOnlyClick(); });
  on("menuOpenCodeOnly", [this] { menuOpenCodeOnlyClick(); });
  on("menuUseLastAppAndCode", [this] { menuUseLastAppAndCodeClick(); });
  on("menuOpenWorkDir", [this] { menuOpenWorkDirClick(); });
  on("menuZel350KeysManager", [this] { menuZel350KeysManagerClick(); });
  on("menuSelectFont", [this] { menuSelectFontClick(); });
  on("menuResetInterface", [this] { menuResetInterfaceClick(); });
  on("menuVerticalScrollBar", [this] { menuVerticalScrollBarClick(); });
  on("menuHorizontalScrollBar", [this] { menuHorizontalScrollBarClick(); });
  on("menuWordWrap", [this] { menuWordWrapClick(); });
  on("menuStatusBarTop", [this] { menuStatusBarTopClick(); });
  on("menuStatusBarBottom", [this] { menuStatusBarBottomClick(); });
  on("menuDB9PC1", [this] { menuDB9PC1Click(); });
  on("menuAbout", [this] { menuAboutClick(); });
  // The port settings.
  for (const MenuRow& row : kMenuRows) {
    if (std::string_view(row.name).rfind("menubps", 0) == 0 && row.kind == kRadio) {
      QAction* a = Item(row.name);
      connect(a, &QAction::triggered, this, [this, a] { menubps1200Click(a); });
    }
  }
  on("menuDataBit8", [this] { menuDataBit8Click(); });
  on("menuDataBit7", [this] { menuDataBit7Click(); });
  on("menuDataBit6", [this] { menuDataBit6Click(); });
  on("menuDataBit5", [this] { menuDataBit55Click(); });
  on("menuStopBit1", [this] { menuStopBi1bitClick(); });
  on("menuStopBit15", [this] { menuStopBi15bitClick(); });
  on("menuStopBit2", [this] { menuStopBit2bitClick(); });
  on("menuParityNone", [this] { menuParityNoneClick(); });
  on("menuParityOdd", [this] { menuParityOddClick(); });
  on("menuParityEven", [this] { menuParityEvenClick(); });
  on("menuParityMark", [this] { menuParityMarkClick(); });
  on("menuParitySpace", [this] { menuParitySpaceClick(); });
  on("menuDoParityChecking", [this] { menuDoParityCheckingClick(); });
  on("menuNoParityChecking", [this] { menuNoParityCheckingClick(); });
}

void TZelvaneForm::menuLoadRunAppClick() {
  if (RunAppHook) RunAppHook(*this);
  // A close that came during the load is replayed now that the road has unwound.
  if (closeDuringLoad_ && !(LoadInProgress && LoadInProgress())) {
    closeDuringLoad_ = false;
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
  }
}
