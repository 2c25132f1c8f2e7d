// The port menu, opening and closing the port, the port settings, line control, the hot keys
// and the local open/close command.
#include "mainwindow/portmenu_qt.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

#include <algorithm>

#include "mainwindow/mainsettings.h"
#include "mainwindow/portcontrol.h"
#include "platform/ansi.h"
#include "platform/hotkeys_qt.h"
#include "platform/localcommand_qt.h"
#include "serial/portenum.h"
#include "serial/rscom.h"

namespace {

QString Text8(const std::string& gbk) { return QString::fromUtf8(zel::AnsiToUtf8(gbk)); }

// The engine word each data-bit, stop-bit, parity and parity-checking item writes, and its value.
struct PortSettingItem {
  const char* item;
  std::atomic<uint32_t> zel::rscom::*word;
  uint32_t value;
};
constexpr PortSettingItem kPortSettingItems[] = {
    {"menuDataBit8", &zel::rscom::DataBits, 8},
    {"menuDataBit7", &zel::rscom::DataBits, 7},
    {"menuDataBit6", &zel::rscom::DataBits, 6},
    {"menuDataBit5", &zel::rscom::DataBits, 5},
    {"menuStopBit1", &zel::rscom::StopBitsCode, 0},
    {"menuStopBit15", &zel::rscom::StopBitsCode, 1},
    {"menuStopBit2", &zel::rscom::StopBitsCode, 2},
    {"menuParityNone", &zel::rscom::ParityCode, 0},
    {"menuParityOdd", &zel::rscom::ParityCode, 1},
    {"menuParityEven", &zel::rscom::ParityCode, 2},
    {"menuParityMark", &zel::rscom::ParityCode, 3},
    {"menuParitySpace", &zel::rscom::ParityCode, 4},
    {"menuDoParityChecking", &zel::rscom::ParityCheck, 1},
    {"menuNoParityChecking", &zel::rscom::ParityCheck, 0},
};

// The engine bytes of each line operation: the state byte and its value, then the changed byte.
struct LineWrite {
  zel::LineOp op;
  std::atomic<uint8_t> zel::rscom::*state;
  uint8_t value;
  std::atomic<uint8_t> zel::rscom::*changed;
};
constexpr LineWrite kLineWrites[] = {
    {zel::LineOp::SetDtr, &zel::rscom::DtrCleared, 0, &zel::rscom::DtrChanged},
    {zel::LineOp::ClrDtr, &zel::rscom::DtrCleared, 1, &zel::rscom::DtrChanged},
    {zel::LineOp::SetRts, &zel::rscom::RtsCleared, 0, &zel::rscom::RtsChanged},
    {zel::LineOp::ClrRts, &zel::rscom::RtsCleared, 1, &zel::rscom::RtsChanged},
    {zel::LineOp::SetBreak, &zel::rscom::BreakAsserted, 1, &zel::rscom::BreakReapply},
    {zel::LineOp::ClrBreak, &zel::rscom::BreakAsserted, 0, &zel::rscom::BreakReapply},
};

}  // namespace

TPortMenu::TPortMenu(Window& window, QObject* parent, zel::rscom& engine, zel::MainSettings& settings)
    : QObject(parent), window_(window), engine_(engine), settings_(settings) {
  setObjectName("portMenu");
}

TPortMenu::~TPortMenu() { StopListening(); }

// ---------------------------------------------------------------- the list and the selection

bool TPortMenu::ValidSelection() const {
  return selected_ >= 0 && selected_ < static_cast<int>(list_.size());
}

int TPortMenu::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < list_.size(); ++i)
    if (list_[i].name == name) return static_cast<int>(i);
  return -1;
}

std::string TPortMenu::PortCaption(int index) const {
  return index >= 0 && index < static_cast<int>(list_.size()) ? list_[static_cast<size_t>(index)].caption
                                                              : std::string();
}

QAction* TPortMenu::PortItem(int index) const {
  return index >= 0 && index < static_cast<int>(items_.size()) ? items_[static_cast<size_t>(index)] : nullptr;
}

std::string TPortMenu::SelectedName() const {
  return ValidSelection() ? list_[static_cast<size_t>(selected_)].name : std::string();
}

std::string TPortMenu::SelectedCaption() const { return PortCaption(selected_); }

void TPortMenu::ListPorts(const std::string& rememberedPort) {
  menuEnumPortClick(false);
  selected_ = list_.empty() ? -1 : 0;
  const int remembered = IndexOf(rememberedPort);
  if (remembered >= 0) selected_ = remembered;
  if (selected_ >= 0) UpdatePortMenu();
}

