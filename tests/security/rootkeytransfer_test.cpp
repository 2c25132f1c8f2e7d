// Root-key transfer: the key command sectors of the three paths as the device model executes
// them (SetUserRootKey on a programmer's image), the key block deciphered by openssl under
// working key 3, the offline command file checked in Python (binascii.crc_hqx) with its name and
// refusals, the button's offline and online refusals, and known answers that pin the exchange's
// profile values.
#include "security/rootkeytransfer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "command_disk_util.h"
#include "device/devicemodel.h"
#include "device/keyderive.h"
#include "security/commanddisk.h"
#include "security/devicecalls.h"

namespace fs = std::filesystem;
using namespace zel;
using zeltest::Bytes;
using zeltest::kSerial;
using zeltest::ToHex;

namespace {

class RootKeyTest : public zeltest::CommandDiskTest {
 public:
  // The root key, root use key and key-set folder of a fresh key set (group 0).
  struct KeySet {
    fs::path folder, root, rootUse;
    Bytes rootBytes, useBytes;
  };
  KeySet MakeSet(const std::string& serial = kSerial) {
    now_.wSecond += 1;
    Create(0, serial);
    KeySet k;
    std::vector<std::string> sets = Names(SerialDir(serial));
    k.folder = SerialDir(serial) / sets.back();
    for (const std::string& n : Names(k.folder))
      if (n.find("_RootKey.kkf") != std::string::npos) k.root = k.folder / n;
    for (const std::string& n : Names(ToUse(serial)))
      if (n.find("_RootKey.usekkf") != std::string::npos && n.find(sets.back()) != std::string::npos)
        k.rootUse = ToUse(serial) / n;
    k.rootBytes = Record(k.root);
    k.useBytes = Record(k.rootUse);
    // The next key set moves the use keys to OldKkf: keep a copy where the test finds it.
    fs::create_directories(dir_ / "kept");
    const fs::path kept = dir_ / "kept" / k.rootUse.filename();
    fs::copy_file(k.rootUse, kept);
    k.rootUse = kept;
    return k;
  }
  static Bytes Sector512(const uint8_t* sector192) {
    Bytes s(512, 0);
    std::memcpy(s.data(), sector192, 192);
    return s;
  }
  // Installs a root key on the image with an online (factory-key) command.
  void Install(zeltest::ProgrammerImage& image, const Bytes& root) {
    model::SetDeviceSerial(kSerial);
    KeyCommandSector s;
    BuildOnlineRootKeySector(ctx_, root.data(), s);
    Bytes sector = Sector512(reinterpret_cast<uint8_t*>(&s));
    ASSERT_EQ(image.keys.SetUserRootKey(sector.data()), 1);
    ASSERT_EQ(image.Slot(0), Bytes(root.begin() + 4, root.begin() + 68));
  }
  // The key block of a sector deciphered by openssl (ChaCha20, then AES-256-ECB) under key 3.
  Bytes OpensslKeyBlock(const Bytes& sector, const uint8_t key3[32]) {
    uint8_t id[16];
    zeltest::Id16(id);
    zeltest::WriteFile(dir_ / "block", Bytes(sector.begin() + 60, sector.begin() + 124));
    const std::string k = ToHex(key3, 32);
    int status = 0;
    const std::string out = zeltest::RunCommand(
        "cd '" + dir_.string() + "' && openssl enc -d -chacha20 -K " + k + " -iv 00000000" + ToHex(id, 12) +
            " -in block -out plain1 && openssl enc -d -aes-256-ecb -nopad -K " + k +
            " -in plain1 -out plain2",
        &status);
    EXPECT_EQ(status, 0) << out;
    return zeltest::ReadFile(dir_ / "plain2");
  }
  // Working key 3 from a key 0 and the sector's nonces; from key 2 when key0 is null.
  static void Key3(const Bytes& sector, const uint8_t* key0, const uint8_t* key2, uint8_t out[32]) {
    uint8_t id[16];
    zeltest::Id16(id);
    if (key0) {
      std::memcpy(out, key0, 32);
      DeriveKey32(id, &sector[4], out);
      DeriveKey32(id, &sector[124], out);
    } else {
      std::memcpy(out, key2, 32);
    }
    DeriveKey32(id, &sector[140], out);
  }
};

TEST_F(RootKeyTest, OnlineSectorUnderTheFactoryKey) {
  const KeySet k = MakeSet();
  model::SetDeviceSerial(kSerial);
  KeyCommandSector s;
  BuildOnlineRootKeySector(ctx_, k.rootBytes.data(), s);
  const Bytes sector = Sector512(reinterpret_cast<uint8_t*>(&s));
  EXPECT_EQ(GetLE32(&sector[0]), 0u);
  EXPECT_EQ(Bytes(sector.begin() + 20, sector.begin() + 24), Bytes(4, 0x55));
  EXPECT_EQ(GetLE64(&sector[24]), GetLE64(&sector[148])) << "one clock reading";
  EXPECT_EQ(GetLE64(&sector[24]), clock_ - 1);
  EXPECT_EQ(Bytes(sector.begin() + 56, sector.begin() + 60), Bytes(4, 0x55));
  EXPECT_EQ(Bytes(sector.begin() + 188, sector.begin() + 192), Bytes(4, 0x55));
  uint8_t id[16], key0[32], key3[32];
  zeltest::Id16(id);
  std::memcpy(key0, id, 16);
  std::memset(key0 + 16, DeviceProfile().factoryKeyFillByte, 16);
  Key3(sector, key0, nullptr, key3);
  EXPECT_EQ(OpensslKeyBlock(sector, key3), Bytes(k.rootBytes.begin() + 4, k.rootBytes.begin() + 68));

  // The programmer installs it; a changed head or body is refused first.
  zeltest::ProgrammerImage image(id);
  Bytes head = sector, body = sector;
  head[9] ^= 1;
  body[100] ^= 1;
  EXPECT_EQ(image.keys.SetUserRootKey(head.data()), -3);
  EXPECT_EQ(image.keys.SetUserRootKey(body.data()), -2);
  Bytes good = sector;
  EXPECT_EQ(image.keys.SetUserRootKey(good.data()), 1);
  EXPECT_EQ(image.Slot(0), Bytes(k.rootBytes.begin() + 4, k.rootBytes.begin() + 68));
}

// Offline over a root key set before and over its root use key: the programmer that holds that
// root key installs the new one; the file is a sealed command block named by both checks.
TEST_F(RootKeyTest, OfflineOverTheRootKeyAndOverItsUseKey) {
  const KeySet a = MakeSet(), b = MakeSet(), c = MakeSet();
  uint8_t id[16];
  zeltest::Id16(id);
  zeltest::ProgrammerImage image(id);
  Install(image, a.rootBytes);

  // Over A's root key: B.
  TheDeviceModel().DeviceId.fill(0);
  const uint64_t before = clock_;
  EXPECT_EQ(SetUserRootKeyOffline(ctx_, b.root.string(), a.root.string()), 0);
  EXPECT_TRUE(std::equal(id, id + 16, TheDeviceModel().DeviceId.begin()));
  const std::string name =
      OfflineCommandFileName(kSerial, GetLE32(&b.rootBytes[36]), GetLE32(&a.rootBytes[36]));
  const fs::path file = dir_ / "CmdKpf" / kSerial / name;
  EXPECT_EQ(log_, "Please Copy " + file.string() + " To Vandrellix!!! To Set Root Key Offline\n");
  EXPECT_EQ(opened_, std::vector<std::string>{(dir_ / "CmdKpf" / kSerial).string()});
  Bytes block = zeltest::ReadFile(file);
  ASSERT_EQ(block.size(), 512u);
  EXPECT_EQ(zeltest::CheckCommandBlock(block.data(), id, DeviceProfile()), 0x9AA5);
  Bytes sector(block.begin() + 80, block.begin() + 272);
  EXPECT_EQ(GetLE64(&sector[24]), before) << "read before nonce 1";
  EXPECT_EQ(GetLE64(&sector[148]), before + 1) << "read after nonce 3";
  uint8_t key3[32];
  Key3(sector, &a.rootBytes[4], nullptr, key3);
  EXPECT_EQ(OpensslKeyBlock(sector, key3), Bytes(b.rootBytes.begin() + 4, b.rootBytes.begin() + 68));
  Bytes cmd = Sector512(sector.data());
  EXPECT_EQ(image.keys.SetUserRootKey(cmd.data()), 1);
  EXPECT_EQ(image.Slot(0), Bytes(b.rootBytes.begin() + 4, b.rootBytes.begin() + 68));

  // Over B's root use key: C. Head and nonce 2 come from the use key.
  log_.clear();
  EXPECT_EQ(SetUserRootKeyOffline(ctx_, c.root.string(), b.rootUse.string()), 0);
  block = zeltest::ReadFile(
      dir_ / "CmdKpf" / kSerial /
      OfflineCommandFileName(kSerial, GetLE32(&c.rootBytes[36]), GetLE32(&b.rootBytes[36])));
  ASSERT_EQ(block.size(), 512u);
  sector.assign(block.begin() + 80, block.begin() + 272);
  EXPECT_EQ(Bytes(sector.begin(), sector.begin() + 56),
            Bytes(b.useBytes.begin() + 96, b.useBytes.begin() + 152));
  EXPECT_EQ(Bytes(sector.begin() + 124, sector.begin() + 140),
            Bytes(b.useBytes.begin() + 68, b.useBytes.begin() + 84));
  EXPECT_EQ(Bytes(sector.begin() + 56, sector.begin() + 60), Bytes(4, 0x55));
  EXPECT_EQ(Bytes(sector.begin() + 188, sector.begin() + 192), Bytes(4, 0x55));
  EXPECT_EQ(GetLE64(&sector[24]), ~uint64_t{0});
  Key3(sector, nullptr, &b.useBytes[4], key3);
  EXPECT_EQ(OpensslKeyBlock(sector, key3), Bytes(c.rootBytes.begin() + 4, c.rootBytes.begin() + 68));
  cmd = Sector512(sector.data());
  EXPECT_EQ(image.keys.SetUserRootKey(cmd.data()), 1);
  EXPECT_EQ(image.Slot(0), Bytes(c.rootBytes.begin() + 4, c.rootBytes.begin() + 68));
  EXPECT_EQ(image.Slot(1), Bytes(b.rootBytes.begin() + 4, b.rootBytes.begin() + 68));

  // Python: the CRC-16 (binascii.crc_hqx), the XOR byte and the signature of both files.
  const char check[] = R"(
import sys, binascii
for p in sys.argv[1:]:
    b = open(p, 'rb').read()
    x = 0
    for c in b[4:]: x ^= c
    ok = len(b) == 512 and int.from_bytes(b[0:2], 'little') == binascii.crc_hqx(b[2:], 0) and b[3] == x
    ok = ok and b[48:64] == b'ZelIspCFVxVxZi<\xc3' and int.from_bytes(b[64:68], 'little') == 0x9AA5
    print('ok' if ok else 'bad ' + p)
)";
  std::string args;
  for (const std::string& n : Names(dir_ / "CmdKpf" / kSerial))
    args += " '" + (dir_ / "CmdKpf" / kSerial / n).string() + "'";
  EXPECT_EQ(zeltest::RunPython(dir_, check, args), "ok\nok\n");
  // The names: both checks as 8 upper-case digits, leading zeros kept.
  EXPECT_EQ(OfflineCommandFileName(kSerial, 0x00AB00CD, 0xF),
            std::string("Set_") + kSerial + "_00AB00CD_By_0000000F.CmdKpf");
}

