// The serial engine thread, its port operations, the timed reads and writes,
// the framed-packet sender and the output lines.
#include "serial/rscom.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>

#include "serial/portenum.h"
#include "util/calendar.h"
#include "util/clock.h"
#include "util/language.h"

namespace zel {

rscom rscom1;

namespace {

// Local date and time as seconds since 2000-01-01 00:00:00, the base of the
// ring's stamps that the window turns back into dates.
uint32_t LocalSecondsSince2000() {
  SystemTime st{};
  GetLocalSystemTime(st);
  DateTimeRec dt{};
  SystemTimeToDateTimeRec(st, dt);
  return SecondsSince2000(dt);
}

// The highest priority that needs no real-time class: nice -20 for this
// thread when the process may raise it, else whatever it may reach.
void RaiseThreadPriority() {
  pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
  for (int nice = -20; nice < 0; nice += 5)
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0) return;
}

// A port name is opened as /dev/<name>; only the extra ports of
// ZELVANE_EXTRA_PORTS may be paths.
bool ResolvePortPath(const std::string& name, std::string* path) {
  if (name.empty()) return false;
  if (IsExtraPort(name)) {
    *path = name;
    return true;
  }
  if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) return false;
  if (name.size() > 255) return false;
  *path = "/dev/" + name;
  return true;
}

// Each line of the line-control mask: its set and clear bits, the word that keeps its state,
// whether that word holds the line's cleared state (DTR, RTS) or its asserted state (Break),
// and the port call that drives it.
struct LineWords {
  uint32_t setBit, clearBit;
  std::atomic<uint8_t> rscom::*state;
  bool stateIsCleared;
  bool (SerialPort::*drive)(bool);
};
constexpr LineWords kLineWords[] = {
    {kLineSetDtr, kLineClrDtr, &rscom::DtrCleared, true, &SerialPort::SetDtr},
    {kLineSetRts, kLineClrRts, &rscom::RtsCleared, true, &SerialPort::SetRts},
    {kLineSetBreak, kLineClrBreak, &rscom::BreakAsserted, false, &SerialPort::SetBreak},
};

// For each line the mask names, in the table's order: its state word (the set bit wins), then
// then(line, on) with on true for a set line; false at the first then that fails.
template <typename Then>
bool ForEachLine(rscom& engine, uint32_t mask, Then then) {
  for (const LineWords& line : kLineWords) {
    if (!(mask & (line.setBit | line.clearBit))) continue;
    const bool on = (mask & line.setBit) != 0;
    (engine.*line.state).store(on != line.stateIsCleared ? 1 : 0);
    if (!then(line, on)) return false;
  }
  return true;
}

}  // namespace

rscom::rscom(std::unique_ptr<SerialPort> port) : port_(port ? std::move(port) : MakeTermiosSerialPort()) {
  clock_.nowMs = [] { return MonotonicMs(); };
  clock_.sleepMs = [](uint32_t ms) { SleepMs(ms); };
  StartTick = MonotonicMs();
  StartTimeSec = LocalSecondsSince2000();
  for (auto& r : RxRing) {
    r.time = 0;
    r.length = 0;
  }
}

rscom::~rscom() { Shutdown(); }

// ---------------------------------------------------------------- lifecycle

void rscom::AttachWindow(RscomWindow& window) {
  std::lock_guard<std::mutex> lk(hooksMu_);
  window_ = &window;
}

void rscom::DetachWindow(RscomWindow& window) {
  std::lock_guard<std::mutex> lk(hooksMu_);
  if (window_ == &window) window_ = &noWindow_;
}

void rscom::AttachRunner(McuAppRunner& runner) {
  std::lock_guard<std::mutex> lk(hooksMu_);
  runner_ = &runner;
}

void rscom::DetachRunner(McuAppRunner& runner) {
  std::lock_guard<std::mutex> lk(hooksMu_);
  if (runner_ == &runner) runner_ = &noWindow_;
}

RscomWindow& rscom::Window() const {
  std::lock_guard<std::mutex> lk(hooksMu_);
  return *window_;
}

McuAppRunner& rscom::Runner() const {
  std::lock_guard<std::mutex> lk(hooksMu_);
  return *runner_;
}

void rscom::SetClock(EngineClock clock) {
  if (clock.nowMs) clock_.nowMs = std::move(clock.nowMs);
  if (clock.sleepMs) {
    clock_.sleepMs = std::move(clock.sleepMs);
    injectedSleep_ = true;
  }
}

uint64_t rscom::NowMs() const { return clock_.nowMs(); }
void rscom::Sleep(uint32_t ms) { clock_.sleepMs(ms); }
uint32_t rscom::TickMs() const { return static_cast<uint32_t>(MonotonicMs() - StartTick); }

void rscom::Resume() {
  {
    std::lock_guard<std::mutex> lk(threadMu_);
    if (!thread_.joinable() && !stopThread_.load()) thread_ = std::thread([this] { Execute(); });
  }
  // Taking the wake mutex orders this notify after the thread's check of
  // its wake condition, so a resume is never lost.
  { std::lock_guard<std::mutex> lk(wakeMu_); }
  wakeCv_.notify_all();
}

void rscom::RequestOpen() {
  {
    std::lock_guard<std::mutex> lk(wakeMu_);
    PortState.store(kPortOpening);
    ReopenRequest.store(1);
    portEpoch_.fetch_add(1);
  }
  Resume();
}

void rscom::RequestClose() {
  {
    std::lock_guard<std::mutex> lk(wakeMu_);
    ReopenRequest.store(0);
    PortState.store(kPortCloseRequest);
    portEpoch_.fetch_add(1);
  }
  wakeCv_.notify_all();
}

