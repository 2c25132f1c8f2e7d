// File-key records, key commands and protected counters on an in-memory
// device image with a seeded key pool.
#include "device/devicekeys.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/crypto_test_util.h"
#include "device/deviceprofile.h"
#include "devicemodel_test_util.h"
#include "util/byteorder.h"
#include "util/crc.h"

using namespace zel;
using zeltest::Bytes;
using zeltest::ByteSource;
using zeltest::ToHex;

namespace {

// A model over a fresh image: identity set, key pool seeded (a programmer's
// pool holds per-device key material after the identity), and the first
// system counter record in place, as a provisioned programmer has it.
struct Device {
  devtest::ModelOnImage img;
  DeviceKeys keys{img.model};
  ByteSource rnd{4711};
  DeviceModel& model = img.model;

  explicit Device(bool seedPool = true, bool seedSysRecord = true) {
    model.DeviceId = {0x98, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0x98};
    model.SetKeyPoolDeviceId();
    if (seedPool) {
      Bytes pool = rnd.Take(2048 - 16);
      std::memcpy(model.SDKeyPool.data() + 16, pool.data(), pool.size());
    }
    if (seedSysRecord) SeedSysRecord();
  }

  void Id16(uint8_t out[16]) { model.GetDeviceId16(out); }

  // All ten system counters at 0 with their flash counters at 0.
  void SeedSysRecord() { devtest::SealZeroSysCounters(keys, model); }

  // A command with fresh nonces; the caller seals it.
  Bytes Command(uint16_t first, uint16_t last, uint64_t stamp, uint16_t word = 0, uint16_t end = 0,
                uint64_t value = 0) {
    Bytes c(512, 0);
    PutLE16(&c[0], first);
    PutLE16(&c[2], last);
    Bytes n1 = rnd.Take(16), n2 = rnd.Take(16), n3 = rnd.Take(16);
    std::memcpy(&c[4], n1.data(), 16);
    PutLE64(&c[16], value);
    PutLE64(&c[24], stamp);
    PutLE16(&c[56], word);
    PutLE16(&c[58], end);
    std::memcpy(&c[124], n2.data(), 16);
    std::memcpy(&c[140], n3.data(), 16);
    return c;
  }
  void Seal(Bytes& c, const uint8_t deviceKey[32], const uint8_t newKey[64]) {
    uint8_t id[16];
    Id16(id);
    SealKeyCommand(c.data(), deviceKey, newKey, id, model.Profile());
  }
  Bytes FactoryKey() {
    Bytes k(32, ActiveDeviceProfile().factoryKeyFillByte);
    Id16(k.data());
    return k;
  }

  // Installs root key record `root` (first 32 bytes: the command key) through a
  // factory-sealed command.
  int InstallRoot(const Bytes& root, uint64_t stamp) {
    Bytes c = Command(0, 0, stamp);
    Seal(c, FactoryKey().data(), root.data());
    return keys.SetUserRootKey(c.data());
  }
  int FileKeyCommand(const Bytes& root, uint64_t stamp, uint16_t word, uint16_t first = 0, uint16_t last = 0,
                     uint16_t end = 0, const Bytes& newKey = Bytes(64, 0)) {
    Bytes c = Command(first, last, stamp, word, end);
    Seal(c, root.data(), newKey.data());
    return keys.SetFileKeys(c.data());
  }
  uint64_t SysCounter(uint32_t n) {
    uint64_t v = 0;
    EXPECT_GE(keys.GetZelSysCounters(n, &v), 0);
    return v;
  }
  Bytes Sector(uint32_t sector) {
    Bytes b(512);
    model.SimDiskReadSector(sector, b.data());
    return b;
  }
};

Bytes Key64(uint8_t seed) {
  Bytes k(64);
  for (int i = 0; i < 64; ++i) k[i] = uint8_t(seed * 31 + i * 7 + 1);
  return k;
}

}  // namespace

// ---- Command tags ----------------------------------------------------------------

TEST(KeyCommandTags, SealedCommandChecksAndTagShapes) {
  Device d;
  uint8_t id[16];
  d.Id16(id);
  Bytes c = d.Command(1, 2, 1000);
  const Bytes key = d.rnd.Take(32);
  const DeviceProfile& p = ActiveDeviceProfile();
  EXPECT_EQ(SealCommandHead(c.data(), key.data(), id, p), 0);
  EXPECT_EQ(SealCommandBody(c.data(), key.data(), id, p), 0);
  EXPECT_EQ(CheckCommandHead(c.data(), key.data(), id, p), 0);
  EXPECT_EQ(CheckCommandBody(c.data(), key.data(), id, p), 0);
  // Head tag: its last 8 bytes repeat its first 8. Body tag: two equal halves.
  EXPECT_EQ(ToHex(&c[32 + 16], 8), ToHex(&c[32], 8));
  EXPECT_EQ(ToHex(&c[156 + 16], 16), ToHex(&c[156], 16));
  // Another identity or key does not verify.
  uint8_t other[16];
  std::memcpy(other, id, 16);
  other[3] ^= 1;
  EXPECT_EQ(CheckCommandHead(c.data(), key.data(), other, p), -1);
  Bytes k2 = key;
  k2[31] ^= 0x80;
  EXPECT_EQ(CheckCommandBody(c.data(), k2.data(), id, p), -1);
}

