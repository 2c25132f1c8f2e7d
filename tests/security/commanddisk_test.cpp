// The command-disk exchange: command blocks as the programmer's side checks them, the echo
// check's rows, the exchange file's opens and reads, and SendRootKeyToDevice against a
// programmer played at the sender's waits (each step of the exchange), plus ComputeCrcToGlobal.
#include "security/commanddisk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "command_disk_util.h"
#include "device/devicemodel.h"
#include "security/container.h"
#include "security/devicecalls.h"
#include "util/crc.h"

namespace fs = std::filesystem;
using namespace zel;
using zeltest::Bytes;
using zeltest::kSerial;

namespace {

class ExchangeTest : public zeltest::CommandDiskTest {
 public:
  void SetUp() override {
    CommandDiskTest::SetUp();
    model::SetDeviceSerial(kSerial);
    ctx_.CommandDiskSerial = kSerial;
    Attach(0);
    NewScript();
    atSleep_ = [this](unsigned ms) {
      if (beforeScript_) beforeScript_(ms);
      script_.AtSleep(ms);
    };
    for (int i = 0; i < 192; ++i) sector_[i] = static_cast<uint8_t>(i * 7 + 1);
  }
  int Send() { return SendRootKeyToDevice(ctx_, sector_); }
  void NewScript() {
    script_ = zeltest::ScriptedProgrammer();
    script_.t = this;
    script_.file = [this] { return attached_ >= 0 ? Exchange(attached_) : dir_ / "gone"; };
  }
  size_t Count(const std::string& text) const {
    size_t n = 0;
    for (size_t at = log_.find(text); at != std::string::npos; at = log_.find(text, at + 1)) ++n;
    return n;
  }

  zeltest::ScriptedProgrammer script_;
  std::function<void(unsigned)> beforeScript_;
  uint8_t sector_[192];
};

TEST_F(ExchangeTest, CommandBlocksAsTheProgrammerChecksThem) {
  SerialTags tags;
  uint8_t id[16];
  zeltest::Id16(id);
  ComputeSerialTags(id, DeviceProfile(), tags);
  uint8_t block[512];
  BuildCommandBlock(block, tags, kCommandSetRootKey, sector_, sizeof sector_);
  EXPECT_EQ(zeltest::CheckCommandBlock(block, id, DeviceProfile()), 0x9AA5);
  EXPECT_EQ(CfBlockCheck(block), 0);
  EXPECT_EQ(GetLE32(block + 68), 432u);
  EXPECT_EQ(Bytes(block + 72, block + 80), Bytes(8, 0));
  EXPECT_EQ(Bytes(block + 80, block + 272), Bytes(sector_, sector_ + 192));
  EXPECT_EQ(Bytes(block + 272, block + 512), Bytes(240, 0));
  // The serial block: the word, 30 UTF-16 digits, the end character.
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&tags.block);
  EXPECT_EQ(GetLE16(b), DeviceProfile().serialBlockWord);
  std::string digits;
  for (int i = 0; i < 30; ++i) {
    digits += static_cast<char>(GetLE16(b + 2 + 2 * i));
    EXPECT_EQ(b[3 + 2 * i], 0);
  }
  EXPECT_EQ(digits, kSerial);
  EXPECT_EQ(GetLE16(b + 62), DeviceProfile().serialBlockEndChar);
  // For another programmer the tags differ.
  uint8_t other[16];
  std::memcpy(other, id, 16);
  other[14] ^= 1;
  EXPECT_EQ(zeltest::CheckCommandBlock(block, other, DeviceProfile()), -5);
}