bool rscom::PortReleased() const {
  std::lock_guard<std::mutex> lk(wakeMu_);
  return ReopenRequest.load() == 0 && portInUse_.empty() && !IsPortOpen();
}

std::string rscom::PortInUse() const {
  std::lock_guard<std::mutex> lk(wakeMu_);
  return portInUse_;
}

namespace {

// The settings words by the field of the settings record each keeps.
struct SettingWord {
  uint32_t SerialSettings::*field;
  std::atomic<uint32_t> rscom::*word;
};
constexpr SettingWord kSettingWords[] = {
    {&SerialSettings::baudRate, &rscom::BaudRate},         {&SerialSettings::dataBits, &rscom::DataBits},
    {&SerialSettings::stopBitsCode, &rscom::StopBitsCode}, {&SerialSettings::parityCode, &rscom::ParityCode},
    {&SerialSettings::parityCheck, &rscom::ParityCheck},
};

bool SameSettings(const SerialSettings& a, const SerialSettings& b) {
  for (const SettingWord& w : kSettingWords)
    if (a.*w.field != b.*w.field) return false;
  return true;
}

}  // namespace

void rscom::RequestPortSetting(uint32_t SerialSettings::*field, uint32_t value) {
  for (size_t i = 0; i < std::size(kSettingWords); ++i) {
    if (kSettingWords[i].field != field) continue;
    AppendAsk(Ask{false, static_cast<uint8_t>(i), value, 0});
    return;
  }
}

void rscom::AppendAsk(Ask ask) {
  {
    // The record and the words that mirror it change together, under the one lock; the item
    // takes its place among the port requests (portEpoch_) as it is written.
    std::lock_guard<std::mutex> lk(askedMu_);
    ask.epoch = portEpoch_.load();
    record_.push_back(ask);
    MirrorRecordLocked();
  }
  // Under the wake lock, so a thread that has just looked at its wake condition sees it.
  { std::lock_guard<std::mutex> lk(wakeMu_); }
  wakeCv_.notify_all();
}

void rscom::MirrorRecordLocked() {
  const bool settings = std::any_of(record_.begin(), record_.end(), [](const Ask& a) { return !a.line; });
  recordSize_.store(static_cast<uint32_t>(record_.size()));
  ApplyParamsRequest.store(settings ? 1 : 0);
}

std::vector<uint32_t> rscom::PendingLineAsks() const {
  std::lock_guard<std::mutex> lk(askedMu_);
  std::vector<uint32_t> lines;
  for (const Ask& a : record_)
    if (a.line) lines.push_back(a.value);
  return lines;
}

SerialSettings rscom::AskedSettingsLocked() const {
  SerialSettings s = user_;
  for (const Ask& a : record_)
    if (!a.line) s.*kSettingWords[a.field].field = a.value;
  return s;
}

SerialSettings rscom::AskedSettings() const {
  std::lock_guard<std::mutex> lk(askedMu_);
  return AskedSettingsLocked();
}

bool rscom::MainAppHandedOver() const { return handedToMainApp_.load() && AppRunState.load() == 1; }

bool rscom::RecordMayGoOn() const { return guiPortClaims_.load() == 0 && !stopThread_.load(); }

bool rscom::WaitClock(uint64_t until, bool yieldToClaim) {
  while (NowMs() < until) {
    if (stopThread_.load()) return false;
    if (yieldToClaim && ClaimAsked()) return false;
    Sleep(static_cast<uint32_t>(std::min<uint64_t>(until - NowMs(), kWaitPieceMs)));
  }
  return true;
}

void rscom::WaitOutputDrained() {
  int queued;
  {
    std::lock_guard<std::mutex> lk(portMu_);
    queued = port_->IsOpen() ? port_->OutputQueued() : 0;
  }
  if (queued <= 0) return;
  // The time the queued bytes take at the rate in force (12 bits a byte covers any frame),
  // and a margin for the driver and the UART's own buffer.
  const uint32_t rate = std::max<uint32_t>(BaudRate.load(), 50);
  const uint64_t until = NowMs() + static_cast<uint64_t>(queued) * 12 * 1000 / rate + kDrainMarginMs;
  for (;;) {
    if (stopThread_.load() || PortState.load() < 0 || BootStopRequest.load() != 0) {
      // A close, a stop of the App (which stands until the next load) or the engine's end:
      // what the App left in the driver is not sent.
      std::lock_guard<std::mutex> lk(portMu_);
      (void)port_->DiscardOutput();
      return;
    }
    {
      std::lock_guard<std::mutex> lk(portMu_);
      queued = port_->IsOpen() ? port_->OutputQueued() : 0;
    }
    if (queued <= 0 || NowMs() >= until) return;
    Sleep(kWaitPieceMs);
  }
}

bool rscom::PutUserSettingsBack() {
  SerialSettings user;
  {
    std::lock_guard<std::mutex> lk(askedMu_);
    user = user_;
  }
  if (SameSettings(PortSettings(), user)) return true;
  // The App's last bytes leave the driver at the App's settings first.
  if (IsPortOpen()) WaitOutputDrained();
  for (const SettingWord& w : kSettingWords) (this->*w.word).store(user.*w.field);
  return !IsPortOpen() || SetPortParams(user.baudRate) == 0;
}

