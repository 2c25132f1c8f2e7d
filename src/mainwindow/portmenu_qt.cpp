// The port menu, opening and closing the port, the port settings, line control, the hot keys
// and the local open/close command.
#include "mainwindow/portmenu_qt.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include "appplatform/appplatform.h"
#include "mainwindow/portcontrol.h"
#include "platform/ansi.h"
#include "platform/hotkeys_qt.h"
#include "platform/localcommand_qt.h"
#include "platform/uiservices.h"
#include "serial/portenum.h"
#include "serial/portopenfailure.h"
#include "serial/rscom.h"

namespace {

QString Text8(const std::string& gbk) { return QString::fromUtf8(zel::AnsiToUtf8(gbk)); }

}  // namespace

TPortMenu::TPortMenu(Window& window, QObject* parent, zel::rscom& engine, std::atomic<uint32_t>& appStopBit,
                     const TMenuItems& items)
    : QObject(parent), window_(window), engine_(engine), appStopBit_(appStopBit), items_(items) {
  setObjectName("portMenu");
  // A pending request is looked at every few milliseconds; the timer runs only meanwhile.
  requestWatch_ = new QTimer(this);
  requestWatch_->setInterval(10);
  connect(requestWatch_, &QTimer::timeout, this, &TPortMenu::WatchRequests);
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
  return index >= 0 && index < static_cast<int>(portItems_.size()) ? portItems_[static_cast<size_t>(index)]
                                                                    : nullptr;
}

std::string TPortMenu::SelectedName() const {
  return ValidSelection() ? list_[static_cast<size_t>(selected_)].name : std::string();
}

std::string TPortMenu::SelectedCaption() const { return PortCaption(ShownIndex()); }

int TPortMenu::ShownIndex() const {
  // While an App or a load holds the port, a switch asked meanwhile waits: the port in force is
  // the one the engine works with.
  if (!engine_.AppHoldsPort()) return selected_;
  const std::string inUse = engine_.PortInUse();
  const int i = inUse.empty() ? -1 : IndexOf(inUse);
  return i >= 0 ? i : selected_;
}

std::string TPortMenu::TitleCaption() const {
  const std::string caption = SelectedCaption();
  return caption.empty() ? "NoPort" : caption;
}

void TPortMenu::Select(int index) {
  selected_ = index;
  engine_.SetSelectedPortName(SelectedName());
}

void TPortMenu::ListPorts(const std::string& rememberedPort) {
  menuEnumPortClick(false);
  const int remembered = IndexOf(rememberedPort);
  Select(remembered >= 0 ? remembered : list_.empty() ? -1 : 0);
  if (selected_ >= 0) UpdatePortMenu();
}

void TPortMenu::TakeStoredSettings(uint32_t customBaud, const zel::SerialSettings& settings) {
  engine_.CustomBaud = customBaud;
  engine_.SetPortSettings(settings);
  items_.Tick(zel::MenuSetting::Baud, settings.baudRate);
}

void TPortMenu::menuEnumPortClick(bool fromUser) {
  const std::string remembered = SelectedName();
  std::vector<zel::SSerInfo> ports;
  zel::EnumSerialPorts(ports);
  list_.clear();
  for (const zel::SSerInfo& p : ports) {
    TComPortList e;
    e.name = p.portName;
    e.caption = zel::PortEntryCaption(p, window_.Language().Index());
    e.used = p.busy ? 1 : 0;
    e.description = p.description;
    list_.push_back(e);
  }
  Select(list_.empty() ? -1 : std::max(0, IndexOf(remembered)));
  QMenu& portMenu = items_.Menu(MenuRole::PortSelect);
  for (auto it = portItems_.rbegin(); it != portItems_.rend(); ++it) {
    portMenu.removeAction(*it);
    delete *it;
  }
  portItems_.clear();
  delete group_;
  group_ = new QActionGroup(this);
  group_->setExclusive(true);
  for (size_t i = 0; i < list_.size(); ++i) {
    auto* a = new QAction(Text8(list_[i].caption), &portMenu);
    a->setObjectName(QString("menuComPortList%1").arg(i));
    a->setCheckable(true);
    group_->addAction(a);
    connect(a, &QAction::triggered, this, [this, a] { menuComPortListClick(a); });
    portMenu.addAction(a);
    portItems_.push_back(a);
  }
  if (!portItems_.empty()) UpdatePortMenu();
  // Drop the port menu down at once, as the user asked for the list.
  if (fromUser) window_.DropMenuDown(&portMenu);
}

