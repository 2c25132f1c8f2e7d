// The bootloader test Apps through the headless runner app_run, against the
// STM32 bootloader target emulator on the far end of a socat pair: every
// gate's main path and failure result on both bootloader versions, RunApp
// (SIGINT) during a slow erase, and the refusals of a hostile loader App.
// Where a reply is expected, app_run's engine runs on a clock kSlowClock times
// slower than the wall, so that a busy machine that keeps the emulator waiting
// cannot turn a reply on its way into none; where a time-out is expected (a
// silent target), on the wall clock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/pty_pair.h"
#include "serial/stm32_emulator.h"

using zeltest::EmuConfig;
using zeltest::PtyPair;
using zeltest::Stm32Emulator;

namespace {

// app_run as a child process; its stdout collected by a thread.
class AppRun {
 public:
  explicit AppRun(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
      // SIGINT, the stop the tests send, at its default whatever the runner was started with
      // (app_run keeps an ignored one ignored).
      ::signal(SIGINT, SIG_DFL);
      std::vector<char*> argv;
      std::string exe = ZEL_APP_RUN;
      argv.push_back(exe.data());
      std::vector<std::string> copy = args;
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(exe.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] {
      char buf[4096];
      for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out_.append(buf, size_t(n));
      }
      ::close(fd);
    });
  }
  ~AppRun() {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  void Stop() { ::kill(pid_, SIGINT); }
  // Exit code, or -1 when it did not end within timeoutMs.
  int Wait(int timeoutMs = 120000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    done_ = true;
    if (reader_.joinable()) reader_.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  }
  // The "log: " lines.
  std::vector<std::string> Logs() const {
    std::vector<std::string> logs;
    size_t pos = 0;
    while (pos < out_.size()) {
      size_t nl = out_.find('\n', pos);
      if (nl == std::string::npos) nl = out_.size();
      const std::string line = out_.substr(pos, nl - pos);
      if (line.rfind("log: ", 0) == 0) logs.push_back(line.substr(5));
      pos = nl + 1;
    }
    return logs;
  }
  const std::string& Out() const { return out_; }

 private:
  pid_t pid_ = -1;
  bool done_ = false;
  std::thread reader_;
  std::string out_;
};

// Matches the engine's stretched clock of the in-process tests (common/engine_clock.h).
const std::string kSlowClock = "20";

std::string App(const char* name) { return std::string(ZEL_THUMB_APP_DIR) + "/" + name + ".ZelvaneApp"; }

// The App's own lines, without the runner's and the client's status lines.
std::vector<std::string> Results(const std::vector<std::string>& logs) {
  std::vector<std::string> r;
  for (const std::string& l : logs)
    if (l.rfind("Connect", 0) != 0 && l.rfind("Mcu App", 0) != 0 && l.rfind("PID:", 0) != 0 &&
        l.rfind("BootLoader", 0) != 0)
      r.push_back(l);
  return r;
}

class BootApps : public ::testing::Test {
 protected:
  void Start(EmuConfig cfg) {
    ASSERT_TRUE(pair.ok());
    emu = std::make_unique<Stm32Emulator>(pair.peerFd(), cfg);
  }
  // A fresh target on the same pair: bootloader 3.x with Extended Erase (PID 0x413), or 2.2
  // with Erase (PID 0x410).
  void Restart(bool extended) {
    EmuConfig cfg;
    cfg.extendedErase = extended;
    cfg.pid = extended ? 0x413 : 0x410;
    emu.reset();
    Start(cfg);
  }
  PtyPair pair;
  std::unique_ptr<Stm32Emulator> emu;
};

