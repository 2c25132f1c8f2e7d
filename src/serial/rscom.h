// The serial engine: the one serial port of the program, owned by a thread of
// its own, with the receive ring, the line requests, the App words, the timed
// reads and writes, the framed-packet sender, the output lines and the STM32
// USART bootloader client. Qt-free.
//
// How the GUI drives the engine (all calls are safe from the GUI thread):
//
//   Start-up:   rscom1.SetStartValues(); the window attaches itself (AttachWindow), and
//               from then on the engine's texts follow the window's language choice,
//               which the engine asks for at every text (RscomWindow::Language(),
//               through rscom1.Language()); CustomBaud and the settings from the ini
//               (SetPortSettings: the words and the user's settings).
//   Port menu:  rscom1.SetSelectedPortName(name)   (also sets PortName)
//   Open:       rscom1.RequestOpen();   // PortState := 0, ReopenRequest := 1,
//                                       // then wakes the thread (starts it the
//                                       // first time). Also "switch port".
//   Close:      rscom1.RequestClose();  // ReopenRequest := 0, PortState := -1
//               rscom1.PortReleased() then says when the port has been let go
//   The requests are carried out in the order made: a close cancels an open
//   the thread has not taken yet, so the thread opens after a close only
//   when an open came after that close. Each open and close is counted, and
//   the settings and line items below keep their place among them.
//   Settings:   rscom1.RequestPortSetting(&SerialSettings::dataBits, 7);
//   Lines:      rscom1.RequestLineControl(kLineClrDtr);  // the line-control mask
//               // Both add one item to the record of what was asked (AskedSettings,
//               // PendingLineAsks); the engine's thread carries the items out in the
//               // order made, each in its turn among the opens, closes and switches,
//               // and only then changes the words in force (BaudRate .. ParityCheck,
//               // DtrCleared, RtsCleared, BreakAsserted).
//   Stops:      rscom1.SetStopWords(kind, &sim.Map.SimStopRequest);
//   Timer tick: RxRecord rec; while (rscom1.PopRxRecord(rec)) { ... }
//               (or read RxRing[RxReadCount & 0xFFF] while RxReadCount !=
//               RxWriteCount, then RxReadCount += 1; only one consumer)
//               if (rscom1.PortState >= 0 && rscom1.ModemStatusChanged.exchange(0))
//                   show rscom1.ModemStatus;
//               PortState < -10 while the port is wanted: the open failed or
//               the port was lost.
//   Output:     ShowOutputLines shows rscom1.OutputLinesText() (8-bit GBK
//               texts, like everything an App writes: convert with AnsiToUtf8).
//   A load (RunApp's road: its pre-load and loader Apps on the load's own thread and
//               its own dialogs between them) holds a rscom::PortClaim from its
//               start until it has asked for its main App, which the engine then
//               runs before anything asked meanwhile, with the port, the settings
//               and the lines as the load left them (also when the port opens only
//               after the load). The engine leaves the port to the load as it
//               leaves it to a running main App: it reads nothing, and it carries
//               out no request (open, close, switch, settings, lines) until the load
//               and its main App have ended; a close asks them to stop first
//               (AppHoldsPort tells the window that one runs).
//   Shut-down:  the close query sets the stop words of a close
//               (StopKind::WindowClose) so a running main App ends;
//               rscom1.Shutdown();  // sets the stop words, wakes and joins the
//               thread. Call it before the GUI thread stops serving
//               RunOnGuiThread (a thread blocked there cannot be joined), or
//               let RunOnGuiThread return without running once the GUI quits.
//
// The ring never overwrites unread records: the engine reads from the port
// only as much as the ring has room for and the kernel buffers the rest.
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/serialport.h"
#include "serial/bootclient.h"
#include "util/language.h"
#include "zelapp_words.h"  // appkit/include: the input words and line-control bits, shared with the App kit

