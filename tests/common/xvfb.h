// A private X server for the tests that need real X11 (a system-wide key grab, keys sent by
// another client, a window manager's frame): Xvfb on a display of its own and, on request, the
// openbox window manager on it; both end when the object goes. Without Xvfb the tests run
// offscreen and skip themselves.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace zeltest {

struct XServerOptions {
  int width = 800, height = 600;  // the screen
  bool windowManager = false;     // openbox on the display
};

class PrivateXServer {
 public:
  // Starts Xvfb on a display number it picks itself among the free ones (-displayfd), so that
  // tests and copies of the suite running at the same time never share one, and waits up to
  // 30 s for it to be ready. When it comes up, DISPLAY points at it and Qt is told to use xcb;
  // otherwise Qt runs offscreen and the X tests skip themselves (see running()). With a window
  // manager asked for, openbox is started on the display and waited for up to 30 s until it
  // has taken the screen (see windowManagerFailed()).
  explicit PrivateXServer(const XServerOptions& o = {}) {
    int fds[2];
    if (::pipe(fds) != 0) {
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      const std::string fd = std::to_string(fds[1]);
      const std::string screen = std::to_string(o.width) + "x" + std::to_string(o.height) + "x24";
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // Xvfb writes the display number and a new line once it accepts connections.
    std::string number;
    for (int waited = 0; waited < 30000 && number.find('\n') == std::string::npos;) {
      pollfd p{fds[0], POLLIN, 0};
      const int r = ::poll(&p, 1, 100);
      waited += 100;
      if (r <= 0) continue;
      char buf[16];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;  // Xvfb ended (or is missing)
      number.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    running_ = number.find('\n') != std::string::npos && number.size() > 1;
    if (running_) {
      const std::string disp = ":" + number.substr(0, number.find('\n'));
      ::setenv("DISPLAY", disp.c_str(), 1);
      if (o.windowManager && !StartWindowManager()) {
        running_ = false;
        windowManagerFailed_ = true;
      }
    }
    if (running_) {
      ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
  }
  ~PrivateXServer() {
    for (pid_t pid : {wm_, pid_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    if (!wmHome_.empty()) std::filesystem::remove_all(wmHome_);
  }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  bool running() const { return running_; }
  // Xvfb came up but the window manager asked for did not (openbox missing or failing).
  bool windowManagerFailed() const { return windowManagerFailed_; }

 private:
  // openbox with configuration and cache folders of its own; true once it owns the screen:
  // the root window then names the window manager's check window. An openbox that ends while
  // starting (it is a program of its own, on a machine that may be loaded) is started again,
  // three times at most; what it said is printed, so a failure names its cause.
  bool StartWindowManager() {
    char home[] = "/tmp/zel_wm_XXXXXX";
    if (!::mkdtemp(home)) return false;
    wmHome_ = home;
    for (int attempt = 1; attempt <= 3; ++attempt) {
      const std::string log = wmHome_ + "/openbox.log";
      wm_ = ::fork();
      if (wm_ == 0) {
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) ::setenv(var, home, 1);
        ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      if (wm_ < 0) return false;
      int status = 0;
      switch (WaitForWindowManager(status)) {
        case WmState::Up:
          return true;
        case WmState::TimedOut:
          return false;
        case WmState::Ended: {
          wm_ = -1;
          std::fprintf(stderr, "openbox ended while starting (attempt %d, %s %d):\n", attempt,
                       WIFEXITED(status) ? "exit" : "signal", WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
          if (FILE* f = std::fopen(log.c_str(), "r")) {
            char line[512];
            while (std::fgets(line, sizeof line, f)) std::fprintf(stderr, "  %s", line);
            std::fclose(f);
          }
          if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return false;  // not installed
          break;
        }
      }
    }
    return false;
  }

  enum class WmState { Up, Ended, TimedOut };
  // Up to 30 s for openbox to own the screen; status: how it ended, when it did.
  WmState WaitForWindowManager(int& status) {
    for (int waited = 0; waited < 30000; waited += 100) {
      if (::waitpid(wm_, &status, WNOHANG) == wm_) return WmState::Ended;
      if (FILE* f = ::popen("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null", "r")) {
        char line[256] = {};
        const bool got = std::fgets(line, sizeof line, f) && std::strstr(line, "window id");
        ::pclose(f);
        if (got) return WmState::Up;
      }
      ::usleep(100000);
    }
    return WmState::TimedOut;
  }

  pid_t pid_ = -1, wm_ = -1;
  std::string wmHome_;
  bool running_ = false;
  bool windowManagerFailed_ = false;
};

// The whole main() of an X11 test: a private X server, one QApplication on it, every test.
// haveX tells the tests whether the server came up. A window manager that was asked for and
// did not come up is a failure, not a skip: scripts/deps.sh installs openbox.
inline int RunTestsOnPrivateX(int argc, char** argv, bool& haveX, const XServerOptions& o = {}) {
  PrivateXServer xserver(o);
  if (xserver.windowManagerFailed()) {
    std::fprintf(stderr, "openbox did not take the test's X screen (is it installed? see scripts/deps.sh)\n");
    return 1;
  }
  haveX = xserver.running();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace zeltest
