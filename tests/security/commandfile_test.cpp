// File-key and counter command files: their records as the Python container checker unwraps
// them, the runs made from the ToSet folder, the join and the copy onto the command disk, a
// pinned key set with its command files, and the device model playing the programmer: it
// executes every command of the files on an image that holds the set's root key.
#include "security/commandfile.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/hostile_files.h"
#include "container_check.h"
#include "device/devicekeys.h"
#include "device/devicemodel_test_util.h"
#include "device/keycommand.h"
#include "device/keyderive.h"
#include "keyworkflow_util.h"
#include "programmer_side.h"
#include "security/container.h"
#include "security/usekeys.h"
#include "util/byteorder.h"

namespace fs = std::filesystem;
using namespace zel;
using zeltest::Bytes;
using zeltest::kSerial;
using zeltest::ToHex;

namespace {

class CommandFileTest : public zeltest::KeyWorkflowTest {
 protected:
  std::string RootUse() const {
    for (const std::string& n : Names(ToUse()))
      if (n.find("_RootKey.usekkf") != std::string::npos) return (ToUse() / n).string();
    return "";
  }
  CommandFileResult Run() {
    ctx_.UseKeySourceDir = RootUse();
    return SetFileKeys(ctx_);
  }
  Bytes Payload(const std::string& path) {
    const zeltest::Unwrapped u = zeltest::CheckContainer(dir_, path);
    EXPECT_EQ(u.error, "") << path;
    EXPECT_EQ(u.total, u.payload.size());
    return u.payload;
  }
  // The command entries of a key command file, in order.
  static std::vector<Bytes> Entries(const Bytes& payload) {
    std::vector<Bytes> entries;
    for (size_t rec = 448; rec + 448 <= payload.size(); rec += 448)
      for (size_t at : {16, 208})
        if (payload[rec + at + 56] != 0xFF || payload[rec + at + 57] != 0xFF)
          entries.emplace_back(payload.begin() + rec + at, payload.begin() + rec + at + 192);
    return entries;
  }
  static std::vector<Bytes> Counters(const Bytes& payload, size_t n) {
    std::vector<Bytes> commands;
    for (size_t k = 1; k <= n; ++k) {
      const size_t at = 448 * ((k + 7) / 8) + 56 * ((k - 1) % 8);
      commands.emplace_back(payload.begin() + at, payload.begin() + at + 56);
    }
    return commands;
  }
  std::string FileKeyName(const fs::path& set, uint32_t first, uint32_t last) const {
    const std::string name = set.filename().string();
    return zel::FileKeyFileName(first, last, name.substr(0, 15), name.substr(16), kSerial);
  }
};

TEST_F(CommandFileTest, OneFileKeyGivesThreeAndTwoRecords) {
  Create(0);
  const Bytes use = Record(RootUse());
  const CommandFileResult r = Run();
  ASSERT_EQ(r.runs, 1);
  EXPECT_EQ(r.keysWrite, 0);
  EXPECT_EQ(r.countersWrite, 0);
  EXPECT_EQ(r.joined, 2);
  const fs::path cmd = dir_ / "CmdKpf" / kSerial;
  EXPECT_EQ(r.keysPath, (cmd / ("20260304_050607_" + std::string(kSerial) + "_SetFileKeys.CmdKpf")).string());
  EXPECT_EQ(
      r.joinedPath,
      (cmd / ("20260304_050607_" + std::string(kSerial) + "_SetFileKeys_SetFileCounters.CmdKpf")).string());
  const Bytes keys = Payload(r.keysPath), counters = Payload(r.countersPath);
  ASSERT_EQ(keys.size(), 3u * 448);
  ASSERT_EQ(counters.size(), 2u * 448);
  EXPECT_EQ(zeltest::ReadBytes(r.joinedPath),
            zeltest::ReadBytes(r.keysPath) + zeltest::ReadBytes(r.countersPath));

  uint8_t id16[16];
  SerialTextToBytes(kSerial, id16);
  id16[15] = 0x98;
  for (const auto& [payload, tag, path] :
       {std::tuple{keys, 0x5A15u, r.keysPath}, {counters, 0x5A17u, r.countersPath}}) {
    EXPECT_EQ(GetLE32(&payload[0]), tag);
    EXPECT_EQ(GetLE32(&payload[4]), payload.size() - 448);
    EXPECT_EQ(Bytes(payload.begin() + 8, payload.begin() + 32), Bytes(24, 0));
    EXPECT_EQ(Bytes(payload.begin() + 32, payload.begin() + 48), Bytes(id16, id16 + 16));
    const std::string name = fs::path(path).filename().string();
    EXPECT_EQ(std::string(payload.begin() + 48, payload.begin() + 48 + name.size() + 1), name + '\0');
    EXPECT_EQ(Bytes(payload.begin() + 304, payload.begin() + 448), Bytes(144, 0));
  }
  // Key records carry record 0's first 16 bytes; the last one has a single entry.
  for (size_t rec = 1; rec < 3; ++rec)
    EXPECT_EQ(Bytes(keys.begin() + 448 * rec, keys.begin() + 448 * rec + 16),
              Bytes(keys.begin(), keys.begin() + 16));
  EXPECT_EQ(Bytes(keys.begin() + 896 + 208, keys.end()), Bytes(240, 0xFF));
  const std::vector<Bytes> entries = Entries(keys);
  ASSERT_EQ(entries.size(), 3u);
  const uint16_t words[3][2] = {{0x55AA, 0}, {0, 999}, {0x6699, 0}};
  for (size_t k = 0; k < 3; ++k) {
    const Bytes& e = entries[k];
    EXPECT_EQ(GetLE16(&e[56]), words[k][0]);
    EXPECT_EQ(GetLE16(&e[58]), words[k][1]);
    EXPECT_EQ(Bytes(e.begin(), e.begin() + 56), Bytes(use.begin() + 96, use.begin() + 152));
    EXPECT_EQ(Bytes(e.begin() + 124, e.begin() + 140), Bytes(use.begin() + 68, use.begin() + 84));
    EXPECT_EQ(GetLE64(&e[148]), SystemTimeToMs2000(now_));
    EXPECT_EQ(GetLE32(&e[188]), 0u);
  }
  // The counter command: range, nonce ending in S0's low half, value S0, stamp S0 + 1.
  const Bytes c = Counters(counters, 1)[0];
  EXPECT_EQ(GetLE16(&c[0]), 0);
  EXPECT_EQ(GetLE16(&c[2]), 999);
  EXPECT_EQ(GetLE64(&c[16]), SystemTimeToMs2000(now_));
  EXPECT_EQ(GetLE64(&c[24]), SystemTimeToMs2000(now_) + 1);
  EXPECT_EQ(Bytes(counters.begin() + 448 + 56, counters.end()), Bytes(448 - 56, 0xFF));
  EXPECT_EQ(log_, "");
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(ctx_.UseKeySourceDir.empty());
}

TEST_F(CommandFileTest, HundredFileKeysGiveFiftyTwoAndFourteenRecords) {
  Create(2);
  const CommandFileResult r = Run();
  ASSERT_EQ(r.runs, 100);
  EXPECT_EQ(Payload(r.keysPath).size(), 52u * 448);
  const Bytes counters = Payload(r.countersPath);
  EXPECT_EQ(counters.size(), 14u * 448);
  const std::vector<Bytes> c = Counters(counters, 100);
  for (uint16_t k = 0; k < 100; ++k) {
    EXPECT_EQ(GetLE16(&c[k][0]), 10 * k);
    EXPECT_EQ(GetLE16(&c[k][2]), 10 * k + 9);
    EXPECT_EQ(GetLE64(&c[k][24]), SystemTimeToMs2000(now_) + 1 + k);
  }
  EXPECT_EQ(Bytes(counters.end() - 448 + 4 * 56, counters.end()), Bytes(448 - 4 * 56, 0xFF));
}

// Runs from what ToSet holds: a coarse key split by a finer one, neighbours with one key block,
// and two files for one range.
TEST_F(CommandFileTest, RunsFromTheToSetFolder) {
  Create(0);
  const fs::path setA = SetDir();
  now_.wSecond += 1;
  Create(1);
  fs::path setB;
  for (const std::string& n : Names(SerialDir()))
    if (SerialDir() / n != setA) setB = SerialDir() / n;
  auto keep = [&](const std::vector<std::pair<fs::path, std::string>>& files) {
    fs::remove_all(ToSet());
    fs::create_directories(ToSet());
    for (const auto& [from, name] : files) fs::copy_file(from, ToSet() / name);
  };
  auto words = [&](const CommandFileResult& r) {
    std::vector<std::pair<int, int>> runs;
    const std::vector<Bytes> entries = Entries(Payload(r.keysPath));
    for (size_t k = 1; k + 1 < entries.size(); ++k)
      runs.emplace_back(GetLE16(&entries[k][56]), GetLE16(&entries[k][58]));
    return runs;
  };
  const fs::path a000 = setA / FileKeyName(setA, 0, 999), b000 = setB / FileKeyName(setB, 0, 99);

  keep({{a000, a000.filename()}, {b000, b000.filename()}});
  CommandFileResult r = Run();
  EXPECT_EQ(r.runs, 2);
  EXPECT_EQ(words(r), (std::vector<std::pair<int, int>>{{0, 99}, {100, 999}}));

  // The same key block under the name of the next range: one run.
  now_.wSecond += 1;
  keep({{b000, b000.filename()}, {b000, FileKeyName(setB, 100, 199)}});
  r = Run();
  EXPECT_EQ(words(r), (std::vector<std::pair<int, int>>{{0, 199}}));

  // Two files for one range: the first listed is used and the line names both.
  now_.wSecond += 1;
  const std::string other = FileKeyName(setA, 0, 99);
  keep({{b000, b000.filename()}, {a000, other}});
  log_.clear();
  r = Run();
  const std::string first = std::min(other, b000.filename().string());
  const std::string second = std::max(other, b000.filename().string());
  EXPECT_EQ(log_, "Multi Key!!!Only Set This: " + first.substr(0, 32) +
                      "\r\n!!No Set:" + second.substr(0, 32) + "\n");
  const Bytes used = Record(ToSet() / first);
  const std::vector<Bytes> entries = Entries(Payload(r.keysPath));
  ASSERT_EQ(entries.size(), 3u);
  // The run's key block deciphers to the first file's key.
  uint8_t id16[16], key[32];
  SerialTextToBytes(kSerial, id16);
  id16[15] = 0x98;
  const Bytes use = Record(RootUse());
  std::memcpy(key, &use[4], 32);
  DeriveKey32(id16, &entries[1][140], key);
  Bytes block(entries[1].begin() + 60, entries[1].begin() + 124);
  DecryptBlock64(block.data(), key, id16);
  EXPECT_EQ(block, Bytes(used.begin() + 4, used.begin() + 68));

  // No file key at all: only the begin and commit entries, and the counter file's record 0.
  now_.wSecond += 1;
  keep({});
  r = Run();
  EXPECT_EQ(r.runs, 0);
  EXPECT_EQ(Payload(r.keysPath).size(), 2u * 448);
  EXPECT_EQ(Payload(r.countersPath).size(), 448u);
}

TEST_F(CommandFileTest, CopyOntoTheCommandDisk) {
  Create(1);
  const fs::path disk = dir_ / "disk";
  fs::create_directories(disk);
  int asked = 0;
  env_.commandDiskFolder = [&] {
    ++asked;
    return disk.string();
  };
  ctx_.CommandDiskDrive = disk.string();
  CommandFileResult r = Run();
  ASSERT_TRUE(r.copied);
  const std::string name = fs::path(r.joinedPath).filename().string();
  EXPECT_EQ(zeltest::ReadBytes(disk / name), zeltest::ReadBytes(r.joinedPath));
  // The copy is written to a temporary ".name.<hex>.tmp" beside the target and renamed over
  // it: nothing but the joined file is left on the disk.
  EXPECT_EQ(Names(disk), std::vector<std::string>{name});
  EXPECT_EQ(log_, " Prepare to Copy File:[" + r.joinedPath + "]\r\nTo:" + (disk / name).string() +
                      "\n0 Wait Copying...\nCopy Files Ok...\n");
  EXPECT_TRUE(ctx_.CommandDiskDrive.empty());
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(asked, 2);

  // A copy over an existing target replaces it by that rename: a link to the old file keeps
  // the old bytes.
  const auto firstCopy = zeltest::ReadBytes(disk / name);
  fs::create_hard_link(disk / name, dir_ / "old_copy");
  fs::remove_all(dir_ / "CmdKpf");  // the same second's names are free again
  ctx_.CommandDiskDrive = disk.string();
  r = Run();
  ASSERT_TRUE(r.copied);
  ASSERT_EQ(fs::path(r.joinedPath).filename().string(), name);
  EXPECT_EQ(zeltest::ReadBytes(disk / name), zeltest::ReadBytes(r.joinedPath));
  EXPECT_NE(zeltest::ReadBytes(disk / name), firstCopy);
  EXPECT_EQ(zeltest::ReadBytes(dir_ / "old_copy"), firstCopy);
  EXPECT_EQ(Names(disk), std::vector<std::string>{name});

  // A disk that does not answer: sixteen attempts a second apart, then the folder opens.
  now_.wSecond += 1;
  fs::remove_all(disk);
  ctx_.CommandDiskDrive = disk.string();
  log_.clear();
  sleeps_.clear();
  asked = 0;
  r = Run();
  EXPECT_FALSE(r.copied);
  EXPECT_EQ(std::count(sleeps_.begin(), sleeps_.end(), 1000u), 16);
  EXPECT_EQ(asked, 17);
  EXPECT_NE(log_.find("15 Wait Copying...\nCopy Failed...\n"), std::string::npos);
  EXPECT_EQ(log_.find("Copy Files Ok"), std::string::npos);
  EXPECT_EQ(opened_, std::vector<std::string>{(dir_ / "CmdKpf" / kSerial).string()});
  EXPECT_TRUE(ctx_.CommandDiskDrive.empty());

  // Closing the program ends the attempts as failed.
  now_.wSecond += 1;
  fs::create_directories(disk);
  ctx_.CommandDiskDrive = disk.string();
  ctx_.EndWaits();
  log_.clear();
  r = Run();
  ctx_.ResetWaits();
  EXPECT_FALSE(r.copied);
  EXPECT_NE(log_.find("Copy Failed..."), std::string::npos);
}

// Two runs in one second: the joined name exists, the join gives -1 and the earlier joined file
// stays; the incomplete set is not copied, and the folder opens.
TEST_F(CommandFileTest, TwoRunsInOneSecond) {
  Create(1);
  const CommandFileResult first = Run();
  ASSERT_EQ(first.joined, 2);
  const std::string joined = zeltest::ReadBytes(first.joinedPath);
  const std::string keys = zeltest::ReadBytes(first.keysPath);
  ctx_.CommandDiskDrive = (dir_ / "disk").string();
  fs::create_directories(dir_ / "disk");
  const CommandFileResult second = Run();
  EXPECT_EQ(second.joined, -1);
  EXPECT_EQ(second.keysPath, first.keysPath);
  EXPECT_NE(zeltest::ReadBytes(second.keysPath), keys);
  EXPECT_EQ(zeltest::ReadBytes(first.joinedPath), joined);
  EXPECT_FALSE(second.copied);
  EXPECT_TRUE(Names(dir_ / "disk").empty());
  EXPECT_EQ(log_, "The command files are incomplete and were not copied to the command disk: " +
                      first.joinedPath + "\n");
  EXPECT_EQ(opened_.size(), 1u);
  EXPECT_TRUE(ctx_.CommandDiskDrive.empty());
}

TEST_F(CommandFileTest, OpenDialogAndRefusals) {
  Create(1);
  const std::string rootUse = RootUse();
  // Cancelled: nothing written.
  EXPECT_EQ(SetFileKeys(ctx_).runs, -1);
  ASSERT_EQ(ui_.calls.size(), 1u);
  EXPECT_EQ(ui_.calls[0].kind, "OpenFile");
  EXPECT_EQ(ui_.calls[0].text, "Open *RootKey.UseKkf");
  EXPECT_EQ(ctx_.od1.Filter, "File format:UseKkf|*.UseKkf;");
  EXPECT_EQ(ctx_.od1.InitialDir, (dir_ / "KKF").string());
  window_.language.Set(0);
  EXPECT_EQ(SetFileKeys(ctx_).runs, -1);
  EXPECT_EQ(ui_.calls[1].text, "选择*RootKey.UseKkf");
  EXPECT_EQ(ctx_.od1.Filter, "文件格式UseKkf|*.UseKkf;");
  // A file use key, and a root use key under a name without a valid serial.
  std::string fileUse;
  for (const std::string& n : Names(ToUse()))
    if (n.find("_FileKey.usekkf") != std::string::npos) fileUse = (ToUse() / n).string();
  const fs::path renamed = dir_ / ("x99" + std::string(kSerial).substr(2) + "_RootKey.usekkf");
  fs::copy_file(rootUse, renamed);
  for (const std::string& answer : {fileUse, renamed.string(), (dir_ / "missing_RootKey.usekkf").string()}) {
    ui_.fileAnswers.push_back(answer);
    EXPECT_EQ(SetFileKeys(ctx_).runs, -1) << answer;
  }
  EXPECT_FALSE(fs::exists(dir_ / "CmdKpf"));
  // The root use key chosen in the dialog.
  ui_.fileAnswers.push_back(rootUse);
  EXPECT_EQ(SetFileKeys(ctx_).runs, 10);
}

TEST_F(CommandFileTest, ConcatFilesRows) {
  zeltest::WriteBytes(dir_ / "a", "abc");
  zeltest::WriteBytes(dir_ / "empty", "");
  fs::create_directory(dir_ / "folder");
  const std::string out = (dir_ / "out").string();
  EXPECT_EQ(ConcatFiles({(dir_ / "a").string(), (dir_ / "missing").string(), (dir_ / "empty").string(),
                         (dir_ / "folder").string(), (dir_ / "a").string()},
                        out),
            3);
  EXPECT_EQ(zeltest::ReadBytes(out), "abcabc");
  EXPECT_EQ(ConcatFiles({(dir_ / "a").string()}, out), -1);
  EXPECT_EQ(zeltest::ReadBytes(out), "abcabc");
}

// A key set (root key and group 1) and both command files, byte for byte, under the fixed
// clock, the counting random source and the default profile.
TEST_F(CommandFileTest, KnownAnswerKeySetAndCommandFiles) {
  Create(1);
  const CommandFileResult r = Run();
  std::string args;
  for (const std::string& n : Names(SetDir())) args += " '" + (SetDir() / n).string() + "'";
  args += " '" + r.keysPath + "' '" + r.countersPath + "'";
  const char digest[] = R"(
import sys, hashlib, os
h = hashlib.sha256()
for p in sys.argv[1:]:
    h.update(os.path.basename(p).encode() + b'\0' + open(p, 'rb').read())
print(h.hexdigest())
)";
  EXPECT_EQ(zeltest::RunPython(dir_, digest, args),
            "bf4cdb6e04404c1b554b50c5d2e7ba6899444093c64f6e9119f2ffd6cf729139\n");
}

