// The program as a user starts it: the built executable, offscreen, with its own program
// folder and runtime folder, ended by a signal as a terminal or a session ends it.
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/display.h"
#include "common/child_program.h"
#include "common/hostile_files.h"
#include "common/pty_pair.h"
#include "common/test_dir.h"
#include "common/xvfb.h"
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

class ProgramTest : public zeltest::ChildProgramTest {
 protected:
  ProgramTest() : ChildProgramTest("zel_program_", "/tmp/zprXXXXXX") {}

  // Starts the program with the test's folders: the runtime folder as XDG_RUNTIME_DIR, or with
  // runtimeAsTmpdir as TMPDIR and XDG_RUNTIME_DIR unset (or xdgRuntime_ when set). A limit of
  // open files in files_ applies to the program; it starts in workDir_ when that is set; env_
  // sets (or, with nullptr, unsets) variables after all these. program_ is the executable and
  // args_ are its arguments; it starts with the signals in ignoredAtStart_ ignored (SIGHUP as
  // nohup starts a program, SIGINT as a script's shell starts a background job), SIGHUP and
  // SIGINT otherwise at their default action. What it writes on stderr goes to StderrPath(), on
  // stdout to StdoutPath().
  void Start(bool runtimeAsTmpdir = false) {
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      if (files_.rlim_max != 0 && ::setrlimit(RLIMIT_NOFILE, &files_) != 0) ::_exit(126);
      if (!std::freopen(StderrPath().c_str(), "w", stderr)) ::_exit(125);
      if (!std::freopen(StdoutPath().c_str(), "w", stdout)) ::_exit(125);
      ::setenv("ZELVANE_HOME", home_.c_str(), 1);
      if (runtimeAsTmpdir) {
        if (xdgRuntime_.empty())
          ::unsetenv("XDG_RUNTIME_DIR");
        else
          ::setenv("XDG_RUNTIME_DIR", xdgRuntime_.c_str(), 1);
        ::setenv("TMPDIR", runtime_.c_str(), 1);
      } else {
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
      }
      ::setenv("ZELVANE_EXTRA_PORTS", extraPorts_.c_str(), 1);
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      for (const auto& [name, value] : env_) value ? ::setenv(name, value, 1) : ::unsetenv(name);
      if (asReader_ && zeltest::CanGiveAway()) {
        ::setenv("HOME", runtime_.c_str(), 1);
        if (!zeltest::BecomeOtherUser()) ::_exit(123);
      }
      if (!workDir_.empty() && ::chdir(workDir_.c_str()) != 0) ::_exit(124);
      // SIGHUP and SIGINT as the test asks for them, whatever the test's runner was started with.
      for (const int sig : {SIGHUP, SIGINT}) ::signal(sig, SIG_DFL);
      for (const int sig : ignoredAtStart_) ::signal(sig, SIG_IGN);
      std::vector<char*> argv{const_cast<char*>(program_)};
      for (std::string& a : args_) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program_, argv.data());
      ::_exit(127);
    }
  }
  // The next starts run the program as the user that the tests' unreadable files are refused
  // to (zeltest::MakeUnreadable): for root, kOtherUid, who then owns the program folder and the
  // runtime folder (HOME is the runtime folder); otherwise the test's own user.
  void RunAsReader() {
    asReader_ = true;
    if (!zeltest::CanGiveAway()) return;
    for (const fs::path& dir : {home_, runtime_})
      ASSERT_EQ(::chown(dir.c_str(), zeltest::kOtherUid, zeltest::kOtherUid), 0) << dir;
  }
  // The exit status once the program has ended (-1 when it did not end in time).
  int WaitForExit() {
    int status = 0;
    const bool ended = WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!ended) return -1;
    pid_ = -1;
    return status;
  }

  // The test driver's executable name, which names its settings files and its socket.
  static std::string DriverName() { return fs::path(ZEL_DRIVER).filename().string(); }
  // The per-user folder in the temporary folder, where the socket goes without a usable
  // runtime folder.
  fs::path OwnTempFolder() const { return runtime_ / ("zelvane-" + std::to_string(::getuid())); }
  fs::path StdoutPath() const { return runtime_ / "stdout"; }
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

  // The lines the program has written on stderr so far that contain text.
  std::string StderrLinesWith(const std::string& text) const {
    std::ifstream in(StderrPath());
    std::string lines, line;
    while (std::getline(in, line))
      if (line.find(text) != std::string::npos) lines += line + "\n";
    return lines;
  }

  // Closes with SIGTERM: a normal exit with the settings written.
  void CloseWithSettingsWritten() {
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    const int status = WaitForExit();
    ASSERT_NE(status, -1) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    zel::IniFile ini(Config().string());
    EXPECT_EQ(ini.ReadInteger("FormWindow", "WindowXDPI", -1), 96) << "the settings were not saved";
  }

  fs::path xdgRuntime_, workDir_;
  std::string extraPorts_;  // ZELVANE_EXTRA_PORTS of the program
  std::vector<std::pair<const char*, const char*>> env_;
  const char* program_ = ZEL_PROGRAM;
  std::vector<std::string> args_;
  std::vector<int> ignoredAtStart_;
  rlimit files_{};
  bool asReader_ = false;
};

