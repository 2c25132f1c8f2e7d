// termios implementation of SerialPort: raw mode through termios2 (so any baud
// rate can be set with BOTHER), mark and space parity through CMSPAR, parity
// errors marked by the kernel (PARMRK) and un-marked on reading, modem lines
// through TIOCM*, Break through TIOCSBRK/TIOCCBRK, purge through TCFLSH, the
// output queue through TIOCOUTQ.
// <termios.h> and <sys/ioctl.h> clash with the kernel's termios2 headers, so
// this file uses the kernel headers alone and declares ioctl() itself.
#include "platform/serialport.h"
#include "util/fd.h"

#include <asm-generic/termios.h>
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace zel {

namespace {

struct BaudCode {
  uint32_t rate;
  uint32_t code;
};

constexpr BaudCode kStandardRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// Errors of the modem ioctls that mean "this port has no modem lines"
// (pseudo-terminals, some USB adapters), not a lost port.
bool NoModemLines(int err) { return err == ENOTTY || err == EINVAL; }

// The descriptors of the ports open in this process, for
// ReleaseSerialPortsForExit: plain atomics, so that a signal handler may read
// them. Each place holds a descriptor + 1; 0 marks a free place, so the table
// is ready before any code runs.
constexpr size_t kOpenPortPlaces = 16;
std::atomic<int> g_openPorts[kOpenPortPlaces];

void RememberOpenPort(int fd) {
  // At the first open: the exit takes every port still open out of exclusive mode.
  static const bool atExit = std::atexit(ReleaseSerialPortsForExit) == 0;
  (void)atExit;
  for (auto& place : g_openPorts) {
    int free = 0;
    if (place.compare_exchange_strong(free, fd + 1)) return;
  }
}

void ForgetOpenPort(int fd) {
  for (auto& place : g_openPorts) {
    int held = fd + 1;
    if (place.compare_exchange_strong(held, 0)) return;
  }
}

class TermiosSerialPort final : public SerialPort {
 public:
  explicit TermiosSerialPort(SerialPortRoots roots) : roots_(std::move(roots)) {}
  ~TermiosSerialPort() override { Close(); }

  int Open(const std::string& path) override {
    Close();
    openError_ = 0;
    if (!SerialPortPathAllowed(path, roots_)) return Failed(DisallowedPathError(path));
    // Another program's TIOCEXCL makes this open fail with EBUSY (unless we
    // are privileged; its flock then says the same below).
    UniqueFd fd = OpenFd(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (!fd.Valid()) return Failed(errno);
    // Exclusive use: TIOCEXCL keeps other (unprivileged) openers out, the
    // flock tells cooperating programs and the port list that it is busy.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return Failed(errno == EWOULDBLOCK ? EBUSY : errno);
    (void)ioctl(fd.Get(), TIOCEXCL);
    int bits = 0;
    modemLines_ = ioctl(fd.Get(), TIOCMGET, &bits) == 0 || !NoModemLines(errno);
    fd_ = fd.Release();
    RememberOpenPort(fd_);
    return 0;
  }

  int LastOpenError() const override { return openError_; }

  bool HasModemLines() const override { return fd_ >= 0 && modemLines_; }

  void Close() override {
    if (fd_ >= 0) {
      ForgetOpenPort(fd_);
      (void)ioctl(fd_, TIOCNXCL);
      ::close(fd_);  // releases the flock too
      fd_ = -1;
    }
    marking_ = false;
    marks_.Reset();
  }

  bool IsOpen() const override { return fd_ >= 0; }

  bool Configure(const SerialSettings& s) override {
    if (fd_ < 0) return false;
    TermiosWords w;
    if (!BuildTermiosWords(s, &w)) return false;
    struct termios2 t {};
    if (ioctl(fd_, TCGETS2, &t) != 0) return false;
    t.c_iflag = w.iflag;
    t.c_oflag = w.oflag;
    t.c_cflag = w.cflag;
    t.c_lflag = w.lflag;
    t.c_ispeed = w.ispeed;
    t.c_ospeed = w.ospeed;
    t.c_cc[VMIN] = w.vmin;
    t.c_cc[VTIME] = w.vtime;
    if (ioctl(fd_, TCSETS2, &t) != 0) return false;
    marking_ = (w.iflag & PARMRK) != 0;
    return true;
  }

  bool GetBaudRate(uint32_t* rate) override {
    if (fd_ < 0) return false;
    struct termios2 t {};
    if (ioctl(fd_, TCGETS2, &t) != 0) return false;
    *rate = t.c_ospeed;
    return true;
  }

  long Read(uint8_t* buf, size_t n) override {
    if (fd_ < 0) return -1;
    if (n == 0) return 0;
    for (;;) {
      ssize_t r = ::read(fd_, buf, n);
      // Bytes read under PARMRK are un-marked; a mark begun before the
      // settings changed is finished.
      if (r > 0 && (marking_ || !marks_.Idle())) {
        r = static_cast<ssize_t>(marks_.Strip(buf, static_cast<size_t>(r)));
        if (r == 0) continue;  // only the start of a mark: its rest is queued
      }
      if (r > 0) return static_cast<long>(r);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Nothing pending; poll() tells an idle line from a hang-up.
        struct pollfd p {
          fd_, POLLIN, 0
        };
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN))
          return -1;
        return 0;
      }
      // r == 0 on a tty in raw mode with VMIN 0 means nothing pending,
      // unless the other side hung up.
      if (r == 0) {
        struct pollfd p {
          fd_, POLLIN, 0
        };
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return -1;
        return 0;
      }
      return -1;  // EIO, ENXIO and the rest: the port is gone
    }
  }

  long WriteSome(const uint8_t* buf, size_t n, int waitMs) override {
    if (fd_ < 0) return -1;
    if (n == 0) return 0;
    bool waited = false;
    for (;;) {
      const ssize_t r = ::write(fd_, buf, n);
      if (r > 0) return static_cast<long>(r);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      // The driver's queue is full: wait for room once. The kernel signals a
      // tty writable only when its queue is nearly empty, and a pseudo-terminal
      // may not signal room that frees up, so the caller comes back after the
      // wait also without a wake-up.
      if (waited || waitMs <= 0) return 0;
      waited = true;
      struct pollfd p {
        fd_, POLLOUT, 0
      };
      const int pr = ::poll(&p, 1, waitMs);
      if (pr < 0 && errno != EINTR) return -1;
      if (pr > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return -1;
    }
  }

  int OutputQueued() override {
    if (fd_ < 0) return 0;
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued < 0) return 0;
    return queued;
  }

  bool DiscardOutput() override {
    if (fd_ < 0) return false;
    return ioctl(fd_, TCFLSH, TCOFLUSH) == 0;
  }

  int WaitReadable(int timeoutMs) override {
    if (fd_ < 0) return -1;
    struct pollfd p {
      fd_, POLLIN, 0
    };
    int r = ::poll(&p, 1, timeoutMs);
    if (r < 0) return errno == EINTR ? 0 : -1;
    if (r == 0) return 0;
    if (p.revents & POLLIN) return 1;
    return -1;
  }

  bool Purge() override {
    if (fd_ < 0) return false;
    marks_.Reset();
    return ioctl(fd_, TCFLSH, TCIOFLUSH) == 0;
  }

  bool GetModemStatus(uint32_t* status) override {
    if (fd_ < 0) return false;
    // The open found no modem lines: the status is 0 without asking the driver again.
    if (!modemLines_) {
      *status = 0;
      return true;
    }
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) != 0) {
      if (!NoModemLines(errno)) return false;
      *status = 0;
      return true;
    }
    uint32_t s = 0;
    if (bits & TIOCM_CTS) s |= kMsCtsOn;
    if (bits & TIOCM_DSR) s |= kMsDsrOn;
    if (bits & TIOCM_RNG) s |= kMsRingOn;
    if (bits & TIOCM_CAR) s |= kMsRlsdOn;
    *status = s;
    return true;
  }

  bool SetDtr(bool on) override { return ModemBit(TIOCM_DTR, on); }
  bool SetRts(bool on) override { return ModemBit(TIOCM_RTS, on); }

  bool SetBreak(bool on) override {
    if (fd_ < 0) return false;
    if (ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0) return true;
    return NoModemLines(errno);
  }

 private:
  bool ModemBit(int bit, bool on) {
    if (fd_ < 0) return false;
    if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0) return true;
    return NoModemLines(errno);
  }

  // Keeps why an Open failed; -1, Open's result.
  int Failed(int err) {
    openError_ = err;
    return -1;
  }

  // Why a path that SerialPortPathAllowed refuses cannot be a port: missing
  // (the error of its stat), no character device, or a device outside the ports.
  static int DisallowedPathError(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    return S_ISCHR(st.st_mode) ? ENODEV : ENOTTY;
  }

  SerialPortRoots roots_;
  int fd_ = -1;
  bool modemLines_ = true;
  int openError_ = 0;
  bool marking_ = false;  // the port is set to PARMRK
  ParityMarks marks_;
};

}  // namespace