TEST_F(RootKeyTest, OfflineRefusals) {
  const KeySet a = MakeSet(), b = MakeSet();
  const KeySet other = MakeSet("98FEDCBA98765432100123456789CD");
  fs::path fileKey, fileUse;
  for (const std::string& n : Names(a.folder))
    if (n.find("_FileKey.kkf") != std::string::npos) fileKey = a.folder / n;
  for (const std::string& n : Names(ToUse()))
    if (n.find("_FileKey.usekkf") != std::string::npos) fileUse = ToUse() / n;
  fs::copy_file(a.root, dir_ / "upper.KKF");
  fs::copy_file(a.root, dir_ / "root.txt");
  struct Row {
    fs::path next, previous;
    int result;
  } rows[] = {
      {b.root, dir_ / "root.txt", -2},
      {b.root, dir_ / "upper.KKF", -2},  // extensions are compared exactly
      {b.root, dir_ / "missing.kkf", -1},
      {b.root, fileKey, -1},
      {b.root, fileUse, -1},
      {b.root, dir_ / "missing.usekkf", -1},
      {fileKey, a.root, -2},
      {dir_ / "missing.kkf", a.root, -2},
      {b.root, other.rootUse, -2},  // a use key of another programmer
      {b.root, other.root, -2},     // a root key of another programmer
  };
  for (const Row& r : rows)
    EXPECT_EQ(SetUserRootKeyOffline(ctx_, r.next.string(), r.previous.string()), r.result) << r.previous;
  EXPECT_FALSE(fs::exists(dir_ / "CmdKpf"));
  EXPECT_EQ(log_, "");

  // A file that cannot be written: one line, not "Please Copy".
  const std::string name =
      OfflineCommandFileName(kSerial, GetLE32(&b.rootBytes[36]), GetLE32(&a.rootBytes[36]));
  fs::create_directories(dir_ / "CmdKpf" / kSerial / name);
  // The command files' folders are key folders: private ones pass without a line.
  fs::permissions(dir_ / "CmdKpf", fs::perms::owner_all);
  fs::permissions(dir_ / "CmdKpf" / kSerial, fs::perms::owner_all);
  EXPECT_EQ(SetUserRootKeyOffline(ctx_, b.root.string(), a.root.string()), -3);
  EXPECT_EQ(log_, "Cannot write the command file " + (dir_ / "CmdKpf" / kSerial / name).string() + "\n");
  EXPECT_TRUE(opened_.empty());
}