// Without a display (started over ssh or from a service) the program says so in one line on
// stderr and exits with 1 before anything else, where Qt would abort it with a text of its own.
TEST_F(ProgramTest, WithoutADisplaySaysSoInOneLineAndExitsWith1) {
  struct Case {
    const char* platform;  // QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY (nullptr: unset)
    const char* display;
    const char* wayland;
    const char* why;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {"", "", "", "neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {"xcb", nullptr, "wayland-0", "QT_QPA_PLATFORM is xcb and DISPLAY is not set"},
      {"wayland", ":0", nullptr, "QT_QPA_PLATFORM is wayland and WAYLAND_DISPLAY is not set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform ? "QT_QPA_PLATFORM '" + std::string(c.platform) + "'" : "QT_QPA_PLATFORM unset");
    env_ = {{"QT_QPA_PLATFORM", c.platform}, {"DISPLAY", c.display}, {"WAYLAND_DISPLAY", c.wayland},
            {"WAYLAND_SOCKET", nullptr}};
    Start();
    const int status = WaitForExit();
    ASSERT_NE(status, -1) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status)
                                   << (WCOREDUMP(status) ? " with a core" : "");
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(zeltest::ReadBytes(StderrPath()),
              "No display found: " + std::string(c.why) +
                  ". Start the program in a desktop session (or set DISPLAY), or set QT_QPA_PLATFORM=offscreen to "
                  "run it without a screen.\n");
    EXPECT_TRUE(fs::is_empty(home_)) << "the program made files before it looked for a display";
  }
}

// Only a platform whose display is missing is refused: any display of the desktop's, a
// platform that needs none, or one of several platforms with its display lets the program
// start. Wayland's client library also finds the compositor through WAYLAND_SOCKET or its
// default socket wayland-0 in the runtime folder.
TEST_F(ProgramTest, TheDisplayCheckRefusesOnlyPlatformsWithoutTheirDisplay) {
  std::ofstream(runtime_ / "wayland-0").put('\0');
  const std::string runtime = runtime_.string();
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    const char* why;  // nullptr: the program starts
  };
  const Case cases[] = {
      {{}, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}}, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {{{"DISPLAY", ":0"}}, nullptr},
      {{{"WAYLAND_DISPLAY", "wayland-1"}}, nullptr},
      {{{"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", ""}}, nullptr},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, nullptr},
      {{{"QT_QPA_PLATFORM", "minimal:enable_fonts"}}, nullptr},
      {{{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "wayland-1"}}, "QT_QPA_PLATFORM is xcb and DISPLAY is not set"},
      {{{"QT_QPA_PLATFORM", "xcb:nograb"}, {"DISPLAY", ":0"}}, nullptr},
      {{{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":0"}, {"XDG_RUNTIME_DIR", "/nonexistent"}},
       "QT_QPA_PLATFORM is wayland and WAYLAND_DISPLAY is not set"},
      {{{"QT_QPA_PLATFORM", "wayland-egl"}, {"WAYLAND_SOCKET", "5"}}, nullptr},
      {{{"QT_QPA_PLATFORM", "wayland"}, {"XDG_RUNTIME_DIR", runtime}}, nullptr},
      {{{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":0"}}, nullptr},
      {{{"QT_QPA_PLATFORM", "wayland;xcb"}}, "QT_QPA_PLATFORM is wayland;xcb and neither DISPLAY nor WAYLAND_DISPLAY is set"},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const auto& [k, v] : c.env) name += k + "=" + v + " ";
    SCOPED_TRACE(name);
    const std::string line = NoDisplayLine([&](const char* k) -> const char* {
      for (const auto& [key, value] : c.env)
        if (key == k) return value.c_str();
      return nullptr;
    });
    if (!c.why)
      EXPECT_EQ(line, "");
    else
      EXPECT_EQ(line.rfind("No display found: " + std::string(c.why) + ". ", 0), 0u) << line;
  }
}

// An X display number that nothing serves: no socket of an X server for it in the usual place.
std::string UnservedXDisplay() {
  for (int n = 9900;; ++n)
    if (!fs::exists(fs::symlink_status("/tmp/.X11-unix/X" + std::to_string(n))) &&
        !fs::exists(fs::symlink_status("/tmp/.X" + std::to_string(n) + "-lock")))
      return ":" + std::to_string(n);
}

// True when something takes connections at 127.0.0.1:port.
bool SomethingListensAt(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool listens = s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (s >= 0) ::close(s);
  return listens;
}