TEST_F(BootApps, EveryGateOnABootloader22Target) {
  Start({});
  AppRun run({"--port", pair.enginePath(), "--timeout-ms", "100000", "--slow-clock", kSlowClock, App("boot_client")});
  ASSERT_EQ(run.Wait(), 0) << run.Out();
  const std::vector<std::string> want = {"connect 0",
                                         "get 13",
                                         "get  0100220B 31211102 82736343 EEEEEE92",
                                         "version 3",
                                         "version  EE000022 EEEEEEEE EEEEEEEE EEEEEEEE",
                                         "id 3",
                                         "id  EE100401 EEEEEEEE EEEEEEEE EEEEEEEE",
                                         "write 256",
                                         "read 256",
                                         "same 0",
                                         "read257 -16",
                                         "readnack -1",
                                         "erase list 0",
                                         "erase global 0",
                                         "ext erase -1",
                                         "ext mass -1",
                                         "protect 0",
                                         "connect 0",
                                         "unprotect 0",
                                         "connect 0",
                                         "rdp 0",
                                         "connect 0",
                                         "read locked -1",
                                         "rdu 0",
                                         "connect 0",
                                         "go 0",
                                         "quiet 0"};
  EXPECT_EQ(Results(run.Logs()), want) << run.Out();
  // While the main App runs the client adds no status lines of its own.
  for (const std::string& l : run.Logs()) {
    EXPECT_EQ(l.find("PID:"), std::string::npos) << l;
    EXPECT_EQ(l.find("Connect Ok"), std::string::npos) << l;
  }
  const Stm32Emulator::Log log = emu->GetLog();
  EXPECT_EQ(log.erasedPages, (std::vector<uint16_t>{2, 3}));
  EXPECT_EQ(log.lastEraseFrame, (std::vector<uint8_t>{0xFF, 0x00}));  // global, R1 never read
  EXPECT_GE(log.massErases, 1);
  EXPECT_TRUE(log.running);
  EXPECT_EQ(log.goAddress, 0x08000000u);
  EXPECT_FALSE(emu->ReadoutProtected());
}

TEST_F(BootApps, ExtendedEraseOnABootloader31Target) {
  EmuConfig cfg;
  cfg.extendedErase = true;
  cfg.pid = 0x413;
  Start(cfg);
  AppRun run({"--port", pair.enginePath(), "--timeout-ms", "100000", "--slow-clock", kSlowClock, App("boot_client")});
  ASSERT_EQ(run.Wait(), 0) << run.Out();
  const std::vector<std::string> r = Results(run.Logs());
  auto has = [&](const char* line) { return std::find(r.begin(), r.end(), line) != r.end(); };
  EXPECT_TRUE(has("erase list -1")) << run.Out();
  EXPECT_TRUE(has("erase global -1"));
  EXPECT_TRUE(has("ext erase 0"));
  EXPECT_TRUE(has("ext mass 0"));
  EXPECT_TRUE(has("id  EE130401 EEEEEEEE EEEEEEEE EEEEEEEE"));
  EXPECT_TRUE(has("go 0"));
  const Stm32Emulator::Log log = emu->GetLog();
  EXPECT_EQ(log.erasedPages, (std::vector<uint16_t>{4, 5}));  // the list as the App laid it out
  EXPECT_EQ(log.lastSpecialErase, 0xFFFF);
}

TEST_F(BootApps, RunAppDuringASlowEraseEndsTheRunPromptly) {
  Start({});
  emu->eraseDelayMs = 60000;
  AppRun run({"--port", pair.enginePath(), "--timeout-ms", "100000", "--slow-clock", kSlowClock, App("boot_client")});
  // Wait until the target has the erase command, then click RunApp.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const Stm32Emulator::Log log = emu->GetLog();
    if (std::count(log.commands.begin(), log.commands.end(), 0x43) > 0) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << run.Out();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  run.Stop();
  // Far below the erase's 60 s; only a run that ignores the stop reaches the bound.
  ASSERT_EQ(run.Wait(40000), 4) << run.Out();  // stopped
  EXPECT_NE(run.Out().find("end stop"), std::string::npos) << run.Out();
  // The erase gave up (R0 = -1) and the run ended right after the call.
  EXPECT_NE(run.Out().find("r0 0xFFFFFFFF"), std::string::npos) << run.Out();
  EXPECT_NE(run.Out().find("log: readnack -1\nlog: Stop App"), std::string::npos) << run.Out();
}

