// Root and file key creation and use-key generation: the builders against openssl's Poly1305
// and pinned known answers, the key-set workflow's folders, names and records, its refusals and
// stops, and use keys that the device's head check accepts.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "device/keycommand.h"
#include "device/keyderive.h"
#include "keyworkflow_util.h"
#include "security/usekeys.h"
#include "util/byteorder.h"
#include "util/crc.h"

namespace fs = std::filesystem;
using namespace zel;
using zeltest::Bytes;
using zeltest::kSerial;
using zeltest::ToHex;

namespace {

class KeyBuildTest : public zeltest::KeyWorkflowTest {
 protected:
  // Folders below the program's folder made as the program makes key folders (mode 0700), so
  // a workflow finds none to tighten.
  void CreatePrivateFolders(const fs::path& folder) {
    fs::create_directories(folder);
    for (fs::path f = folder; f != dir_ && f.has_relative_path(); f = f.parent_path())
      fs::permissions(f, fs::perms::owner_all);
  }
};
class UseKeyTest : public zeltest::KeyWorkflowTest {};

KkfRecord FixedRecord(uint16_t first, uint16_t last) {
  KkfRecord r;
  std::memset(&r, 0x55, sizeof r);
  std::memset(r.creator, 0, 8);
  std::memcpy(r.creator, "Tester", 6);
  PutLE32(r.stamp, 826002367);
  uint8_t serial[15];
  SerialTextToBytes(kSerial, serial);
  std::memcpy(r.serial, serial + 1, 14);
  PutLE16(r.firstSlot, first);
  PutLE16(r.lastSlot, last);
  return r;
}

// Tags 1..3 recomputed by openssl over the masked block and key the builder used, and the key
// bytes pinned: the pass phrases and masks of the default profile make the same keys tomorrow.
TEST_F(KeyBuildTest, TagsMatchOpensslAndKnownAnswers) {
  struct Seen {
    int tag;
    Bytes block, key;
  };
  std::vector<Seen> seen;
  SetKeyBuildObserver([&](int tag, const uint8_t* block, const uint8_t* key) {
    seen.push_back({tag, Bytes(block, block + 256), Bytes(key, key + 32)});
  });
  KkfRecord root = FixedRecord(0, 999);
  ASSERT_EQ(BuildRootKey(ctx_, root, "key text"), 0);
  KkfRecord file = root;
  PutLE16(file.firstSlot, 100);
  PutLE16(file.lastSlot, 199);
  ASSERT_EQ(BuildFileKey(ctx_, file, "key text"), 0);
  SetKeyBuildObserver(nullptr);
  ASSERT_EQ(seen.size(), 5u);

  const uint8_t* rootBytes = reinterpret_cast<const uint8_t*>(&root);
  const uint8_t* fileBytes = reinterpret_cast<const uint8_t*>(&file);
  const Bytes expected[5] = {Bytes(rootBytes + 4, rootBytes + 20), Bytes(rootBytes + 20, rootBytes + 36),
                             Bytes(rootBytes + 36, rootBytes + 40), Bytes(fileBytes + 4, fileBytes + 20),
                             Bytes(fileBytes + 20, fileBytes + 36)};
  for (size_t i = 0; i < seen.size(); ++i) {
    const fs::path in = dir_ / ("block" + std::to_string(i));
    zeltest::WriteFile(in, seen[i].block);
    int status = 0;
    std::string out = zeltest::RunCommand(
        "openssl mac -macopt hexkey:" + ToHex(seen[i].key) + " -in '" + in.string() + "' POLY1305", &status);
    ASSERT_EQ(status, 0) << out;
    const Bytes tag = zeltest::FromHex(out);
    ASSERT_EQ(tag.size(), 16u);
    EXPECT_EQ(Bytes(tag.begin(), tag.begin() + expected[i].size()), expected[i]) << "tag " << i;
  }
  // The masks differ per tag and the block is laid out as the record says.
  EXPECT_EQ(seen[0].block[0] ^ seen[0].block[0 + 192], 0);  // bytes 192.. copy bytes 0..63
  EXPECT_EQ(seen[0].block[64] ^ seen[1].block[64], 0x2A ^ 0x3B);

  EXPECT_EQ(std::string(root.tag, 4), "Root");
  EXPECT_EQ(std::string(file.tag, 4), "File");
  EXPECT_EQ(Bytes(fileBytes + 36, fileBytes + 40), Bytes(rootBytes + 36, rootBytes + 40));
  EXPECT_EQ(GetLE32(root.crc), Crc32(rootBytes + 4, 80));
  EXPECT_EQ(ToHex(rootBytes + 4, 36),
            "93429af1c23ba989d1b894a42cf6f1f63658161f818dd52cc46fc8e427d34ee546d32f2a");
  EXPECT_EQ(ToHex(fileBytes + 4, 32), "99f08ca80791e3946077fad40e42a383850935d28b764b9b9662b2e1546fd998");
}

TEST_F(KeyBuildTest, KeyGroupTable) {
  EXPECT_EQ(KeyGroupSlots(0), 1000u);
  EXPECT_EQ(KeyGroupSlots(1), 100u);
  EXPECT_EQ(KeyGroupSlots(2), 10u);
  EXPECT_EQ(KeyGroupSlots(3), 1u);
  EXPECT_EQ(KeyGroupSlots(-1), 100u);
  EXPECT_EQ(KeyGroupSlots(4), 100u);
}

// Group 1: the root key and ten file keys in the set folder, the file keys again in ToSet,
// one check text, the use keys in ToUse; modes of key folders and files.
TEST_F(KeyBuildTest, GroupOneMakesTheSetItsToSetCopyAndUseKeys) {
  ctx_.CommandDiskDrive = "/media/disk";  // emptied first: no root use key is handed on
  const KeySetInputs shown = Create(1);
  EXPECT_TRUE(ctx_.CommandDiskDrive.empty());
  ASSERT_EQ(lastCreate_, 0);
  EXPECT_EQ(shown.dateTime, "20260304_050607");
  const fs::path d = SetDir();
  ASSERT_FALSE(d.empty());
  const std::string setName = d.filename().string();
  ASSERT_EQ(setName.size(), 24u);
  const std::string check = setName.substr(16);
  std::string shortSerial = kSerial;
  ShortSerial(shortSerial);

  std::vector<std::string> expectSet = {setName + "_" + shortSerial + "_RootKey.kkf"}, expectToSet;
  for (int f = 0; f < 1000; f += 100) {
    char range[32];
    std::snprintf(range, sizeof range, "%03d_%03d", f, f + 99);
    expectToSet.push_back(std::string(range) + "_" + setName + "_" + kSerial + "_FileKey.kkf");
  }
  expectSet.insert(expectSet.begin(), expectToSet.begin(), expectToSet.end());
  std::sort(expectSet.begin(), expectSet.end());
  EXPECT_EQ(Names(d), expectSet);
  EXPECT_EQ(Names(ToSet()), expectToSet);

  uint8_t buf[96];
  const Bytes root = Record(d / (setName + "_" + shortSerial + "_RootKey.kkf"));
  ASSERT_EQ(ReadKkfFile((d / (setName + "_" + shortSerial + "_RootKey.kkf")).string(), buf), 1);
  char checkHex[9];
  std::snprintf(checkHex, sizeof checkHex, "%08X", GetLE32(&root[36]));
  EXPECT_EQ(check, checkHex);
  EXPECT_EQ(GetLE16(&root[88]), 0);
  EXPECT_EQ(GetLE16(&root[90]), 999);
  EXPECT_EQ(GetLE32(&root[48]), SystemTimeToMs2000(now_) / 1000);
  EXPECT_EQ(std::string(root.begin() + 40, root.begin() + 48), std::string("Tester\0\0", 8));
  for (int f = 0; f < 1000; f += 100) {
    const std::string name = expectToSet[f / 100];
    ASSERT_EQ(ReadKkfFile((d / name).string(), buf), 2) << name;
    EXPECT_EQ(Record(d / name), Record(ToSet() / name));
    EXPECT_EQ(GetLE16(buf + 88), f);
    EXPECT_EQ(GetLE16(buf + 90), f + 99);
    EXPECT_EQ(Bytes(buf + 36, buf + 40), Bytes(root.begin() + 36, root.begin() + 40));
    EXPECT_EQ(zeltest::ModeOf(d / name), 0600u);
  }
  EXPECT_EQ(zeltest::ModeOf(d), 0700u);
  EXPECT_EQ(zeltest::ModeOf(ToSet()), 0700u);
  // The device model holds the programmer's identity and the root key's block.
  EXPECT_EQ(TheDeviceModel().DeviceId[0], 0x98);
  EXPECT_EQ(TheDeviceModel().DeviceId[15], 0x98);
  EXPECT_EQ(TheDeviceModel().KeySlotBuf[0], root[4]);
  // Use keys: one per key, and UseKeySourceDir empty again.
  EXPECT_EQ(Names(ToUse()).size(), 11u);
  EXPECT_TRUE(ctx_.UseKeySourceDir.empty());
  EXPECT_EQ(log_, "");
}

TEST_F(KeyBuildTest, KeyGroupsGiveTheirFileKeys) {
  const struct {
    int group;
    size_t keys;
    const char* firstName;
    const char* lastName;
  } rows[] = {{0, 1, "000_999", "000_999"},
              {2, 100, "000_009", "990_999"},
              {3, 1000, "000_000", "999_999"},
              {-1, 10, "000_099", "900_999"}};
  for (const auto& row : rows) {
    fs::remove_all(Kkf());
    ++now_.wSecond;
    Create(row.group);
    ASSERT_EQ(lastCreate_, 0);
    const std::vector<std::string> names = Names(ToSet());
    ASSERT_EQ(names.size(), row.keys) << row.group;
    EXPECT_EQ(names.front().substr(0, 7), row.firstName);
    EXPECT_EQ(names.back().substr(0, 7), row.lastName);
    EXPECT_EQ(Names(SetDir()).size(), row.keys + 1);
    EXPECT_EQ(Names(ToUse()).size(), row.keys + 1);
  }
}

// The same inputs twice: the same names and key bytes, records that differ only in the nonce
// and CRC; the first set's ToSet keys move to OldKkf first.
TEST_F(KeyBuildTest, SecondRunRepeatsTheKeysAndMovesToSet) {
  Create(1);
  const fs::path d = SetDir();
  std::map<std::string, Bytes> first;
  for (const std::string& n : Names(d)) first[n] = Record(d / n);
  // The stamp shown by the first run, with or without underscores, gives the same keys.
  const KeySetInputs again = Create(1, kSerial, "20260304050607");
  ASSERT_EQ(lastCreate_, 0);
  EXPECT_EQ(again.dateTime, "20260304_050607");
  ASSERT_EQ(SetDir(), d);
  for (const auto& [name, bytes] : first) {
    const Bytes now = Record(d / name);
    ASSERT_EQ(now.size(), 96u);
    for (size_t i = 0; i < 96; ++i)
      if (i < 68 || i >= 88) {
        EXPECT_EQ(now[i], bytes[i]) << name << " byte " << i;
      }
    EXPECT_NE(Bytes(now.begin() + 68, now.begin() + 84), Bytes(bytes.begin() + 68, bytes.begin() + 84));
  }
  EXPECT_EQ(Names(dir_ / "OldKkf" / "ToSet" / kSerial), Names(ToSet()));
  EXPECT_EQ(Names(dir_ / "OldKkf" / "ToUse" / kSerial), Names(ToUse()));
}

TEST_F(KeyBuildTest, InputsAsTheKeysTakeThem) {
  // A creator of 10 characters is cut to 8; a key text beyond 64 bytes changes nothing.
  const std::string text64(64, 'k');
  KeySetInputs in = Create(0, kSerial, "2026031", text64 + "tail", "0123456789");
  ASSERT_EQ(lastCreate_, 0);
  EXPECT_EQ(in.creator, "01234567");
  EXPECT_EQ(in.dateTime, "20260304_050607");  // seven digits are no stamp: the clock is used
  const Bytes a = Record(ToSet() / Names(ToSet())[0]);
  EXPECT_EQ(std::string(a.begin() + 40, a.begin() + 48), "01234567");
  Create(0, kSerial, "", text64, "0123456789");
  const Bytes b = Record(ToSet() / Names(ToSet())[0]);
  EXPECT_EQ(Bytes(a.begin() + 4, a.begin() + 36), Bytes(b.begin() + 4, b.begin() + 36));

  // Eight double-byte characters: their first 8 bytes of 8-bit text.
  fs::remove_all(Kkf());
  in = Create(0, kSerial, "", "", "数据数据数据数据");
  EXPECT_EQ(in.creator, "数据数据数据数据");
  const Bytes c = Record(ToSet() / Names(ToSet())[0]);
  EXPECT_EQ(std::string(c.begin() + 40, c.begin() + 48), "\xca\xfd\xbe\xdd\xca\xfd\xbe\xdd");

  // A stamp with a month of 13 is folded; the folded stamp names the set.
  fs::remove_all(Kkf());
  in = Create(0, kSerial, "20261305_010203");
  EXPECT_EQ(in.dateTime, "20260105_010203");
  EXPECT_EQ(SetDir().filename().string().substr(0, 15), "20260105_010203");

  // An invalid serial: nothing is written.
  fs::remove_all(Kkf());
  for (const char* bad : {"99"
                          "0123456789ABCDEF0123456789AB",
                          "98"
                          "0123456789ABCDEF0123456789A"}) {
    Create(1, bad);
    EXPECT_EQ(lastCreate_, -1);
    EXPECT_FALSE(fs::exists(Kkf()));
  }
}

// A regular file where a folder must be made stops the creation with one line naming it (after
// the key folder's own refusal), and nothing after that step runs.
TEST_F(KeyBuildTest, StopsAtTheFirstFailedStep) {
  const std::string refused = "Key folder refused (a link, a file or another user's folder): ";
  zeltest::WriteBytes(Kkf(), "x");
  Create(1);
  EXPECT_EQ(lastCreate_, -2);
  EXPECT_EQ(log_, refused + Kkf().string() + "\n" + "Key creation stopped: cannot create the folder " +
                      (Kkf() / "ToSet" / kSerial).string() + "\n");
  EXPECT_FALSE(fs::exists(dir_ / "OldKkf"));

  // A file standing as the ToSet folder: it cannot be moved away.
  fs::remove(Kkf());
  fs::create_directories(Kkf() / "ToSet");
  zeltest::WriteBytes(ToSet(), "x");
  log_.clear();
  Create(1);
  EXPECT_EQ(lastCreate_, -2);
  EXPECT_EQ(log_, "Key creation stopped: the old ToSet keys could not be moved to " +
                      (dir_ / "OldKkf" / "ToSet" / kSerial).string() + "/\n");
  EXPECT_FALSE(fs::exists(SerialDir()));

  // A file where the set folder goes: no root key, no use keys.
  fs::remove_all(Kkf());
  Create(1);
  const fs::path d = SetDir();
  fs::remove_all(Kkf());
  fs::remove_all(dir_ / "OldKkf");
  CreatePrivateFolders(d.parent_path());
  zeltest::WriteBytes(d, "x");
  log_.clear();
  Create(1);
  EXPECT_EQ(lastCreate_, -2);
  EXPECT_EQ(log_, refused + d.string() + "\n" + "Key creation stopped: cannot create the folder " +
                      d.string() + "\n");
  EXPECT_TRUE(Names(ToSet()).empty());
  EXPECT_FALSE(fs::exists(ToUse()));

  // A file where a key file goes: the keys before it stay, nothing after it is written.
  fs::remove_all(Kkf());
  const std::string blocked = "300_399_" + d.filename().string() + "_" + kSerial + "_FileKey.kkf";
  CreatePrivateFolders(d / blocked);
  log_.clear();
  Create(1);
  EXPECT_EQ(lastCreate_, -2);
  EXPECT_EQ(log_, "Key creation stopped: cannot write the key file " + (d / blocked).string() + "\n");
  EXPECT_EQ(Names(ToSet()).size(), 3u);
  EXPECT_FALSE(fs::exists(ToUse()));
}

// ---- Use keys -------------------------------------------------------------------------------

// Every use key: CRCs good, its block verifies under the source key derived with nonce A for
// the folder's serial, and its key is that key derived again with nonce B.
TEST_F(UseKeyTest, UseKeysVerifyUnderTheirSourceKeys) {
  Create(1);
  const fs::path d = SetDir();
  const std::string setName = d.filename().string();
  uint8_t id16[16];
  SerialTextToBytes(kSerial, id16);
  id16[15] = 0x98;
  const DeviceProfile profile;
  std::string shortSerial = kSerial;
  ShortSerial(shortSerial);
  const std::vector<std::string> names = Names(ToUse());
  ASSERT_EQ(names.size(), 11u);
  for (const std::string& name : names) {
    uint8_t use[156];
    const int kind = ReadUseKkfFile((ToUse() / name).string(), use);
    const bool root = name.find("_RootKey.usekkf") != std::string::npos;
    ASSERT_EQ(kind, root ? 3 : 4) << name;
    EXPECT_EQ(zeltest::ModeOf(ToUse() / name), 0600u);
    const std::string sourceName =
        root ? setName + "_" + shortSerial + "_RootKey.kkf" : name.substr(0, name.size() - 7) + ".kkf";
    EXPECT_EQ(name, root ? setName + "_" + kSerial + "_RootKey.usekkf" : name);
    const Bytes source = Record(d / sourceName);
    ASSERT_EQ(source.size(), 96u) << sourceName;
    EXPECT_EQ(Bytes(use + 36, use + 68), Bytes(source.begin() + 36, source.begin() + 68));
    EXPECT_EQ(Bytes(use + 88, use + 96), Bytes(source.begin() + 88, source.begin() + 96));
    EXPECT_EQ(GetLE16(use + 96), root ? 0 : GetLE16(&source[88]));
    EXPECT_EQ(GetLE16(use + 98), root ? 999 : GetLE16(&source[90]));
    EXPECT_EQ(Bytes(use + 120, use + 128), Bytes(8, 0xFF));
    uint8_t key[32];
    std::memcpy(key, &source[4], 32);
    DeriveKey32(id16, use + 100, key, profile);
    EXPECT_EQ(CheckCommandHead(use + 96, key, id16, profile), 0) << name;
    DeriveKey32(id16, use + 68, key, profile);
    EXPECT_EQ(Bytes(key, key + 32), Bytes(use + 4, use + 36)) << name;
  }
}

TEST_F(UseKeyTest, FolderChoiceAndRefusals) {
  // Without the key root nothing happens, not even the dialog.
  EXPECT_EQ(GenerateUseKeys(ctx_), -1);
  EXPECT_TRUE(ui_.calls.empty());
  Create(1);
  const fs::path d = SetDir();
  fs::remove_all(Kkf() / "ToUse");
  // Folders that are no key set, through the dialog.
  const std::string name = d.filename().string();
  const fs::path bad[] = {SerialDir() / name.substr(1),
                          SerialDir() / (name + "x"),
                          Kkf() / ("99" + std::string(kSerial).substr(2)) / name,
                          d / "deeper",
                          SerialDir(),
                          dir_ / "other" / kSerial / name};
  for (const fs::path& folder : bad) {
    fs::create_directories(folder);
    ui_.fileAnswers.push_back(folder.string());
    EXPECT_EQ(GenerateUseKeys(ctx_), -1) << folder;
    EXPECT_FALSE(fs::exists(Kkf() / "ToUse")) << folder;
  }
  ui_.fileAnswers.push_back(std::nullopt);
  EXPECT_EQ(GenerateUseKeys(ctx_), -1);
  ASSERT_EQ(ui_.calls.size(), std::size(bad) + 1);
  EXPECT_EQ(ui_.calls[0].kind, "ChooseFolder");
  EXPECT_EQ(ui_.calls[0].text, "Select RootKey And FileKey Directory");
  // The key set itself, with a trailing separator, and its path spelt with "..".
  ui_.fileAnswers.push_back(d.string() + "/");
  EXPECT_EQ(GenerateUseKeys(ctx_), 11);
  ui_.fileAnswers.push_back((Kkf() / "ToUse" / ".." / kSerial / name).string());
  EXPECT_EQ(GenerateUseKeys(ctx_), 11);
}

TEST_F(UseKeyTest, RunsGiveFreshUseKeysAndHandOnTheRootUseKey) {
  Create(1);
  const fs::path d = SetDir();
  std::map<std::string, Bytes> first;
  for (const std::string& n : Names(ToUse())) first[n] = Record(ToUse() / n);
  // After an answered root-key transfer, the set's root use key is handed on.
  ctx_.CommandDiskDrive = "/media/disk";
  ctx_.UseKeySourceDir = d.string();
  EXPECT_EQ(GenerateUseKeys(ctx_), 11);
  const std::string rootUse =
      (ToUse() / (d.filename().string() + "_" + kSerial + "_RootKey.usekkf")).string();
  EXPECT_EQ(ctx_.UseKeySourceDir, rootUse);
  for (const auto& [name, before] : first) {
    const Bytes now = Record(ToUse() / name);
    EXPECT_NE(Bytes(now.begin() + 4, now.begin() + 36), Bytes(before.begin() + 4, before.begin() + 36));
    EXPECT_NE(Bytes(now.begin() + 100, now.begin() + 116), Bytes(before.begin() + 100, before.begin() + 116));
    EXPECT_EQ(Bytes(now.begin() + 36, now.begin() + 68), Bytes(before.begin() + 36, before.begin() + 68));
    EXPECT_EQ(Bytes(now.begin() + 88, now.begin() + 100), Bytes(before.begin() + 88, before.begin() + 100));
    EXPECT_EQ(Record(dir_ / "OldKkf" / "ToUse" / kSerial / name), before);
  }
  // A root key whose name does not carry the set's name gets a use key but is not handed on.
  std::string shortSerial = kSerial;
  ShortSerial(shortSerial);
  const std::string rootName = d.filename().string() + "_" + shortSerial + "_RootKey.kkf";
  fs::rename(d / rootName, d / ("other_" + shortSerial + "_RootKey.kkf"));
  ctx_.UseKeySourceDir = d.string();
  EXPECT_EQ(GenerateUseKeys(ctx_), 11);
  EXPECT_TRUE(ctx_.UseKeySourceDir.empty());
  EXPECT_TRUE(fs::exists(ToUse() / ("other_" + std::string(kSerial) + "_RootKey.usekkf")));
}

// A use key that cannot be written is named in the log; the others are written.
TEST_F(UseKeyTest, UnwritableUseKeysAreLoggedOneByOne) {
  Create(1);
  const fs::path d = SetDir();
  const std::string blocked = "200_299_" + d.filename().string() + "_" + kSerial + "_FileKey.usekkf";
  fs::remove(ToUse() / blocked);
  fs::create_directories(ToUse() / blocked);
  ctx_.UseKeySourceDir = d.string();
  EXPECT_EQ(GenerateUseKeys(ctx_), 10);
  EXPECT_EQ(log_, "Cannot write the use key " + (ToUse() / blocked).string() + "\n");
  // No folder at all: every key is named.
  fs::remove_all(Kkf() / "ToUse");
  zeltest::WriteBytes(Kkf() / "ToUse", "x");
  log_.clear();
  ctx_.UseKeySourceDir = d.string();
  EXPECT_EQ(GenerateUseKeys(ctx_), 0);
  // The folder's refusal, then every key.
  EXPECT_EQ(std::count(log_.begin(), log_.end(), '\n'), 12);
}

TEST(SplitAtLastBackslash, Rows) {
  const struct {
    const char* in;
    int result;
    const char* path;
    const char* tail;
  } rows[] = {{"a/b/c", 4, "a/b", "c"}, {"a\\b\\c\\\\", 4, "a\\b", "c"}, {"abc", -1, "abc", "abc"},
              {"/x", 1, "", "x"},       {"a/b//", 2, "a", "b"},          {"", -1, "", ""}};
  for (const auto& row : rows) {
    std::string path = row.in, tail = "old";
    EXPECT_EQ(SplitAtLastBackslash(path, tail), row.result) << row.in;
    EXPECT_EQ(path, row.path) << row.in;
    EXPECT_EQ(tail, row.tail) << row.in;
  }
}

}  // namespace