// An all-zero working key tags every head alike: the check refuses it even
// when the stored tag is the one it computes.
TEST(KeyCommandTags, ZeroWorkingKeyFailsClosed) {
  Device d;
  uint8_t id[16];
  d.Id16(id);
  const DeviceProfile& p = ActiveDeviceProfile();
  Bytes c = d.Command(0, 0, 5);
  const uint8_t zero[32] = {};
  SealCommandHead(c.data(), zero, id, p);
  EXPECT_EQ(ToHex(&c[32], 24), std::string(48, '0'));
  EXPECT_EQ(CheckCommandHead(c.data(), zero, id, p), -1);
  // Body: a working key equal to nonce 2 repeated gives an all-zero tag key.
  Bytes body = c;
  uint8_t k[32];
  for (int j = 0; j < 32; ++j) k[j] = body[124 + j % 16];
  SealCommandBody(body.data(), k, id, p);
  EXPECT_EQ(CheckCommandBody(body.data(), k, id, p), -1);
}

TEST(KeyCommandTags, StampInForce) {
  Bytes c(512, 0);
  PutLE64(&c[24], 77);
  PutLE64(&c[148], 99);
  EXPECT_EQ(CommandStamp(c.data()), 77u);
  PutLE64(&c[24], ~uint64_t(0));
  EXPECT_EQ(CommandStamp(c.data()), 99u);
}

// ---- Root-key command ------------------------------------------------------------

TEST(SetUserRootKey, FactorySealedCommandInstallsIntoSlot0AndIsNotReplayable) {
  Device d;
  const Bytes root1 = Key64(1), root2 = Key64(2);
  Bytes c = d.Command(0, 0, 1000);
  d.Seal(c, d.FactoryKey().data(), root1.data());
  const Bytes sealed = c;
  EXPECT_EQ(d.keys.SetUserRootKey(c.data()), 1);
  EXPECT_EQ(Bytes(c.begin() + 60, c.begin() + 124), root1);  // deciphered in place
  EXPECT_EQ(d.SysCounter(0), 1000u);
  d.model.LoadKeySlot(0);
  EXPECT_EQ(Bytes(d.model.KeySlotBuf.begin(), d.model.KeySlotBuf.end()), root1);
  d.model.LoadKeySlot(1);
  EXPECT_EQ(Bytes(d.model.KeySlotBuf.begin(), d.model.KeySlotBuf.end()), Bytes(64, 0xFF));

  // The same command again: its stamp is no longer newer.
  c = sealed;
  EXPECT_EQ(d.keys.SetUserRootKey(c.data()), -4);
  EXPECT_EQ(Bytes(c.begin() + 60, c.begin() + 124), Bytes(sealed.begin() + 60, sealed.begin() + 124));

  // A newer command sealed under the installed root key moves it to slot 1.
  Bytes c2 = d.Command(0, 0, 1001);
  d.Seal(c2, root1.data(), root2.data());
  EXPECT_EQ(d.keys.SetUserRootKey(c2.data()), 1);
  d.model.LoadKeySlot(0);
  EXPECT_EQ(Bytes(d.model.KeySlotBuf.begin(), d.model.KeySlotBuf.end()), root2);
  d.model.LoadKeySlot(1);
  EXPECT_EQ(Bytes(d.model.KeySlotBuf.begin(), d.model.KeySlotBuf.end()), root1);
}

TEST(SetUserRootKey, SecondDefaultKeyAndSecondStamp) {
  Device d;
  Bytes c = d.Command(0, 0, ~uint64_t(0));
  PutLE64(&c[148], 555);
  const Bytes def(32, ActiveDeviceProfile().defaultKeyFillByte);
  d.Seal(c, def.data(), Key64(3).data());
  EXPECT_EQ(d.keys.SetUserRootKey(c.data()), 1);
  EXPECT_EQ(d.SysCounter(0), 555u);
}

// Each byte of 0..31 is covered by the head, each of 32..187 by the body;
// 188..511 are not read. A refused command changes nothing.
TEST(SetUserRootKey, EveryCoveredByteIsChecked) {
  Device d;
  Bytes c = d.Command(0, 0, 1000);
  d.Seal(c, d.FactoryKey().data(), Key64(4).data());
  for (uint32_t b = 0; b < 512; b += (b < 188 ? 1 : 37)) {
    Bytes m = c;
    m[b] ^= 0x01;
    // The head check compares bytes 32..55 too: they are the head tag.
    const int expect = b < 56 ? -3 : b < 188 ? -2 : 1;
    if (expect == 1) continue;  // checked once below: it installs
    EXPECT_EQ(d.keys.SetUserRootKey(m.data()), expect) << "byte " << b;
  }
  EXPECT_EQ(d.SysCounter(0), 0u);
  Bytes m = c;
  m[300] ^= 0xFF;
  EXPECT_EQ(d.keys.SetUserRootKey(m.data()), 1);
}