TEST_F(BootApps, HostileLoaderRepliesPastRamAreRefused) {
  struct Case {
    bool extended;
    const char* refused;
  } cases[] = {{false, "Host call refused: 20010411 2043FFFE"},
               {true, "Host call refused: 20010449 2043FFFA"}};
  for (const Case& c : cases) {
    Restart(c.extended);
    AppRun run({"--loader", "--port", pair.enginePath(), "--timeout-ms", "100000", "--slow-clock", kSlowClock,
                App("hostile_boot")});
    ASSERT_EQ(run.Wait(), 3) << run.Out();  // the refused call ends the run with a fault
    const std::vector<std::string> r = Results(run.Logs());
    ASSERT_EQ(r.size(), 3u) << run.Out();
    EXPECT_EQ(r[0], "connect 0");
    EXPECT_EQ(r[1], "id 3");
    EXPECT_EQ(r[2], c.refused);
    EXPECT_NE(run.Out().find("end fault"), std::string::npos);
    const Stm32Emulator::Log log = emu->GetLog();
    EXPECT_EQ(std::count(log.commands.begin(), log.commands.end(), 0x44), 0);
  }
}

// The App kit's flash_stm32 example with a HEX file that srec_cat made of two
// pieces with a gap (the second one not a whole number of words), given as
// its data segment 0: afterwards the target's whole flash equals the file
// (erased where the file has no data, also where the target held old bytes),
// with Erase and with Extended Erase; a target that does not answer gives
// the App's failure line.
TEST_F(BootApps, KitFlashStm32ProgramsTheHexFile) {
  char dirTemplate[] = "/tmp/zel_kitflash_XXXXXX";
  ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
  const std::filesystem::path dir = dirTemplate;
  std::string a(1000, '\0'), b(501, '\0');
  for (size_t i = 0; i < a.size(); ++i) a[i] = char(i * 13 + 7);
  for (size_t i = 0; i < b.size(); ++i) b[i] = char(i * 29 + 5);
  std::ofstream(dir / "a.bin", std::ios::binary) << a;
  std::ofstream(dir / "b.bin", std::ios::binary) << b;
  const std::string hex = (dir / "data.hex").string();
  const std::string cmd = "srec_cat " + (dir / "a.bin").string() + " -binary -offset 0x08000000 " +
                          (dir / "b.bin").string() + " -binary -offset 0x08000800 -o " + hex + " -intel";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<uint8_t> want(128 * 1024, 0xFF);
  std::copy(a.begin(), a.end(), want.begin());
  std::copy(b.begin(), b.end(), want.begin() + 0x800);
  const std::string app = std::string(ZEL_APPKIT_DIR) + "/flash_stm32.ZelvaneApp";

  // main's result is app_run's exit code: 0 for FLASH OK, 1 for FLASH FAILED.
  struct Case {
    bool extended;
    zeltest::EmuFault fault;
    const char* result;
    int exitCode;
  } cases[] = {
      {false, zeltest::EmuFault::None, "FLASH OK: 2549 bytes at 0x08000000 written and verified", 0},
      {true, zeltest::EmuFault::None, "FLASH OK: 2549 bytes at 0x08000000 written and verified", 0},
      {false, zeltest::EmuFault::Silent, "FLASH FAILED: no answer from the bootloader, result -1", 1},
  };
  for (const Case& c : cases) {
    Restart(c.extended);
    emu->fault = c.fault;
    emu->SetFlash(0x4000, std::vector<uint8_t>(300, 0x00));  // old contents past the file's data
    std::vector<std::string> args = {"--port", pair.enginePath(), "--timeout-ms", "200000", "--data", hex, app};
    if (c.fault == zeltest::EmuFault::None) args.insert(args.begin(), {"--slow-clock", kSlowClock});
    AppRun run(args);
    ASSERT_EQ(run.Wait(), c.exitCode) << run.Out();
    EXPECT_NE(run.Out().find("\nend normal\n"), std::string::npos) << run.Out();
    EXPECT_NE(run.Out().find("road:   Load DataSegment@08000000h Len:0009F5h(    2549)[STM32_FLASH]"),
              std::string::npos)
        << run.Out();
    const std::vector<std::string> r = Results(run.Logs());
    ASSERT_FALSE(r.empty()) << run.Out();
    EXPECT_EQ(r.back(), c.result) << run.Out();
    if (c.fault != zeltest::EmuFault::None) continue;
    EXPECT_TRUE(emu->Flash() == want) << run.Out();
    const Stm32Emulator::Log log = emu->GetLog();
    EXPECT_EQ(log.massErases, 1);
    EXPECT_EQ(std::count(log.commands.begin(), log.commands.end(), c.extended ? 0x44 : 0x43), 1);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