namespace zel {

// ---------------------------------------------------------------- receive ring
constexpr uint32_t kRxRingRecords = 4096;  // slot of record k is k & kRxRingMask
constexpr uint32_t kRxRingMask = kRxRingRecords - 1;
constexpr uint32_t kRxRecordBytes = 128;
constexpr uint32_t kRxBufferSize = 8192;

// One received chunk.
struct RxRecord {
  uint32_t time;    // milliseconds since the engine's StartTick when the read returned
  uint32_t length;  // 1..128
  uint8_t data[kRxRecordBytes];
};
static_assert(sizeof(RxRecord) == 136, "RxRecord is 136 bytes");

// ---------------------------------------------------------------- PortState
constexpr int32_t kPortParked = -1000;     // no port; the thread is parked or about to park
constexpr int32_t kPortOpenFailed = -100;  // the last open failed
constexpr int32_t kPortCloseRequest = -1;  // the window asks the thread to close the port
constexpr int32_t kPortOpening = 0;
constexpr int32_t kPortOpen = 1;

// ---------------------------------------------------------------- AppInputEvent
// The values the Apps read through SvcWaitInput, as the App kit defines them.
constexpr int32_t kAppInputNone = ZEL_NO_INPUT;
constexpr int32_t kAppInputStop = ZEL_EV_STOP;
constexpr int32_t kAppInputEscape = ZEL_KEY_ESCAPE;

// ---------------------------------------------------------------- line control
// The mask bits of SvcSetLineControl, as the App kit defines them.
constexpr uint32_t kLineSetBreak = ZEL_LINE_SET_BREAK;
constexpr uint32_t kLineSetRts = ZEL_LINE_SET_RTS;
constexpr uint32_t kLineSetDtr = ZEL_LINE_SET_DTR;
constexpr uint32_t kLineClrBreak = ZEL_LINE_CLR_BREAK;
constexpr uint32_t kLineClrRts = ZEL_LINE_CLR_RTS;
constexpr uint32_t kLineClrDtr = ZEL_LINE_CLR_DTR;

// ---------------------------------------------------------------- stops
// The ways the user stops what runs. SetStopWords sets each one's words in the order given
// here; "the stop bit" is bit 0 of the simulator's SimStopRequest.
enum class StopKind {
  // RunApp while the main App runs: AppInputEvent -2, the stop bit, BootStopRequest 1.
  RunClick,
  // RunApp while a pre-load or loader App runs (on the load's own thread): AppInputEvent -2 and the
  // stop bit. (The App platform's bootloader-wait hook turns the stop bit into
  // BootStopRequest, so a bootloader wait of that App gives up too.)
  LoadClick,
  // The window closes: AppInputEvent -2, the stop bit, BootStopRequest 1.
  WindowClose,
  // The Escape key: AppInputEvent 22, which the App reads as a key and the bootloader
  // client's waits take as a stop.
  Escape,
};

class rscom;

// What the engine needs from the GUI: the main window attaches itself as the engine's window
// when it is made and leaves when it shuts down. Every routine is pure.
class RscomWindow {
 public:
  // Runs fn on the GUI thread and returns when it has run; when called on the GUI thread it
  // runs fn at once. The engine calls the routines below only through it, so they run on the
  // GUI thread.
  virtual void RunOnGuiThread(const std::function<void()>& fn) = 0;
  virtual void ShowOutputLines() = 0;     // main window
  virtual void ProcessMessagesNow() = 0;  // main window
  virtual void PaintAppScreen() = 0;      // App screen
  virtual void RefreshCaption() = 0;      // window chrome
  // The window's language choice, which the engine's and the bootloader client's texts follow;
  // asked from any thread.
  virtual const LanguageChoice& Language() const = 0;

 protected:
  ~RscomWindow() = default;
};

// The main-App runner: the App platform attaches itself when it is made and leaves when it
// goes.
class McuAppRunner {
 public:
  // -1 when no run was requested, 0 after a run. Called once per pass of the read loop on
  // the serial thread.
  virtual int RunMcuApp(rscom& e) = 0;

 protected:
  ~McuAppRunner() = default;
};

// The engine's window and runner while none is attached (the headless runner, tests of the
// engine alone): fn runs at once, nothing is shown, no App is run.
class NoRscomWindow final : public RscomWindow, public McuAppRunner {
 public:
  void RunOnGuiThread(const std::function<void()>& fn) override { fn(); }
  void ShowOutputLines() override {}
  void ProcessMessagesNow() override {}
  void PaintAppScreen() override {}
  void RefreshCaption() override {}
  const LanguageChoice& Language() const override { return NoWindowLanguage(); }
  int RunMcuApp(rscom&) override { return -1; }
};

// The clock of the timed reads and the bootloader client; tests inject a fake.
// An injected sleepMs also stands for the timed reads' waits for input: time
// then passes only through it, and a wait for input never blocks.
struct EngineClock {
  std::function<uint64_t()> nowMs;
  std::function<void(uint32_t)> sleepMs;
};

class rscom {
 public:
  // port: the SerialPort to drive; nullptr = the termios implementation.
  explicit rscom(std::unique_ptr<SerialPort> port = nullptr);
  ~rscom();  // Shutdown()
  rscom(const rscom&) = delete;
  rscom& operator=(const rscom&) = delete;