// The display as the environment and the command line name it, as Qt reads them: a platform
// that needs no display (-platform offscreen, also written -platform=offscreen or with two
// dashes, over an environment that asks for xcb) and an X display given by -display (no DISPLAY
// set) let the program start; an X server that is there starts it on xcb. A display that is
// named but cannot be had ends the program with the one "No display found" line on stderr and
// exit 1: an X display nothing serves (a gone server, a gone ssh forwarding), given by DISPLAY
// or -display (also when Qt is asked to make its first warning fatal), WAYLAND_DISPLAY without a
// Wayland platform and without an X display, -platform xcb without any X display. None of Qt's
// own lines reaches stderr, and there is no abort.
TEST_F(ProgramTest, TheDisplayIsTakenFromTheEnvironmentAndTheCommandLineAsQtTakesThem) {
  // A private X server for the cases that start on xcb; DISPLAY and QT_QPA_PLATFORM of this
  // process are put back after it is made (every case sets its own).
  std::optional<zeltest::PrivateXServer> xserver;
  std::string served;
  {
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    const std::string platform = std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
    xserver.emplace();
    if (xserver->running()) served = std::getenv("DISPLAY");
    display.empty() ? ::unsetenv("DISPLAY") : ::setenv("DISPLAY", display.c_str(), 1);
    platform.empty() ? ::unsetenv("QT_QPA_PLATFORM") : ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
  }
  const std::string unserved = UnservedXDisplay();
  const std::string tail =
      ". Start the program in a desktop session (or set DISPLAY), or set QT_QPA_PLATFORM=offscreen to run it "
      "without a screen.\n";
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;  // over no display and no platform
    std::vector<std::string> args;
    bool starts;
    std::string why;  // for a refusal: the reason of the line ("" when it may vary)
    bool needsX = false;
  };
  const std::vector<Case> cases = {
      {{}, {"-platform", "offscreen"}, true, ""},
      {{}, {"-platform=offscreen"}, true, ""},
      {{}, {"--platform", "offscreen"}, true, ""},
      {{}, {"--platform=offscreen"}, true, ""},
      {{{"QT_QPA_PLATFORM", "xcb"}}, {"-platform", "offscreen"}, true, ""},
      {{{"DISPLAY", unserved}}, {"-platform", "offscreen"}, true, ""},
      {{}, {"-qwindowtitle", "-platform", "-platform", "offscreen"}, true, ""},
      {{{"DISPLAY", served}}, {}, true, "", true},
      {{}, {"-display", served}, true, "", true},
      {{}, {"-platform", "xcb", "-display", served}, true, "", true},
      {{}, {"--display=" + served}, true, "", true},
      {{{"DISPLAY", unserved}}, {"-display", served}, true, "", true},
      {{{"DISPLAY", unserved}}, {}, false, "the X display " + unserved + " cannot be reached"},
      {{{"DISPLAY", "localhost:10.0"}}, {}, false, "the X display localhost:10.0 cannot be reached"},
      {{}, {"-display", unserved}, false, "the X display " + unserved + " cannot be reached"},
      {{{"DISPLAY", served}}, {"-display", unserved}, false, "the X display " + unserved + " cannot be reached"},
      {{{"DISPLAY", unserved}, {"QT_QPA_PLATFORM", "xcb"}}, {}, false, "the X display " + unserved + " cannot be reached"},
      {{{"DISPLAY", unserved}, {"QT_FATAL_WARNINGS", "1"}}, {}, false, "the X display " + unserved + " cannot be reached"},
      {{{"WAYLAND_DISPLAY", "zel-no-compositor"}}, {}, false, ""},
      {{}, {"-platform", "xcb"}, false, "-platform is xcb and DISPLAY is not set"},
      {{}, {"-platform", "zel-no-such-platform"}, false, "Qt's platform plugin zel-no-such-platform is not installed"},
  };
  auto run = [&](const Case& c) {
    env_ = {{"QT_QPA_PLATFORM", nullptr}, {"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr},
            {"WAYLAND_SOCKET", nullptr}, {"XDG_SESSION_TYPE", nullptr}};
    for (const auto& [k, v] : c.env) env_.emplace_back(k.c_str(), v.c_str());
    args_ = c.args;
    fs::remove_all(home_);
    fs::create_directory(home_);
    Start();
    if (c.starts) {
      // Up, or ended (refused) meanwhile.
      int status = 0;
      ASSERT_TRUE(WaitFor([&] {
        std::error_code ec;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          return true;
        }
        return fs::exists(Socket()) && fs::file_size(Buffer(), ec) == 8388608u;
      }));
      ASSERT_NE(pid_, -1) << "the program did not start: status " << status << ", "
                          << zeltest::ReadBytes(StderrPath());
      ASSERT_EQ(::kill(pid_, SIGTERM), 0);
      status = WaitForExit();
      ASSERT_NE(status, -1) << "the program did not end";
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
      EXPECT_EQ(StderrLinesWith("No display found"), "");
    } else {
      const int status = WaitForExit();
      ASSERT_NE(status, -1) << "the program did not end";
      EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status)
                                     << (WCOREDUMP(status) ? " with a core" : "");
      EXPECT_EQ(WEXITSTATUS(status), 1);
      const std::string said = zeltest::ReadBytes(StderrPath());
      if (!c.why.empty()) {
        EXPECT_EQ(said, "No display found: " + c.why + tail);
      } else {
        EXPECT_EQ(said.rfind("No display found: ", 0), 0u) << said;
        EXPECT_EQ(said.find('\n'), said.size() - 1) << "more than the one line: " << said;
        EXPECT_TRUE(said.ends_with(tail)) << said;
      }
      EXPECT_FALSE(fs::exists(Socket())) << "a refused program left its socket";
    }
  };
  for (const Case& c : cases) {
    std::string name;
    for (const auto& [k, v] : c.env) name += k + "=" + v + " ";
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    if (c.needsX && served.empty()) {
      std::printf("no Xvfb: skipped %s\n", name.c_str());
      continue;
    }
#if defined(__SANITIZE_THREAD__)
    // The X client libraries are built without ThreadSanitizer and lock in ways it cannot
    // follow: the program runs on xcb in the normal build only.
    if (c.needsX) {
      std::printf("ThreadSanitizer build: skipped %s\n", name.c_str());
      continue;
    }
#endif
    if (c.env.size() == 1 && c.env[0].second == "localhost:10.0" && SomethingListensAt(6010)) {
      std::printf("an X forwarding serves localhost:10.0: skipped %s\n", name.c_str());
      continue;
    }
    run(c);
  }
}

