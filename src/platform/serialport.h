// The serial port as the serial engine sees it: an abstract interface with a
// termios implementation (serialport_termios.cpp) and a scripted fake for tests
// (serialport_fake.h). Qt-free.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zel {

// The port's settings: the one record the settings file, the engine and the port share; the
// engine applies them at open and on every settings change. The codes are those the settings
// file and the menus use. Its defaults are a plain 8N1 line at 115200 (what a fresh engine's
// words hold, and what the tools and tests open ports with). They are not the program's start
// values: the program sets those first (rscom::SetStartValues: one and a half stop bits),
// and the settings file's keys then give their own values (PortBps 9600 when the file is
// missing).
struct SerialSettings {
  uint32_t baudRate = 115200;
  uint32_t dataBits = 8;      // 5..8
  uint32_t stopBitsCode = 0;  // 0 one, 1 one and a half, 2 two
  uint32_t parityCode = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint32_t parityCheck = 0;   // 1 = check received parity
};

// Modem-status bits as the engine reports them.
constexpr uint32_t kMsCtsOn = 0x10;
constexpr uint32_t kMsDsrOn = 0x20;
constexpr uint32_t kMsRingOn = 0x40;
constexpr uint32_t kMsRlsdOn = 0x80;

// The termios words a setting builds, kept apart from the kernel structure so
// tests can check them without a real UART (a pseudo-terminal ignores parity
// and data bits). Values are the <asm/termbits.h> constants.
struct TermiosWords {
  uint32_t iflag = 0;
  uint32_t oflag = 0;
  uint32_t cflag = 0;
  uint32_t lflag = 0;
  uint32_t ispeed = 0;
  uint32_t ospeed = 0;
  uint8_t vmin = 0;
  uint8_t vtime = 0;
};

// Builds the raw-mode termios words for the settings. Returns false for a
// setting the line cannot carry: data bits outside 5..8, a stop-bit code above
// 2, 1.5 stop bits with 6 to 8 data bits, a parity code above 4, baud rate 0.
// Standard rates use their Bnnn code, any other rate termios2 BOTHER.
// Parity checking sets INPCK with PARMRK (and neither IGNPAR nor ISTRIP): the
// kernel then hands a byte received with a parity or framing error on as
// 0xFF 0x00 <byte>, a Break as 0xFF 0x00 0x00 and a received 0xFF as
// 0xFF 0xFF, where INPCK alone would turn the byte into 0x00. ParityMarks
// takes the marks out again.
bool BuildTermiosWords(const SerialSettings& s, TermiosWords* out);

// Takes the kernel's PARMRK marks out of received bytes, so that each byte
// comes out as the line carried it: 0xFF 0xFF gives 0xFF, 0xFF 0x00 <byte>
// gives <byte> (a byte with a parity or framing error; a Break gives 0x00).
// A mark may be split across reads: its start is held until the next read.
class ParityMarks {
 public:
  // Un-marks buf[0, n) in place; returns the number of bytes left.
  size_t Strip(uint8_t* buf, size_t n);
  // True when no mark is half read.
  bool Idle() const { return state_ == State::Plain; }
  // Forgets a half-read mark (its rest was discarded with the input).
  void Reset() { state_ = State::Plain; }

 private:
  enum class State { Plain, AfterFF, AfterFF00 };
  State state_ = State::Plain;
};

// How a write that waits on a full driver queue judges its progress. A line
// drains however slowly, so progress is the port taking bytes or the driver's
// output queue (TIOCOUTQ) shrinking; only a queue that holds bytes and does
// not move for kStallMs counts as stalled (a hung adapter, a line held by
// flow control). A port whose driver counts no queue (a pseudo-terminal reads
// 0: its bytes wait at the far end, and room comes back kilobytes at a time)
// has only the bytes it takes to go by: it counts as stalled when it has taken
// none for kUncountedStallMs, so a far end that stops reading cannot hold a
// write for ever; a hang-up still ends its write at once.
class WriteDrainWatch {
 public:
  static constexpr uint64_t kStallMs = 10000;
  static constexpr uint64_t kUncountedStallMs = 60000;
  explicit WriteDrainWatch(uint64_t nowMs) : sinceMs_(nowMs), tookMs_(nowMs) {}
  // The port took bytes at nowMs.
  void Took(uint64_t nowMs);
  // The driver's queue held `queued` bytes at nowMs (a failed read counts as
  // 0). True when the write has made no progress for kStallMs.
  bool Stalled(int queued, uint64_t nowMs);

 private:
  uint64_t sinceMs_;     // the last progress
  uint64_t tookMs_;      // the last bytes taken (or the write's start)
  int lastQueued_ = -1;  // the last reading since then; -1 none
};