bool rscom::CarryOutAsked(uint64_t upTo) {
  if (!RecordMayGoOn()) return true;
  bool ok = true;
  // An App or a load held the port: the user's settings go back in force before anything asked.
  if (putBackDue_.exchange(false)) ok = PutUserSettingsBack();
  for (;;) {
    if (!RecordMayGoOn()) return ok;
    Ask ask;
    {
      std::lock_guard<std::mutex> lk(askedMu_);
      // An item asked after a port request the thread has not taken yet waits for it: it goes
      // to the port that request leaves.
      if (record_.empty() || record_.front().epoch > upTo) break;
      ask = record_.front();
    }
    const bool portThere = ok && IsPortOpen();
    if (!ask.line) {
      // One setting, whole: the user's choice, the word in force, and the open port.
      const SettingWord& w = kSettingWords[ask.field];
      {
        std::lock_guard<std::mutex> lk(askedMu_);
        user_.*w.field = ask.value;
      }
      (this->*w.word).store(ask.value);
      // A refused setting closes the port (the window shows it closed); what was asked after it
      // is still taken: its states wait for the next open.
      if (portThere) ok = SetPortParams(BaudRate.load()) == 0;
    } else {
      const bool breakOn = (ask.value & kLineSetBreak) != 0;
      const bool breakOff = !breakOn && (ask.value & kLineClrBreak) != 0;
      if (portThere && breakOn && !pulseUnderWay_) {
        // A new pulse is not begun while a claim waits: the claim takes the port first, and
        // this item and all after it wait for its end. Otherwise the line rests a gap after
        // the last pulse before the next begins.
        if (ClaimAsked() || (lastBreakOffMs_ != 0 && !WaitClock(lastBreakOffMs_ + kQueuedBreakMs, true))) {
          if (!stopThread_.load()) recordYields_.store(true);
          return ok;
        }
      }
      // A pulse under way is held its full length, also while a claim waits for it.
      if (portThere && breakOff && pulseUnderWay_ && !WaitClock(breakOnMs_ + kQueuedBreakMs, false)) return ok;
      if (!RecordMayGoOn()) return ok;
      if (!portThere) {
        // No port: the states wait for the next open, which drives them.
        ForEachLine(*this, ask.value, [](const LineWords&, bool) { return true; });
      } else {
        ok = ForEachLine(*this, ask.value, [&](const LineWords& line, bool on) {
          std::lock_guard<std::mutex> lk(portMu_);
          return ((*port_).*line.drive)(on);
        });
        if (breakOn && !pulseUnderWay_) {
          pulseUnderWay_ = true;
          breakOnMs_ = NowMs();
        } else if (breakOff && pulseUnderWay_) {
          pulseUnderWay_ = false;
          lastBreakOffMs_ = NowMs();
        }
      }
    }
    {
      std::lock_guard<std::mutex> lk(askedMu_);
      record_.pop_front();
      MirrorRecordLocked();
    }
  }
  recordYields_.store(false);
  return ok;
}

const LanguageChoice& rscom::Language() const { return Window().Language(); }

void rscom::RequestLineControl(uint32_t mask) {
  if (!(mask & (kLineSetDtr | kLineClrDtr | kLineSetRts | kLineClrRts | kLineSetBreak | kLineClrBreak))) return;
  AppendAsk(Ask{true, 0, mask, 0});
}

void rscom::SetStopWords(StopKind kind, std::atomic<uint32_t>* stopBit) {
  const auto stopTheApp = [&] {
    AppInputEvent.store(kAppInputStop);
    if (stopBit) stopBit->fetch_or(1);
  };
  switch (kind) {
    case StopKind::RunClick:
    case StopKind::WindowClose:
      stopTheApp();
      BootStopRequest.store(1);
      return;
    case StopKind::LoadClick:
      stopTheApp();
      return;
    case StopKind::Escape:
      AppInputEvent.store(kAppInputEscape);
      return;
  }
}

void rscom::Shutdown() {
  SetStopWords(StopKind::WindowClose, nullptr);
  std::thread t;
  {
    std::lock_guard<std::mutex> lk(threadMu_);
    stopThread_.store(true);
    t = std::move(thread_);
  }
  { std::lock_guard<std::mutex> lk(wakeMu_); }
  wakeCv_.notify_all();
  if (t.joinable()) t.join();
  ClosePort();
  {
    // Requests not carried out by now never are: the port stays closed.
    std::lock_guard<std::mutex> lk(wakeMu_);
    ReopenRequest.store(0);
    portInUse_.clear();
    PortState.store(kPortParked);
  }
  // A later RequestOpen may start a new thread (tests reuse engines).
  std::lock_guard<std::mutex> lk(threadMu_);
  stopThread_.store(false);
  BootStopRequest.store(0);
}

bool rscom::ThreadRunning() const {
  std::lock_guard<std::mutex> lk(threadMu_);
  return thread_.joinable();
}

bool rscom::IdleWait(uint32_t ms) {
  std::unique_lock<std::mutex> lk(wakeMu_);
  engineBusy_ = false;
  wakeCv_.notify_all();  // a claim waiting for the thread to leave the port
  const auto held = [&] { return guiPortClaims_.load() > 0; };
  wakeCv_.wait_for(lk, std::chrono::milliseconds(ms), [&] {
    return stopThread_.load() ||
           (!held() && (ReopenRequest.load() != 0 || PortState.load() < 0 || handedToMainApp_.load() || AsksWait()));
  });
  // The App that holds the port has it to itself until it lets it go: requests wait for it. One
  // that asks for it is let in here, once the port requests made before it have been carried out.
  wakeCv_.wait(lk, [&] {
    return stopThread_.load() || (!held() && (claimsAsked_.load() == 0 || PortRequestWaits()));
  });
  engineBusy_ = true;
  return !stopThread_.load();
}