// ---- The device model plays the programmer ------------------------------------------------

// Serial bytes of kSerial, as the programmer's identity holds them.
const uint8_t* SerialBytes() {
  static uint8_t bytes[15];
  SerialTextToBytes(kSerial, bytes);
  return bytes;
}

// A programmer on an in-memory image (identity, seeded key pool, system counters) with the key
// set's root key installed through a factory-sealed root-key command.
struct Programmer : zeltest::ProgrammerImage {
  explicit Programmer(const Bytes& rootBlock) : ProgrammerImage(SerialBytes()) {
    // The image took the first 2032 bytes of this source for its key pool.
    zeltest::ByteSource rnd(77);
    (void)rnd.Take(2048 - 16);
    Bytes c(512, 0);
    const Bytes n = rnd.Take(48);
    std::memcpy(&c[4], n.data(), 16);
    PutLE64(&c[24], 1000);
    std::memcpy(&c[124], n.data() + 16, 32);
    uint8_t id[16];
    model.GetDeviceId16(id);
    Bytes factory(32, model.Profile().factoryKeyFillByte);
    std::memcpy(factory.data(), id, 16);
    SealKeyCommand(c.data(), factory.data(), rootBlock.data(), id, model.Profile());
    installed = keys.SetUserRootKey(c.data());
  }
  int installed = 0;
};