void TPortMenu::UpdatePortMenu() {
  const bool valid = ValidSelection();
  const int shown = ShownIndex();
  const std::string name = shown >= 0 && shown < static_cast<int>(list_.size()) ? list_[static_cast<size_t>(shown)].name
                                                                                 : SelectedName();
  const int language = window_.Language().Index();
  if (QAction* item = PortItem(selected_)) item->setChecked(true);
  // Each entry's caption in the window's language; the selected port counts as used while
  // the user wants it open, and any port while the engine works with it (until it has let it go).
  const std::string inUse = engine_.PortInUse();
  for (size_t i = 0; i < list_.size(); ++i) {
    TComPortList& e = list_[i];
    const bool used = e.used != 0 || (valid && static_cast<int>(i) == shown && portWanted_ != 0) ||
                      (!inUse.empty() && e.name == inUse);
    e.caption = zel::PortCaption(e.name, e.description, language, used);
    // The port chosen while an App holds another waits for it.
    if (static_cast<int>(i) == selected_ && shown != selected_) e.caption += zel::WaitsForAppNote(language);
    if (i < portItems_.size() && portItems_[i]->text() != Text8(e.caption)) portItems_[i]->setText(Text8(e.caption));
  }
  const zel::PortMenuCaptions c = zel::PortMenuCaptionsFor(language, valid, portWanted_ != 0, name);
  items_.Menu(MenuRole::PortSelect).setTitle(Text8(c.portSelect));
  items_.Item(MenuRole::OpenClose).setText(Text8(c.openClose));
}

void TPortMenu::ShowPortSettings() {
  // The marks show what the user chose; the item's text says what is in force too while an App
  // or a load holds the port with other settings (FollowSettings keeps it so).
  const zel::SerialSettings s = engine_.AskedSettings();
  // The two parity-checking items are exclusive: the one that is not chosen loses its mark.
  for (zel::MenuSetting what : {zel::MenuSetting::StopBits, zel::MenuSetting::Parity, zel::MenuSetting::ParityCheck,
                                zel::MenuSetting::DataBits})
    items_.Tick(what, zel::ShownPortSetting(s, what));
  settingsText_ = zel::PortSettingsText(s);
  FollowSettings();
}

void TPortMenu::FollowSettings() {
  const QString text = Text8(zel::PortSettingsItemText(engine_.AskedSettings(), engine_.PortSettings(),
                                                       engine_.AppHoldsPort(), window_.Language().Index()));
  QAction& item = items_.Item(MenuRole::PortSettings);
  if (item.text() != text) item.setText(text);
}

void TPortMenu::ApplyLanguage() {
  ShowPortSettings();
  UpdatePortMenu();
}

void TPortMenu::DropWishOnFailedPort() {
  if (!toggleGuard_ && engine_.PortState.load() < -10 && portWanted_) {
    // The window stays silent about a port that did not open (the menu just shows it closed);
    // the reason goes to stderr, once for each failed open.
    const zel::rscom::OpenFailure failure = engine_.LastOpenFailure();
    if (failure.result != 0) {
      const zel::SerialSettings s = engine_.PortSettings();
      const std::string port = engine_.GetPortName();
      std::fprintf(stderr, "The port %s did not open: %s\n", port.c_str(),
                   zel::PortOpenFailureText(failure, port,
                                            zel::BuildPortSettingsText(s.baudRate, s.dataBits, s.stopBitsCode,
                                                                       s.parityCode))
                       .c_str());
    }
    portWanted_ = 0;
    UpdatePortMenu();
    // Clients waiting for the open are answered when the engine has let the port go.
    engine_.RequestClose();
  }
  FollowEngine();
}

void TPortMenu::FollowEngine() {
  FollowSettings();
  const bool holds = engine_.AppHoldsPort();
  const std::string inUse = engine_.PortInUse();
  // The port shown is the one in force while an App holds it: follow the hold's end too.
  if (holds != shownHolds_) {
    shownHolds_ = holds;
    shownInUse_ = inUse;
    UpdatePortMenu();
    window_.ShowPortCaption(SelectedCaption(), titleSuffix_);
    return;
  }
  if (inUse == shownInUse_) return;
  shownInUse_ = inUse;
  UpdatePortMenu();
  window_.ShowPortCaption(SelectedCaption(), titleSuffix_);
}