void TPortMenu::menuEnumPortClick(bool fromUser) {
  const std::string remembered = SelectedName();
  std::vector<zel::SSerInfo> ports;
  zel::EnumSerialPorts(ports);
  list_.clear();
  for (const zel::SSerInfo& p : ports) {
    TComPortList e;
    e.name = p.portName;
    e.caption = zel::PortEntryCaption(p, window_.LanguageIndex());
    e.used = p.busy ? 1 : 0;
    e.description = p.description;
    list_.push_back(e);
  }
  selected_ = -1;
  if (!list_.empty()) selected_ = std::max(0, IndexOf(remembered));
  QMenu* portMenu = window_.SubMenu("menuPortSelect");
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    portMenu->removeAction(*it);
    delete *it;
  }
  items_.clear();
  delete group_;
  group_ = new QActionGroup(this);
  group_->setExclusive(true);
  for (size_t i = 0; i < list_.size(); ++i) {
    auto* a = new QAction(Text8(list_[i].caption), portMenu);
    a->setObjectName(QString("menuComPortList%1").arg(i));
    a->setCheckable(true);
    group_->addAction(a);
    connect(a, &QAction::triggered, this, [this, a] { menuComPortListClick(a); });
    portMenu->addAction(a);
    items_.push_back(a);
  }
  if (!items_.empty()) UpdatePortMenu();
  if (fromUser && portMenu) {
    // Drop the port menu down at once, as the user asked for the list.
    window_.DropMenuDown(portMenu);
  }
}

void TPortMenu::UpdatePortMenu() {
  const bool valid = ValidSelection();
  const std::string name = SelectedName();
  const int language = window_.LanguageIndex();
  if (valid && selected_ < static_cast<int>(items_.size()))
    items_[static_cast<size_t>(selected_)]->setChecked(true);
  // Each entry's caption in the window's language; the selected port counts as used while
  // the window holds it open.
  for (size_t i = 0; i < list_.size(); ++i) {
    TComPortList& e = list_[i];
    const bool used =
        e.used != 0 || (valid && static_cast<int>(i) == selected_ && settings_.values.PortWanted != 0);
    e.caption = zel::PortCaption(e.name, e.description, language, used);
    if (i < items_.size() && items_[i]->text() != Text8(e.caption)) items_[i]->setText(Text8(e.caption));
  }
  const zel::PortMenuCaptions c =
      zel::PortMenuCaptionsFor(language, valid, settings_.values.PortWanted != 0, name);
  if (QMenu* portMenu = window_.SubMenu("menuPortSelect")) portMenu->setTitle(Text8(c.portSelect));
  if (QAction* openClose = window_.Item("menuOpenClosePort")) openClose->setText(Text8(c.openClose));
  settings_.SelectedPortName = name;
  engine_.SetSelectedPortName(settings_.SelectedPortName);
}

void TPortMenu::ApplyLanguage() {
  if (engine_.DataBits < 5 || engine_.DataBits > 8) engine_.DataBits = 8;
  const uint32_t stop = engine_.StopBitsCode.load(), parity = engine_.ParityCode.load();
  static const char* const kStopItem[3] = {"menuStopBit1", "menuStopBit15", "menuStopBit2"};
  static const char* const kParityItem[5] = {"menuParityNone", "menuParityOdd", "menuParityEven",
                                             "menuParityMark", "menuParitySpace"};
  if (QAction* a = window_.Item(kStopItem[stop <= 2 ? stop : 0])) a->setChecked(true);
  if (QAction* a = window_.Item(kParityItem[parity <= 4 ? parity : 0])) a->setChecked(true);
  // The two parity-checking items are exclusive: the one that is not in force loses its mark.
  if (QAction* a = window_.Item("menuDoParityChecking")) a->setChecked(engine_.ParityCheck != 0);
  if (QAction* a = window_.Item("menuNoParityChecking")) a->setChecked(engine_.ParityCheck == 0);
  settingsText_ = zel::BuildPortSettingsText(engine_.BaudRate, engine_.DataBits, stop, parity);
  // The settings item shows the text; the port menu is captioned anew.
  if (QAction* a = window_.Item("menuComSettings")) a->setText(QString::fromStdString(settingsText_));
  UpdatePortMenu();
  // The data-bit item in force.
  if (QAction* a = window_.Item(("menuDataBit" + std::to_string(engine_.DataBits.load())).c_str()))
    a->setChecked(true);
}

void TPortMenu::DropWishOnFailedPort() {
  if (!toggleGuard_ && engine_.PortState.load() < -10 && settings_.values.PortWanted) {
    settings_.values.PortWanted = 0;
    UpdatePortMenu();
    engine_.PortState = zel::kPortCloseRequest;
  }
}