// A slot that holds or reads as zeros is never tried, so a command sealed
// under the zero key is refused.
TEST(SetUserRootKey, ZeroKeyIsNeverTried) {
  const Bytes zero(32, 0);
  {
    Device d;  // slot 0 programmed with zeros
    d.model.KeySlotBuf.fill(0);
    d.model.StoreKeySlot0();
    Bytes c = d.Command(0, 0, 1000);
    d.Seal(c, zero.data(), Key64(5).data());
    EXPECT_EQ(d.keys.SetUserRootKey(c.data()), -3);
    Bytes f = d.Command(0, 0, 1000, keycmd::kPrepare);
    d.Seal(f, zero.data(), Key64(5).data());
    EXPECT_EQ(d.keys.SetFileKeys(f.data()), -2);
  }
  {
    Device d;  // the key page cannot be read: slots load as zeros
    d.img.storage->badReads.push_back(
        {devtest::FlashImageOffset(kKeySlotPage), devtest::FlashImageOffset(kKeySlotPage) + 512});
    Bytes c = d.Command(0, 0, 1000);
    d.Seal(c, zero.data(), Key64(5).data());
    EXPECT_EQ(d.keys.SetUserRootKey(c.data()), -3);
  }
}

TEST(SetUserRootKey, WithoutImageTheCounterIsUnreadable) {
  DeviceModel model;  // no image
  DeviceKeys keys(model);
  Device helper;
  model.DeviceId = helper.model.DeviceId;
  Bytes c = helper.Command(0, 0, 1000);
  helper.Seal(c, helper.FactoryKey().data(), Key64(6).data());
  const Bytes sealed = c;
  EXPECT_EQ(keys.SetUserRootKey(c.data()), -4);
  EXPECT_EQ(c, sealed);  // nothing deciphered
  Bytes f = helper.Command(0, 0, 1000, keycmd::kPrepare);
  helper.Seal(f, helper.FactoryKey().data(), Key64(6).data());
  EXPECT_EQ(keys.SetFileKeys(f.data()), -1);
  uint64_t v = 0;
  EXPECT_EQ(keys.GetZelSysCounters(0, &v), -1);
  EXPECT_EQ(keys.GetZelFileCounter(0, &v), -1);
}

// ---- File-key commands -------------------------------------------------------------

class FileKeys : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(d.InstallRoot(root, 100), 1); }
  Bytes KeyOf(uint32_t i, int32_t g, int32_t* result = nullptr) {
    Bytes k(64, 0);
    const int32_t r = d.keys.ReadFileKeyRecord(i, k.data(), g);
    if (result) *result = r;
    return r == g ? k : Bytes();
  }
  Device d;
  Bytes root = Key64(10);
};

TEST_F(FileKeys, PrepareEditCommitMakesTheKeysTheOnesInForce) {
  const Bytes n = Key64(20);
  EXPECT_EQ(d.FileKeyCommand(root, 200, keycmd::kPrepare), 0);
  EXPECT_EQ(d.FileKeyCommand(root, 201, 3, 0, 999, 12, n), 0);  // indexes 3..12
  EXPECT_EQ(d.model.Get24BitCounter(kKeyGenerationSlot), 0);
  EXPECT_EQ(d.FileKeyCommand(root, 202, keycmd::kCommit), 0);
  EXPECT_EQ(d.model.Get24BitCounter(kKeyGenerationSlot), 1);
  EXPECT_EQ(d.SysCounter(1), 202u);
  for (uint32_t i : {3u, 4u, 5u, 9u, 10u, 12u}) EXPECT_EQ(KeyOf(i, 1), n) << i;
  int32_t r = 0;
  KeyOf(2, 1, &r);
  EXPECT_EQ(r, -5);  // an empty record of a written sector
  KeyOf(13, 1, &r);
  EXPECT_EQ(r, -5);
  KeyOf(15, 1, &r);
  EXPECT_EQ(r, -2);  // no sector at all
  KeyOf(3, -1, &r);
  EXPECT_EQ(r, -1);  // failed generation read
  // Generation 0 has no records (its never-written sector reads as zeros).
  KeyOf(3, 0, &r);
  EXPECT_EQ(r, -5);

  // Replaying the commit is refused.
  EXPECT_EQ(d.FileKeyCommand(root, 202, keycmd::kCommit), -4);

  // The next batch carries the keys over; a record now opens for generation 2.
  EXPECT_EQ(d.FileKeyCommand(root, 300, keycmd::kPrepare), 0);
  EXPECT_EQ(d.FileKeyCommand(root, 301, keycmd::kCommit), 0);
  EXPECT_EQ(KeyOf(7, 2), n);
}

TEST_F(FileKeys, FactorySealedFileKeyCommandIsRefused) {
  EXPECT_EQ(d.FileKeyCommand(d.FactoryKey(), 200, keycmd::kPrepare), -2);
  Bytes c = d.Command(0, 0, 200, keycmd::kPrepare);
  d.Seal(c, root.data(), Key64(1).data());
  c[100] ^= 4;  // body
  EXPECT_EQ(d.keys.SetFileKeys(c.data()), -2);
  // Stamp not newer than system counter 1 (which is 0 here, then 200).
  EXPECT_EQ(d.FileKeyCommand(root, 0, keycmd::kPrepare), -4);
}