// ---------------------------------------------------------------- open and close

void TPortMenu::menuComPortListClick(QAction* item) {
  if (!ValidSelection()) return;
  item->setChecked(true);
  for (size_t i = 0; i < portItems_.size(); ++i)
    if (portItems_[i] == item) Select(static_cast<int>(i));
  UpdatePortMenu();
  toggleGuard_ = 1;
  if (portWanted_ == 1) {
    engine_.RequestOpen();  // the engine switches to the new port
    WatchRequest("_Zelvane");
  }
  ShowToggled("_Zelvane");
}

void TPortMenu::Toggle(const char* titleSuffix) {
  if (portWanted_ == 1) {
    portWanted_ = 0;
    RequestClose();
  } else {
    portWanted_ = 1;
    engine_.RequestOpen();
  }
  WatchRequest(titleSuffix);
}

void TPortMenu::ShowToggled(const char* titleSuffix) {
  titleSuffix_ = titleSuffix;
  shownInUse_ = engine_.PortInUse();
  UpdatePortMenu();
  window_.ShowPortCaption(SelectedCaption(), titleSuffix);
  toggleGuard_ = 0;
  // A close asks the App that holds the port (a running main App, or a pre-load or loader App
  // of a load) to stop once it has been made: the stop's line shows the log, which serves the
  // window's events, and a request heard then is one of its own.
  if (stopAfterToggle_) {
    stopAfterToggle_ = false;
    if (portWanted_ == 0 && engine_.AppHoldsPort()) StopRunningApp();
  }
}

void TPortMenu::BtnOpenPortClick() {
  if (toggleGuard_) return;
  toggleGuard_ = 1;
  Toggle("_Zelvane");
  ShowToggled("_Zelvane");
}

void TPortMenu::menuOpenClosePortClick() {
  if (toggleGuard_ || !ValidSelection()) return;
  toggleGuard_ = 1;
  Toggle("_tovirNex");
  ShowToggled("_tovirNex");
}

int32_t TPortMenu::WMCopyData(uint32_t data) {
  // BtnOpenPortClick inverts the wish: bit 0 clear ends as an open request (an open port is
  // closed and opened again), bit 0 set as a close request.
  portWanted_ = static_cast<uint8_t>(data & 1);
  BtnOpenPortClick();
  // "Done" is said when it is true: a request the engine has not carried out yet is answered
  // when it has (or when the limit has passed).
  // The client's limit is its request's: the toggle may have served events (the stop's log line)
  // since the watch began.
  if (watch_.active && commandServer_)
    if (const uint64_t client = commandServer_->AnswerLater())
      watch_.waiters.push_back({client, (data & 1) == 0, watch_.endBy});
  return 1;
}

void TPortMenu::StopRunningApp() {
  // Its line serves the window's events, in which the watch may look for an App to stop. A word
  // heard then is handled after the stop: an open it asks for waits for the App the stop ends.
  if (stopping_) return;
  stopping_ = true;
  const zel::LocalCommandServer::HoldWords hold(commandServer_);
  zel::StopRunningApp(engine_, appStopBit_);
  // A box or dialog the App or its load has open ends as its Cancel does, and the later ones
  // of that App or load answer so unshown: the stop is carried out now, not when the user
  // answers it. The user's own dialogs stay.
  zel::Ui().StopJobDialogs();
  stopping_ = false;
}

void TPortMenu::RequestClose() {
  // The engine closes the port only when the App that holds it has ended: it is asked to stop
  // as a RunApp click during a run asks it, when the close has been made (ShowToggled).
  engine_.RequestClose();
  stopAfterToggle_ = true;
}

void TPortMenu::WatchRequest(const char* titleSuffix) {
  titleSuffix_ = titleSuffix;
  watch_.endBy = std::chrono::steady_clock::now() + kCloseAnswerLimit;
  // A request the engine has carried out already (a close with no port held) is done now. Clients
  // of an earlier request that this one replaced are answered at the watch's next tick, and the
  // client of this one after them: the answers come in the order the words were heard.
  watch_.active = !EngineDidAsAsked() || !watch_.waiters.empty();
  if (watch_.active) requestWatch_->start();
}