// The command line's -platform and -display as the display check reads them: they take the
// place of QT_QPA_PLATFORM and DISPLAY, with one or two dashes, the last one given counting;
// the value of another option of Qt's is never taken for them.
TEST(PlatformArguments, AreReadAsQtReadsThem) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> platform, display;
  };
  const Case cases[] = {
      {{}, std::nullopt, std::nullopt},
      {{"-platform", "offscreen"}, "offscreen", std::nullopt},
      {{"--platform", "offscreen"}, "offscreen", std::nullopt},
      {{"-platform"}, std::nullopt, std::nullopt},
      {{"-display", ":1", "-platform", "xcb"}, "xcb", ":1"},
      {{"--display", ":1", "--display", ":2"}, std::nullopt, ":2"},
      {{"-platformtheme", "-platform", "-qwindowtitle", "-display"}, std::nullopt, std::nullopt},
      {{"file", "-platform", "wayland;xcb", "more"}, "wayland;xcb", std::nullopt},
      {{"-platform=offscreen"}, std::nullopt, std::nullopt},  // Qt takes two arguments only
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    const PlatformArguments got = ReadPlatformArguments(c.args);
    EXPECT_EQ(got.platform, c.platform);
    EXPECT_EQ(got.display, c.display);
  }
  // The program splits the one-argument form into the two Qt reads; other arguments stay.
  std::vector<std::string> given = {"zelvane", "-platform=offscreen", "--display=:3", "-platform", "=x", "a=b"};
  std::vector<char*> argv;
  for (std::string& a : given) argv.push_back(a.data());
  argv.push_back(nullptr);
  ProgramArguments split(int(given.size()), argv.data());
  std::vector<std::string> got(split.Argv(), split.Argv() + split.Argc());
  EXPECT_EQ(got, (std::vector<std::string>{"zelvane", "-platform", "offscreen", "-display", ":3", "-platform", "=x",
                                           "a=b"}));
  EXPECT_EQ(split.Argv()[split.Argc()], nullptr);
  // The environment's platform gives way to the command line's.
  auto env = [](const char* k) -> const char* { return std::string(k) == "QT_QPA_PLATFORM" ? "xcb" : nullptr; };
  EXPECT_EQ(NoDisplayLine(env, {"offscreen", std::nullopt}), "");
  EXPECT_EQ(NoDisplayLine(env, {std::nullopt, ":5"}), "");
  EXPECT_EQ(NoDisplayLine(env, {}).rfind("No display found: QT_QPA_PLATFORM is xcb and DISPLAY is not set. ", 0), 0u);
  EXPECT_EQ(NoDisplayLine([](const char*) -> const char* { return nullptr; }, {"xcb", std::nullopt})
                .rfind("No display found: -platform is xcb and DISPLAY is not set. ", 0),
            0u);
}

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

// What a command printed on stdout, and whether it ended with exit 0.
std::pair<std::string, bool> RunShell(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return {out, false};
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  return {out, ::pclose(p) == 0};
}

// The lines of text that mention XDG_RUNTIME_DIR.
std::string LinesNamingTheRuntimeFolder(std::istream& in) {
  std::string lines, line;
  while (std::getline(in, line))
    if (line.find("XDG_RUNTIME_DIR") != std::string::npos) lines += line + "\n";
  return lines;
}