  // ------------------------------------------------------------ lifecycle
  // The engine's window and its main-App runner, each until it leaves (Detach with the same
  // one; a detach of one that is not attached changes nothing). Without one the engine has a
  // NoRscomWindow in its place.
  void AttachWindow(RscomWindow& window);
  void DetachWindow(RscomWindow& window);
  void AttachRunner(McuAppRunner& runner);
  void DetachRunner(McuAppRunner& runner);
  void SetClock(EngineClock clock);  // before use; tests only
  // Wakes the parked thread (starting it the first time).
  void Resume();
  // Open or switch port: PortState := 0, ReopenRequest := 1, Resume().
  void RequestOpen();
  // Close: ReopenRequest := 0 (an open the thread has not taken yet is cancelled), then
  // PortState := -1. Both under the lock the thread takes an open request under, so the
  // thread either took the open before the close (and then sees the close) or never sees it.
  void RequestClose();
  // A close request is carried out when the engine thread has let its port go, which waits
  // for a running main App to end. True when the port's descriptor is closed, no open request
  // waits and the thread is not working with a port (PortInUse is empty).
  bool PortReleased() const;
  // True while an App holds the port: the main App runs or has been handed the port by its load,
  // or a load (or a pre-load or loader App) holds or asks for a PortClaim. The engine carries
  // out no request meanwhile.
  bool AppHoldsPort() const { return AppRunState.load() == 2 || handedToMainApp_.load() || ClaimAsked(); }
  // The port the thread works with: the name it opens, from taking an open request until it
  // has closed that port and come back to park; empty otherwise.
  std::string PortInUse() const;
  // What the user asks of the port and what is in force on it are kept apart. Every path
  // records what is asked in one ordered record, written and taken under one lock; the settings
  // words and the line states (BaudRate, DataBits, StopBitsCode, ParityCode, ParityCheck;
  // DtrCleared, RtsCleared, BreakAsserted) say what is in force, and only the engine's thread
  // (or the App that holds the port, through its own calls) changes them. The thread carries the
  // record out at one place, item by item in the order asked, each item whole, on the port
  // chosen when its turn comes (an item asked after an open, close or switch waits for it), and
  // only while no App and no load holds the port. A Break pulse is held kQueuedBreakMs and the
  // line rests as long before the next pulse. After an App or a load the user's settings go
  // back in force once its bytes have left the driver, before anything asked meanwhile, so a
  // rate or frame an App set for its own run ends with it. A closed port opens with them.
  //
  // One new port setting: an item of the record (this field of the settings record := value).
  void RequestPortSetting(uint32_t SerialSettings::*field, uint32_t value);
  // The settings the user has asked for (the user's settings in force, SetPortSettings at
  // start-up and every setting carried out since, with the settings items still in the
  // record): what the menu shows and the settings file keeps.
  SerialSettings AskedSettings() const;
  // True while an item of the record waits to be carried out (or is being carried out).
  bool AsksWait() const { return recordSize_.load() != 0; }
  // Line requests in the line-control mask (kLineSet*, kLineClr*; the set bit wins), as the
  // line items and hot keys give it (LineOp): an item of the record. On the open port it is
  // driven in its turn, at once when nothing holds it, else when the App or the load has
  // ended; without a port, its states are driven at the next open.
  void RequestLineControl(uint32_t mask);
  // The line requests of the record not yet carried out (the one under way among them), oldest
  // first.
  std::vector<uint32_t> PendingLineAsks() const;
  // The words of a stop, in their order (StopKind). stopBit is the simulator's
  // SimStopRequest; nullptr where the caller has no simulator (the stop bit is then left).
  void SetStopWords(StopKind kind, std::atomic<uint32_t>* stopBit);
  // Sets the stop words of a close (without a simulator), closes the port, stops and joins
  // the thread. Idempotent.
  void Shutdown();
  // True while the engine thread exists.
  bool ThreadRunning() const;

  // ------------------------------------------------------------ names
  // The selected port (the name the thread opens); also copied to PortName.
  void SetSelectedPortName(const std::string& name);
  std::string GetSelectedPortName() const;
  void SetPortName(const std::string& name);
  std::string GetPortName() const;
  std::string GetStatusText() const;
  void SetStatusText(const std::string& text);