bool TPortMenu::EngineDidAsAsked() const {
  if (portWanted_ == 0) return engine_.PortReleased();
  // The request first: the thread takes a reopen after it has closed the port, so a reopen seen
  // taken here is one whose port the next looks see closed until it has opened again. Read the
  // other way round, a reopen taken between the looks would pass for done with the port closed.
  const bool reopenWaits = engine_.ReopenRequest.load() != 0;
  if (!ValidSelection() || engine_.PortInUse() != SelectedName() || !engine_.IsPortOpen()) return false;
  // A reopen that waits for an App to end is not done yet: the port has still to close and open.
  return !reopenWaits;
}

void TPortMenu::WatchRequests() {
  if (!watch_.active) {
    requestWatch_->stop();
    return;
  }
  const bool done = EngineDidAsAsked();
  // An App that took the port just before the engine saw the close request (a main App the
  // engine started, a pre-load or loader App) is asked to stop too (not after an open request:
  // an open leaves a run alone).
  if (!done && portWanted_ == 0 && engine_.AppHoldsPort() && (appStopBit_.load() & 1) == 0)
    StopRunningApp();
  const auto now = std::chrono::steady_clock::now();
  std::vector<uint64_t> answer;
  bool lateOpen = false, lateClose = false;
  auto& w = watch_.waiters;
  for (auto it = w.begin(); it != w.end();) {
    if (done || now >= it->answerBy) {
      (it->open ? lateOpen : lateClose) |= !done;
      answer.push_back(it->client);
      it = w.erase(it);
    } else {
      ++it;
    }
  }
  const std::string inUse = engine_.PortInUse();
  const long long limitS = static_cast<long long>(kCloseAnswerLimit.count() / 1000);
  if (lateClose)
    std::fprintf(stderr,
                 "The port %s did not close in time: its close request is answered after %lld s with the "
                 "port still in use.\n",
                 (inUse.empty() ? SelectedName() : inUse).c_str(), limitS);
  if (lateOpen && engine_.AppHoldsPort())
    std::fprintf(stderr,
                 "The port %s waits for the App that holds the port: its open request is answered after %lld s, "
                 "before it has been carried out; the port is opened when the App has ended.\n",
                 SelectedName().c_str(), limitS);
  else if (lateOpen)
    std::fprintf(stderr,
                 "The port %s did not open in time: its open request is answered after %lld s with the "
                 "port not open.\n",
                 SelectedName().c_str(), limitS);
  // Done, or watched long enough with every client answered: the watch ends, and the entries
  // follow the engine from now on (Timer1).
  if (done || (now >= watch_.endBy && w.empty())) {
    watch_.active = false;
    requestWatch_->stop();
  }
  FollowEngine();
  // In the order heard; a client's next word is handled later, from the loop.
  for (uint64_t client : answer)
    if (commandServer_) commandServer_->Answer(client, 1);
}

void TPortMenu::StopHearing() {
  if (commandServer_) commandServer_->StopHearing();
}

void TPortMenu::AnswerAtShutdown() {
  std::vector<RequestWatch::Waiter> waiters;
  waiters.swap(watch_.waiters);
  watch_.active = false;
  requestWatch_->stop();
  for (const RequestWatch::Waiter& w : waiters)
    if (commandServer_) commandServer_->Answer(w.client, 1);
  // Words heard while the last one was handled, and not handled since: the port is closed now.
  if (commandServer_) commandServer_->AnswerUnhandled(1);
}

// ---------------------------------------------------------------- line control

void TPortMenu::DoLineOp(zel::LineOp op) { engine_.RequestLineControl(static_cast<uint32_t>(op)); }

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

void TPortMenu::menubps1200Click(uint32_t baud) { menuPortSettingClick({zel::MenuSetting::Baud, baud}); }

// Only the clicked setting is asked for: the engine puts it in force when no App or load holds
// the port, and what an App sets meanwhile for its own run stands until that run's end.
void TPortMenu::menuPortSettingClick(MenuValue v) {
  engine_.RequestPortSetting(zel::PortSettingField(v.setting), v.value);
  ShowPortSettings();
  window_.ShowPortCaption(TitleCaption(), "_Zelvan");
  window_.AppendLogViewLine(settingsText_);
}