// A range command starting inside a sector edits only its own records; an
// unchanged key keeps its nonce (and enciphered form), a changed one is renewed.
TEST_F(FileKeys, RangeEditKeepsOtherRecordsAndNonces) {
  const Bytes a = Key64(30), b = Key64(31);
  EXPECT_EQ(d.FileKeyCommand(root, 200, 5, 0, 999, 9, a), 0);  // 5..9 := a
  const uint32_t sec = FileKeySectorNumber(5, 1, 0);
  const Bytes before = d.Sector(sec);
  EXPECT_EQ(d.FileKeyCommand(root, 201, 7, 0, 999, 8, b), 0);  // 7..8 := b
  Bytes after = d.Sector(sec);
  for (uint32_t r : {0u, 1u, 4u})  // indexes 5, 6, 9
    EXPECT_EQ(ToHex(&after[100 * r], 100), ToHex(&before[100 * r], 100)) << r;
  EXPECT_NE(ToHex(&after[200], 12), ToHex(&before[200], 12));  // index 7: new nonce
  EXPECT_EQ(d.FileKeyCommand(root, 202, 7, 0, 999, 8, b), 0);  // same key again
  const Bytes again = d.Sector(sec);
  EXPECT_EQ(ToHex(&again[200], 100), ToHex(&after[200], 100));
  // Deleting: a new key whose first 32 bytes are all 0xFF empties the record.
  EXPECT_EQ(d.FileKeyCommand(root, 203, 8, 0, 999, 8, Bytes(64, 0xFF)), 0);
  EXPECT_EQ(ToHex(&d.Sector(sec)[300], 100), std::string(200, 'f'));
  EXPECT_EQ(d.FileKeyCommand(root, 204, keycmd::kCommit), 0);
  EXPECT_EQ(KeyOf(7, 1), b);
  EXPECT_EQ(KeyOf(9, 1), a);
  int32_t r = 0;
  KeyOf(8, 1, &r);
  EXPECT_EQ(r, -5);
}

// Ranges reaching past the last file index stop at 999 (their sectors would
// lie outside the file-key area); the executor writes nothing beyond it.
TEST_F(FileKeys, EditRangeStopsAtTheLastFileIndex) {
  const Bytes before = d.Sector(FileKeySectorNumber(1000, 1, 0));
  EXPECT_EQ(d.FileKeyCommand(root, 200, 995, 0, 0xFFFF, 0xFFFF, Key64(40)), 0);
  EXPECT_EQ(d.Sector(FileKeySectorNumber(1000, 1, 0)), before);
  EXPECT_EQ(d.FileKeyCommand(root, 201, keycmd::kCommit), 0);
  EXPECT_EQ(KeyOf(999, 1), Key64(40));
}

// A sector whose first copy is damaged or unreadable is read from the second.
TEST_F(FileKeys, RecordSurvivesTheLossOfOneCopy) {
  EXPECT_EQ(d.FileKeyCommand(root, 200, 10, 0, 999, 14, Key64(50)), 0);
  EXPECT_EQ(d.FileKeyCommand(root, 201, keycmd::kCommit), 0);
  const uint32_t first = FileKeySectorNumber(12, 1, 0);
  Bytes s = d.Sector(first);
  s[20] ^= 0x40;  // Crc16 now fails
  d.model.SimDiskWriteSector(first, s.data());
  EXPECT_EQ(KeyOf(12, 1), Key64(50));
  d.img.storage->badReads.push_back({uint64_t(first) * 512, uint64_t(first) * 512 + 512});
  EXPECT_EQ(KeyOf(13, 1), Key64(50));
  // Both copies lost: -2, and the working buffer holds no old contents.
  const uint32_t second = FileKeySectorNumber(12, 1, 1);
  d.img.storage->badReads.push_back({uint64_t(second) * 512, uint64_t(second) * 512 + 512});
  int32_t r = 0;
  KeyOf(12, 1, &r);
  EXPECT_EQ(r, -2);
  EXPECT_EQ(ToHex(d.keys.FileKeySectorBuf.data(), 512), std::string(1024, 'f'));
}

TEST_F(FileKeys, PrepareWithoutSectorsWritesNothing) {
  const Bytes before = d.Sector(FileKeySectorNumber(0, 1, 0));
  EXPECT_EQ(d.FileKeyCommand(root, 200, keycmd::kPrepare), 0);
  EXPECT_EQ(d.Sector(FileKeySectorNumber(0, 1, 0)), before);
}

// Commit when the generation counter's own increment cannot be written: -11.
TEST_F(FileKeys, CommitReportsAGenerationThatDidNotAdvance) {
  const int32_t c = d.model.FindCounterPosition();
  ASSERT_GE(c, 0);
  // Position c + 1 takes system counter 1's increment, c + 2 the generation's.
  const uint32_t p = uint32_t(c) + 2;
  const uint32_t addr = kCounterLogBase + 2048 * ((p / 1022) % 4) + 4 + 2 * (p % 1022);
  ASSERT_NE(p % 1022, 0u);
  d.img.storage->badWrites.push_back({devtest::FlashImageOffset(addr), devtest::FlashImageOffset(addr) + 2});
  EXPECT_EQ(d.FileKeyCommand(root, 200, keycmd::kCommit), -11);
}

