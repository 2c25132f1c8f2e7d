// SIGTERM, SIGHUP and SIGINT end the real program (the program's body, run by
// app_program_driver offscreen with its own folders and a socat pseudo-terminal as its port)
// whatever dialog it shows: the dialog ends as its Cancel would, and the program ends as its
// window's close does. A second signal while the program has not ended some seconds after the
// first ends the process at once, the port released.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <tuple>

#include "common/child_program.h"
#include "common/pty_pair.h"
#include "common/test_dir.h"
#include "common/wait_until.h"
#include "platform/inifile.h"

namespace fs = std::filesystem;

namespace {

// How long the program may take to come up or to show a dialog (a loaded machine), and to end
// once it was asked to: hang bounds only.
constexpr int kUpMs = 60000;
constexpr int kEndMs = 20000;

std::string SignalName(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP"; }

class ProgramSignals : public zeltest::ChildProgramTest {
 protected:
  ProgramSignals() : ChildProgramTest("zel_signals_", "/tmp/zsgXXXXXX") {}
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    ChildProgramTest::SetUp();
  }
  void TearDown() override {
    ChildProgramTest::TearDown();
    if (out_ >= 0) ::close(out_);
  }
  rlim_t fileSizeLimit_ = 0;

  // The settings that open the test's port at start, with more lines for [FileSetting].
  std::string PortConfig(const std::string& fileSettings) const {
    return "[FileSetting]\r\nlanguage=1\r\n" + fileSettings + "[Comm]\r\nPortStr=" + pty_.enginePath() +
           "\r\nBtnOpenPort=1\r\n";
  }

  // Starts the driver with the action; its stdout comes to the test, its stderr goes to
  // StderrPath(). A fileSizeLimit_ other than 0 limits the size of the files it writes.
  void Start(const char* action) {
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::dup2(pipeFds[1], STDOUT_FILENO);
      if (!std::freopen(StderrPath().c_str(), "w", stderr)) ::_exit(125);
      // The signals as a user's program gets them, whatever the test's runner blocks.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGHUP, SIG_DFL);
      ::signal(SIGINT, SIG_DFL);
      ::setenv("ZELVANE_HOME", home_.c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
      ::setenv("ZELVANE_EXTRA_PORTS", pty_.enginePath().c_str(), 1);
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      if (fileSizeLimit_ != 0) {
        // A write past the limit fails with EFBIG instead of ending the program.
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{fileSizeLimit_, fileSizeLimit_};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
      }
      ::execl(ZEL_DRIVER, ZEL_DRIVER, action, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipeFds[1]);
    out_ = pipeFds[0];
  }

  // Waits for a line of the driver's that starts with start (reading what it says meanwhile);
  // false at its end or after kUpMs.
  bool Said(const std::string& start) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kUpMs);
    auto found = [&] {
      const size_t at = said_.find("\n" + start);
      return at != std::string::npos && said_.find('\n', at + 1) != std::string::npos;
    };
    while (!found()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd p{out_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) return false;
      char buf[4096];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      said_.append(buf, size_t(n));
    }
    return true;
  }

  // The wait status once the program has ended, or -1 when it did not end within kEndMs.
  int Ended() {
    int status = 0;
    if (!zeltest::WaitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, kEndMs)) return -1;
    pid_ = -1;
    return status;
  }

  // True once the process has taken the signal: it is no longer pending (the handler runs).
  bool Taken(int sig) const {
    return zeltest::WaitUntil(
        [&] {
          std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
          std::string line;
          unsigned long long pending = ~0ull;
          while (std::getline(status, line))
            if (line.rfind("ShdPnd:", 0) == 0) pending = std::stoull(line.substr(7), nullptr, 16);
          return (pending & (1ull << (sig - 1))) == 0;
        },
        kUpMs);
  }

  // What the program said on stderr.
  std::string Stderr() const { return zeltest::ReadBytes(StderrPath()); }

  // The checks after a normal end: the settings written at the close (only the close writes
  // the DPI keys) with the test's own keys kept, and the port shared.
  void ExpectEndedAsAClose(int status, const std::string& keptSection, const std::string& keptKey,
                           int keptValue) {
    ASSERT_NE(status, -1) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << Stderr();
    zel::IniFile ini(Config().string());
    EXPECT_EQ(ini.ReadInteger("FormWindow", "WindowXDPI", -1), 96) << "the settings were not saved";
    EXPECT_EQ(ini.ReadInteger(keptSection, keptKey, -1), keptValue);
    EXPECT_EQ(zeltest::ExclusiveMode(pty_.enginePath()), 0) << "the port was left exclusive";
  }

  // The settings file, named after the executable as the program names it.
  fs::path Config() const { return home_ / (fs::path(ZEL_DRIVER).stem().string() + "Config.ini"); }

  zeltest::PtyPair pty_;
  int out_ = -1;
  std::string said_ = "\n";  // what the driver said, after a first line end
};