// The button, offline: an invalid serial and a "No" stop at once; missing key folders and
// cancelled dialogs stop silently; otherwise the two dialogs and the file.
TEST_F(RootKeyTest, ButtonOffline) {
  std::string box = "98123";
  SendRootKey(ctx_, box);
  EXPECT_TRUE(ui_.calls.empty());
  box = kSerial;
  ui_.messageAnswers = {IDNO};
  SendRootKey(ctx_, box);
  ASSERT_EQ(ui_.calls.size(), 1u);
  EXPECT_EQ(ui_.calls[0].text,
            "No Vandrellix Connected...Select Yes To Set New RootKey By RootKey Setted Before?");
  EXPECT_EQ(ui_.calls[0].caption, "Tips");
  EXPECT_EQ(ui_.calls[0].flags, 4u);
  ui_.messageAnswers = {IDYES};
  SendRootKey(ctx_, box);
  EXPECT_EQ(ui_.calls.size(), 2u) << "no key folder: no dialog";

  const KeySet a = MakeSet(), b = MakeSet();
  ui_.calls.clear();
  ui_.messageAnswers = {IDYES, IDYES};
  ui_.fileAnswers = {b.root.string(), std::nullopt};
  log_.clear();
  SendRootKey(ctx_, box);
  ASSERT_EQ(ui_.calls.size(), 3u);
  EXPECT_EQ(ui_.calls[1].text, "Open *RootKey.KKF To Set");
  EXPECT_EQ(ui_.calls[2].text, "Open *RootKey.KKF,*RootKey.UseKkf To Set");
  EXPECT_EQ(ctx_.od1.Filter, "File format:KKF,UseKkf|*.KKF;*.UseKkf;");
  EXPECT_EQ(ctx_.od1.InitialDir, (dir_ / "KKF").string());
  EXPECT_EQ(ctx_.od1.FileName, "*RootKey.*");
  EXPECT_FALSE(fs::exists(dir_ / "CmdKpf"));

  ui_.fileAnswers = {b.root.string(), a.root.string()};
  window_.language.Set(0);
  SendRootKey(ctx_, box);
  EXPECT_EQ(ui_.calls[4].text, "选择将被设置的*RootKey.KKF");
  EXPECT_EQ(ui_.calls[5].text, "选择已被设置进机器的的*RootKey.KKF,*RootKey.UseKkf");
  EXPECT_NE(log_.find("Please Copy "), std::string::npos);
  EXPECT_EQ(Names(dir_ / "CmdKpf" / kSerial).size(), 1u);
}