// The engine loop.
void rscom::Execute() {
  pthread_setname_np(pthread_self(), "rscom");  // visible in top -H and /proc
  RaiseThreadPriority();
  {
    std::lock_guard<std::mutex> lk(wakeMu_);
    engineBusy_ = true;
  }
  std::string name;
  for (;;) {
    ClosePort();
    pulseUnderWay_ = false;
    {
      // The close (or the loss of the port) is taken; an open that waits already is taken next.
      std::lock_guard<std::mutex> lk(wakeMu_);
      if (ReopenRequest.load() == 0) takenEpoch_ = portEpoch_.load();
    }
    // What was asked up to here is in force from here, also when a close came first: the next
    // open uses it. A main App a load handed the port to gets it first, as the load left it.
    if (!MainAppHandedOver()) (void)CarryOutAsked(takenEpoch_);
    if (!ParkUntilOpenRequest(&name)) break;
    if (name.empty()) continue;
    SetPortName(name);
    // What was asked before this open goes into the words the open uses; what came after it
    // waits for the port.
    if (!MainAppHandedOver()) (void)CarryOutAsked(takenEpoch_ - 1);
    if (OpenPort() != 0) {
      // The failure is shown only when no request came meanwhile: a close stands as it is, and
      // a new open is taken at once.
      std::lock_guard<std::mutex> lk(wakeMu_);
      if (ReopenRequest.load() == 0 && PortState.load() == kPortOpening) PortState.store(kPortOpenFailed);
      continue;
    }
    DtrChanged.store(1);
    RtsChanged.store(1);
    BreakReapply.store(1);
    ModemStatus.store(0);
    ModemStatusChanged.store(1);
    lastBreakTime_ = TickMs();
    // A close request that came while the port was opening wins.
    int32_t expected = kPortOpening;
    if (!PortState.compare_exchange_strong(expected, kPortOpen)) continue;
    ReadLoop();
    if (stopThread_.load()) break;
  }
  ClosePort();
  std::lock_guard<std::mutex> lk(wakeMu_);
  portInUse_.clear();
  PortState.store(kPortParked);
  engineBusy_ = false;
  wakeCv_.notify_all();
}

bool rscom::ParkUntilOpenRequest(std::string* name) {
  std::unique_lock<std::mutex> lk(wakeMu_);
  portInUse_.clear();
  // An App that holds the port (one that found it closed) keeps it closed until it lets go.
  const auto openTaken = [&] { return ReopenRequest.load() != 0 && guiPortClaims_.load() == 0; };
  // An open that waits already (the open of a reopen or a switch, made before any claim that is
  // asked for now) is taken at once: the claim comes after it, and finds the port open.
  if (!openTaken()) {
    // Parked, unless an open request waits already: its PortState stands.
    if (ReopenRequest.load() == 0) PortState.store(kPortParked);
    engineBusy_ = false;
    parked_ = true;
    wakeCv_.notify_all();  // a claim waiting for the thread to leave the port
    wakeCv_.wait(lk, [&] { return stopThread_.load() || openTaken(); });
    parked_ = false;
    engineBusy_ = true;
  }
  if (stopThread_.load()) return false;
  PortState.store(kPortOpening);
  ReopenRequest.store(0);
  // The open is the last port request made: it is taken with those before it.
  takenEpoch_ = portEpoch_.load();
  *name = GetSelectedPortName();
  portInUse_ = *name;
  return true;
}

void rscom::ReadLoop() {
  for (;;) {
    // A close (or the thread's end) goes first: the port is let go once what was asked before
    // the close has been carried out, and a main App that was asked for and has not started
    // waits for the next open.
    if (stopThread_.load()) return;
    if (PortState.load() < 0) {
      if (!MainAppHandedOver()) (void)CarryOutAsked(takenEpoch_);
      return;
    }
    // A main App that a load asked for as it let the port go runs at once: no read, no
    // setting and no line step comes between the load's last App and its main App, which holds
    // the port in turn until its end, so the load's Apps all run on the one port, with the
    // settings and lines the load left. What was asked meanwhile comes after it.
    if (handedToMainApp_.exchange(false)) {
      // The load's settings, or the App's, give way to the user's after it (or at once when
      // the App was stopped before it started).
      const bool ran = AppRunState.load() != 1 || Runner().RunMcuApp(*this) == 0;
      BackOnThePort();
      if (ran) AfterMainApp();
      continue;
    }
    // An App that asks for the port gets it after the requests made before it: they are
    // carried out first, then the thread waits for as long as the claim holds the port.
    if (ClaimAsked()) {
      if (!CarryOutAsked(takenEpoch_)) return;
      if (ReopenRequest.load() || PortState.load() < 0 || stopThread_.load()) return;
      if (!IdleWait(0)) return;
      continue;
    }
    // What was asked, in force at this one place while nothing holds the port.
    if (!CarryOutAsked(takenEpoch_)) return;
    if (ReopenRequest.load() || PortState.load() < 0 || stopThread_.load()) return;
    const int ran = Runner().RunMcuApp(*this);
    BackOnThePort();
    if (ran == 0) {
      AfterMainApp();
      if (!IdleWait(100)) return;
      continue;
    }

    if (!IdleWait(5)) return;
    if (handedToMainApp_.load() || ClaimAsked() || AsksWait() || ReopenRequest.load() || PortState.load() < 0)
      continue;

    // Bytes a claim's timed reads fetched and left come first, then the port. A claim asked
    // for meanwhile ends the pass before its next read: the App that asks never waits for a
    // stream, and no byte of its own is read here. So do a close, an open and the thread's
    // end: none of them waits for a target that keeps sending.
    const auto passGoesOn = [&] {
      return !ClaimAsked() && !stopThread_.load() && PortState.load() >= 0 && ReopenRequest.load() == 0;
    };
    if (MoveAheadToRing()) {
      // Read only what the ring can hold; the kernel keeps the rest.
      // While data keeps coming, read again at once (a tty hands out at
      // most its line buffer per read): up to 256 KB per pass.
      uint32_t passBytes = 0;
      bool retried = false;
      while (passBytes < 256 * 1024 && passGoesOn()) {
        uint32_t used =
            RxWriteCount.load(std::memory_order_relaxed) - RxReadCount.load(std::memory_order_acquire);
        uint32_t room = (kRxRingRecords - used) * kRxRecordBytes;
        uint32_t want = std::min(room, kRxBufferSize);
        if (want == 0) break;
        long n;
        {
          std::lock_guard<std::mutex> lk(portMu_);
          n = port_->Read(loopBuf_, want);
        }
        if (n < 0) return;  // lost port
        if (n == 0) {
          // After a burst the driver may still be moving data into
          // its line buffer: give it one short look.
          if (passBytes == 0 || retried) break;
          retried = true;
          int w;
          {
            std::lock_guard<std::mutex> lk(portMu_);
            w = port_->WaitReadable(1);
          }
          if (w <= 0) break;
          continue;
        }
        retried = false;
        passBytes += static_cast<uint32_t>(n);
        StoreRecords(loopBuf_, static_cast<uint32_t>(n), TickMs());
      }
    }
    if (!passGoesOn()) continue;

    uint32_t ms = 0;
    bool ok;
    {
      std::lock_guard<std::mutex> lk(portMu_);
      // A port without modem lines (a pseudo-terminal) has status 0: no call each pass.
      ok = port_->HasModemLines() ? port_->GetModemStatus(&ms) : port_->IsOpen();
    }
    if (!ok) return;
    if (ms != ModemStatus.load()) {
      ModemStatus.store(ms);
      ModemStatusChanged.store(1);
    }

    uint32_t t = TickMs();
    if (t - lastBreakTime_ > 2000) {
      lastBreakTime_ = t;
      BreakReapply.store(1);
    }
    // Clear the requests before acting, so a change the window makes
    // meanwhile is applied on the next pass instead of being lost.
    uint8_t rtsCh = RtsChanged.exchange(0);
    uint8_t dtrCh = DtrChanged.exchange(0);
    if (rtsCh || dtrCh) {
      std::lock_guard<std::mutex> lk(portMu_);
      if (!DriveRtsDtr()) return;
    }
    if (BreakReapply.exchange(0)) {
      std::lock_guard<std::mutex> lk(portMu_);
      if (!port_->SetBreak(BreakAsserted.load() == 1)) return;
    }
  }
}