// ---------------------------------------------------------------- open and close

void TPortMenu::menuComPortListClick(QAction* item) {
  if (!ValidSelection()) return;
  const QString name = item->objectName();
  if (name.size() <= 15 || !name.startsWith("menuComPortList")) return;
  item->setChecked(true);
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i] == item) selected_ = static_cast<int>(i);
  UpdatePortMenu();
  toggleGuard_ = 1;
  if (settings_.values.PortWanted == 1) engine_.RequestOpen();  // the engine switches to the new port
  ShowToggled("_Zelvane");
}

void TPortMenu::Toggle() {
  if (settings_.values.PortWanted == 1) {
    settings_.values.PortWanted = 0;
    engine_.RequestClose();
  } else {
    settings_.values.PortWanted = 1;
    engine_.RequestOpen();
  }
}

void TPortMenu::ShowToggled(const char* titleSuffix) {
  UpdatePortMenu();
  window_.ShowPortCaption(SelectedCaption(), titleSuffix);
  toggleGuard_ = 0;
}

void TPortMenu::BtnOpenPortClick() {
  if (toggleGuard_) return;
  toggleGuard_ = 1;
  Toggle();
  ShowToggled("_Zelvane");
}

void TPortMenu::menuOpenClosePortClick() {
  if (toggleGuard_ || !ValidSelection()) return;
  toggleGuard_ = 1;
  Toggle();
  ShowToggled("_tovirNex");
}

int32_t TPortMenu::WMCopyData(uint32_t data) {
  // BtnOpenPortClick inverts the wish: bit 0 clear ends as an open request (an open port is
  // closed and opened again), bit 0 set as a close request.
  settings_.values.PortWanted = static_cast<uint8_t>(data & 1);
  BtnOpenPortClick();
  return 1;
}

// ---------------------------------------------------------------- line control

void TPortMenu::DoLineOp(zel::LineOp op) {
  for (const LineWrite& w : kLineWrites)
    if (w.op == op) {
      (engine_.*w.state) = w.value;
      (engine_.*w.changed) = 1;
    }
}

void TPortMenu::menuSetDtrClick() { DoLineOp(zel::LineOp::SetDtr); }
void TPortMenu::menuClrDtrClick() { DoLineOp(zel::LineOp::ClrDtr); }
void TPortMenu::menuSetRtsClick() { DoLineOp(zel::LineOp::SetRts); }
void TPortMenu::menuClrRtsClick() { DoLineOp(zel::LineOp::ClrRts); }
void TPortMenu::menuSetBreakClick() { DoLineOp(zel::LineOp::SetBreak); }
void TPortMenu::menuClrBreakClick() { DoLineOp(zel::LineOp::ClrBreak); }

void TPortMenu::HotKeyPressed(int virtualKey) { DoLineOp(zel::LineOpForHotKey(virtualKey)); }

// F6..F11 without modifiers, system-wide where the display allows it (X11), else shortcuts
// of the window; and the local command socket.
void TPortMenu::StartListening() {
  if (!hotKeys_) {
    std::vector<int> keys;
    for (int k = Qt::Key_F6; k <= Qt::Key_F11; ++k) keys.push_back(k);
    hotKeys_ = new zel::GlobalHotKeys(
        window_.HotKeyOwner(), keys, [this](int qtKey) { HotKeyPressed(zel::VK_F6 + (qtKey - Qt::Key_F6)); });
  }
  if (!commandServer_)
    commandServer_ = new zel::LocalCommandServer([this](uint32_t word) { return WMCopyData(word); }, this);
}

void TPortMenu::StopListening() {
  delete hotKeys_;
  hotKeys_ = nullptr;
  delete commandServer_;
  commandServer_ = nullptr;
}

// ---------------------------------------------------------------- port settings

void TPortMenu::SetPortWord(std::atomic<uint32_t>& word, uint32_t value) {
  word = value;
  engine_.ApplyParamsRequest = 1;
  window_.ApplyLanguage(window_.LanguageIndex());
  window_.AppendLogViewLine(settingsText_);
}

void TPortMenu::menubps1200Click(QAction* item) {
  if (!item) return;
  const uint32_t baud = zel::BaudFromItemName(item->objectName().toStdString());
  if (baud == 0) return;
  item->setChecked(true);
  SetPortWord(engine_.BaudRate, baud);
}

void TPortMenu::menuPortSettingClick(QAction* item) {
  if (!item) return;
  const std::string name = item->objectName().toStdString();
  for (const PortSettingItem& s : kPortSettingItems)
    if (name == s.item) SetPortWord(engine_.*s.word, s.value);
}