  // ------------------------------------------------------------ port operations
  // They may be called from the serial thread (main App) or the load's thread
  // (pre-load and loader Apps); the load holds a PortClaim then.
  // 0; -1 not opened (missing, busy, bad name); -2 refused settings (a rate the port cannot make
  // among them), the port closed again. An opened port has RTS and DTR as the words ask.
  int OpenPort();
  // Why the last OpenPort failed: its result (-1 or -2; 0 after a success)
  // and an errno: for -1 the port's (SerialPort::LastOpenError; EINVAL for a
  // name that names no port), for -2 the one the refused settings left
  // (ENOTTY: a device that has no serial settings; EINVAL: a rate the port
  // cannot make). The thread sets it before PortState says kPortOpenFailed.
  struct OpenFailure {
    int result = 0;
    int error = 0;
  };
  OpenFailure LastOpenFailure() const;
  int SetPortParams(uint32_t baud);  // 0; -1 no port; -2 refused (port closed)
  void ClosePort();
  // Whether the port is open; never waits for a write in progress.
  bool IsPortOpen() const;
  // The timed reads. A wait reads whatever the port holds (up to
  // kReadAheadBytes) into the engine's read-ahead buffer, and later timed
  // reads are served from it first. Bytes left there when a main App or a
  // PortClaim ends go to the receive ring before anything newer; PurgePort,
  // ClosePort and OpenPort discard them with the port's own input.
  static constexpr uint32_t kReadAheadBytes = 4096;
  bool ReadByteTimeout(uint8_t* out, uint32_t timeoutMs);
  bool ReadExact(uint8_t* buffer, uint32_t timeoutMs, uint32_t count);
  // One byte that an earlier wait has already read ahead, without the clock,
  // a lock or a system call; false when none is buffered (or, for a moment,
  // while another thread works on the buffer: then a timed read finds it).
  // Defined here so that the App's byte gate inlines it.
  bool TakeReadAhead(uint8_t* out) {
    if (aheadBusy_.exchange(true, std::memory_order_acquire)) return false;
    const bool got = aheadPos_ != aheadEnd_;
    if (got) *out = ahead_[aheadPos_++];
    aheadBusy_.store(false, std::memory_order_release);
    return got;
  }
  // The timed reads wait for input, and the writes for room on the line, in
  // slices of at most kWaitPieceMs, so that a stop is seen within one slice.
  // A write waits for as long as the line drains (WriteDrainWatch); a stop
  // (WriteStopRequested) ends a write that waits: the bytes the driver still
  // holds are discarded, and the write counts as failed. Every byte the port
  // took is counted in SentCount.
  static constexpr uint32_t kWaitPieceMs = 10;
  bool WriteByte(uint8_t b);
  bool WriteBlock(const uint8_t* buffer, uint32_t length);
  int32_t WriteBytes(const uint8_t* buffer, uint32_t n);  // n or -1
  bool GetLineStatus(uint32_t* status);
  // The line-control mask at once, line by line (DTR, RTS, Break): each line's state byte,
  // then the port call; false at the first call that fails.
  bool SetLineControl(uint32_t mask);
  // False when the open port has no modem lines (a pseudo-terminal).
  bool PortHasModemLines() const;
  // Payload bytes sent, or -1 when a write failed.
  int32_t SendFramedPacket(uint32_t control, const uint8_t* blockA, const uint8_t* blockB);
  // Discards pending input and output.
  bool PurgePort();

  // While a PortClaim exists the engine leaves the port to what holds it (a
  // load, a pre-load or loader App on the load's thread), as it leaves it to a
  // main App that runs on its own thread: it reads nothing, so the App gets
  // every byte, and it carries out no request until the claim has gone, so no
  // byte of the App's goes to another port, to a port opened again, or out
  // with other settings or lines. A claim asked for ends the engine's read pass
  // before its next read; taking it waits until the engine has finished the
  // step under way (a read) and has carried out the requests made before the
  // claim (PortRequestWaits). A claim taken while another is held (a load's own
  // pre-load or loader App) is taken at once. The record's items made before
  // the claim are carried out first, except a pulse not yet begun: a claim
  // waits at most for the pulse under way, and the rest of the record waits
  // for the claim's end. The wait is bounded by kPortClaimWaitMs; when the
  // bound runs out (a stuck driver), the engine still changes nothing of the
  // port while the claim is held.
  static constexpr uint32_t kPortClaimWaitMs = 500;
  // How many claims were taken when the bound had run out.
  uint32_t ClaimsPastBound() const { return claimsPastBound_.load(); }
  // Said by a claim's holder (a load) that has asked for a main App (AppRunState 1) just before
  // it lets the port go: the engine runs that App before it takes up the requests made while the
  // port was held (on the port it holds, or, when the port is closed, once it has been opened),
  // so nothing asked meanwhile is done to the port between the load's last App and its main App:
  // the App starts with the settings and lines the load left, and the user's settings go back on
  // after it.
  void HandPortToMainApp();
  // Said by the main-App runner on the engine's thread right after the App's last instruction,
  // before it tells the window: the App's settings end here (once its bytes have left the
  // driver), and the engine counts as off the port for the rest of the runner's work, so a claim
  // asked meanwhile (a RunApp click as the window learns of the end) is taken at once instead of
  // waiting for a thread that waits for the window; what was asked during the App then comes
  // after that claim. Elsewhere it does nothing.
  void EndMainAppRun();
  class PortClaim {
   public:
    explicit PortClaim(rscom& e) : e_(e) { e_.EnterPortClaim(); }
    ~PortClaim() { e_.LeavePortClaim(); }
    PortClaim(const PortClaim&) = delete;
    PortClaim& operator=(const PortClaim&) = delete;

   private:
    rscom& e_;
  };