void rscom::BackOnThePort() {
  std::lock_guard<std::mutex> lk(wakeMu_);
  engineBusy_ = true;
}

void rscom::AfterMainApp() {
  // What the App's timed reads fetched and left goes to the terminal.
  if (!ClaimAsked()) (void)MoveAheadToRing();
  // The App may have set its own rate or frame: the user's settings go back in force before
  // anything asked meanwhile.
  putBackDue_.store(true);
}

// Records of 128 bytes and a last one of the rest, each filled before the
// count that publishes it.
void rscom::StoreRecords(const uint8_t* data, uint32_t n, uint32_t t) {
  uint32_t w = RxWriteCount.load(std::memory_order_relaxed);
  for (uint32_t off = 0; off < n; off += kRxRecordBytes) {
    uint32_t len = std::min<uint32_t>(kRxRecordBytes, n - off);
    RxRecord& r = RxRing[w & kRxRingMask];
    std::memcpy(r.data, data + off, len);
    r.length = len;
    r.time = t;
    ++w;
    RxWriteCount.store(w, std::memory_order_release);
  }
}

bool rscom::MoveAheadToRing() {
  std::lock_guard<std::mutex> lk(portMu_);
  AheadGuard g(aheadBusy_);
  if (aheadPos_ == aheadEnd_) return true;
  uint32_t used = RxWriteCount.load(std::memory_order_relaxed) - RxReadCount.load(std::memory_order_acquire);
  uint32_t n = std::min((kRxRingRecords - used) * kRxRecordBytes, aheadEnd_ - aheadPos_);
  StoreRecords(ahead_ + aheadPos_, n, TickMs());
  aheadPos_ += n;
  return aheadPos_ == aheadEnd_;
}

// ---------------------------------------------------------------- names

void rscom::SetSelectedPortName(const std::string& name) {
  std::lock_guard<std::mutex> lk(namesMu_);
  selectedPortName_ = name;
  portName_ = name;
}

std::string rscom::LockedName(const std::string& name) const {
  std::lock_guard<std::mutex> lk(namesMu_);
  return name;
}

void rscom::SetLockedName(std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lk(namesMu_);
  name = value;
}

std::string rscom::GetSelectedPortName() const { return LockedName(selectedPortName_); }
void rscom::SetPortName(const std::string& name) { SetLockedName(portName_, name); }
std::string rscom::GetPortName() const { return LockedName(portName_); }
std::string rscom::GetStatusText() const { return LockedName(statusText_); }
void rscom::SetStatusText(const std::string& text) { SetLockedName(statusText_, text); }

// ---------------------------------------------------------------- port operations

SerialSettings rscom::PortSettings() const {
  SerialSettings s;
  s.baudRate = BaudRate.load();
  s.dataBits = DataBits.load();
  s.stopBitsCode = StopBitsCode.load();
  s.parityCode = ParityCode.load();
  s.parityCheck = ParityCheck.load() & 1;
  return s;
}

void rscom::SetPortSettings(const SerialSettings& s) {
  {
    std::lock_guard<std::mutex> lk(askedMu_);
    user_ = s;
    user_.parityCheck &= 1;
  }
  BaudRate = s.baudRate;
  DataBits = s.dataBits;
  StopBitsCode = s.stopBitsCode;
  ParityCode = s.parityCode;
  ParityCheck = s.parityCheck;
}