// A failed system counter write refuses the command instead of reporting success.
TEST_F(FileKeys, FailedCounterWriteRefusesTheCommit) {
  for (uint32_t c = 0; c < 4; ++c) {
    const uint64_t s = uint64_t(kSysCounterSectorBase + 1024 * c) * 512;
    d.img.storage->badWrites.push_back({s, s + 1024 * 512});
  }
  EXPECT_EQ(d.FileKeyCommand(root, 200, keycmd::kCommit), -4);
  EXPECT_EQ(d.model.Get24BitCounter(kKeyGenerationSlot), 0);
}

// ---- File-key records --------------------------------------------------------------

// A record sealed for one generation or index does not open for another.
TEST_F(FileKeys, RecordTagBindsGenerationAndIndex) {
  EXPECT_EQ(d.FileKeyCommand(root, 200, 20, 0, 999, 21, Key64(60)), 0);
  EXPECT_EQ(d.FileKeyCommand(root, 201, keycmd::kCommit), 0);
  ASSERT_EQ(d.keys.ReadFileKeySector(20, 1), 0);
  uint8_t key[64];
  // Index 20's record tested as index 21's (the record copied to another slot).
  std::memcpy(d.keys.FileKeySectorBuf.data() + 100, d.keys.FileKeySectorBuf.data(), 100);
  EXPECT_EQ(d.keys.OpenFileKeyRecord(21, key, 1), -5);
  ASSERT_EQ(d.keys.ReadFileKeySector(20, 1), 0);
  EXPECT_EQ(d.keys.OpenFileKeyRecord(20, key, 2), -5);
  // Resealed for generation 2 it opens there, with the same enciphered key.
  uint8_t* rec = d.keys.FileKeySectorBuf.data();
  d.keys.MacFileKeyRecord(20, rec, 2);
  std::memcpy(rec + 76, d.keys.TagArea.data(), 24);
  EXPECT_EQ(d.keys.OpenFileKeyRecord(20, key, 2), 2);
  EXPECT_EQ(Bytes(key, key + 64), Key64(60));
}

// An all-zero sector passes its Crc16 for generation 0, but its records do not
// open: with a seeded pool the tag differs, with an unloaded (zero) pool the
// zero tag keys fail closed.
TEST(FileKeyRecords, AllZeroRecordGivesMinus5) {
  for (bool seeded : {true, false}) {
    Device d(seeded);
    uint8_t key[64];
    d.keys.FileKeySectorBuf.fill(0);
    ASSERT_EQ(Crc16(d.keys.FileKeySectorBuf.data(), 510), 0);
    EXPECT_EQ(d.keys.OpenFileKeyRecord(3, key, 0), -5) << seeded;
    EXPECT_EQ(d.keys.ReadFileKeyRecord(3, key, 0), -5) << seeded;  // zero image sector
  }
}

TEST(FileKeyRecords, CipherRoundTripsAndDependsOnIndexAndNonce) {
  Device d;
  Bytes rec(100, 0);
  Bytes nonce = d.rnd.Take(12);
  std::memcpy(rec.data(), nonce.data(), 12);
  std::memcpy(rec.data() + 12, Key64(70).data(), 64);
  Bytes a = rec, b = rec;
  d.keys.EncryptFileKeyRecord(a.data(), 5);
  d.keys.EncryptFileKeyRecord(b.data(), 6);
  EXPECT_NE(a, rec);
  EXPECT_NE(a, b);
  d.keys.DecryptFileKeyRecord(a.data(), 5);
  EXPECT_EQ(a, rec);
  Bytes c = rec;
  c[0] ^= 1;
  d.keys.EncryptFileKeyRecord(c.data(), 5);
  d.keys.EncryptFileKeyRecord(rec.data(), 5);
  EXPECT_NE(ToHex(&c[12], 64), ToHex(&rec[12], 64));
}

// ---- Protected counters -------------------------------------------------------------

TEST(ProtectedCounters, PutGetIncAndTheRecordMoves) {
  Device d;
  uint64_t v = 0;
  EXPECT_EQ(d.keys.GetZelSysCounters(3, &v), 0);
  EXPECT_EQ(v, 0u);
  const int32_t sum = d.keys.PutZelSysCounters(13, 5000);  // 13 mod 10 = 3
  EXPECT_EQ(sum, 1);
  EXPECT_EQ(d.keys.GetZelSysCounters(3, &v), 0);
  EXPECT_EQ(v, 5000u);
  EXPECT_EQ(d.keys.IncZelSysCounters(3), 2);
  EXPECT_EQ(d.keys.GetZelSysCounters(3, &v), 1);
  EXPECT_EQ(v, 5001u);
  // The record of sum 2 lies in the sectors of sum 2; the one of sum 1 stays.
  for (uint32_t c = 0; c < 4; ++c) {
    EXPECT_EQ(GetLE32(&d.Sector(kSysCounterSectorBase + 1024 * c + 2)[480]), 2u);
    EXPECT_EQ(GetLE32(&d.Sector(kSysCounterSectorBase + 1024 * c + 1)[480]), 1u);
  }
  EXPECT_EQ(d.keys.PutZelSysCounters(3, 5001), 0);
  EXPECT_EQ(d.model.Get24BitCounter(1003), 2);  // nothing written
  EXPECT_EQ(d.keys.PutZelSysCounters(3, 5000), -1888);
  EXPECT_EQ(d.SysCounter(4), 0u);  // other counters untouched
}

