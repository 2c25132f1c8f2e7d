// The program as a user starts it: the built executable, offscreen, with its own program
// folder and runtime folder, ended by a signal as a terminal or a session ends it.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "common/test_dir.h"
#include "platform/inifile.h"

namespace fs = std::filesystem;

namespace {

// Waits up to timeoutMs for cond, checking every 20 ms.
template <typename F>
bool WaitFor(F cond, int timeoutMs = 30000) {
  for (int waited = 0; !cond(); waited += 20) {
    if (waited > timeoutMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = zeltest::FreshTestDir("zel_program_");
    char runtime[] = "/tmp/zprXXXXXX";  // short: a socket's path is limited to 107 bytes
    ASSERT_NE(::mkdtemp(runtime), nullptr);
    runtime_ = runtime;
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(home_);
    fs::remove_all(runtime_);
  }

  // Starts the program with the test's folders: the runtime folder as XDG_RUNTIME_DIR, or with
  // runtimeAsTmpdir as TMPDIR and XDG_RUNTIME_DIR unset.
  void Start(bool runtimeAsTmpdir = false) {
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::setenv("ZELVANE_HOME", home_.c_str(), 1);
      if (runtimeAsTmpdir) {
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("TMPDIR", runtime_.c_str(), 1);
      } else {
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
      }
      ::setenv("ZELVANE_EXTRA_PORTS", "", 1);
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      ::execl(ZEL_PROGRAM, ZEL_PROGRAM, static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // The exit status once the program has ended (-1 when it did not end in time).
  int WaitForExit() {
    int status = 0;
    const bool ended = WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!ended) return -1;
    pid_ = -1;
    return status;
  }

  fs::path Config() const { return home_ / "zelvaneConfig.ini"; }
  fs::path Buffer() const { return home_ / "ZelKpfSimBuffer.bin"; }
  fs::path Socket() const { return runtime_ / "zelvane.sock"; }
  // Up once the local socket is there and the buffer has its size.
  bool CameUp(const fs::path& socket) const {
    return WaitFor([&] {
      std::error_code ec;
      return fs::exists(socket) && fs::file_size(Buffer(), ec) == 8388608u;
    });
  }

  fs::path home_, runtime_;
  pid_t pid_ = -1;
};

// SIGINT, SIGTERM and SIGHUP end the program as closing its window does: a normal exit, the
// settings written (the close alone writes the DPI keys), the simulation buffer emptied and
// the socket gone.
class ProgramSignalTest : public ProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(ProgramSignalTest, ASignalClosesTheProgramAsItsWindowDoes) {
  std::ofstream(Config()) << "[FileSetting]\r\nlanguage=1\r\n[Comm]\r\nPortBps=57600\r\n";
  Start();
  ASSERT_TRUE(CameUp(Socket())) << "the program did not come up";
  ASSERT_EQ(::kill(pid_, GetParam()), 0);
  const int status = WaitForExit();
  ASSERT_NE(status, -1) << "the program did not end";
  EXPECT_TRUE(WIFEXITED(status)) << "ended by the signal itself: " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  zel::IniFile ini(Config().string());
  EXPECT_EQ(ini.ReadInteger("FormWindow", "WindowXDPI", -1), 96) << "the settings were not saved";
  EXPECT_EQ(ini.ReadInteger("Comm", "PortBps", -1), 57600);
  EXPECT_EQ(fs::file_size(Buffer()), 0u) << "the simulation buffer was not emptied";
  EXPECT_FALSE(fs::exists(fs::symlink_status(Socket()))) << "the socket was left behind";
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(i.param == SIGINT ? "SIGINT" : i.param == SIGTERM ? "SIGTERM" : "SIGHUP");
                         });

// The README's one-liner that opens the port through the socket works as written where
// XDG_RUNTIME_DIR is unset: it finds the folder the program falls back to.
TEST_F(ProgramTest, TheReadmeSocketOneLinerWorksWithoutARuntimeFolder) {
  std::string readme, line;
  {
    const char* source = std::getenv("ZEL_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "ZEL_SOURCE_DIR names the source folder (ctest sets it)";
    std::ifstream in(fs::path(source) / "README.md");
    while (std::getline(in, line))
      if (line.find("python3 -c 'import socket") != std::string::npos) readme = line;
  }
  ASSERT_FALSE(readme.empty()) << "no socket one-liner in the README";
  Start(true);
  const fs::path socket = runtime_ / ("zelvane-" + std::to_string(::getuid())) / "zelvane.sock";
  ASSERT_TRUE(CameUp(socket)) << "the program did not come up";
  const std::string command = "env -u XDG_RUNTIME_DIR TMPDIR='" + runtime_.string() + "' sh -c '" +
                              std::regex_replace(readme, std::regex("'"), "'\\''") + "'";
  FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[256] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  EXPECT_EQ(::pclose(p), 0) << command;
  EXPECT_EQ(std::string(buf, n), "b'\\x01\\x00\\x00\\x00'\n");
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_NE(WaitForExit(), -1);
}

}  // namespace