TEST_F(ExchangeTest, EchoRows) {
  SerialTags tags;
  uint8_t id[16];
  zeltest::Id16(id);
  ComputeSerialTags(id, DeviceProfile(), tags);
  uint8_t block[512];
  BuildCommandBlock(block, tags, kCommandCheckDisk, sector_, 100);
  const DeviceProfile p;
  struct Row {
    const char* name;
    std::function<void(uint8_t*)> change;
    int phase, expected;
  } rows[] = {
      {"accepted", [](uint8_t*) {}, 1, 0},
      {"bytes 508..509 are not compared", [](uint8_t* e) { e[508] ^= 0xFF, e[509] ^= 0x0F; }, 1, 0},
      {"tail not 0x55", [](uint8_t* e) { e[1023] = 0; }, 1, -1},
      {"bad CRC", [](uint8_t* e) { e[511] ^= 1; }, 1, -2},
      {"the phase-2 word", [](uint8_t*) {}, 2, -3},
      {"bytes 64..79 changed", [](uint8_t* e) { e[70] ^= 1; }, 1, -3},
      {"a header byte changed", [](uint8_t* e) { e[20] ^= 1; }, 1, -3},
      {"byte 507 not 0x55", [](uint8_t* e) { e[507] = 0; }, 1, -4},
      {"byte 80 not 0x55", [](uint8_t* e) { e[80] = 0; }, 1, -4},
  };
  for (const Row& r : rows) {
    uint8_t echo[1024];
    zeltest::MakeEcho(block, r.phase, p, echo);
    r.change(echo);
    if (r.expected != -2) PutLE16(echo + 510, Crc16(echo, 510));
    EXPECT_EQ(CheckEcho(echo, block, p.echoWord1), r.expected) << r.name;
  }
}

TEST_F(ExchangeTest, ExchangeFileOpensAndReads) {
  uint8_t data[1024], read[1024];
  for (int i = 0; i < 1024; ++i) data[i] = static_cast<uint8_t>(i * 13);
  // On this disk's file system and on tmpfs (which refuses direct I/O before Linux 6.6: there
  // the reader drops the cached pages and reads through the cache).
  const fs::path shmDir = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::path();
  std::vector<fs::path> folders = {dir_};
  std::string shmFolder;
  if (!shmDir.empty()) {
    char pattern[] = "/dev/shm/zelXXXXXX";
    if (mkdtemp(pattern)) folders.push_back(shmFolder = pattern);
  }
  for (const fs::path& folder : folders) {
    const std::string p = (folder / "ZEL9TEST.TXT").string();
    EXPECT_TRUE(ExchangeCreate(p, data, 1024)) << folder;
    EXPECT_TRUE(ExchangeRead(p, read)) << folder;
    EXPECT_EQ(Bytes(read, read + 1024), Bytes(data, data + 1024));
    const uint8_t head[4] = {1, 2, 3, 4};
    bool opened = false;
    EXPECT_TRUE(ExchangeWrite(p, head, 4, &opened));
    EXPECT_TRUE(opened);
    EXPECT_TRUE(ExchangeRead(p, read));
    EXPECT_EQ(Bytes(read, read + 5), (Bytes{1, 2, 3, 4, data[4]}));
    EXPECT_TRUE(ExchangeCreate(p, data, 1000));
    EXPECT_FALSE(ExchangeRead(p, read)) << "shorter than 1024 bytes";
    EXPECT_TRUE(ExchangeDelete(p));
    EXPECT_FALSE(fs::exists(p));
    EXPECT_FALSE(ExchangeWrite(p, data, 1024, &opened)) << "existing only";
    EXPECT_FALSE(opened);
    EXPECT_FALSE(fs::exists(p));
    EXPECT_FALSE(ExchangeRead(p, read));
    // A link in its place is never followed, neither to write nor to read.
    zeltest::WriteFile(folder / "elsewhere", Bytes(1024, 0x55));
    fs::create_symlink(folder / "elsewhere", p);
    EXPECT_FALSE(ExchangeCreate(p, data, 1024));
    EXPECT_FALSE(ExchangeWrite(p, data, 1024));
    EXPECT_FALSE(ExchangeRead(p, read));
    EXPECT_EQ(zeltest::ReadFile(folder / "elsewhere"), Bytes(1024, 0x55));
    fs::remove(p);
  }
  if (!shmFolder.empty()) fs::remove_all(shmFolder);
}