// The dialogs a signal meets.
enum class Dialog { RunAppFileDialog, LoadingAppsBox, StartUpBox };

class SignalDuringADialog : public ProgramSignals, public ::testing::WithParamInterface<std::tuple<Dialog, int>> {};

// The signal comes once the dialog shows; the program ends normally (exit 0) and promptly.
// RunApp's file dialog ("choose the App each time") and the box of an App the load runs (the
// stored App file, no dialog): the close waits for the load, which unwinds as the dialog ends;
// the settings are saved and the port is let go. The box the window shows while it is made (a
// settings file too large to read): the close follows, and as such a file is never
// overwritten, the close leaves it alone and says on stderr that the settings were not saved.
TEST_P(SignalDuringADialog, EndsTheDialogAndTheProgramAsItsCloseDoes) {
  const auto [dialog, sig] = GetParam();
  const std::string uiDialogs = std::string(ZEL_THUMB_APP_DIR) + "/ui_dialogs.ZelvaneApp";
  switch (dialog) {
    case Dialog::RunAppFileDialog:
      std::ofstream(Config()) << PortConfig("AppListIndex=1\r\n");
      Start("runapp");
      ASSERT_TRUE(Said("dialog QFileDialog")) << said_;
      break;
    case Dialog::LoadingAppsBox:
      std::ofstream(Config()) << PortConfig("AppListIndex=3\r\nLastAppLoaderFileName=" + uiDialogs + "\r\n");
      Start("runapp");
      ASSERT_TRUE(Said("dialog QMessageBox: captionlen")) << said_;  // the App's first box
      break;
    case Dialog::StartUpBox:
      std::ofstream(Config()) << "";
      fs::resize_file(Config(), uintmax_t{17} << 20);  // sparse, over the 16 MiB a settings file may have
      Start("none");
      ASSERT_TRUE(Said("dialog QMessageBox: Zelvane")) << said_;
      break;
  }
  ASSERT_EQ(::kill(pid_, sig), 0);
  const int status = Ended();
  if (dialog == Dialog::StartUpBox) {
    ASSERT_NE(status, -1) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << Stderr();
    EXPECT_EQ(fs::file_size(Config()), uintmax_t{17} << 20) << "the unread settings file was replaced";
    EXPECT_NE(Stderr().find("The settings were not saved: " + Config().string() + " was not read at start."),
              std::string::npos)
        << Stderr();
    EXPECT_EQ(zeltest::ExclusiveMode(pty_.enginePath()), 0) << "the port was left exclusive";
  } else {
    ExpectEndedAsAClose(status, "FileSetting", "AppListIndex", dialog == Dialog::RunAppFileDialog ? 1 : 3);
  }
}

std::string DialogAndSignalName(const ::testing::TestParamInfo<SignalDuringADialog::ParamType>& i) {
  static const char* const names[] = {"RunAppFileDialog", "LoadingAppsBox", "StartUpBox"};
  return std::string(names[int(std::get<0>(i.param))]) + "_" + SignalName(std::get<1>(i.param));
}

INSTANTIATE_TEST_SUITE_P(DialogsAndSignals, SignalDuringADialog,
                         ::testing::Combine(::testing::Values(Dialog::RunAppFileDialog, Dialog::LoadingAppsBox,
                                                              Dialog::StartUpBox),
                                            ::testing::Values(SIGTERM, SIGHUP, SIGINT)),
                         DialogAndSignalName);