// The runtime folder the program is started with.
enum class RuntimeFolder { Usable, Unset, TooLong, OpenToOthers, Relative };

class ReadmeOneLinerTest : public ProgramTest, public ::testing::WithParamInterface<RuntimeFolder> {};

// The README's one-liner that opens the port through the socket works as written: it finds the
// socket where the program put it, in the runtime folder or, when the program passes that over,
// in the folder it falls back to.
TEST_P(ReadmeOneLinerTest, FindsTheSocketWhereTheProgramPutIt) {
  std::string readme, line;
  {
    const char* source = std::getenv("ZEL_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "ZEL_SOURCE_DIR names the source folder (ctest sets it)";
    std::ifstream in(fs::path(source) / "README.md");
    while (std::getline(in, line))
      if (line.find("python3 -c 'import socket") != std::string::npos) readme = line;
  }
  ASSERT_FALSE(readme.empty()) << "no socket one-liner in the README";
  switch (GetParam()) {
    case RuntimeFolder::Usable:
    case RuntimeFolder::Unset:
      break;
    case RuntimeFolder::TooLong:
      // A private folder whose socket path is one byte too long for a socket address.
      xdgRuntime_ =
          runtime_ / std::string(108 - runtime_.string().size() - std::strlen("//zelvane.sock"), 'r');
      ASSERT_EQ((xdgRuntime_ / "zelvane.sock").string().size(), 108u);
      ASSERT_TRUE(fs::create_directory(xdgRuntime_));
      fs::permissions(xdgRuntime_, fs::perms::owner_all);
      break;
    case RuntimeFolder::OpenToOthers:
      xdgRuntime_ = runtime_ / "open";
      ASSERT_TRUE(fs::create_directory(xdgRuntime_));
      fs::permissions(xdgRuntime_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
      break;
    case RuntimeFolder::Relative:
      // A private folder named by a relative path, from where the program and the one-liner
      // start: a relative path counts as unset, so the socket is not put there.
      workDir_ = runtime_;
      xdgRuntime_ = "rel";
      ASSERT_TRUE(fs::create_directory(runtime_ / xdgRuntime_));
      fs::permissions(runtime_ / xdgRuntime_, fs::perms::owner_all);
      break;
  }
  const bool inRuntime = GetParam() == RuntimeFolder::Usable;
  Start(!inRuntime);
  const fs::path socket = inRuntime ? Socket() : OwnTempFolder() / "zelvane.sock";
  ASSERT_TRUE(CameUp(socket)) << "the program did not come up";
  const std::string runtimeEnv = inRuntime             ? "XDG_RUNTIME_DIR='" + runtime_.string() + "'"
                                 : xdgRuntime_.empty() ? std::string("-u XDG_RUNTIME_DIR")
                                                       : "XDG_RUNTIME_DIR='" + xdgRuntime_.string() + "'";
  const std::string command = (workDir_.empty() ? std::string() : "cd '" + workDir_.string() + "' && ") + "env " +
                              runtimeEnv + " TMPDIR='" + runtime_.string() + "' sh -c '" +
                              std::regex_replace(readme, std::regex("'"), "'\\''") + "'";
  const auto [out, ok] = RunShell(command);
  EXPECT_TRUE(ok) << command;
  EXPECT_EQ(out, "b'\\x01\\x00\\x00\\x00'\n");
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_NE(WaitForExit(), -1);
  EXPECT_FALSE(fs::exists(fs::symlink_status(OwnTempFolder()))) << "the empty folder was left behind";
}

std::string RuntimeFolderName(const ::testing::TestParamInfo<RuntimeFolder>& i) {
  static const char* const names[] = {"Usable", "Unset", "TooLong", "OpenToOthers", "Relative"};
  return names[static_cast<int>(i.param)];
}

INSTANTIATE_TEST_SUITE_P(RuntimeFolders, ReadmeOneLinerTest,
                         ::testing::Values(RuntimeFolder::Usable, RuntimeFolder::Unset, RuntimeFolder::TooLong,
                                           RuntimeFolder::OpenToOthers, RuntimeFolder::Relative),
                         RuntimeFolderName);

// A relative XDG_RUNTIME_DIR counts as unset in the whole program: nothing is made below the
// folder it starts in (Qt's platform start used to make the folder there), the socket goes to
// the temporary folder, and nothing is said about the variable.
TEST_F(ProgramTest, ARelativeRuntimeFolderIsNeitherMadeNorUsed) {
  workDir_ = runtime_;
  xdgRuntime_ = "rel";
  Start(true);
  ASSERT_TRUE(CameUp(OwnTempFolder() / "zelvane.sock")) << "no socket in the temporary folder";
  CloseWithSettingsWritten();
  EXPECT_FALSE(fs::exists(fs::symlink_status(runtime_ / "rel"))) << "made below the working folder";
  EXPECT_EQ(StderrLinesWith("XDG_RUNTIME_DIR"), "");
}

// A second copy with a folder of its own and the same runtime folder finds the socket served by
// the first: it says so in one line on stderr at start, naming the socket, and leaves the
// first copy's socket alone.
TEST_F(ProgramTest, ASecondCopySaysThatAnotherServesTheSocket) {
  Start();
  ASSERT_TRUE(CameUp(Socket())) << "the first copy did not come up";
  const pid_t first = pid_;
  const fs::path firstHome = home_;
  home_ = zeltest::FreshTestDir("zel_program_second_");
  Start();
  auto said = [&] { return StderrLinesWith("Local command socket"); };
  // Up once its buffer has its size; the line comes while it starts.
  EXPECT_TRUE(WaitFor([&] {
    std::error_code ec;
    return fs::file_size(Buffer(), ec) == 8388608u && !said().empty();
  })) << "the second copy said nothing about the socket";
  EXPECT_EQ(said(), "Local command socket not offered: another copy of the program serves " + Socket().string() +
                        ", so words sent there reach that copy.\n");
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_NE(WaitForExit(), -1);
  fs::remove_all(home_);
  fs::remove(StderrPath());
  home_ = firstHome;
  pid_ = first;
  EXPECT_TRUE(fs::exists(Socket())) << "the first copy's socket went with the second copy";
}

// XDG_RUNTIME_DIR may be unset: neither the program nor the generator of the App screen's glyph
// tables (a step of the build) says a word about it on stderr.
TEST_F(ProgramTest, NothingWarnsOfAnUnsetRuntimeFolder) {
  Start(true);
  ASSERT_TRUE(CameUp(OwnTempFolder() / "zelvane.sock")) << "the program did not come up";
  CloseWithSettingsWritten();
  std::ifstream programErr(StderrPath());
  EXPECT_EQ(LinesNamingTheRuntimeFolder(programErr), "") << "from the program";

  const std::string command = std::string("env -u XDG_RUNTIME_DIR QT_QPA_PLATFORM=offscreen '") +
                              ZEL_GLYPHGEN + "' '" + ZEL_CJK_FONT + "' '" + (home_ / "glyphs.cpp").string() +
                              "' 2>&1 >/dev/null";
  const auto [generatorErr, ok] = RunShell(command);
  EXPECT_TRUE(ok) << command << "\n" << generatorErr;
  std::istringstream in(generatorErr);
  EXPECT_EQ(LinesNamingTheRuntimeFolder(in), "") << "from the glyph generator";
}

// A client socket connected to the socket at path, waiting while the listener's queue is full
// (-1 when it could not connect).
int Connect(const fs::path& path, bool waitWhileFull) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  bool connected = false;
  WaitFor([&] {
    connected = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    return connected || errno != EAGAIN || !waitWhileFull;
  });
  if (!connected) {
    ::close(s);
    return -1;
  }
  return s;
}

// Sends the word (by default the one that closes the port) and returns the answer (-1 without
// one).
int32_t Ask(const fs::path& socket, uint32_t word = 1) {
  const int s = Connect(socket, true);
  if (s < 0) return -1;
  const unsigned char bytes[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
  unsigned char a[4];
  pollfd p{s, POLLIN, 0};
  const bool answered = ::send(s, bytes, 4, MSG_NOSIGNAL) == 4 && ::poll(&p, 1, 30000) == 1 &&
                        ::recv(s, a, 4, MSG_WAITALL) == 4;
  ::close(s);
  return answered ? static_cast<int32_t>(a[0] | a[1] << 8 | a[2] << 16 | uint32_t(a[3]) << 24) : -1;
}

// Clients that connect and never write, more than the program may open files: the program
// raises its own limit as far as it may, goes on answering a new client, and a signal still
// closes it with the settings written while they are held.
TEST_F(ProgramTest, AFloodOfSilentClientsLeavesTheSocketServing) {
  files_ = {8, 32};  // too few to start with, and fewer than the flood
  Start();
  ASSERT_TRUE(CameUp(Socket())) << "the program did not come up";
  {
    std::ifstream limits("/proc/" + std::to_string(pid_) + "/limits");
    std::string line;
    while (std::getline(limits, line) && line.rfind("Max open files", 0) != 0) {}
    EXPECT_TRUE(std::regex_search(line, std::regex("files +32 +32 "))) << line;
  }
  std::vector<int> silent;
  while (silent.size() < 100) {
    const int s = Connect(Socket(), true);
    if (s < 0) break;
    silent.push_back(s);
  }
  EXPECT_EQ(silent.size(), 100u) << "the socket stopped taking connections";
  EXPECT_EQ(Ask(Socket()), 1) << "a new client is not answered";
  CloseWithSettingsWritten();
  for (int s : silent) ::close(s);
}

// A port that does not open: the window stays silent, and one line on stderr says why, once for
// the failed open. A missing port, and a port that another program holds as the program holds
// one (flock and TIOCEXCL).
TEST_F(ProgramTest, APortThatDoesNotOpenSaysWhyOnStderr) {
  zeltest::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  const int held = ::open(pty.enginePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(::ioctl(held, TIOCEXCL), 0);
  const std::string missing = (runtime_ / "ttyGone").string();
  for (const auto& [port, why] : {std::pair{missing, std::string("no such port")},
                                  std::pair{pty.enginePath(), std::string("busy: another program holds it")}}) {
    SCOPED_TRACE(port);
    extraPorts_ = port;
    std::ofstream(Config()) << "[Comm]\r\nPortStr=" << port << "\r\n";
    Start();
    ASSERT_TRUE(CameUp(Socket())) << "the program did not come up";
    auto said = [&] { return StderrLinesWith("did not open"); };
    EXPECT_EQ(Ask(Socket(), 0), 1);  // open
    EXPECT_TRUE(WaitFor([&] { return !said().empty(); })) << "nothing on stderr";
    EXPECT_EQ(Ask(Socket(), 1), 1);  // close: answered once the port is free
    EXPECT_EQ(said(), "The port " + port + " did not open: " + why + "\n");
    CloseWithSettingsWritten();
  }
  ::ioctl(held, TIOCNXCL);
  ::close(held);
}

// A runtime folder whose path leaves no room for the socket's name in a socket address: the
// socket goes to the per-user folder in the temporary folder, which goes again at the end.
TEST_F(ProgramTest, ARuntimeFolderTooLongForASocketFallsBackToTheTemporaryFolder) {
  xdgRuntime_ = runtime_ / std::string(150 - runtime_.string().size() - 1, 'r');
  ASSERT_TRUE(fs::create_directory(xdgRuntime_));
  fs::permissions(xdgRuntime_, fs::perms::owner_all);
  Start(true);
  ASSERT_TRUE(CameUp(OwnTempFolder() / "zelvane.sock")) << "no socket in the temporary folder";
  EXPECT_EQ(Ask(OwnTempFolder() / "zelvane.sock"), 1);
  CloseWithSettingsWritten();
  EXPECT_FALSE(fs::exists(fs::symlink_status(OwnTempFolder()))) << "the empty folder was left behind";
  EXPECT_TRUE(fs::is_empty(xdgRuntime_));
}

// Started with SIGHUP ignored (nohup), or SIGINT ignored (a background job of a script), the
// program keeps it ignored: the terminal it was started from closing, or a Ctrl-C meant for the
// script's foreground job, does not end it. It still ends on SIGTERM as its window's close does.
TEST_F(ProgramTest, StartedWithHangUpsIgnoredItKeepsThemIgnored) {
  for (const int sig : {SIGHUP, SIGINT}) {
    SCOPED_TRACE(sig == SIGHUP ? "SIGHUP" : "SIGINT");
    ignoredAtStart_ = {sig};
    Start();
    ASSERT_TRUE(CameUp(Socket())) << "the program did not come up";
    auto signalMask = [&](const std::string& field) {
      std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
      std::string line;
      while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
      return ~0ull;
    };
    const unsigned long long bit = 1ull << (sig - 1);
    EXPECT_EQ(signalMask("SigIgn") & bit, bit) << "the signal is not ignored any more";
    EXPECT_EQ(signalMask("SigCgt") & bit, 0u) << "the signal is caught";
    EXPECT_EQ(signalMask("SigCgt") & (1ull << (SIGTERM - 1)), 1ull << (SIGTERM - 1)) << "SIGTERM is not caught";
    ASSERT_EQ(::kill(pid_, sig), 0);
    EXPECT_EQ(Ask(Socket(), 1), 1) << "the program does not answer after the signal";
    int status = 0;
    EXPECT_EQ(::waitpid(pid_, &status, WNOHANG), 0) << "the signal ended the program";
    CloseWithSettingsWritten();
  }
}

// A second copy started on the same folder while the first runs cannot have the simulation
// buffer, which the first holds: it shows "Create Buffer File FailedA!!!" (titled with the
// buffer's path), and once that box is answered it ends with the failed start's exit status 2,
// so a script that started it can tell. The first copy runs on.
TEST_F(ProgramTest, ASecondCopyOnTheSameFolderEndsAsAFailedStart) {
  Start();
  ASSERT_TRUE(CameUp(Socket())) << "the first copy did not come up";
  const pid_t first = pid_;
  // The program's body, answering its boxes as a user does.
  program_ = ZEL_DRIVER;
  args_ = {"answer"};
  Start();
  const int status = WaitForExit();
  const std::string said = zeltest::ReadBytes(StdoutPath());
  pid_ = first;
  ASSERT_NE(status, -1) << "the second copy did not end: " << said;
  EXPECT_NE(said.find("dialog QMessageBox: " + Buffer().string() + "\n"), std::string::npos) << said;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "status " << status;
  CloseWithSettingsWritten();
}

// A settings file the user cannot read (another user's with mode 0600, as a start with sudo
// leaves it) that holds a rate other than the default, and the security manager's settings
// file the same: the start names each with the reason on stderr and in a box, the program runs
// with the defaults, and after its close both files still hold what they held.
TEST_F(ProgramTest, SettingsFilesItCannotReadAreNamedAndLeftAsTheyAre) {
  // The driver's files are named after it.
  const fs::path config = home_ / (DriverName() + "Config.ini");
  const fs::path keyForm = home_ / (DriverName() + "KeyFormConfig.ini");
  const std::string held = "[Comm]\r\nPortBps=57600\r\n";
  const std::string keyFormHeld = "[edCreator]\r\nKeySetting=Ada\r\n";
  zeltest::WriteBytes(config, held);
  zeltest::WriteBytes(keyForm, keyFormHeld);
  zeltest::MakeUnreadable(config);
  zeltest::MakeUnreadable(keyForm);
  RunAsReader();
  program_ = ZEL_DRIVER;
  args_ = {"answer"};
  Start();
  // The boxes the driver has seen so far. The security manager's comes after the window has
  // begun to serve its socket: the close waits for both, as a user answers both.
  const auto boxes = [&] {
    const std::string said = zeltest::ReadBytes(StdoutPath()), box = "dialog QMessageBox";
    size_t n = 0;
    for (size_t at = said.find(box); at != std::string::npos; at = said.find(box, at + 1)) ++n;
    return n;
  };
  const bool bothBoxes = WaitFor([&] { return boxes() >= 2; });
  ASSERT_TRUE(CameUp(runtime_ / (DriverName() + ".sock")))
      << "the program did not come up: " << zeltest::ReadBytes(StdoutPath());
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  const int status = WaitForExit();
  ASSERT_NE(status, -1) << "the program did not end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  for (const fs::path& file : {config, keyForm})
    EXPECT_NE(StderrLinesWith("Settings file not read (no permission to read it): " + file.string()), "")
        << zeltest::ReadBytes(StderrPath());
  const std::string said = zeltest::ReadBytes(StdoutPath());
  EXPECT_NE(said.find("dialog QMessageBox: Zelvane\n"), std::string::npos) << said;
  EXPECT_TRUE(bothBoxes && boxes() == 2) << "a box for each file: " << said;
  zeltest::MakeReadableAgain(config);
  zeltest::MakeReadableAgain(keyForm);
  EXPECT_EQ(zeltest::ReadBytes(config), held);
  EXPECT_EQ(zeltest::ReadBytes(keyForm), keyFormHeld);
}

// A device profile the user cannot read is no missing one: the program does not start with
// the built-in values but ends as a failed start (exit 2) once its box, which names the file
// and the reason (on stderr too), is answered; no window was made.
TEST_F(ProgramTest, ADeviceProfileItCannotReadEndsTheStart) {
  const fs::path profile = home_ / "zelvaneDeviceProfile.ini";
  zeltest::WriteBytes(profile, "[DeviceProfile]\r\nMacPadByte=C3\r\n");
  zeltest::MakeUnreadable(profile);
  RunAsReader();
  program_ = ZEL_DRIVER;
  args_ = {"answer"};
  Start();
  const int status = WaitForExit();
  const std::string said = zeltest::ReadBytes(StdoutPath());
  ASSERT_NE(status, -1) << "the program started: " << said;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "status " << status;
  EXPECT_NE(said.find("dialog QMessageBox: ZelvanetPlatform\n"), std::string::npos) << said;
  EXPECT_NE(StderrLinesWith("Settings file not read (no permission to read it): " + profile.string()), "")
      << zeltest::ReadBytes(StderrPath());
  EXPECT_FALSE(fs::exists(Buffer())) << "the window was made";
}

// Started in a program folder it cannot write (its own, mode 0500), the program cannot make
// its simulation buffer and says so; the close that ends this failed start cannot write the
// settings either and says that once. With its boxes answered as a user answers them, it ends
// by itself with exit 2.
TEST_F(ProgramTest, AFailedStartInAFolderItCannotWriteEndsWith2) {
  RunAsReader();
  ASSERT_EQ(::chmod(home_.c_str(), 0500), 0);
  program_ = ZEL_DRIVER;
  args_ = {"answer"};
  Start();
  const int status = WaitForExit();
  ::chmod(home_.c_str(), 0700);
  const std::string said = zeltest::ReadBytes(StdoutPath());
  ASSERT_NE(status, -1) << "the program did not end: " << said;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "status " << status;
  EXPECT_NE(said.find("dialog QMessageBox: " + Buffer().string() + "\n"), std::string::npos) << said;
  const std::string config = (home_ / (DriverName() + "Config.ini")).string();
  EXPECT_EQ(StderrLinesWith("Unable to write to " + config),
            "Unable to write to " + config + ": the settings were not saved.\n")
      << zeltest::ReadBytes(StderrPath());
}

}  // namespace
