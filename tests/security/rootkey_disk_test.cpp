// The online root-key transfer against a fake programmer process: a program linked with the
// device model that plays the programmer's USB command disk in a fake sysfs tree and mount
// table (it detaches on a command, executes it on its device image, writes the echo and comes
// back as the next block device under the next mount folder). The sender's waits are scaled
// to about 1/100 of their time; the programmer's late knobs wait for the sender's status lines
// (through its gate folder), so the lines are counted as events, not as slices of a time. The echoes and the programmer's key are checked from outside with
// Python (binascii.crc_hqx) and openssl.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "command_disk_util.h"
#include "device/keyderive.h"
#include "security/devicecalls.h"
#include "security/rootkeytransfer.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace zel;
using zeltest::Bytes;
using zeltest::kSerial;

namespace {

class FakeProgrammerTest : public zeltest::CommandDiskTest {
 public:
  void SetUp() override {
    CommandDiskTest::SetUp();
    // Waits take 1/100 of their time, except two by whose end the programmer must have acted
    // on what the sender wrote: a pass of the window's messages between the phases and the
    // first pause of a poll (it takes the disk away then). Those last until the programmer has
    // handled everything written before them, however long a busy machine keeps it waiting.
    env_.sleeper = [this](unsigned ms) {
      sleeps_.push_back(ms);
      if (ms == 0 || ms == 500)
        ProgrammerCaughtUp();
      else
        std::this_thread::sleep_for(std::chrono::microseconds(ms * 10));
      OpenGates();
    };
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    CommandDiskTest::TearDown();
  }
  void Start(const std::string& knob) {
    fs::create_directories(dir_ / "programmer");
    report_ = dir_ / "programmer" / "report";
    std::vector<std::string> args = {ZEL_FAKE_PROGRAMMER,
                                     "--sysfs",
                                     sysfs_.string(),
                                     "--mountinfo",
                                     env_.mountInfo,
                                     "--media",
                                     (dir_ / "media").string(),
                                     "--serial",
                                     kSerial,
                                     "--report",
                                     report_.string(),
                                     "--knob",
                                     knob,
                                     "--gate",
                                     (dir_ / "programmer").string()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    for (int i = 0; i < 3000 && Report().find("ready") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(Report().find("ready"), std::string::npos) << Report();
  }
  std::string Report() const {
    const Bytes b = zeltest::ReadFile(report_);
    return std::string(b.begin(), b.end());
  }
  // The value of the report's line starting with key.
  std::string ReportValue(const std::string& key) const {
    const std::string r = Report();
    const size_t at = r.find("\n" + key + " ");
    if (at == std::string::npos) return "";
    const size_t from = at + key.size() + 2;
    return r.substr(from, r.find('\n', from) - from);
  }
  int SendOnce() {
    model::SetDeviceSerial(kSerial);
    ctx_.CommandDiskSerial = kSerial;
    uint8_t sector[192];
    KeyCommandSector s;
    const Bytes root = RootKey();
    BuildOnlineRootKeySector(ctx_, root.data(), s);
    std::memcpy(sector, &s, sizeof sector);
    return SendRootKeyToDevice(ctx_, sector);
  }
  Bytes RootKey() {
    if (root_.empty()) {
      Create(1);
      for (const std::string& n : Names(SetDir()))
        if (n.find("_RootKey.kkf") != std::string::npos) rootPath_ = SetDir() / n;
      root_ = Record(rootPath_);
    }
    return root_;
  }
  // Waits until the programmer has had two idle moments (see fake_programmer_main.cpp) since
  // the call: it has handled every write made before it. Without a programmer, 30 ms.
  void ProgrammerCaughtUp() {
    if (pid_ <= 0) return std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const fs::path idle = dir_ / "programmer" / "idle";
    auto count = [&] {
      unsigned long n = 0;
      std::ifstream(idle) >> n;
      return n;
    };
    const unsigned long from = count();
    for (int i = 0; i < 15000 && count() < from + 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The programmer that stays away (late) comes back once the sender has logged three waits
  // for the phase's echo; the one that comes back unmounted (slow-mount) is mounted once the
  // sender has said so for the attachment.
  void OpenGates() {
    const fs::path gate = dir_ / "programmer";
    auto open = [&](const std::string& name) {
      if (!fs::exists(gate / name)) std::ofstream(gate / name).put('\n');
    };
    for (int phase : {1, 2})
      if (Count("Waiting Echo " + std::to_string(phase) + "...") >= 3) open("late" + std::to_string(phase));
    const size_t unmounted = Count("is back but not mounted");
    for (size_t k = 1; k <= unmounted; ++k) open("mount" + std::to_string(k));
  }
  size_t Count(const std::string& text) const {
    size_t n = 0;
    for (size_t at = log_.find(text); at != std::string::npos; at = log_.find(text, at + 1)) ++n;
    return n;
  }

  pid_t pid_ = -1;
  fs::path report_, rootPath_;
  Bytes root_;
};

TEST_F(FakeProgrammerTest, TheFullOnlineChain) {
  const Bytes root = RootKey();
  Start("none");
  ui_.fileAnswers = {rootPath_.string()};
  std::string box;
  log_.clear();
  const auto t0 = std::chrono::steady_clock::now();
  SendRootKey(ctx_, box);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("the online chain took %.2f s\n", seconds);
  EXPECT_EQ(box, kSerial);
  EXPECT_EQ(log_.rfind(std::string("Found KT350:") + kSerial + "\n", 0), 0u) << log_;
  EXPECT_EQ(Count("Set RootKey Ok!!!"), 1u) << log_;
  EXPECT_EQ(Count("Copy Files Ok..."), 1u) << log_;
  // Each "Waiting" line names the drive of the first write.
  EXPECT_EQ(Count("Waiting Echo"), Count(" Target:" + Drive(0) + "\n")) << log_;

  // The programmer: a changed head and body refused, the key installed in slot 0.
  EXPECT_EQ(ReportValue("changed-head"), "-3");
  EXPECT_EQ(ReportValue("changed-body"), "-2");
  const std::string set = ReportValue("set");
  EXPECT_EQ(set.substr(0, 2), "1 ") << Report();
  EXPECT_EQ(ReportValue("slot0"), zeltest::ToHex(Bytes(root.begin() + 4, root.begin() + 68)));
  EXPECT_EQ(set.substr(6), ReportValue("slot0")) << "the command's key field deciphered in place";

  // The disk came back twice: sdd at m2 holds the phase-2 echo and the joined command file.
  EXPECT_NE(Report().find("attached sdd " + Drive(2)), std::string::npos) << Report();
  std::string joined;
  for (const std::string& n : Names(dir_ / "CmdKpf" / kSerial))
    if (n.find("_SetFileKeys_SetFileCounters.CmdKpf") != std::string::npos) joined = n;
  ASSERT_FALSE(joined.empty());
  EXPECT_EQ(zeltest::ReadFile(Mount(2) / joined), zeltest::ReadFile(dir_ / "CmdKpf" / kSerial / joined));
  EXPECT_EQ(ctx_.CommandDiskDrive, "");
  EXPECT_EQ(ctx_.UseKeySourceDir, "");
  std::string shortSerial = kSerial;
  ShortSerial(shortSerial);
  const fs::path sent = dir_ / "SendKkf" / shortSerial / ("Send" + rootPath_.filename().string());
  EXPECT_EQ(zeltest::ReadFile(sent), root);
  EXPECT_EQ(zeltest::ModeOf(sent), 0600u);
  EXPECT_EQ(zeltest::ModeOf(sent.parent_path()), 0700u);

  // Outside checks: both echoes against the commands the programmer kept (CRC by crc_hqx,
  // the echo words as literals), and the sector's key block by openssl under working key 3.
  const fs::path cmd1 = dir_ / "programmer" / "cmd1.bin", cmd2 = dir_ / "programmer" / "cmd2.bin";
  zeltest::WriteFile(dir_ / "echo2", zeltest::ReadFile(Mount(2) / "ZEL9TEST.TXT"));
  const char check[] = R"(
import sys, binascii
def echo_ok(cmd, e, word):
    if len(e) != 1024 or e[512:] != b'\x55' * 512 or e[80:508] != b'\x55' * 428: return False
    if int.from_bytes(e[510:512], 'little') != binascii.crc_hqx(e[:510], 0): return False
    for w in range(16):
        if int.from_bytes(e[4 * w:4 * w + 4], 'little') ^ word != int.from_bytes(cmd[4 * w:4 * w + 4], 'little'):
            return False
    return e[64:80] == cmd[64:80]
c1, c2, e2 = (open(p, 'rb').read() for p in sys.argv[1:4])
print(all(int.from_bytes(c[0:2], 'little') == binascii.crc_hqx(c[2:512], 0) for c in (c1, c2)),
      int.from_bytes(c1[64:68], 'little') == 0x9AC3, int.from_bytes(c2[64:68], 'little') == 0x9AA5,
      echo_ok(c2, e2, 0xFFF28AC3), echo_ok(c2, e2, 0xFAABEE24))
)";
  EXPECT_EQ(
      zeltest::RunPython(
          dir_, check, "'" + cmd1.string() + "' '" + cmd2.string() + "' '" + (dir_ / "echo2").string() + "'"),
      "True True True True False\n");
  const Bytes c2 = zeltest::ReadFile(cmd2);
  ASSERT_EQ(c2.size(), 512u);
  uint8_t id[16], key[32];
  zeltest::Id16(id);
  std::memcpy(key, id, 16);
  std::memset(key + 16, DeviceProfile().factoryKeyFillByte, 16);
  for (size_t nonce : {80 + 4, 80 + 124, 80 + 140}) DeriveKey32(id, &c2[nonce], key);
  zeltest::WriteFile(dir_ / "block", Bytes(c2.begin() + 80 + 60, c2.begin() + 80 + 124));
  const std::string k = zeltest::ToHex(key, 32);
  int status = 0;
  const std::string out = zeltest::RunCommand(
      "cd '" + dir_.string() + "' && openssl enc -d -chacha20 -K " + k + " -iv 00000000" +
          zeltest::ToHex(id, 12) + " -in block -out plain1 && openssl enc -d -aes-256-ecb -nopad -K " + k +
          " -in plain1 -out plain2",
      &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(zeltest::ReadFile(dir_ / "plain2"), Bytes(root.begin() + 4, root.begin() + 68));
}

struct KnobRow {
  const char* knob;
  int result;
  int driveAfter;  // the mount folder that CommandDiskDrive names; -1 empty
  bool waits2;     // "Waiting Echo 2" lines expected possible
};

TEST_F(FakeProgrammerTest, Knobs) {
  const KnobRow rows[] = {
      {"ignore", 0, -1, false},   {"wrong-word", 0, -1, false}, {"bad-crc", 0, -1, false},
      {"stay", 3, 0, false},      {"late", 3, 2, true},         {"reopen-fail", 1, -1, false},
      {"slow-mount", 3, 2, true}, {"never", 0, -1, false},
  };
  RootKey();
  for (const KnobRow& r : rows) {
    SCOPED_TRACE(r.knob);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(sysfs_);
    fs::create_directories(sysfs_ / "block");
    fs::remove_all(dir_ / "media");
    fs::remove_all(dir_ / "programmer");
    zeltest::WriteMountInfo(env_.mountInfo, zeltest::BaseMountLines());
    Start(r.knob);
    log_.clear();
    ctx_.CommandDiskDrive.clear();
    EXPECT_EQ(SendOnce(), r.result) << log_ << Report();
    EXPECT_EQ(ctx_.CommandDiskDrive, r.driveAfter < 0 ? "" : Drive(r.driveAfter));
    EXPECT_EQ(Count(r.result & 2 ? "Set RootKey Ok!!!" : "Set RootKey Failed!!!"), 1u) << log_;
    if (!r.waits2) {
      EXPECT_EQ(Count("Waiting Echo 2"), 0u) << log_;
    }
    const std::string knob = r.knob;
    if (knob == "ignore") {
      EXPECT_FALSE(fs::exists(Exchange(0))) << "the command not taken is deleted";
    }
    if (knob == "never") {
      EXPECT_EQ(Count("Waiting Echo 1... 99 Target:" + Drive(0)), 1u);
    }
    if (knob == "late") {
      EXPECT_GE(Count("Waiting Echo 1"), 3u);
    }
    if (knob == "slow-mount") {
      EXPECT_EQ(Count("is back but not mounted"), 2u) << log_;
    }
    if (knob == "reopen-fail") {
      for (int i = 0; i < 3000 && Report().find("gone") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_NE(Report().find("gone"), std::string::npos) << Report();
    }
    if (r.result == 0 && knob != "ignore" && knob != "never") {
      EXPECT_EQ(zeltest::ReadFile(dir_ / "media" / "m1" / "ZEL9TEST.TXT"), Bytes(1024, 0xFF));
    }
  }
}

}  // namespace
