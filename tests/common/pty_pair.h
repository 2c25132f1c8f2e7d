// Socat pseudo-terminal pairs for tests. PtyPair: two links in a fresh temporary
// folder, "engine" for the code under test and "peer" for the far end. The
// fixture keeps a spare descriptor open on both ends, so that the pair
// survives the engine closing and reopening its end; Kill() ends socat, which
// the engine sees as a lost port.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/wait_until.h"

namespace zeltest {

// Starts socat joining two raw pseudo-terminals, reachable through the links a and b (they
// appear a little later; wait for them). Its output goes to /dev/null. Returns socat's pid.
inline pid_t StartSocat(const std::string& a, const std::string& b) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string left = "pty,raw,echo=0,link=" + a;
    const std::string right = "pty,raw,echo=0,link=" + b;
    int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    ::execlp("socat", "socat", left.c_str(), right.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// Ends socat (both masters close, the ends see a hang-up) and reaps it; pid becomes -1. A socat
// blocked writing into a pseudo-terminal that nobody reads restarts that write after SIGTERM
// and never ends: after 10 s it is killed.
inline void StopSocat(pid_t& pid) {
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    bool ended = false;
    for (int waited = 0; waited < 10000 && !ended; waited += 10) {
      ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  pid = -1;
}

// A descriptor this process already holds on the terminal device at path (a link is
// followed), or -1. The program opens its port exclusively: only root may open it a second
// time, so a test reads the port's settings through the program's own descriptor.
inline int HeldDescriptorOf(const std::string& path) {
  struct stat want {};
  if (::stat(path.c_str(), &want) != 0 || !S_ISCHR(want.st_mode)) return -1;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (const dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    // Looked at through its /proc entry, not fstat: the descriptor belongs to another thread,
    // which may close it meanwhile (and a sanitizer counts an fstat as a use of it).
    struct stat st {};
    if (end == e->d_name || *end || fd == ::dirfd(dir) ||
        ::stat(("/proc/self/fd/" + std::string(e->d_name)).c_str(), &st) != 0)
      continue;
    if (S_ISCHR(st.st_mode) && st.st_rdev == want.st_rdev) {
      found = int(fd);
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// 1 when the terminal at path is in exclusive mode (TIOCEXCL), 0 when it is shared, -1 when
// that cannot be told. Root may open an exclusive terminal and ask it; another user's open
// fails with EBUSY.
inline int ExclusiveMode(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == EBUSY ? 1 : -1;
  int exclusive = 0;
  const int r = ::ioctl(fd, TIOCGEXCL, &exclusive);
  ::close(fd);
  return r == 0 ? (exclusive != 0 ? 1 : 0) : -1;
}

class PtyPair {
 public:
  PtyPair() {
    char tmpl[] = "/tmp/zel-pty-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    enginePath_ = dir_ + "/engine";
    peerPath_ = dir_ + "/peer";
    pid_ = StartSocat(enginePath_, peerPath_);
    // Generous: socat on a loaded CI machine.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::exists(enginePath_) && std::filesystem::exists(peerPath_)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ok_ = std::filesystem::exists(enginePath_) && std::filesystem::exists(peerPath_);
    if (!ok_) return;
    keepEngine_ = ::open(enginePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    peerFd_ = ::open(peerPath_.c_str(), O_RDWR | O_NOCTTY);
    MakeRaw(keepEngine_);
    MakeRaw(peerFd_);
    ok_ = keepEngine_ >= 0 && peerFd_ >= 0;
  }

  ~PtyPair() {
    Kill();
    if (keepEngine_ >= 0) ::close(keepEngine_);
    if (peerFd_ >= 0) ::close(peerFd_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return ok_; }
  const std::string& enginePath() const { return enginePath_; }
  const std::string& peerPath() const { return peerPath_; }
  int peerFd() const { return peerFd_; }

  // Ends socat: both masters close, and the ends see a hang-up.
  void Kill() { StopSocat(pid_); }

  // Bytes waiting in the engine end's input queue (read by nobody yet).
  int EngineInputPending() const {
    int n = 0;
    if (::ioctl(keepEngine_, FIONREAD, &n) != 0) return -1;
    return n;
  }

  // Closes the peer's own descriptor (the engine's end stays up).
  void ClosePeer() {
    if (peerFd_ >= 0) ::close(peerFd_);
    peerFd_ = -1;
  }

  bool PeerWrite(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(peerFd_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Reads exactly n bytes from the peer end, waiting up to timeoutMs in all.
  std::vector<uint8_t> PeerRead(size_t n, int timeoutMs = 10000) {
    std::vector<uint8_t> out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < n) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
              .count();
      if (left <= 0) break;
      struct pollfd p {
        peerFd_, POLLIN, 0
      };
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      uint8_t buf[4096];
      ssize_t r = ::read(peerFd_, buf, std::min(sizeof buf, n - out.size()));
      if (r <= 0) break;
      out.insert(out.end(), buf, buf + r);
    }
    return out;
  }

  // Everything that arrives at the peer within quietMs of silence.
  std::vector<uint8_t> PeerDrain(int quietMs = 200) {
    std::vector<uint8_t> out;
    for (;;) {
      struct pollfd p {
        peerFd_, POLLIN, 0
      };
      if (::poll(&p, 1, quietMs) <= 0) break;
      uint8_t buf[4096];
      ssize_t r = ::read(peerFd_, buf, sizeof buf);
      if (r <= 0) break;
      out.insert(out.end(), buf, buf + r);
    }
    return out;
  }

  static void MakeRaw(int fd) {
    if (fd < 0) return;
    struct termios t {};
    if (::tcgetattr(fd, &t) != 0) return;
    ::cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &t);
  }

 private:
  std::string dir_;
  std::string enginePath_;
  std::string peerPath_;
  pid_t pid_ = -1;
  int keepEngine_ = -1;
  int peerFd_ = -1;
  bool ok_ = false;
};

// Sets ZELVANE_EXTRA_PORTS for the life of the object.
class ExtraPortsEnv {
 public:
  explicit ExtraPortsEnv(const std::string& value) {
    const char* old = std::getenv("ZELVANE_EXTRA_PORTS");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("ZELVANE_EXTRA_PORTS", value.c_str(), 1);
  }
  ~ExtraPortsEnv() {
    if (had_)
      ::setenv("ZELVANE_EXTRA_PORTS", old_.c_str(), 1);
    else
      ::unsetenv("ZELVANE_EXTRA_PORTS");
  }

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace zeltest