TEST(ProtectedCounters, AdvanceIncrementsOrRewrites) {
  Device d;
  EXPECT_EQ(d.keys.PutZelSysCounters(0, 10), 1);
  Bytes slot(d.keys.CounterRecordBuf.begin(), d.keys.CounterRecordBuf.begin() + 16);
  EXPECT_EQ(d.keys.AdvanceSysCounter(0, 11), 2);
  EXPECT_EQ(d.SysCounter(0), 11u);
  EXPECT_EQ(Bytes(d.keys.CounterRecordBuf.begin(), d.keys.CounterRecordBuf.begin() + 16), slot);
  EXPECT_EQ(d.keys.AdvanceSysCounter(0, 11), -4);
  EXPECT_EQ(d.keys.AdvanceSysCounter(0, 50), 2);
  EXPECT_EQ(d.SysCounter(0), 50u);
  EXPECT_EQ(GetLE64(&d.keys.CounterRecordBuf[8]), 50u);
  EXPECT_EQ(d.keys.CompareWithSysCounter(0, 50), -4);
  EXPECT_EQ(d.keys.CompareWithSysCounter(0, 51), 1);
}

TEST(ProtectedCounters, FreshImageHasNoSystemRecord) {
  Device d(true, false);
  uint64_t v = 0;
  EXPECT_EQ(d.keys.GetZelSysCounters(0, &v), -3);
  EXPECT_EQ(d.keys.AdvanceSysCounter(0, 5), -3);
  EXPECT_EQ(d.keys.CompareWithSysCounter(0, 5), -3);
  EXPECT_EQ(d.InstallRoot(Key64(1), 100), -4);
}

// Damaged or forged records are told apart by their codes.
TEST(ProtectedCounters, ForgedRecordsAreRefused) {
  Device d;
  ASSERT_EQ(d.keys.PutZelSysCounters(0, 10), 1);
  ASSERT_EQ(d.keys.IncZelSysCounters(1), 2);  // counts (1, 1, 0, ...)
  uint64_t v = 0;
  ASSERT_EQ(d.keys.GetZelSysCounters(0, &v), 0);
  const Bytes good(d.keys.CounterRecordBuf.begin(), d.keys.CounterRecordBuf.end());
  auto writeAll = [&](const Bytes& rec) {
    for (uint32_t c = 0; c < 4; ++c)
      d.model.SimDiskWriteSector(kSysCounterSectorBase + 1024 * c + 2, rec.data());
  };
  auto retag = [&](Bytes rec) {
    std::memcpy(d.keys.CounterRecordBuf.data(), rec.data(), 512);
    d.keys.MacCounterRecord();
    std::memcpy(rec.data() + 484, d.keys.TagArea.data(), 28);
    return rec;
  };
  // Same sum, other counts, good record tag: -4.
  Bytes forged = good;
  PutLE32(&forged[440], 2);
  PutLE32(&forged[444], 0);
  writeAll(retag(forged));
  EXPECT_EQ(d.keys.GetZelSysCounters(0, &v), -4);
  // Record tag wrong: the copy is skipped, no copy left: -3.
  forged = good;
  forged[500] ^= 1;
  writeAll(forged);
  EXPECT_EQ(d.keys.GetZelSysCounters(0, &v), -3);
  // Slot value changed under a fresh record tag: the slot tag fails, -10.
  forged = good;
  forged[8] ^= 1;
  writeAll(retag(forged));
  EXPECT_EQ(d.keys.GetZelSysCounters(0, &v), -10);
  EXPECT_EQ(d.keys.GetZelSysCounters(1, &v), 1);  // other slots still read
  // Three copies with a bad record tag are skipped; the fourth is read.
  forged = good;
  forged[500] ^= 1;
  writeAll(forged);
  d.model.SimDiskWriteSector(kSysCounterSectorBase + 3 * 1024 + 2, good.data());
  EXPECT_EQ(d.keys.GetZelSysCounters(0, &v), 0);
  EXPECT_EQ(v, 10u);
}

// ---- File counter command -------------------------------------------------------------

class FileCounters : public FileKeys {
 protected:
  void SetUp() override {
    FileKeys::SetUp();
    ASSERT_EQ(d.FileKeyCommand(root, 200, 0, 0, 999, 29, fileKey), 0);
    ASSERT_EQ(d.FileKeyCommand(root, 201, keycmd::kCommit), 0);
    std::memcpy(d.keys.CurrentFileKey.data(), currentKey.data(), 32);
  }
  int Exec(uint16_t first, uint16_t last, uint64_t stamp, uint64_t value, const Bytes& key = Bytes()) {
    Bytes c = d.Command(first, last, stamp, 0, 0, value);
    uint8_t id[16];
    d.Id16(id);
    const Bytes& k = key.empty() ? fileKey : key;
    uint8_t headKey[32];
    CommandHeadKey(c.data(), k.data(), id, d.model.Profile(), headKey);
    SealCommandHead(c.data(), headKey, id, d.model.Profile());
    return d.keys.SetZelFileCounters(c.data());
  }
  Bytes fileKey = Key64(80);
  Bytes currentKey = Key64(81);
};