class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Opens the device path exclusively (TIOCEXCL + flock). 0 success; -1 the
  // port is missing, cannot be opened or another program holds it.
  virtual int Open(const std::string& path) = 0;
  // Why the last Open failed, as an errno value: ENOENT missing, EACCES no
  // permission, EBUSY another program holds it, ENOTTY the path is no serial
  // port (not a character device), ENODEV a device that is not among the
  // ports; 0 after an Open that succeeded.
  virtual int LastOpenError() const = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;

  // Applies the settings; false when the port refuses them.
  virtual bool Configure(const SerialSettings& s) = 0;
  // The baud rate the port reports it runs at. After Configure this is what
  // the driver made of the rate asked for: many drivers put another rate in
  // place of one they cannot make and still report success. False when the
  // port cannot tell.
  virtual bool GetBaudRate(uint32_t* rate) = 0;

  // Non-blocking read: the number of bytes read (0 when nothing is pending),
  // -1 when the port failed or was lost (hang-up). The bytes are those the
  // line carried, also a byte received with a parity or framing error.
  virtual long Read(uint8_t* buf, size_t n) = 0;

  // One slice of a write: takes what the port accepts of buf[0, n) at once;
  // when it accepts nothing, waits up to waitMs for room and tries once more.
  // Returns the bytes taken (0 when none could be taken in that time), or -1
  // when the write failed or the port was lost (hang-up). The engine makes a
  // whole write of slices, judging the line's progress between them
  // (WriteDrainWatch) and looking at its stop requests, so that a stop ends a
  // write that waits for a line within one slice.
  virtual long WriteSome(const uint8_t* buf, size_t n, int waitMs) = 0;
  // The bytes the driver holds in its output queue (TIOCOUTQ); 0 when it
  // counts none (a pseudo-terminal) or cannot tell.
  virtual int OutputQueued() = 0;
  // Discards the bytes the driver holds in its output queue, not yet sent
  // (a write cut short by a stop: the line falls silent at once).
  virtual bool DiscardOutput() = 0;

  // Waits up to timeoutMs for input. 1 input pending, 0 time-out, -1 lost.
  virtual int WaitReadable(int timeoutMs) = 0;

  // Discards pending input and output.
  virtual bool Purge() = 0;

  // Modem status (kMs* bits). A port without modem lines reports 0 and
  // true; false means the port failed or was lost.
  virtual bool GetModemStatus(uint32_t* status) = 0;

  // DTR, RTS and Break. A port without modem lines accepts the change.
  virtual bool SetDtr(bool on) = 0;
  virtual bool SetRts(bool on) = 0;
  virtual bool SetBreak(bool on) = 0;

  // False for an open port without modem lines (a pseudo-terminal), where
  // the modem-line calls above succeed without any effect.
  virtual bool HasModemLines() const = 0;
};

// Where the system lists its serial ports and their device files; tests point
// these at a tree of their own.
struct SerialPortRoots {
  std::string sysClassTty = "/sys/class/tty";
  std::string devDir = "/dev";
};

// The paths of ZELVANE_EXTRA_PORTS (separated by ':'), empty entries dropped:
// ports that enumeration cannot see, such as the links of pseudo-terminals.
std::vector<std::string> ExtraPortsFromEnv();
// True when path is exactly one of the paths of ZELVANE_EXTRA_PORTS.
bool IsExtraPort(const std::string& path);

// True when path may be opened as a serial port: it is named in
// ZELVANE_EXTRA_PORTS, or it is devDir/<name> for a name the system lists
// (sysClassTty/<name> exists); and stat() finds a character device there. It
// opens nothing, so a device that acts when opened (a watchdog) is never
// touched unless it is a listed serial port.
bool SerialPortPathAllowed(const std::string& path, const SerialPortRoots& roots = {});

// The termios implementation. Its Open refuses (-1, without opening) a path
// that SerialPortPathAllowed refuses.
std::unique_ptr<SerialPort> MakeTermiosSerialPort(const SerialPortRoots& roots = {});

// Takes every termios port that is open in this process out of exclusive
// mode (TIOCNXCL). A pseudo-terminal keeps that mode after its last opener
// has gone for as long as its far end stays open, so a process that ended
// without closing its port would leave every other program's open failing
// with "busy". Runs by itself when the process exits (exit() or a return
// from main); async-signal-safe, for a signal handler that ends the process
// through the signal's default action.
void ReleaseSerialPortsForExit();

// Probes a device path as the port list does: an exclusive open that is
// closed again at once. True when it could be opened (the port is free).
bool ProbeSerialPortFree(const std::string& path, const SerialPortRoots& roots = {});

}  // namespace zel
