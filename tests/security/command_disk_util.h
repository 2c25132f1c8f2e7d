// Scaffolding of the command-disk tests: the key-workflow fixture with a fake sysfs tree and
// mount table holding the programmer's disk, and a programmer played inside the test process
// at the exchange's waits (deterministic: it acts when the sender sleeps).
#pragma once
#include <cstring>
#include <functional>
#include <string>

#include "fake_sysfs.h"
#include "keyworkflow_util.h"
#include "programmer_side.h"
#include "security/commanddisk.h"
#include "util/byteorder.h"

namespace zeltest {

// The 16-byte identity of the test serial.
inline void Id16(uint8_t id[16]) {
  zel::SerialTextToBytes(kSerial, id);
  id[15] = 0x98;
}

class CommandDiskTest : public KeyWorkflowTest {
 public:
  void SetUp() override {
    KeyWorkflowTest::SetUp();
    sysfs_ = dir_ / "sys";
    std::filesystem::create_directories(sysfs_ / "block");
    env_.sysfsRoot = sysfs_.string();
    env_.mountInfo = (dir_ / "mountinfo").string();
    WriteMountInfo(env_.mountInfo, BaseMountLines());
    env_.nowMs2000 = [this] { return clock_++; };
    env_.sleeper = [this](unsigned ms) {
      sleeps_.push_back(ms);
      if (atSleep_) atSleep_(ms);
    };
  }

  // The programmer's disk as block device number k (sdb, sdc, ...), mounted at m<k> unless
  // mounted is false.
  FakeDisk Disk(int k, const std::string& serial = kSerial) const {
    FakeDisk d;
    d.name = std::string("sd") + char('b' + k);
    d.dev = "8:" + std::to_string(16 * (k + 1));
    d.partitions = {{d.name + "1", "8:" + std::to_string(16 * (k + 1) + 1)}};
    d.serial = serial;
    d.host = k;
    return d;
  }
  std::filesystem::path Mount(int k) const { return dir_ / "media" / ("m" + std::to_string(k)); }
  std::string Drive(int k) const { return Mount(k).string() + "/"; }
  void Attach(int k, bool mounted = true) {
    std::filesystem::create_directories(Mount(k));
    AddFakeDisk(sysfs_, Disk(k));
    std::vector<std::string> lines = BaseMountLines();
    if (mounted) lines.push_back(MountLine(100 + k, Disk(k).partitions[0].second, "/", Mount(k).string()));
    WriteMountInfo(env_.mountInfo, lines);
    attached_ = k;
  }
  void Detach() {
    RemoveFakeDisk(sysfs_, Disk(attached_));
    WriteMountInfo(env_.mountInfo, BaseMountLines());
    attached_ = -1;
  }
  std::filesystem::path Exchange(int k) const { return Mount(k) / "ZEL9TEST.TXT"; }
  std::filesystem::path sysfs_;
  int attached_ = -1;
  uint64_t clock_ = 800000000000ull;
  std::function<void(unsigned ms)> atSleep_;
};

// The programmer played at the sender's waits. At every 500 ms wait of a poll it looks at the
// exchange file of the disk's current mount: a sealed command it has not answered yet is taken
// (kept in commands) and answered with its echo, shaped by the faults of its phase.
struct ScriptedProgrammer {
  CommandDiskTest* t = nullptr;
  std::function<std::filesystem::path()> file;  // the exchange file as the disk has it now
  bool answer = true;
  EchoFaults faults[3];                  // by phase
  std::vector<Bytes> commands;           // the blocks taken, in order
  std::function<void(int phase)> taken;  // called after a command was answered

  void AtSleep(unsigned ms) {
    if (ms != 500 || !answer) return;
    Bytes data = ReadFile(file());
    if (data.size() < 512) return;
    uint8_t id[16];
    Id16(id);
    const int64_t code = CheckCommandBlock(data.data(), id, zel::DeviceProfile());
    if (code < 0) return;
    const int phase = code == 0x9AC3 ? 1 : 2;
    commands.emplace_back(data.begin(), data.begin() + 512);
    uint8_t echo[1024];
    MakeEcho(data.data(), phase, zel::DeviceProfile(), echo, faults[phase]);
    WriteFile(file(), Bytes(echo, echo + 1024));
    if (taken) taken(phase);
  }
};

}  // namespace zeltest