TEST_F(FileCounters, SetsEveryCounterOfTheRangeAndWritesEachRecordOnce) {
  EXPECT_EQ(Exec(3, 12, 1000, 777777), 0);
  uint64_t v = 0;
  for (uint32_t i = 3; i <= 12; ++i) {
    EXPECT_EQ(d.keys.GetZelFileCounter(i, &v), 0) << i;
    EXPECT_EQ(v, 777777u) << i;
  }
  // Groups 0 and 1 were each moved once, by the flash counters of 9 and 12.
  uint32_t counts[13];
  ASSERT_GE(d.model.ReadCounterRun(0, counts, 13), 0);
  for (uint32_t i = 0; i < 13; ++i) EXPECT_EQ(counts[i], (i == 9 || i == 12) ? 1u : 0u) << i;
  EXPECT_EQ(d.SysCounter(2), 1000u);
  // Indexes outside the range have no slot yet.
  EXPECT_EQ(d.keys.GetZelFileCounter(2, &v), -10);
  EXPECT_EQ(d.keys.GetZelFileCounter(13, &v), -10);

  // The counter counts on from the set value with its flash counter.
  EXPECT_GE(d.model.Inc24BitCounter(5), 0);
  EXPECT_EQ(d.keys.GetZelFileCounter(5, &v), -3);  // the group's sum moved: no record there
  // Replay: the stamp is no longer newer.
  EXPECT_EQ(Exec(3, 4, 1000, 1), -4);
}

TEST_F(FileCounters, CounterCountsOnAndRecordsSurviveRewrites) {
  EXPECT_EQ(Exec(20, 29, 1000, 50), 0);
  EXPECT_EQ(Exec(25, 25, 1001, 60), 0);  // rewrites group 2 at 25: moved by counter 25
  uint64_t v = 0;
  EXPECT_EQ(d.keys.GetZelFileCounter(25, &v), 0);
  EXPECT_EQ(v, 60u);
  EXPECT_EQ(d.keys.GetZelFileCounter(29, &v), 0);  // kept from the first command
  EXPECT_EQ(v, 50u);
  // A slot whose base is above its flash count (forged) reads -11.
  auto& rec = d.keys.CounterRecordBuf;
  ASSERT_EQ(d.keys.GetZelFileCounter(21, &v), 0);
  PutLE32(&rec[44 * 1 + 4], 7);
  d.keys.MacFileCounterSlot(1);
  std::memcpy(&rec[44 + 16], d.keys.TagArea.data(), 28);
  d.keys.MacCounterRecord();
  std::memcpy(&rec[484], d.keys.TagArea.data(), 28);
  uint32_t counts[10];
  d.model.ReadCounterRun(20, counts, 10);
  uint32_t s = 0;
  for (uint32_t c : counts) s += c;
  d.model.SimDiskWriteSector(kFileCounterSectorBase + 1024 * 2 + (s & 0x3FF), rec.data());
  EXPECT_EQ(d.keys.GetZelFileCounter(21, &v), -11);
  EXPECT_EQ(v, 50u);
}

// Hostile ranges are refused before anything moves.
TEST_F(FileCounters, EmptyOrOversizedRangesAreRefused) {
  EXPECT_EQ(Exec(12, 3, 1000, 1), -22);
  EXPECT_EQ(Exec(998, 1000, 1000, 1), -22);
  EXPECT_EQ(Exec(0xFFFF, 0xFFFF, 1000, 1), -22);
  EXPECT_EQ(d.SysCounter(2), 0u);
}

TEST_F(FileCounters, HeadMustVerifyUnderEveryFileKeyOfTheRange) {
  EXPECT_EQ(Exec(3, 4, 1000, 1, Key64(99)), -22);
  // Index 30 has no file key: its record does not open.
  EXPECT_EQ(Exec(28, 30, 1000, 1), -21);
  EXPECT_EQ(d.SysCounter(2), 0u);
  // A wrong tag leaves no plaintext key in the sector buffer.
  EXPECT_EQ(ToHex(d.keys.FileKeySectorBuf.data(), 512), std::string(1024, 'f'));
}

// Slot tags are keyed with CurrentFileKey: while it is all zero nothing
// verifies (fail closed).
TEST_F(FileCounters, ZeroCurrentFileKeyFailsClosed) {
  d.keys.CurrentFileKey.fill(0);
  EXPECT_EQ(Exec(3, 3, 1000, 9), 0);
  uint64_t v = 0;
  EXPECT_EQ(d.keys.GetZelFileCounter(3, &v), -10);
}