// Both phases answered on the mounted disk: the drive becomes CommandDiskDrive and keeps the
// phase-2 echo; the commands carry a random argument (phase 1) and the sector (phase 2).
TEST_F(ExchangeTest, AnsweredOnBothPhases) {
  EXPECT_EQ(Send(), 3);
  EXPECT_EQ(ctx_.CommandDiskDrive, Drive(0));
  EXPECT_EQ(log_, "Set RootKey Ok!!!\n");
  ASSERT_EQ(script_.commands.size(), 2u);
  const Bytes& c1 = script_.commands[0];
  const Bytes& c2 = script_.commands[1];
  EXPECT_EQ(GetLE32(&c1[64]), 0x9AC3u);
  EXPECT_EQ(Bytes(c1.begin() + 80, c1.begin() + 208), Bytes(128, 0));
  EXPECT_NE(Bytes(c1.begin() + 208, c1.begin() + 336), Bytes(128, 0));
  EXPECT_EQ(Bytes(c1.begin() + 336, c1.end()), Bytes(176, 0));
  EXPECT_EQ(Bytes(c2.begin() + 80, c2.begin() + 272), Bytes(sector_, sector_ + 192));
  uint8_t echo[1024];
  zeltest::MakeEcho(c2.data(), 2, DeviceProfile(), echo);
  EXPECT_EQ(zeltest::ReadFile(Exchange(0)), Bytes(echo, echo + 1024));
  // The waits: a pass of the window's messages before the read-back and between the phases,
  // one poll pause per phase.
  EXPECT_EQ(sleeps_, (std::vector<unsigned>{0, 500, 0, 500}));
}

struct Row {
  const char* name;
  std::function<void(ExchangeTest&)> arrange;
  int result;
  Bytes fileAfter;  // empty: no file
  size_t commands;
  long readBackPauses = 0;  // 200 ms waits between read-back attempts
};