size_t ParityMarks::Strip(uint8_t* buf, size_t n) {
  size_t out = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = buf[i];
    switch (state_) {
      case State::Plain:
        if (b == 0xFF)
          state_ = State::AfterFF;
        else
          buf[out++] = b;
        break;
      case State::AfterFF:
        if (b == 0x00) {
          state_ = State::AfterFF00;
          break;
        }
        // 0xFF 0xFF is one received 0xFF (the kernel makes no other pair).
        buf[out++] = b;
        state_ = State::Plain;
        break;
      case State::AfterFF00:
        buf[out++] = b;  // the byte received with an error (0x00 for a Break)
        state_ = State::Plain;
        break;
    }
  }
  return out;
}

void ReleaseSerialPortsForExit() {
  for (auto& place : g_openPorts) {
    const int held = place.load();
    if (held > 0) (void)ioctl(held - 1, TIOCNXCL);
  }
}

void WriteDrainWatch::Took(uint64_t nowMs) {
  sinceMs_ = nowMs;
  tookMs_ = nowMs;
  lastQueued_ = -1;
}

bool WriteDrainWatch::Stalled(int queued, uint64_t nowMs) {
  if (queued <= 0) {
    // Nothing counted in the driver: only the bytes taken show progress.
    lastQueued_ = -1;
    sinceMs_ = nowMs;
    return nowMs - tookMs_ >= kUncountedStallMs;
  }
  if (lastQueued_ >= 0 && queued < lastQueued_) sinceMs_ = nowMs;
  lastQueued_ = queued;
  return nowMs - sinceMs_ >= kStallMs;
}