void rscom::SetStartValues() {
  AppRunState = 0;
  CustomBaud = 115200;
  SetPortSettings(SerialSettings{.baudRate = 115200, .dataBits = 8, .stopBitsCode = 1, .parityCode = 0,
                                 .parityCheck = 0});
}

int rscom::OpenPort() {
  std::string path;
  const bool named = ResolvePortPath(GetPortName(), &path);
  std::lock_guard<std::mutex> lk(portMu_);
  if (!named) {
    openFailure_ = {-1, EINVAL};
    return -1;
  }
  CloseLocked();
  if (port_->Open(path) != 0) {
    openFailure_ = {-1, port_->LastOpenError()};
    return -1;
  }
  // Opening raised DTR and RTS. They take the states the words ask for right
  // after the settings, before the loop's first pass, so that a pulse the
  // words did not ask for (a peer may reset or boot on them) lasts only as
  // long as the settings take.
  if (!ConfigurePort() || !DriveRtsDtr()) {
    const int err = errno;
    port_->Close();
    openFailure_ = {-2, err};
    return -2;
  }
  openFailure_ = {};
  portOpen_.store(true);
  return 0;
}

rscom::OpenFailure rscom::LastOpenFailure() const {
  std::lock_guard<std::mutex> lk(portMu_);
  return openFailure_;
}

int rscom::SetPortParams(uint32_t baud) {
  BaudRate.store(baud);
  std::lock_guard<std::mutex> lk(portMu_);
  if (!port_->IsOpen()) return -1;
  if (!ConfigurePort()) {
    CloseLocked();
    return -2;
  }
  return 0;
}

// A driver that cannot make a rate commonly puts another in its place and
// reports success; the rate read back tells. Drivers may report the rate
// their divisor makes, so a rate within 2 % of the one asked for is made.
bool rscom::ConfigurePort() {
  const SerialSettings s = PortSettings();
  if (!port_->Configure(s)) return false;
  uint32_t made = 0;
  if (!port_->GetBaudRate(&made)) return false;
  const uint64_t off = made > s.baudRate ? made - s.baudRate : s.baudRate - made;
  if (off * 50 > s.baudRate) {
    errno = EINVAL;
    return false;
  }
  return true;
}

// RTS first, then DTR, as the words ask.
bool rscom::DriveRtsDtr() {
  return port_->SetRts(RtsCleared.load() == 0) && port_->SetDtr(DtrCleared.load() == 0);
}

void rscom::ClosePort() {
  std::lock_guard<std::mutex> lk(portMu_);
  CloseLocked();
}

void rscom::CloseLocked() {
  // A write under way on another thread is cut short by the close (its next slice finds the
  // port closed): what it left in the driver's queue is not sent, and the close does not wait
  // for the line to drain it.
  if (writesUnderWay_.load() > 0 && port_->IsOpen()) (void)port_->DiscardOutput();
  port_->Close();
  DropAhead();
  portOpen_.store(false);
}

// Read without portMu_: a write to a slow line holds that lock for as long as
// the line drains, and the window asks this on its own thread. portOpen_ is
// set under the lock by every open and close of the port.
bool rscom::IsPortOpen() const { return portOpen_.load(); }

bool rscom::PortHasModemLines() const {
  std::lock_guard<std::mutex> lk(portMu_);
  return port_->HasModemLines();
}

bool rscom::PurgePort() {
  std::lock_guard<std::mutex> lk(portMu_);
  DropAhead();
  return port_->Purge();
}

void rscom::SetBootWaitHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lk(hooksMu_);
  bootWaitHook_ = std::move(hook);
}

bool rscom::BootWaitStop() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lk(hooksMu_);
    hook = bootWaitHook_;
  }
  if (hook) hook();
  return BootStopRequest.load() != 0;
}

// Takes what the read-ahead buffer holds first; the clock is read only when
// that is not enough. Then it waits for the port to become readable and reads
// what it holds, for what remains of the time-out (until the elapsed time is
// above it) but at most kWaitPieceMs at a time, so a stop request is seen
// within a piece; it returns as soon as the bytes are there. A time-out of 0
// is one attempt; what came stays in the buffer.
bool rscom::ReadExactStop(uint8_t* buffer, uint32_t timeoutMs, uint32_t count, bool honourStop) {
  if (count == 0) return true;
  uint32_t got;
  {
    std::lock_guard<std::mutex> lk(portMu_);
    got = TakeAhead(buffer, count);
  }
  if (got == count) return true;
  const uint64_t start = NowMs();
  uint32_t wait = std::min(timeoutMs, kWaitPieceMs);
  for (;;) {
    long n;
    {
      std::lock_guard<std::mutex> lk(portMu_);
      n = FillAhead(wait);
      if (n > 0) got += TakeAhead(buffer + got, count - got);
    }
    if (n < 0) {
      // A lost port ends the wait at once; the stop hook still runs, so a
      // client loop over a lost port sees the App's stop.
      if (honourStop) BootWaitStop();
      return false;
    }
    if (got >= count) return true;
    if (timeoutMs == 0) return false;
    if (honourStop && BootWaitStop()) return false;
    const uint64_t elapsed = NowMs() - start;
    if (elapsed > timeoutMs) return false;
    wait = static_cast<uint32_t>(std::min<uint64_t>(timeoutMs - elapsed + 1, kWaitPieceMs));
  }
}

uint32_t rscom::TakeAhead(uint8_t* out, uint32_t n) {
  AheadGuard g(aheadBusy_);
  n = std::min(n, aheadEnd_ - aheadPos_);
  std::memcpy(out, ahead_ + aheadPos_, n);
  aheadPos_ += n;
  return n;
}