TEST_F(ExchangeTest, RefusedExchanges) {
  const Row rows[] = {
      {"test pattern read back with one byte changed",
       [](ExchangeTest& t) {
         t.beforeScript_ = [&t, first = true](unsigned ms) mutable {
           if (ms != 0 || !first) return;
           first = false;
           Bytes d = zeltest::ReadFile(t.Exchange(0));
           d[333] = 0x54;
           zeltest::WriteFile(t.Exchange(0), d);
         };
       },
       0,
       [] {
         Bytes b(1024, 0x55);
         b[333] = 0x54;
         return b;
       }(),
       0},
      {"the test pattern cannot be read back (100 attempts)",
       [](ExchangeTest& t) {
         t.beforeScript_ = [&t](unsigned ms) {
           if (ms == 0) fs::remove(t.Exchange(0));
         };
       },
       0,
       {},
       0,
       99},
      {"the programmer does not take the command (file deleted)",
       [](ExchangeTest& t) { t.script_.answer = false; },
       0,
       {},
       0},
      {"a phase-1 echo with the phase-2 word", [](ExchangeTest& t) { t.script_.faults[1].otherWord = true; },
       0, Bytes(1024, 0xFF), 1},
      {"a phase-1 echo whose bytes 80..507 are not 0x55",
       [](ExchangeTest& t) { t.script_.faults[1].dirtyBody = true; }, 0, Bytes(1024, 0xFF), 1},
      {"a phase-1 echo with a bad CRC", [](ExchangeTest& t) { t.script_.faults[1].badCrc = true; }, 0,
       Bytes(1024, 0xFF), 1},
      {"a phase-2 echo with a bad CRC", [](ExchangeTest& t) { t.script_.faults[2].badCrc = true; }, 1, {}, 2},
      {"the exchange file cannot be reopened for phase 2",
       [](ExchangeTest& t) {
         t.beforeScript_ = [&t, zeros = 0](unsigned ms) mutable {
           if (ms == 0 && ++zeros == 2) fs::remove(t.Exchange(0));  // after phase 1
         };
       },
       1,
       {},
       1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove(Exchange(0));
    NewScript();
    beforeScript_ = nullptr;
    log_.clear();
    sleeps_.clear();
    ctx_.CommandDiskDrive.clear();
    r.arrange(*this);
    EXPECT_EQ(Send(), r.result);
    EXPECT_EQ(ctx_.CommandDiskDrive, "");
    EXPECT_EQ(script_.commands.size(), r.commands);
    if (r.name == std::string("a phase-2 echo with a bad CRC")) {
      EXPECT_EQ(zeltest::ReadFile(Exchange(0)).size(), 1024u) << "the refused echo stays";
    } else if (r.fileAfter.empty()) {
      EXPECT_FALSE(fs::exists(Exchange(0)));
    } else {
      EXPECT_EQ(zeltest::ReadFile(Exchange(0)), r.fileAfter);
    }
    EXPECT_EQ(log_, "Set RootKey Failed!!!\n") << "no waiting lines: the disk stayed attached";
    EXPECT_EQ(std::count(sleeps_.begin(), sleeps_.end(), 200u), r.readBackPauses);
  }
}

TEST_F(ExchangeTest, OnlyTheCommandDiskIsWritten) {
  // Not on the disk list: -1, nothing logged, nothing written anywhere.
  ctx_.CommandDiskSerial = "98FFFFFFFFFFFFFFFFFFFFFFFFFFFF";
  EXPECT_EQ(Send(), -1);
  EXPECT_EQ(log_, "");
  EXPECT_FALSE(fs::exists(Exchange(0)));
  // Listed but not mounted: -1 and one line.
  ctx_.CommandDiskSerial = kSerial;
  Attach(0, false);
  EXPECT_EQ(Send(), -1);
  EXPECT_EQ(log_, std::string("Command disk ") + kSerial + " is not mounted: nothing sent\n");
  EXPECT_TRUE(sleeps_.empty());
}

// The disk goes away after each command and comes back as the next block device under the next
// mount folder; for a while it is back but not mounted. The polls follow it; the waiting lines
// keep the first drive root.
TEST_F(ExchangeTest, ThePollsFollowTheDiskToItsNewMount) {
  int away = 0;
  script_.taken = [&](int) {
    const int next = attached_ + 1;
    Detach();
    fs::rename(Mount(next - 1), Mount(next));  // the medium comes back elsewhere
    away = 2;
    attached_ = next;
  };
  beforeScript_ = [&](unsigned ms) {
    if (ms != 500 || away == 0) return;
    if (--away == 1) {
      AddFakeDisk(sysfs_, Disk(attached_));  // back, not yet mounted
    } else if (away == 0) {
      Attach(attached_);
    }
  };
  script_.file = [&] { return Exchange(attached_); };
  EXPECT_EQ(Send(), 3);
  EXPECT_EQ(ctx_.CommandDiskDrive, Drive(2));
  const std::string t = " Target:" + Drive(0) + "\n";
  EXPECT_EQ(log_, "Waiting Echo 1... 0" + t + "Command disk " + std::string(kSerial) +
                      " is back but not mounted\nWaiting Echo 1... 1" + t + "Waiting Echo 2... 0" + t +
                      "Command disk " + kSerial + " is back but not mounted\nWaiting Echo 2... 1" + t +
                      "Set RootKey Ok!!!\n");
  EXPECT_TRUE(fs::exists(Exchange(2)));
}

TEST_F(ExchangeTest, ClosingTheProgramEndsTheWaitsAsNoAnswer) {
  script_.answer = false;
  beforeScript_ = [&](unsigned ms) {
    if (ms == 500) {
      Detach();
      ctx_.EndWaits();
    }
  };
  EXPECT_EQ(Send(), 0);
  EXPECT_EQ(log_, "Set RootKey Failed!!!\n");
  ctx_.ResetWaits();
}

TEST(ComputeCrcToGlobal, IsTheCrcUnitOverWordsFromAllOnes) {
  zeltest::TempDir dir;
  const Bytes data = zeltest::ByteSource(5).Take(64);
  zeltest::WriteFile(dir.Path() / "data", data);
  // CRC-32/MPEG-2 over each little-endian word fed most significant byte first.
  const std::string script = R"(
import sys, crcmod
d = open(sys.argv[1], 'rb').read()
f = crcmod.predefined.mkCrcFun('crc-32-mpeg')
for n in (0, 1, 16):
    print('%08x' % f(b''.join(d[i:i + 4][::-1] for i in range(0, 4 * n, 4))) if n else 'ffffffff')
)";
  const std::string out = zeltest::RunPython(dir.Path(), script, "'" + (dir.Path() / "data").string() + "'");
  char expected[64];
  std::snprintf(expected, sizeof expected, "%08x\n%08x\n%08x\n", ComputeCrcToGlobal(data.data(), 0),
                ComputeCrcToGlobal(data.data(), 1), ComputeCrcToGlobal(data.data(), 16));
  EXPECT_EQ(out, expected);
  DumpHexToLog(data.data(), 64);  // logs nothing, changes nothing
  EXPECT_EQ(data, zeltest::ByteSource(5).Take(64));
}

}  // namespace
