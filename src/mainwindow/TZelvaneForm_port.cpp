// The port menu, opening and closing the port, and line control. The window works only
// through the serial engine's words; it never touches the port itself.
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>

#include "mainwindow/TZelvaneForm.h"
#include "platform/ansi.h"
#include "serial/portenum.h"
#include "serial/rscom.h"

namespace {

QString Text8(const std::string& gbk) { return QString::fromUtf8(zel::AnsiToUtf8(gbk)); }

}  // namespace

void TZelvaneForm::menuEnumPortClick(bool fromUser) {
  std::string remembered;
  if (SelectedPortIndex >= 0 && SelectedPortIndex < static_cast<int>(PortList.size()))
    remembered = PortList[static_cast<size_t>(SelectedPortIndex)].name;
  std::vector<zel::SSerInfo> ports;
  zel::EnumSerialPorts(ports);
  PortList.clear();
  const std::string usedSuffix = LanguageIndex == 1   ? "-Used"
                                 : LanguageIndex == 0 ? zel::Utf8ToAnsi("-占用")
                                                      : "";
  const std::string freeSuffix = LanguageIndex == 1   ? "-Free"
                                 : LanguageIndex == 0 ? zel::Utf8ToAnsi("-空闲")
                                                      : "";
  for (const zel::SSerInfo& p : ports) {
    TComPortList e;
    e.name = p.portName;
    e.caption = p.portName + " : " + p.description + (p.busy ? usedSuffix : freeSuffix);
    e.used = p.busy ? 1 : 0;
    PortList.push_back(e);
  }
  SelectedPortIndex = -1;
  if (!PortList.empty()) {
    SelectedPortIndex = 0;
    for (size_t i = 0; i < PortList.size(); ++i)
      if (PortList[i].name == remembered) {
        SelectedPortIndex = static_cast<int>(i);
        break;
      }
  }
  QMenu* portMenu = SubMenu("menuPortSelect");
  for (auto it = PortMenuItems.rbegin(); it != PortMenuItems.rend(); ++it) {
    portMenu->removeAction(*it);
    delete *it;
  }
  PortMenuItems.clear();
  auto* group = new QActionGroup(this);
  group->setExclusive(true);
  for (size_t i = 0; i < PortList.size(); ++i) {
    auto* a = new QAction(Text8(PortList[i].caption), portMenu);
    a->setObjectName(QString("menuComPortList%1").arg(i));
    a->setCheckable(true);
    group->addAction(a);
    connect(a, &QAction::triggered, this, [this, a] { menuComPortListClick(a); });
    portMenu->addAction(a);
    PortMenuItems.push_back(a);
  }
  if (!PortMenuItems.empty()) UpdatePortMenu();
  if (fromUser && portMenu) {
    // Drop the port menu down at once, as the user asked for the list.
    ZelMainMenu->setActiveAction(portMenu->menuAction());
  }
}

void TZelvaneForm::UpdatePortMenu() {
  QMenu* portMenu = SubMenu("menuPortSelect");
  QAction* openClose = Item("menuOpenClosePort");
  std::string prefix, openCloseCaption;
  if (SelectedPortIndex >= 0 && SelectedPortIndex < static_cast<int>(PortList.size())) {
    const TComPortList& e = PortList[static_cast<size_t>(SelectedPortIndex)];
    if (SelectedPortIndex < static_cast<int>(PortMenuItems.size()))
      PortMenuItems[static_cast<size_t>(SelectedPortIndex)]->setChecked(true);
    if (LanguageIndex == 0) {
      prefix = zel::Utf8ToAnsi(PortWanted ? "&P已打开串口" : "&P已关闭串口");
      openCloseCaption = zel::Utf8ToAnsi(PortWanted ? "关闭串口" : "打开串口");
    } else {
      prefix = PortWanted ? "&PortOpened:" : "&PortClosed:";
      openCloseCaption = PortWanted ? "ClosePort" : "OpenPort";
    }
    portMenu->setTitle(Text8(prefix + e.name));
    SelectedPortName = e.name;
  } else {
    if (LanguageIndex == 0) {
      prefix = zel::Utf8ToAnsi("&P未找到串口");
      openCloseCaption = zel::Utf8ToAnsi("未找到串口");
    } else {
      prefix = "&NoPort:";
      openCloseCaption = "NoPort";
    }
    portMenu->setTitle(Text8(prefix));
    SelectedPortName.clear();
  }
  if (openClose) openClose->setText(Text8(openCloseCaption));
  engine_.SetSelectedPortName(SelectedPortName);
}