// Waits first and reads only what poll reports (a hang-up shows in the wait).
// An injected clock stands for the wait: input already pending ends it at once,
// else the time passes through its sleep.
long rscom::FillAhead(uint32_t ms) {
  {
    // Another thread's wait may have filled it meanwhile: those bytes first.
    AheadGuard g(aheadBusy_);
    if (aheadPos_ != aheadEnd_) return static_cast<long>(aheadEnd_ - aheadPos_);
  }
  int w;
  if (injectedSleep_) {
    w = port_->WaitReadable(0);
    if (w == 0 && ms > 0) {
      Sleep(ms);
      w = port_->WaitReadable(0);
    }
  } else {
    w = port_->WaitReadable(static_cast<int>(ms));
  }
  if (w <= 0) return w;
  // Empty, and only a holder of portMu_ fills it: the read goes straight in,
  // and the bytes count once the indices say so.
  const long n = port_->Read(ahead_, kReadAheadBytes);
  AheadGuard g(aheadBusy_);
  aheadPos_ = 0;
  aheadEnd_ = n > 0 ? static_cast<uint32_t>(n) : 0;
  return n;
}

void rscom::DropAhead() {
  AheadGuard g(aheadBusy_);
  aheadPos_ = aheadEnd_ = 0;
}

bool rscom::ReadByteTimeout(uint8_t* out, uint32_t timeoutMs) {
  return ReadExactStop(out, timeoutMs, 1, false);
}

bool rscom::ReadExact(uint8_t* buffer, uint32_t timeoutMs, uint32_t count) {
  return ReadExactStop(buffer, timeoutMs, count, false);
}

long rscom::WriteLine(const uint8_t* buffer, uint32_t length) {
  struct UnderWay {
    std::atomic<int>& n;
    explicit UnderWay(std::atomic<int>& c) : n(c) { n.fetch_add(1); }
    ~UnderWay() { n.fetch_sub(1); }
  } underWay(writesUnderWay_);
  uint32_t done = 0;
  bool failed = false;
  WriteDrainWatch watch(MonotonicMs());
  while (done < length) {
    long n;
    int queued = 0;
    {
      std::lock_guard<std::mutex> lk(portMu_);
      n = port_->WriteSome(buffer + done, length - done, static_cast<int>(kWaitPieceMs));
      if (n == 0) queued = port_->OutputQueued();
    }
    if (n < 0) {
      failed = true;
      break;
    }
    const uint64_t now = MonotonicMs();
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      watch.Took(now);
      if (done == length) break;
    } else if (watch.Stalled(queued, now)) {
      failed = true;
      break;
    }
    // The port did not take everything at once: the write waits for the line,
    // and a stop ends the wait. What the driver still holds is not sent.
    if (WriteStopRequested()) {
      std::lock_guard<std::mutex> lk(portMu_);
      (void)port_->DiscardOutput();
      break;
    }
  }
  SentCount.fetch_add(done);
  return failed ? -1 : static_cast<long>(done);
}

bool rscom::WriteStopRequested() {
  return stopThread_.load() || PortState.load() == kPortCloseRequest || BootWaitStop();
}

bool rscom::WriteBlock(const uint8_t* buffer, uint32_t length) { return WriteLine(buffer, length) == long(length); }

bool rscom::WriteByte(uint8_t b) { return WriteBlock(&b, 1); }

int32_t rscom::WriteBytes(const uint8_t* buffer, uint32_t n) {
  return WriteBlock(buffer, n) ? static_cast<int32_t>(n) : -1;
}

bool rscom::GetLineStatus(uint32_t* status) {
  uint32_t ms = 0;
  {
    std::lock_guard<std::mutex> lk(portMu_);
    if (!port_->GetModemStatus(&ms)) return false;
  }
  uint32_t s = 0;
  if (BreakAsserted.load()) s |= 0x01;
  if (RtsCleared.load()) s |= 0x02;
  if (DtrCleared.load()) s |= 0x04;
  if (ms & kMsCtsOn) s |= 0x08;
  if (ms & kMsDsrOn) s |= 0x10;
  *status = s;
  return true;
}

bool rscom::SetLineControl(uint32_t mask) {
  std::lock_guard<std::mutex> lk(portMu_);
  return ForEachLine(*this, mask, [this](const LineWords& line, bool on) { return ((*port_).*line.drive)(on); });
}

int32_t rscom::SendFramedPacket(uint32_t control, const uint8_t* blockA, const uint8_t* blockB) {
  const uint32_t s = control >> 29;
  const uint32_t type = (control >> 25) & 0x0F;
  const uint32_t selector = (control >> 16) & 0x1FF;
  const uint32_t hi = (control >> 8) & 0xFF;
  const uint32_t lo = control & 0xFF;
  const uint8_t tag = static_cast<uint8_t>(0x60 | type);
  bool ok = true;

  auto xorOf = [](const uint8_t* p, uint32_t n, uint8_t x) {
    for (uint32_t i = 0; i < n; ++i) x ^= p[i];
    return x;
  };

  if ((hi & 0xF0) == 0xA0) {
    const uint32_t n = (((hi & 0x0F) * 256 + lo + 1) << s);
    const uint8_t ck = selector >= 0x100 ? static_cast<uint8_t>(selector & 0xFF) : xorOf(blockA, n, 0);
    const uint8_t hdr[4] = {tag, 0xA5, ck, static_cast<uint8_t>(tag ^ 0xA5 ^ ck)};
    ok = WriteBytes(hdr, 4) == 4 && ok;
    ok = WriteBytes(blockA, n) == static_cast<int32_t>(n) && ok;
    return ok ? static_cast<int32_t>(n) : -1;
  }
  const uint32_t nA = (hi + 1) << s;
  const uint32_t nB = lo << s;
  const uint8_t count = static_cast<uint8_t>(((nA + nB) >> s) - 1);
  uint8_t ck;
  if (selector >= 0x100) {
    ck = static_cast<uint8_t>(selector & 0xFF);
  } else {
    ck = xorOf(blockA, nA, 0);
    if (nB) ck = xorOf(blockB, nB, ck);
  }
  const uint8_t hdr[4] = {tag, count, ck, static_cast<uint8_t>(tag ^ count ^ ck)};
  ok = WriteBytes(hdr, 4) == 4 && ok;
  ok = WriteBytes(blockA, nA) == static_cast<int32_t>(nA) && ok;
  if (nB) ok = WriteBytes(blockB, nB) == static_cast<int32_t>(nB) && ok;
  return ok ? static_cast<int32_t>(nA + nB) : -1;
}

