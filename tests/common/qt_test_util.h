// Scaffolding shared by the offscreen Qt tests: the one QApplication of the process, a wait
// that keeps serving the GUI, and a fixture giving each test a fresh program folder, the
// scripted UI services and, on request, a socat peer for the window's port.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/pty_pair.h"
#include "common/test_dir.h"
#include "platform/inifile.h"
#include "platform/programdir.h"
#include "platform/uiservices.h"

namespace zeltest {

// The process's QApplication: the one main() made, else one made on first use with name as
// its argv[0] (the first call wins).
inline QApplication& App(const char* name = "zel_gui_test") {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  static int argc = 1;
  static std::string arg0 = name;
  static char* argv[] = {arg0.data(), nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Serves the GUI until cond holds or timeoutMs passes; returns cond().
inline bool PumpUntil(const std::function<bool()>& cond, int timeoutMs = 30000) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

// A test with its own program folder (ZELVANE_HOME), no extra ports, the scripted UI services
// and its own XDG_RUNTIME_DIR (the local command socket lives there, and a copy of the suite
// running at the same time must not reach it; a short /tmp path, as a socket's path is limited
// to 107 bytes).
class GuiHomeTest : public ::testing::Test {
 protected:
  GuiHomeTest(const char* appName, const char* homePrefix) : appName_(appName), homePrefix_(homePrefix) {}

  void SetUp() override {
    App(appName_);
    home_ = FreshTestDir(homePrefix_);
    setenv("ZELVANE_HOME", home_.c_str(), 1);
    char runtime[] = "/tmp/zrtXXXXXX";
    ASSERT_NE(mkdtemp(runtime), nullptr);
    runtime_ = runtime;
    setenv("XDG_RUNTIME_DIR", runtime, 1);
    setenv("ZELVANE_EXTRA_PORTS", "", 1);
    zel::SetUi(&ui_);
  }
  void TearDown() override {
    StopPeer();
    zel::SetUi(nullptr);
    zel::HoldSettingsWrites(false);  // a refused second instance of one test holds no later one
    std::filesystem::remove_all(home_);
    if (!runtime_.empty()) std::filesystem::remove_all(runtime_);
  }

  std::filesystem::path ConfigPath() const { return home_ / zel::ConfigIniName(); }
  void PutConfig(const std::string& text) { std::ofstream(ConfigPath()) << text; }

  // A socat pseudo-terminal pair: the window opens ttyV0 (listed as the one extra port), the
  // test writes into ttyV1 through peer_.
  void StartPeer() {
    port_ = (home_ / "ttyV0").string();
    peerPath_ = (home_ / "ttyV1").string();
    socat_ = StartSocat(port_, peerPath_);
    ASSERT_TRUE(PumpUntil([&] {
      return std::filesystem::exists(port_) && std::filesystem::exists(peerPath_);
    })) << "socat did not start";
    peer_ = ::open(peerPath_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(peer_, 0);
    setenv("ZELVANE_EXTRA_PORTS", port_.c_str(), 1);
  }
  void StopPeer() {
    if (peer_ >= 0) ::close(peer_);
    peer_ = -1;
    StopSocat(socat_);
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(::write(peer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  std::filesystem::path home_, runtime_;
  zel::FakeUiServices ui_;
  std::string port_, peerPath_;
  pid_t socat_ = -1;
  int peer_ = -1;

 private:
  const char* appName_;
  std::string homePrefix_;
};

}  // namespace zeltest
