// A private X server for the tests that need real X11 (a system-wide key grab, keys sent by
// another client): Xvfb on a display of its own, ended when the object goes. Without Xvfb
// the tests run offscreen and skip themselves.
#pragma once
#include <fcntl.h>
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
  // Starts Xvfb on display firstDisplay + (pid % 100) and waits up to 10 s for its socket.
  // When it comes up, DISPLAY points at it and Qt is told to use xcb; otherwise Qt runs
  // offscreen and the X tests skip themselves (see running()).
  explicit PrivateXServer(int firstDisplay) {
    const int display = firstDisplay + (::getpid() % 100);
    const std::string disp = ":" + std::to_string(display);
    pid_ = ::fork();
    if (pid_ == 0) {
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      ::execlp("Xvfb", "Xvfb", disp.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const std::string lock = "/tmp/.X11-unix/X" + std::to_string(display);
    for (int i = 0; i < 200 && ::access(lock.c_str(), F_OK) != 0; ++i) ::usleep(50000);
    running_ = ::access(lock.c_str(), F_OK) == 0;
    if (running_) {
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

// The whole main() of an X11 test: a private X server (display firstDisplay + pid % 100), one
// QApplication on it, every test. haveX tells the tests whether the server came up.
inline int RunTestsOnPrivateX(int argc, char** argv, int firstDisplay, bool& haveX) {
  PrivateXServer xserver(firstDisplay);
  haveX = xserver.running();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace zeltest