// The button, online: a key of another programmer is refused before anything is written; the
// find and its log lines come first.
TEST_F(RootKeyTest, ButtonOnlineRefusesTheKeyOfAnotherProgrammer) {
  const std::string serial2 = "98FEDCBA98765432100123456789CD";
  const KeySet mine = MakeSet();
  MakeSet(serial2);
  zeltest::FakeDisk d = Disk(0, serial2);
  fs::create_directories(Mount(0));
  AddFakeDisk(sysfs_, d);
  std::vector<std::string> lines = zeltest::BaseMountLines();
  lines.push_back(zeltest::MountLine(100, d.partitions[0].second, "/", Mount(0).string()));
  zeltest::WriteMountInfo(env_.mountInfo, lines);
  ui_.fileAnswers = {mine.root.string()};
  std::string box;
  log_.clear();
  ctx_.CommandDiskDrive = "stale";
  SendRootKey(ctx_, box);
  EXPECT_EQ(box, serial2);
  EXPECT_EQ(ui_.calls.size(), 1u);
  EXPECT_EQ(ui_.calls[0].text, "Open *RootKey.KKF");
  EXPECT_EQ(ctx_.od1.InitialDir, (dir_ / "KKF" / serial2).string());
  EXPECT_EQ(log_, "Found KT350:" + serial2 + "\nThe root key belongs to another programmer " + kSerial +
                      ", connected: " + serial2 + "\n");
  EXPECT_TRUE(Names(Mount(0)).empty());
  EXPECT_EQ(ctx_.CommandDiskDrive, "");
  EXPECT_FALSE(fs::exists(dir_ / "SendKkf"));
}