void rscom::EnterPortClaim() {
  bool waitForThread;
  {
    std::lock_guard<std::mutex> lk(threadMu_);
    waitForThread = thread_.joinable() && std::this_thread::get_id() != thread_.get_id();
  }
  // Asked for at once: the engine's read pass looks before every read and leaves the port, so
  // the wait below lasts as long as one read, or the requests made before the claim.
  claimsAsked_.fetch_add(1);
  std::unique_lock<std::mutex> lk(wakeMu_);
  // The engine's own thread never waits for itself, and without a thread there is nothing to
  // wait for; another thread waits until the engine has finished what it does with the port and
  // taken the requests made before (bounded: a claim never hangs on a stuck driver).
  // A claim taken while another is held belongs to the load that holds the port (its pre-load
  // or loader App): it takes the port the load holds at once.
  if (waitForThread && guiPortClaims_.load() == 0 &&
      !wakeCv_.wait_for(lk, std::chrono::milliseconds(kPortClaimWaitMs),
                        [&] { return !engineBusy_ && !PortRequestWaits(); }))
    claimsPastBound_.fetch_add(1);
  guiPortClaims_.fetch_add(1);
  claimsAsked_.fetch_sub(1);
}

bool rscom::PortRequestWaits() const {
  if (ReopenRequest.load() != 0) return true;
  // A parked thread has no port: a close is done, and settings and lines wait for the open.
  if (parked_) return false;
  return PortState.load() == kPortCloseRequest || (IsPortOpen() && AsksWait() && !recordYields_.load());
}

void rscom::HandPortToMainApp() {
  std::lock_guard<std::mutex> lk(wakeMu_);
  handedToMainApp_.store(true);
}

void rscom::EndMainAppRun() {
  {
    std::lock_guard<std::mutex> lk(threadMu_);
    if (!thread_.joinable() || std::this_thread::get_id() != thread_.get_id()) return;
  }
  if (guiPortClaims_.load() == 0) (void)PutUserSettingsBack();
  {
    std::lock_guard<std::mutex> lk(wakeMu_);
    recordYields_.store(true);
    engineBusy_ = false;
  }
  wakeCv_.notify_all();
}

void rscom::LeavePortClaim() {
  {
    std::lock_guard<std::mutex> lk(wakeMu_);
    // The last claim's holder may have set its own rate, frame or lines: what was asked is put
    // back in force before anything else (unless the port goes to the main App it asked for).
    if (guiPortClaims_.fetch_sub(1) == 1 && !handedToMainApp_.load()) putBackDue_.store(true);
  }
  // The thread takes up what was asked meanwhile.
  wakeCv_.notify_all();
}

// ---------------------------------------------------------------- receive ring

bool rscom::PopRxRecord(RxRecord& out) {
  uint32_t r = RxReadCount.load(std::memory_order_relaxed);
  if (r == RxWriteCount.load(std::memory_order_acquire)) return false;
  out = RxRing[r & kRxRingMask];
  RxReadCount.store(r + 1, std::memory_order_release);
  return true;
}

// ---------------------------------------------------------------- output lines

void rscom::AppendOutputLine(const std::string& text) {
  {
    std::lock_guard<std::mutex> lk(linesMu_);
    outputLines_.push_back(text);
  }
  SyncShowOutputLines();
}

void rscom::DeleteLastOutputLine() {
  {
    std::lock_guard<std::mutex> lk(linesMu_);
    if (outputLines_.empty()) return;
    outputLines_.pop_back();
  }
  SyncShowOutputLines();
}

void rscom::ClearOutputLines() {
  {
    std::lock_guard<std::mutex> lk(linesMu_);
    outputLines_.clear();
  }
  SyncShowOutputLines();
}

std::vector<std::string> rscom::GetOutputLines() const {
  std::lock_guard<std::mutex> lk(linesMu_);
  return outputLines_;
}

std::string rscom::OutputLinesText() const {
  std::lock_guard<std::mutex> lk(linesMu_);
  std::string all;
  for (const auto& l : outputLines_) all += l;
  return all;
}

// ---------------------------------------------------------------- synchronised wrappers

// The calling thread chooses, never OnSerialThreadFlag: the window's RunOnGuiThread runs fn at
// once on the GUI thread and hands it over from any other (the flag is still 0 while a main
// App writes its start line on the serial thread).
void rscom::SyncCall(const std::function<void()>& fn) {
  if (fn) Window().RunOnGuiThread(fn);
}

void rscom::SyncShowOutputLines() {
  RscomWindow& w = Window();
  SyncCall([&w] { w.ShowOutputLines(); });
}
void rscom::SyncProcessMessages() {
  RscomWindow& w = Window();
  SyncCall([&w] { w.ProcessMessagesNow(); });
}
void rscom::SyncRepaintScreen() {
  RscomWindow& w = Window();
  SyncCall([&w] { w.PaintAppScreen(); });
  SyncCall([&w] { w.RefreshCaption(); });
}

// ---------------------------------------------------------------- plain functions

void SimHook(uint32_t) {}

}  // namespace zel