// A record sector that cannot be written stops the command before its flash
// counter moves.
TEST_F(FileCounters, FailedRecordWriteRefusesTheCommand) {
  const uint64_t s = uint64_t(kFileCounterSectorBase) * 512;
  d.img.storage->badWrites.push_back({s, s + 1024 * 512});
  EXPECT_EQ(Exec(3, 4, 1000, 9), -5);
  uint32_t counts[5];
  d.model.ReadCounterRun(0, counts, 5);
  EXPECT_EQ(counts[4], 0u);
}

// ---- Known answers -------------------------------------------------------------------

// The tags and the record cipher under the default profile, computed
// independently (python3-cryptography's Poly1305, AES and ChaCha20 over the
// layouts). They must never change: keys, commands and records made with the
// program depend on them.
TEST(DeviceKeysKnownAnswers, DefaultProfile) {
  const DeviceProfile defaults;
  DeviceModel model(std::make_unique<MemoryImageStorage>(), &defaults);
  model.DeviceId = {0x98, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0x98};
  model.SetKeyPoolDeviceId();
  for (uint32_t n = 16; n < 2048; ++n) model.SDKeyPool[n] = uint8_t(n * 73 + 41);
  DeviceKeys keys(model);
  uint8_t id[16];
  model.GetDeviceId16(id);

  Bytes cmd(512), key(32);
  for (uint32_t n = 0; n < 512; ++n) cmd[n] = uint8_t(n * 5 + 3);
  for (uint32_t n = 0; n < 32; ++n) key[n] = uint8_t(0x40 + n);
  uint8_t tag[32];
  MacCommandHead(cmd.data(), key.data(), id, defaults, tag);
  EXPECT_EQ(ToHex(tag, 24), "f91b5537d8c1e27d59bcce3c22e6bd06f91b5537d8c1e27d");
  MacCommandBody(cmd.data(), key.data(), id, defaults, tag);
  EXPECT_EQ(ToHex(tag, 32), "ad88284b538b1e098b169bbf6e4defeaad88284b538b1e098b169bbf6e4defea");

  Bytes rec(100);
  for (uint32_t n = 0; n < 100; ++n) rec[n] = uint8_t(n * 11 + 7);
  EXPECT_EQ(keys.MacFileKeyRecord(123, rec.data(), 5), 0);
  EXPECT_EQ(ToHex(keys.TagArea.data(), 24), "598eaa8f56ac7110eb3f2c1f55ad0ce8555ee26e6490048d");
  keys.EncryptFileKeyRecord(rec.data(), 123);
  EXPECT_EQ(ToHex(&rec[12], 64),
            "2055367d83bc018d37ce1e8e4358d2bdbccd492058e4d2af2c23cba5571761fd"
            "611aeb25236748b7b06898dcf4a18d68d6df85f251fcf12b9d5bbdd1412f9b85");

  for (uint32_t n = 0; n < 512; ++n) keys.CounterRecordBuf[n] = uint8_t(n * 3 + 1);
  for (uint32_t n = 0; n < 32; ++n) keys.CurrentFileKey[n] = uint8_t(0x20 + n);
  EXPECT_EQ(keys.MacCounterRecord(), 0);
  EXPECT_EQ(ToHex(keys.TagArea.data(), 28), "b85019a9e3be86bbe173be9ebf81cf087927260ba5a1b7f2ba782304");
  EXPECT_EQ(keys.MacSysCounterSlot(4), 0);
  EXPECT_EQ(ToHex(keys.TagArea.data(), 28), "4a3be4a2a616dd351dc9566a7b17a0595adb6988c77c58b3f10bf5c8");
  EXPECT_EQ(keys.MacFileCounterSlot(7), 0);
  EXPECT_EQ(ToHex(keys.TagArea.data(), 28), "502f777e58e9b5ff89ed1ab0cc881b731c4ec8def22e53f21d236786");
}

// A system counter across the ends of its ranges: the record's sector wraps
// with the sum (modulo 1024) and the flash log crosses its page boundary at
// 1022 entries; the 64-bit value runs up to its largest value and stops there.
TEST(ProtectedCounters, AcrossTheirLimits) {
  Device d;
  const uint64_t top = ~uint64_t(0);
  ASSERT_EQ(d.keys.PutZelSysCounters(7, top - 1030), 1);
  for (int n = 0; n < 1029; ++n) ASSERT_GT(d.keys.IncZelSysCounters(7), 0) << n;
  EXPECT_EQ(d.SysCounter(7), top - 1);
  uint64_t v = 0;
  EXPECT_EQ(d.keys.GetZelSysCounters(7, &v), 1029);
  // Sum 1030 lives in sector 1030 mod 1024 = 6 of each copy.
  EXPECT_EQ(GetLE32(&d.Sector(kSysCounterSectorBase + 6)[480]), 1030u);
  EXPECT_EQ(d.keys.AdvanceSysCounter(7, top), 2);
  EXPECT_EQ(d.SysCounter(7), top);
  EXPECT_EQ(d.keys.AdvanceSysCounter(7, top), -4);
  EXPECT_EQ(d.keys.CompareWithSysCounter(7, top), -4);
  EXPECT_EQ(d.keys.PutZelSysCounters(7, top - 1), -1888);
  EXPECT_EQ(d.SysCounter(6), 0u);
}