  // ------------------------------------------------------------ receive ring (consumer)
  // Copies the oldest unread record and advances RxReadCount; false when none.
  bool PopRxRecord(RxRecord& out);
  uint32_t RxPending() const { return RxWriteCount.load() - RxReadCount.load(); }

  // ------------------------------------------------------------ output lines
  void AppendOutputLine(const std::string& text);
  void DeleteLastOutputLine();
  void ClearOutputLines();
  std::vector<std::string> GetOutputLines() const;
  std::string OutputLinesText() const;  // all entries concatenated

  // ------------------------------------------------------------ synchronised wrappers
  // The one way from the engine, the App platform's gates and the loading road to the window:
  // fn runs on the GUI thread through the window's RunOnGuiThread, at once when called there,
  // else as a blocking call into it. The calling thread decides, not OnSerialThreadFlag.
  void SyncCall(const std::function<void()>& fn);
  void SyncShowOutputLines();
  void SyncProcessMessages();
  // PaintAppScreen, then RefreshCaption, each wrapped separately.
  void SyncRepaintScreen();

  // ------------------------------------------------------------ STM32 bootloader client
  // Each forwards to the engine's BootClient (bootclient.h); results there.
  int BootConnect(uint32_t timeoutMs);
  int BootWaitDisconnect(uint32_t timeoutMs);
  int BootGet(uint8_t* out);
  int BootGetVersion(uint8_t* out);
  int BootGetId(uint8_t* out);
  int BootReadMemory(uint32_t address, uint8_t* out, uint32_t count);
  int BootWriteMemory(uint32_t address, const uint8_t* data, uint32_t count);
  int BootGo(uint32_t address);
  int BootErase(uint32_t n, const uint8_t* pages);
  int BootExtendedErase(uint32_t n, const uint8_t* pages);
  int BootWriteProtect(uint32_t n, const uint8_t* sectors);
  int BootWriteUnprotect();
  int BootReadoutProtect();
  int BootReadoutUnprotect();
  // Client state kept from the last Get / Get Version / Get ID.
  uint8_t BootVersion() const { return boot_.Version(); }
  uint32_t BootCommandCount() const { return boot_.CommandCount(); }
  const uint8_t* BootCommandList() const { return boot_.CommandList(); }
  uint32_t GetChipPid() const { return ChipPid.load(); }
  std::string GetChipName() const { return boot_.ChipName(); }
  // Called on the client's thread in every slice of its waits, before
  // BootStopRequest is looked at: the App platform turns its own stop bit
  // into BootStopRequest there and, on the GUI thread, processes events.
  // Empty: nothing.
  void SetBootWaitHook(std::function<void()> hook);

  // ------------------------------------------------------------ shared words
  // The GUI writes a value before the matching request or changed byte; the
  // serial thread acts on the value and then clears the request.
  std::atomic<int32_t> PortState{kPortParked};
  std::atomic<uint8_t> ReopenRequest{0};
  // 1 while a settings item waits in the record (it changes with the record).
  std::atomic<uint8_t> ApplyParamsRequest{0};
  std::atomic<uint32_t> RxWriteCount{0};  // serial thread only
  std::atomic<uint32_t> RxReadCount{0};   // the consumer only
  std::atomic<uint8_t> DtrCleared{0};
  std::atomic<uint8_t> DtrChanged{0};
  std::atomic<uint8_t> RtsCleared{0};
  std::atomic<uint8_t> RtsChanged{0};
  std::atomic<uint8_t> BreakAsserted{0};
  std::atomic<uint8_t> BreakReapply{0};
  std::atomic<uint32_t> ModemStatus{0};
  std::atomic<uint8_t> ModemStatusChanged{0};
  // Settings (Config.ini, the menus, the App's host calls).
  // The words start from the port record's defaults (SerialSettings).
  std::atomic<uint32_t> DataBits{SerialSettings{}.dataBits};
  std::atomic<uint32_t> StopBitsCode{SerialSettings{}.stopBitsCode};
  std::atomic<uint32_t> ParityCode{SerialSettings{}.parityCode};
  std::atomic<uint32_t> ParityCheck{SerialSettings{}.parityCheck};
  std::atomic<uint32_t> CustomBaud{115200};
  std::atomic<uint32_t> BaudRate{SerialSettings{}.baudRate};
  // The settings words (in force) as one record. SetPortSettings sets the words and the user's
  // settings the words go back to after an App (start-up, tools and tests, before the port
  // opens); settings items still in the record come after it.
  SerialSettings PortSettings() const;
  void SetPortSettings(const SerialSettings& s);
  // The start values the program gives the settings before its settings file is read:
  // AppRunState 0, CustomBaud and BaudRate 115200, DataBits 8, StopBitsCode 1 (one and a
  // half), ParityCode 0, ParityCheck 0. The settings file then overwrites all but
  // AppRunState. (A fresh engine's words hold one stop bit instead, so that an engine made
  // without a settings file, as the tools and tests make it, opens a port 8N1.)
  void SetStartValues();
  // App words.
  std::atomic<int32_t> AppRunState{0};    // 0 idle, 1 requested, 2 running
  std::atomic<int32_t> AppInputEvent{0};  // kAppInputNone when nothing is pending
  std::atomic<uint32_t> OnSerialThreadFlag{0};
  // Bootloader client words.
  std::atomic<uint8_t> BootStopRequest{0};
  // Set by a stop that writes its "Stop App" line when it is asked for (StopApp, a close of
  // the port); a loading road whose App was stopped writes that line only when no such stop
  // has. Cleared with the stop words when a road starts.
  std::atomic<uint8_t> StopLineShown{0};
  std::atomic<uint32_t> BootEraseTimeoutSec{0};
  std::atomic<uint32_t> ConnectStartTick{0};
  std::atomic<uint32_t> ChipPid{0};
  // The language of the engine's and the client's texts: the attached window's choice, asked
  // at every text; without a window the texts are English.
  const LanguageChoice& Language() const;
  // Bytes written through the engine (the window's "S:" count).
  std::atomic<uint32_t> SentCount{0};