bool BuildTermiosWords(const SerialSettings& s, TermiosWords* out) {
  TermiosWords w;
  uint32_t size;
  switch (s.dataBits) {
    case 5:
      size = CS5;
      break;
    case 6:
      size = CS6;
      break;
    case 7:
      size = CS7;
      break;
    case 8:
      size = CS8;
      break;
    default:
      return false;
  }
  uint32_t stop;
  switch (s.stopBitsCode) {
    case 0:
      stop = 0;
      break;
    // 1.5 stop bits: with 5 data bits a UART sends 1.5 when asked for two;
    // with more data bits no UART can, and the port refuses the setting.
    case 1:
      if (s.dataBits != 5) return false;
      stop = CSTOPB;
      break;
    case 2:
      stop = CSTOPB;
      break;
    default:
      return false;
  }
  uint32_t parity;
  switch (s.parityCode) {
    case 0:
      parity = 0;
      break;
    case 1:
      parity = PARENB | PARODD;
      break;
    case 2:
      parity = PARENB;
      break;
    case 3:
      parity = PARENB | CMSPAR | PARODD;
      break;
    case 4:
      parity = PARENB | CMSPAR;
      break;
    default:
      return false;
  }
  if (s.baudRate == 0) return false;
  uint32_t speed = BOTHER;
  for (const auto& b : kStandardRates)
    if (b.rate == s.baudRate) speed = b.code;

  // Raw input, no flow control; parity errors marked (ParityMarks).
  w.iflag = (s.parityCheck & 1) ? INPCK | PARMRK : 0;
  w.oflag = 0;
  w.lflag = 0;
  w.cflag = CREAD | CLOCAL | size | stop | parity | speed;
  if (speed == BOTHER) w.cflag |= (BOTHER << IBSHIFT);
  w.ispeed = s.baudRate;
  w.ospeed = s.baudRate;
  w.vmin = 0;
  w.vtime = 0;
  *out = w;
  return true;
}

std::vector<std::string> ExtraPortsFromEnv() {
  std::vector<std::string> out;
  const char* env = std::getenv("ZELVANE_EXTRA_PORTS");
  if (!env) return out;
  std::string s(env);
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(':', start);
    if (end == std::string::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool IsExtraPort(const std::string& path) {
  if (path.empty()) return false;
  for (const auto& p : ExtraPortsFromEnv())
    if (p == path) return true;
  return false;
}

bool SerialPortPathAllowed(const std::string& path, const SerialPortRoots& roots) {
  struct stat st {};
  if (!IsExtraPort(path)) {
    const std::string prefix = roots.devDir + "/";
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string name = path.substr(prefix.size());
    if (name.find('/') != std::string::npos || name == "." || name == "..") return false;
    if (::stat((roots.sysClassTty + "/" + name).c_str(), &st) != 0) return false;
  }
  return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

std::unique_ptr<SerialPort> MakeTermiosSerialPort(const SerialPortRoots& roots) {
  return std::make_unique<TermiosSerialPort>(roots);
}

bool ProbeSerialPortFree(const std::string& path, const SerialPortRoots& roots) {
  TermiosSerialPort p(roots);
  if (p.Open(path) != 0) return false;
  p.Close();
  return true;
}

}  // namespace zel