void TZelvaneForm::menuComPortListClick(QAction* item) {
  if (SelectedPortIndex < 0 || SelectedPortIndex >= static_cast<int>(PortList.size())) return;
  const QString name = item->objectName();
  if (name.size() <= 15 || !name.startsWith("menuComPortList")) return;
  item->setChecked(true);
  for (size_t i = 0; i < PortMenuItems.size(); ++i)
    if (PortMenuItems[i] == item) SelectedPortIndex = static_cast<int>(i);
  UpdatePortMenu();
  PortToggleGuard = 1;
  if (PortWanted == 1) engine_.RequestOpen();  // the engine switches to the new port
  UpdatePortMenu();
  ScratchText = PortList[static_cast<size_t>(SelectedPortIndex)].caption;
  CaptionText = ScratchText + "  " + CaptionTail;
  RefreshCaption();
  QApplication::setApplicationDisplayName(Text8(ScratchText + "_Zelvane"));
  PortToggleGuard = 0;
}

namespace {

// Open or close as the user asked: PortWanted is the wish, the engine's words the request.
void TogglePort(TZelvaneForm& f) {
  if (f.PortWanted == 1) {
    f.PortWanted = 0;
    f.Engine().RequestClose();
  } else {
    f.PortWanted = 1;
    f.Engine().RequestOpen();
  }
}

}  // namespace

void TZelvaneForm::BtnOpenPortClick() {
  if (PortToggleGuard) return;
  PortToggleGuard = 1;
  TogglePort(*this);
  UpdatePortMenu();
  const bool valid = SelectedPortIndex >= 0 && SelectedPortIndex < static_cast<int>(PortList.size());
  ScratchText = valid ? PortList[static_cast<size_t>(SelectedPortIndex)].caption : std::string();
  CaptionText = ScratchText + "  " + CaptionTail;
  RefreshCaption();
  QApplication::setApplicationDisplayName(Text8(ScratchText + "_Zelvane"));
  PortToggleGuard = 0;
}

void TZelvaneForm::menuOpenClosePortClick() {
  if (PortToggleGuard) return;
  if (SelectedPortIndex < 0 || SelectedPortIndex >= static_cast<int>(PortList.size())) return;
  PortToggleGuard = 1;
  TogglePort(*this);
  UpdatePortMenu();
  ScratchText = PortList[static_cast<size_t>(SelectedPortIndex)].caption;
  CaptionText = ScratchText + "  " + CaptionTail;
  RefreshCaption();
  QApplication::setApplicationDisplayName(Text8(ScratchText + "_tovirNex"));
  PortToggleGuard = 0;
}

// Line control: the state byte first, then the changed byte.
void TZelvaneForm::menuSetDtrClick() {
  engine_.DtrCleared = 0;
  engine_.DtrChanged = 1;
}
void TZelvaneForm::menuClrDtrClick() {
  engine_.DtrCleared = 1;
  engine_.DtrChanged = 1;
}
void TZelvaneForm::menuSetRtsClick() {
  engine_.RtsCleared = 0;
  engine_.RtsChanged = 1;
}
void TZelvaneForm::menuClrRtsClick() {
  engine_.RtsCleared = 1;
  engine_.RtsChanged = 1;
}
void TZelvaneForm::menuSetBreakClick() {
  engine_.BreakAsserted = 1;
  engine_.BreakReapply = 1;
}
void TZelvaneForm::menuClrBreakClick() {
  engine_.BreakAsserted = 0;
  engine_.BreakReapply = 1;
}

// F6..F11 drive DTR, RTS and Break. Here they are shortcuts of the program's windows; a
// system-wide grab belongs with the rest of the hot-key handling.
void TZelvaneForm::RegisterHotKeys() {
  const std::pair<Qt::Key, void (TZelvaneForm::*)()> keys[] = {
      {Qt::Key_F6, &TZelvaneForm::menuSetDtrClick},   {Qt::Key_F7, &TZelvaneForm::menuClrDtrClick},
      {Qt::Key_F8, &TZelvaneForm::menuSetRtsClick},   {Qt::Key_F9, &TZelvaneForm::menuClrRtsClick},
      {Qt::Key_F10, &TZelvaneForm::menuSetBreakClick}, {Qt::Key_F11, &TZelvaneForm::menuClrBreakClick},
  };
  for (const auto& [key, fn] : keys) {
    auto* sc = new QShortcut(QKeySequence(key), this);
    sc->setObjectName(QString("ZelvaneHotKey%1").arg(QKeySequence(key).toString()));
    sc->setContext(Qt::ApplicationShortcut);
    connect(sc, &QShortcut::activated, this, fn);
  }
}