  // Start of the ring's time stamps: StartTick in ms of the monotonic
  // clock, StartTimeSec the local date and time then, as seconds since
  // 2000-01-01. A record's wall time is StartTimeSec + time / 1000 s.
  uint64_t StartTick = 0;
  uint32_t StartTimeSec = 0;

  // The receive ring (producer: the serial thread; consumer: the GUI timer).
  std::array<RxRecord, kRxRingRecords> RxRing{};
  // The bootloader client's reply buffer.
  uint8_t RxBuffer[kRxBufferSize] = {};

 private:
  void Execute();
  void ReadLoop();
  // Serial thread, after a main App's run: its read-ahead bytes to the terminal, and the user's
  // settings back in force at the next step.
  void AfterMainApp();
  // Serial thread, once the runner has returned: the engine works with the port again (a claim
  // taken meanwhile holds it; the loop then waits for its end).
  void BackOnThePort();
  // Waits up to ms, less when a request comes, and then for as long as a claim holds the port;
  // false when the thread must stop.
  bool IdleWait(uint32_t ms);
  uint64_t NowMs() const;
  void Sleep(uint32_t ms);
  uint32_t TickMs() const;  // ms since StartTick, modulo 2^32
  // The timed reads: ReadByteTimeout is ReadExact of one byte; the
  // bootloader client's reads also end at a stop request.
  bool ReadExactStop(uint8_t* buffer, uint32_t timeoutMs, uint32_t count, bool honourStop);
  // Writes the bytes as the writes above say: the bytes the port took
  // (length when all), or -1 when the port failed or the line stopped
  // draining. Fewer than length: a stop cut it short.
  long WriteLine(const uint8_t* buffer, uint32_t length);
  // True when a write that waits for the line must give up: the thread is
  // stopping (Shutdown), a close is requested (PortState -1), or a stop of
  // the App or the bootloader client (BootStopRequest, which the boot-wait
  // hook also sets from the App's stop bit). Runs the boot-wait hook, which on
  // the GUI thread serves the window's events, so a stop can come meanwhile.
  bool WriteStopRequested();
  // The read-ahead buffer, all under portMu_. TakeAhead copies up to n
  // buffered bytes out; FillAhead waits up to ms for input and reads what
  // the port holds into the (empty) buffer: bytes read, 0 none, -1 lost.
  uint32_t TakeAhead(uint8_t* out, uint32_t n);
  long FillAhead(uint32_t ms);
  void DropAhead();
  // Serial thread: moves read-ahead bytes into the ring as far as it has
  // room; true when none are left.
  bool MoveAheadToRing();
  // Serial thread: stores n bytes as records of up to 128 bytes, stamped t.
  void StoreRecords(const uint8_t* data, uint32_t n, uint32_t t);
  RscomWindow& Window() const;
  McuAppRunner& Runner() const;

  // The port operations, words and output lines as the bootloader client uses them.
  class BootLink final : public BootPort, public BootEngine {
   public:
    explicit BootLink(rscom& e) : e_(e) {}
    void Purge() override { (void)e_.PurgePort(); }
    bool Write(const uint8_t* data, uint32_t n) override { return e_.WriteBlock(data, n); }
    bool ReadExact(uint8_t* buf, uint32_t timeoutMs, uint32_t count) override {
      return e_.ReadExactStop(buf, timeoutMs, count, true);
    }
    uint64_t NowMs() override { return e_.NowMs(); }
    void Sleep(uint32_t ms) override { e_.Sleep(ms); }
    bool StopRequested() override { return e_.BootWaitStop(); }

