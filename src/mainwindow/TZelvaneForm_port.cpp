// The port menu, opening and closing the port, and line control. The window works only
// through the serial engine's words; it never touches the port itself.
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "mainwindow/TZelvaneForm.h"
#include "mainwindow/portcontrol.h"
#include "platform/ansi.h"
#include "platform/hotkeys_qt.h"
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
  for (const zel::SSerInfo& p : ports) {
    TComPortList e;
    e.name = p.portName;
    e.caption = zel::PortEntryCaption(p, LanguageIndex());
    e.used = p.busy ? 1 : 0;
    e.description = p.description;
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
  delete portGroup_;
  portGroup_ = new QActionGroup(this);
  portGroup_->setExclusive(true);
  QActionGroup* group = portGroup_;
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
  if (fromUser && portMenu && isVisible()) {
    // Drop the port menu down at once, as the user asked for the list.
    ZelMainMenu->setActiveAction(portMenu->menuAction());
  }
}

void TZelvaneForm::UpdatePortMenu() {
  const bool valid = SelectedPortIndex >= 0 && SelectedPortIndex < static_cast<int>(PortList.size());
  const std::string name = valid ? PortList[static_cast<size_t>(SelectedPortIndex)].name : std::string();
  if (valid && SelectedPortIndex < static_cast<int>(PortMenuItems.size()))
    PortMenuItems[static_cast<size_t>(SelectedPortIndex)]->setChecked(true);
  // Each entry's caption in the window's language; the selected port counts as used while
  // the window holds it open.
  for (size_t i = 0; i < PortList.size(); ++i) {
    TComPortList& e = PortList[i];
    const bool used = e.used != 0 || (valid && static_cast<int>(i) == SelectedPortIndex && settings_.values.PortWanted != 0);
    e.caption = zel::PortCaption(e.name, e.description, LanguageIndex(), used);
    if (i < PortMenuItems.size() && PortMenuItems[i]->text() != Text8(e.caption))
      PortMenuItems[i]->setText(Text8(e.caption));
  }
  const zel::PortMenuCaptions c = zel::PortMenuCaptionsFor(LanguageIndex(), valid, settings_.values.PortWanted != 0, name);
  if (QMenu* portMenu = SubMenu("menuPortSelect")) portMenu->setTitle(Text8(c.portSelect));
  if (QAction* openClose = Item("menuOpenClosePort")) openClose->setText(Text8(c.openClose));
  settings_.SelectedPortName = name;
  engine_.SetSelectedPortName(settings_.SelectedPortName);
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
  if (settings_.values.PortWanted == 1) engine_.RequestOpen();  // the engine switches to the new port
  UpdatePortMenu();
  ScratchText = PortList[static_cast<size_t>(SelectedPortIndex)].caption;
  CaptionText = ScratchText + "  " + CaptionTail;
  RefreshCaption();
  ApplicationTitle = ScratchText + "_Zelvane";
  PortToggleGuard = 0;
}