// A signal during a load whose stage then throws (the driver's stage waits for the load's stop
// and throws): the close the signal asks for is carried out once the load has unwound, and the
// program ends once, as its close does, the settings saved.
TEST_F(ProgramSignals, ASignalDuringALoadThatThrowsEndsTheProgramOnceItHasUnwound) {
  const std::string letters = std::string(ZEL_THUMB_APP_DIR) + "/road_letters.ZelvaneApp";
  std::ofstream(Config()) << PortConfig("AppListIndex=3\r\nLastAppLoaderFileName=" + letters + "\r\n");
  Start("runapp-throws");
  ASSERT_TRUE(Said("stage waits")) << said_;
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  ExpectEndedAsAClose(Ended(), "FileSetting", "AppListIndex", 3);
}

// Two signals while the program's GUI thread serves nothing (the driver stalls it with the
// port open). Close together, the second joins the first: once the GUI thread serves again the
// program ends as its close does. Seconds apart, the second ends the process by its default
// action, and the port it held is shared again (the handler releases it first).
TEST_F(ProgramSignals, ASecondSignalEndsTheProcessOnlyAfterTheGraceTime) {
  struct Case {
    const char* name;
    int first, second;
    bool apart;  // the second well after the grace time
  };
  const Case cases[] = {
      {"together", SIGTERM, SIGHUP, false},
      {"apart, the same signal", SIGTERM, SIGTERM, true},
      {"apart, another signal", SIGHUP, SIGINT, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(home_ / "go");
    said_ = "\n";
    std::ofstream(Config()) << PortConfig("");
    Start("stall");
    ASSERT_TRUE(Said("stalled")) << said_;
    ASSERT_EQ(::kill(pid_, c.first), 0);
    if (c.apart) {
      ASSERT_TRUE(Taken(c.first));
      std::this_thread::sleep_for(std::chrono::seconds(5));  // the grace time is 3 s
    }
    ASSERT_EQ(::kill(pid_, c.second), 0);
    if (c.apart) {
      const int status = Ended();
      ASSERT_NE(status, -1) << "the second signal did not end the process";
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.second) << "status " << status;
      EXPECT_EQ(zeltest::ExclusiveMode(pty_.enginePath()), 0) << "the port was left exclusive";
    } else {
      ASSERT_TRUE(Taken(c.first) && Taken(c.second));
      std::ofstream(home_ / "go") << "";
      ExpectEndedAsAClose(Ended(), "FileSetting", "language", 1);
    }
    ::close(out_);
    out_ = -1;
    pty_.PeerDrain(50);
  }
}

// A signal while the close's own box is open ("Unable to write ...": the settings file cannot
// be written) ends the box, and the close that showed it goes on and ends the program: the
// close runs once, so its failure is said once on stderr, and the program ends normally.
TEST_F(ProgramSignals, ASignalDuringTheClosesOwnBoxEndsTheCloseOnce) {
  // The settings the close writes (some 2 KiB) are larger than the program may write; the
  // simulation buffer is there at its size already, so the start needs no large write.
  fileSizeLimit_ = 1024;
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(SignalName(sig));
    said_ = "\n";
    fs::remove_all(Config());
    std::ofstream(Config()) << "[FileSetting]\r\nlanguage=1\r\n";
    {
      std::ofstream(home_ / "ZelKpfSimBuffer.bin") << "";
      fs::resize_file(home_ / "ZelKpfSimBuffer.bin", 8388608);
    }
    Start("close");
    ASSERT_TRUE(Said("closing")) << said_;
    ASSERT_TRUE(Said("dialog QMessageBox: Zelvane")) << said_;
    ASSERT_EQ(::kill(pid_, sig), 0);
    const int status = Ended();
    ASSERT_NE(status, -1) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << Stderr();
    const std::string line = "Unable to write to " + Config().string() + ": the settings were not saved.\n";
    const std::string err = Stderr();
    size_t count = 0;
    for (size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << err;
    EXPECT_EQ(said_.find("dialog QMessageBox: Zelvane"), said_.rfind("dialog QMessageBox: Zelvane"))
        << "a second box: " << said_;
    ::close(out_);
    out_ = -1;
  }
}

}  // namespace