    uint8_t* ReplyBuffer() override { return e_.RxBuffer; }
    uint32_t EraseTimeoutSec() override { return e_.BootEraseTimeoutSec.load(); }
    const LanguageChoice& Language() override { return e_.Language(); }
    void ClearStopRequest() override { e_.BootStopRequest.store(0); }
    void SetConnectStartTick(uint32_t tick) override { e_.ConnectStartTick.store(tick); }
    int32_t AppInputEvent() override { return e_.AppInputEvent.load(); }
    void SetAppInputEvent(int32_t event) override { e_.AppInputEvent.store(event); }
    int32_t AppRunState() override { return e_.AppRunState.load(); }
    std::string PortName() override { return e_.GetPortName(); }
    uint32_t BaudRate() override { return e_.BaudRate.load(); }
    uint32_t ChipPid() override { return e_.ChipPid.load(); }
    void SetChipPid(uint32_t pid) override { e_.ChipPid.store(pid); }
    std::string StatusText() override { return e_.GetStatusText(); }
    void SetStatusText(const std::string& text) override { e_.SetStatusText(text); }
    void AppendOutputLine(const std::string& text) override { e_.AppendOutputLine(text); }
    void DeleteLastOutputLine() override { e_.DeleteLastOutputLine(); }

   private:
    rscom& e_;
  };

  std::unique_ptr<SerialPort> port_;
  mutable std::mutex portMu_;
  // Under portMu_: applies the settings words to the open port and reads the
  // rate back; false (errno set) when the port refuses them, makes another
  // rate or cannot tell its rate.
  bool ConfigurePort();
  // Under portMu_: closes the port (discarding the output queue while a write is under way)
  // and drops the read-ahead bytes.
  void CloseLocked();
  // Under portMu_: RTS, then DTR, from RtsCleared and DtrCleared.
  bool DriveRtsDtr();
  OpenFailure openFailure_;  // under portMu_
  std::atomic<bool> portOpen_{false};
  // The claims held (changed under wakeMu_, read without it), and the claims asked for and not
  // yet held: the engine leaves the port at its next step while either is not 0.
  std::atomic<int> guiPortClaims_{0};
  std::atomic<int> claimsAsked_{0};
  std::atomic<uint32_t> claimsPastBound_{0};
  bool ClaimAsked() const { return guiPortClaims_.load() > 0 || claimsAsked_.load() > 0; }
  // Under wakeMu_: a request the thread will carry out before a claim waits: a close of a port
  // it works with, an open, reopen or switch, and, while a port is open, an item of the record
  // (unless the record stopped at a pulse for the claim). A claim asked for meanwhile is let in
  // after them, so it finds the port as the requests before it left it. A close of a closed
  // port, and settings or lines asked while no port is open (they wait for the next open), hold
  // no claim up.
  bool PortRequestWaits() const;
  // HandPortToMainApp was said and the thread has not yet run the App it named.
  std::atomic<bool> handedToMainApp_{false};
  // A load has handed the port to the main App it asked for, which has not started yet: the
  // port stays as the load left it until that App has run.
  bool MainAppHandedOver() const;
  // One item of what the user asked: a setting (the field's index in kSettingWords and its
  // value) or a line request (its mask), with the count of port requests (opens, closes,
  // switches) made before it.
  struct Ask {
    bool line = false;
    uint8_t field = 0;
    uint32_t value = 0;
    uint64_t epoch = 0;
  };
  // Under askedMu_: the record of what was asked and not yet carried out, oldest first (an item
  // leaves it once it has been carried out); the user's settings as carried out so far (what an
  // App's settings give way to at its end). recordSize_ and ApplyParamsRequest mirror the record
  // for a look without the lock, and change with it.
  mutable std::mutex askedMu_;
  std::deque<Ask> record_;
  SerialSettings user_{};
  std::atomic<uint32_t> recordSize_{0};
  void AppendAsk(Ask ask);
  void MirrorRecordLocked();
  SerialSettings AskedSettingsLocked() const;
  // Port requests made (changed under wakeMu_ with the request), and those the thread has taken
  // (serial thread, written under wakeMu_): an item asked after a request the thread has not
  // taken waits for it, so it goes to the port that request leaves.
  std::atomic<uint64_t> portEpoch_{0};
  uint64_t takenEpoch_ = 0;
  // An App or a load has held the port: the user's settings go back on before the record goes on.
  std::atomic<bool> putBackDue_{false};
  // The record stopped at a new pulse for a claim that asked for the port: a claim does not wait
  // for what is left (PortRequestWaits).
  std::atomic<bool> recordYields_{false};
  // Serial thread: a Break the record set and has not yet cleared, when it was set, and when the
  // record last cleared one (0: never).
  bool pulseUnderWay_ = false;
  uint64_t breakOnMs_ = 0;
  uint64_t lastBreakOffMs_ = 0;
  // Serial thread, while nothing holds the port: the record carried out, item by item in the
  // order asked, up to the items asked after port request upTo. First, after an App or a load,
  // the user's settings go back in force once its bytes have left the driver. A setting goes into
  // the user's settings, its word and onto the open port; a line request is driven (its states
  // only, without a port). It stops, leaving the rest, when a claim is held, or, before a new
  // pulse, when one is asked. False when the open port refused a setting (it is closed then) or
  // failed a line; what was asked after that is still taken, as states.
  bool CarryOutAsked(uint64_t upTo);
  bool PutUserSettingsBack();
  // Waits until the driver's queue is empty, at most the time its bytes take at the rate in
  // force and a margin; a close, a stop of the App (BootStopRequest) or the engine's end
  // discards it instead.
  void WaitOutputDrained();
  static constexpr uint32_t kDrainMarginMs = 100;
  // Serial thread: waits on the engine's clock until the time until; false when the thread
  // stops, or, with yieldToClaim, when a claim asks for the port.
  bool WaitClock(uint64_t until, bool yieldToClaim);
  // No claim is held and the thread goes on.
  bool RecordMayGoOn() const;
  // A Break pulse is held this long, and the line rests this long before the next pulse.
  static constexpr uint32_t kQueuedBreakMs = 100;
  // Under wakeMu_: the thread waits in its park with no port (a close is carried out already).
  bool parked_ = false;
  // Under wakeMu_: the engine thread works with the port (a pass of the read
  // loop, a close and the open after it); false while it waits (IdleWait, the
  // park). A claim is counted only while it is false and no port request made
  // before it waits (PortRequestWaits), and the thread starts nothing new while
  // a claim is counted.
  bool engineBusy_ = false;
  void EnterPortClaim();
  void LeavePortClaim();
  // Writes under way on any thread: a close that comes meanwhile discards
  // the driver's queue first, so the close never waits for the line.
  std::atomic<int> writesUnderWay_{0};