namespace {

// Open or close as the user asked: PortWanted is the wish, the engine's words the request.
void TogglePort(TZelvaneForm& f) {
  if (f.Settings().values.PortWanted == 1) {
    f.Settings().values.PortWanted = 0;
    f.Engine().RequestClose();
  } else {
    f.Settings().values.PortWanted = 1;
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
  ApplicationTitle = ScratchText + "_Zelvane";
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
  ApplicationTitle = ScratchText + "_tovirNex";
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

// ---------------------------------------------------------------- port settings

void TZelvaneForm::SetPortWord(std::atomic<uint32_t>& word, uint32_t value) {
  word = value;
  engine_.ApplyParamsRequest = 1;
  ApplyLanguage(LanguageIndex());
  receive_->AppendOnOwnLine(PortSettingsText);
}

void TZelvaneForm::menubps1200Click(QAction* item) {
  if (!item) return;
  const uint32_t baud = zel::BaudFromItemName(item->objectName().toStdString());
  if (baud == 0) return;
  item->setChecked(true);
  SetPortWord(engine_.BaudRate, baud);
}
void TZelvaneForm::menuDataBit8Click() { SetPortWord(engine_.DataBits, 8); }
void TZelvaneForm::menuDataBit7Click() { SetPortWord(engine_.DataBits, 7); }
void TZelvaneForm::menuDataBit6Click() { SetPortWord(engine_.DataBits, 6); }
void TZelvaneForm::menuDataBit55Click() { SetPortWord(engine_.DataBits, 5); }
void TZelvaneForm::menuStopBi1bitClick() { SetPortWord(engine_.StopBitsCode, 0); }
void TZelvaneForm::menuStopBi15bitClick() { SetPortWord(engine_.StopBitsCode, 1); }
void TZelvaneForm::menuStopBit2bitClick() { SetPortWord(engine_.StopBitsCode, 2); }
void TZelvaneForm::menuParityNoneClick() { SetPortWord(engine_.ParityCode, 0); }
void TZelvaneForm::menuParityOddClick() { SetPortWord(engine_.ParityCode, 1); }
void TZelvaneForm::menuParityEvenClick() { SetPortWord(engine_.ParityCode, 2); }
void TZelvaneForm::menuParityMarkClick() { SetPortWord(engine_.ParityCode, 3); }
void TZelvaneForm::menuParitySpaceClick() { SetPortWord(engine_.ParityCode, 4); }
void TZelvaneForm::menuDoParityCheckingClick() { SetPortWord(engine_.ParityCheck, 1); }
void TZelvaneForm::menuNoParityCheckingClick() { SetPortWord(engine_.ParityCheck, 0); }

// ---------------------------------------------------------------- another program's request

int32_t TZelvaneForm::WMCopyData(uint32_t data) {
  // BtnOpenPortClick inverts the wish: bit 0 clear ends as an open request (an open port is
  // closed and opened again), bit 0 set as a close request.
  settings_.values.PortWanted = static_cast<uint8_t>(data & 1);
  BtnOpenPortClick();
  return 1;
}

// ---------------------------------------------------------------- hot keys

void TZelvaneForm::HotKeyPressed(int virtualKey) {
  switch (zel::LineOpForHotKey(virtualKey)) {
    case zel::LineOp::SetDtr:
      menuSetDtrClick();
      break;
    case zel::LineOp::ClrDtr:
      menuClrDtrClick();
      break;
    case zel::LineOp::SetRts:
      menuSetRtsClick();
      break;
    case zel::LineOp::ClrRts:
      menuClrRtsClick();
      break;
    case zel::LineOp::SetBreak:
      menuSetBreakClick();
      break;
    case zel::LineOp::ClrBreak:
      menuClrBreakClick();
      break;
    case zel::LineOp::None:
      break;
  }
}

// F6..F11 without modifiers, system-wide where the display allows it (X11), else shortcuts
// of the window.
void TZelvaneForm::RegisterHotKeys() {
  if (hotKeys_) return;
  std::vector<int> keys;
  for (int k = Qt::Key_F6; k <= Qt::Key_F11; ++k) keys.push_back(k);
  hotKeys_ = new zel::GlobalHotKeys(this, keys,
                                    [this](int qtKey) { HotKeyPressed(zel::VK_F6 + (qtKey - Qt::Key_F6)); });
}

void TZelvaneForm::ReleaseHotKeys() {
  delete hotKeys_;
  hotKeys_ = nullptr;
}

// ---------------------------------------------------------------- keys and resizes for the App

namespace {

// The virtual-key code of a Qt key that the App gets on key down; 0 for any other.
int VirtualKeyOf(int qtKey) {
  switch (qtKey) {
    case Qt::Key_Up:
      return zel::VK_UP;
    case Qt::Key_Down:
      return zel::VK_DOWN;
    case Qt::Key_Left:
      return zel::VK_LEFT;
    case Qt::Key_Right:
      return zel::VK_RIGHT;
    case Qt::Key_Backspace:
      return zel::VK_BACK;
    case Qt::Key_Delete:
      return zel::VK_DELETE;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return zel::VK_RETURN;
    case Qt::Key_Escape:
      return zel::VK_ESCAPE;
    default:
      return 0;
  }
}

}  // namespace

void TZelvaneForm::FormKeyDown(int virtualKey) {
  const int ev = zel::AppEventForKeyDown(virtualKey);
  if (ev >= 0) engine_.AppInputEvent = ev;
}

void TZelvaneForm::FormKeyPress(char c) {
  const int ev = zel::AppEventForChar(c);
  if (ev >= 0) engine_.AppInputEvent = ev;
}

void TZelvaneForm::FormResize() {
  const int ev = zel::AppEventForResize(engine_.AppInputEvent.load(), engine_.OnSerialThreadFlag.load());
  if (ev >= 0) engine_.AppInputEvent = ev;
  RefreshCaption();
}

// The key preview: a key pressed in this window (or one of its controls) is seen here first
// and then goes on to the control.
bool TZelvaneForm::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    // A key goes first to the focused control of the window (or to the window itself) and,
    // when that control leaves it, on to its parents; the application's filter sees every
    // one of these deliveries, so only the first is taken.
    QWidget* first = QApplication::focusWidget();
    if (!first || first->window() != this) first = this;
    if (watched == first) {
      auto* k = static_cast<QKeyEvent*>(e);
      FormKeyDown(VirtualKeyOf(k->key()));
      const QString text = k->text();
      if (text.size() == 1 && text[0].unicode() < 0x80) FormKeyPress(static_cast<char>(text[0].unicode()));
    }
  }
  return QMainWindow::eventFilter(watched, e);
}

// ---------------------------------------------------------------- the receive pane's port watch

std::string TZelvaneForm::ReceiveLogPortName() const {
  return SelectedPortIndex >= 0 && SelectedPortIndex < static_cast<int>(PortList.size())
             ? PortList[static_cast<size_t>(SelectedPortIndex)].name
             : std::string();
}

void TZelvaneForm::CheckPortOnTick() {
  if (!PortToggleGuard && engine_.PortState.load() < -10 && settings_.values.PortWanted) {
    settings_.values.PortWanted = 0;
    UpdatePortMenu();
    engine_.PortState = zel::kPortCloseRequest;
  }
}