TEST_F(RootKeyTest, FindZel350LogsTwiceWhenNoProgrammerIsThere) {
  std::string box = "kept";
  zeltest::FakeDisk d = Disk(0);
  d.vendor = "OTHER";
  AddFakeDisk(sysfs_, d);
  EXPECT_EQ(FindZel350(ctx_, box), -2);
  EXPECT_EQ(log_, "No Found Zel350\nNo Found Zel350\n");
  env_.sysfsRoot = (dir_ / "none").string();
  log_.clear();
  EXPECT_EQ(FindZel350(ctx_, box), -1);
  EXPECT_EQ(log_, "No Found Zel350\n");
  EXPECT_EQ(box, "kept");
}

// Known answers under the fixed clock, the counting random source and the default profile: the
// phase-1 and phase-2 command blocks of an online transfer and both offline files; the echo
// words in Python's echo of the phase-2 block.
TEST_F(RootKeyTest, KnownAnswers) {
  const KeySet a = MakeSet(), b = MakeSet();
  model::SetDeviceSerial(kSerial);
  SerialTags tags;
  uint8_t id[16];
  zeltest::Id16(id);
  ComputeSerialTags(id, DeviceProfile(), tags);
  uint8_t argument[432] = {};
  env_.RandomBytes(128, argument + 128);
  uint8_t phase1[512], phase2[512];
  BuildCommandBlock(phase1, tags, kCommandCheckDisk, argument, sizeof argument);
  KeyCommandSector s;
  BuildOnlineRootKeySector(ctx_, a.rootBytes.data(), s);
  BuildCommandBlock(phase2, tags, kCommandSetRootKey, reinterpret_cast<uint8_t*>(&s), sizeof s);
  zeltest::WriteFile(dir_ / "phase1", Bytes(phase1, phase1 + 512));
  zeltest::WriteFile(dir_ / "phase2", Bytes(phase2, phase2 + 512));
  ASSERT_EQ(SetUserRootKeyOffline(ctx_, b.root.string(), a.root.string()), 0);
  ASSERT_EQ(SetUserRootKeyOffline(ctx_, b.root.string(), a.rootUse.string()), 0);
  std::string args = " '" + (dir_ / "phase1").string() + "' '" + (dir_ / "phase2").string() + "'";
  for (const std::string& n : Names(dir_ / "CmdKpf" / kSerial))
    args += " '" + (dir_ / "CmdKpf" / kSerial / n).string() + "'";
  const char digest[] = R"(
import sys, hashlib, binascii
h = hashlib.sha256()
for p in sys.argv[1:]:
    h.update(open(p, 'rb').read())
print(h.hexdigest())
b = open(sys.argv[2], 'rb').read()
e = bytearray(b'\x55' * 1024)
for w in range(16):
    e[4 * w:4 * w + 4] = (int.from_bytes(b[4 * w:4 * w + 4], 'little') ^ 0xFFF28AC3).to_bytes(4, 'little')
e[64:80] = b[64:80]
e[510:512] = binascii.crc_hqx(bytes(e[:510]), 0).to_bytes(2, 'little')
open(sys.argv[1] + '.echo', 'wb').write(e)
)";
  EXPECT_EQ(zeltest::RunPython(dir_, digest, args),
            "25dfb5a306742bc58f028153b6aa001dccc4c919e7f754665088d5dbbdc0711c\n");
  const Bytes echo = zeltest::ReadFile(dir_ / "phase1.echo");
  ASSERT_EQ(echo.size(), 1024u);
  EXPECT_EQ(CheckEcho(echo.data(), phase2, DeviceProfile().echoWord2), 0);
  EXPECT_EQ(CheckEcho(echo.data(), phase2, DeviceProfile().echoWord1), -3);
  EXPECT_EQ(DeviceProfile().echoWord1, 0xFAABEE24u);
}

}  // namespace
