// A private X server for the tests that need real X11 (a system-wide key grab, keys sent by
// another client): Xvfb on a display of its own, ended when the object goes. Without Xvfb
// the tests run offscreen and skip themselves.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QApplication>

#include <cstdlib>
#include <string>

namespace zeltest {

class PrivateXServer {
 public:
  // Starts Xvfb on a display number it picks itself among the free ones (-displayfd), so that
  // tests and copies of the suite running at the same time never share one, and waits up to
  // 30 s for it to be ready. When it comes up, DISPLAY points at it and Qt is told to use xcb;
  // otherwise Qt runs offscreen and the X tests skip themselves (see running()).
  PrivateXServer() {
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
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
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
      ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
  }
  ~PrivateXServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  bool running() const { return running_; }

 private:
  pid_t pid_ = -1;
  bool running_ = false;
};

// The whole main() of an X11 test: a private X server, one QApplication on it, every test.
// haveX tells the tests whether the server came up.
inline int RunTestsOnPrivateX(int argc, char** argv, bool& haveX) {
  PrivateXServer xserver;
  haveX = xserver.running();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace zeltest