  mutable std::mutex namesMu_;
  std::string portName_;
  std::string selectedPortName_;
  std::string statusText_;
  // A copy of one of the names above, and a new value for it, under namesMu_.
  std::string LockedName(const std::string& name) const;
  void SetLockedName(std::string& name, const std::string& value);

  mutable std::mutex linesMu_;
  std::vector<std::string> outputLines_;

  mutable std::mutex hooksMu_;
  NoRscomWindow noWindow_;
  RscomWindow* window_ = &noWindow_;  // under hooksMu_
  McuAppRunner* runner_ = &noWindow_;  // under hooksMu_
  EngineClock clock_;
  bool injectedSleep_ = false;  // SetClock gave a sleepMs: waits for input sleep on it

  mutable std::mutex wakeMu_;
  std::condition_variable wakeCv_;
  // Under wakeMu_ (also read by PortInUse): the port the thread works with.
  std::string portInUse_;
  // The thread's park: closes nothing itself (the port is closed before), waits for an open
  // request that no claim holds up and takes it (PortState := 0, ReopenRequest := 0,
  // portInUse_ := the selected name). False when the thread must stop.
  bool ParkUntilOpenRequest(std::string* name);
  std::atomic<bool> stopThread_{false};
  std::thread thread_;
  mutable std::mutex threadMu_;

  uint8_t loopBuf_[kRxBufferSize] = {};
  uint8_t ahead_[kReadAheadBytes] = {};
  uint32_t aheadPos_ = 0, aheadEnd_ = 0;  // unread bytes: ahead_[aheadPos_, aheadEnd_)
  // Besides portMu_, the indices and the unread bytes are guarded by this
  // flag, held for a few instructions at a time (a copy at most), so that
  // TakeReadAhead, an App's byte-by-byte path, costs one atomic exchange and
  // no mutex. It gives up when the flag is held; its caller then goes the
  // way of the timed reads.
  std::atomic<bool> aheadBusy_{false};
  class AheadGuard {
   public:
    explicit AheadGuard(std::atomic<bool>& f) : f_(f) {
      while (f_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
    }
    ~AheadGuard() { f_.store(false, std::memory_order_release); }
    AheadGuard(const AheadGuard&) = delete;
    AheadGuard& operator=(const AheadGuard&) = delete;

   private:
    std::atomic<bool>& f_;
  };
  uint32_t lastBreakTime_ = 0;

  BootLink bootLink_{*this};
  BootClient boot_{bootLink_, bootLink_};
  std::function<void()> bootWaitHook_;  // under hooksMu_
  bool BootWaitStop();                  // runs the hook, then reads BootStopRequest

  friend class PortClaim;
};

// The program's one engine.
extern rscom rscom1;

// Called by the simulator after it switched code banks during a branch; does nothing.
void SimHook(uint32_t bank);

}  // namespace zel