TEST_F(CommandFileTest, TheProgrammerExecutesEveryCommand) {
  // Group 1: ten runs of 100 slots between the begin and the commit.
  Create(1);
  const fs::path set = SetDir();
  std::string shortSerial = kSerial;
  ShortSerial(shortSerial);
  const Bytes root = Record(set / zel::RootKeyFileName(set.filename().string().substr(0, 15),
                                                       set.filename().string().substr(16), shortSerial));
  ASSERT_EQ(root.size(), 96u);
  const CommandFileResult r = Run();
  ASSERT_EQ(r.runs, 10);
  const std::vector<Bytes> entries = Entries(Payload(r.keysPath));
  ASSERT_EQ(entries.size(), 12u);
  const std::vector<Bytes> counters = Counters(Payload(r.countersPath), 10);

  // Each key block deciphered by openssl (ChaCha20, then AES-256-ECB) under working key 3.
  uint8_t id16[16];
  SerialTextToBytes(kSerial, id16);
  id16[15] = 0x98;
  const Bytes use = Record(RootUse());
  for (size_t k = 1; k <= 10; ++k) {
    uint8_t key3[32];
    std::memcpy(key3, &use[4], 32);
    DeriveKey32(id16, &entries[k][140], key3);
    zeltest::WriteFile(dir_ / "block", Bytes(entries[k].begin() + 60, entries[k].begin() + 124));
    const std::string k3 = ToHex(key3, 32);
    int status = 0;
    const std::string out = zeltest::RunCommand(
        "cd '" + dir_.string() + "' && openssl enc -d -chacha20 -K " + k3 + " -iv 00000000" +
            ToHex(id16, 12) + " -in block -out plain1 && openssl enc -d -aes-256-ecb -nopad -K " + k3 +
            " -in plain1 -out plain2",
        &status);
    ASSERT_EQ(status, 0) << out;
    const Bytes fileKey = Record(ToSet() / FileKeyName(set, 100 * (k - 1), 100 * k - 1));
    EXPECT_EQ(zeltest::ReadFile(dir_ / "plain2"), Bytes(fileKey.begin() + 4, fileKey.begin() + 68)) << k;
  }

  Programmer p(Bytes(root.begin() + 4, root.begin() + 68));
  ASSERT_EQ(p.installed, 1);
  for (size_t k = 0; k < entries.size(); ++k) {
    Bytes sector(512, 0);
    std::memcpy(sector.data(), entries[k].data(), 192);
    EXPECT_EQ(p.keys.SetFileKeys(sector.data()), 0) << "key command " << k;
  }
  // The counter slots are tagged under the programmer's current file key.
  std::fill(p.keys.CurrentFileKey.begin(), p.keys.CurrentFileKey.end(), 0x5C);
  for (size_t k = 0; k < counters.size(); ++k) {
    Bytes sector(512, 0);
    std::memcpy(sector.data(), counters[k].data(), 56);
    EXPECT_EQ(p.keys.SetZelFileCounters(sector.data()), 0) << "counter command " << k;
  }
  for (uint32_t i : {0u, 99u, 100u, 555u, 999u}) {
    const Bytes fileKey = Record(ToSet() / FileKeyName(set, i / 100 * 100, i / 100 * 100 + 99));
    Bytes key(64, 0);
    EXPECT_EQ(p.keys.ReadFileKeyRecord(i, key.data(), 1), 1) << i;
    EXPECT_EQ(key, Bytes(fileKey.begin() + 4, fileKey.begin() + 68)) << i;
    uint64_t value = 0;
    EXPECT_GE(p.keys.GetZelFileCounter(i, &value), 0) << i;
    EXPECT_EQ(value, SystemTimeToMs2000(now_)) << i;
  }
  // Replayed, the commands are refused: their stamps are no longer newer.
  Bytes sector(512, 0);
  std::memcpy(sector.data(), entries.back().data(), 192);
  EXPECT_EQ(p.keys.SetFileKeys(sector.data()), -4);
}

}  // namespace

// The command files' folder swapped for a link to a folder outside (or another user's folder):
// it is refused as a key folder and nothing is written through it.
TEST_F(CommandFileTest, ALinkInPlaceOfTheCommandFolderIsNeverWrittenThrough) {
  Create(0);
  const fs::path outside = zeltest::FreshTestDir("zel_outside_");
  for (const std::string& at : {std::string("CmdKpf"), "CmdKpf/" + std::string(kSerial)}) {
    SCOPED_TRACE(at);
    fs::remove_all(dir_ / "CmdKpf");
    fs::create_directories((dir_ / at).parent_path());
    fs::create_directory_symlink(outside, dir_ / at);
    const CommandFileResult r = Run();
    EXPECT_NE(r.keysWrite, 0);
    EXPECT_NE(r.countersWrite, 0);
    EXPECT_EQ(zeltest::NamesIn(outside), std::vector<std::string>{});
  }
  fs::remove_all(outside);
}
