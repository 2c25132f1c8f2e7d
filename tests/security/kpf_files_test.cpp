// Programming files end to end: CreateKpfFile over a filled App-platform state, the .SecKpf
// copies, the slot change, the use-key choice, and refusals of damaged and hostile input. Every
// file written is read back by the independent Python kpf_check.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kpf_test_util.h"
#include "security/devicecalls.h"

namespace zeltest {
namespace {

class KpfFilesTest : public KpfTest {
 protected:
  bool LogHas(const std::string& text) const { return log_.find(text) != std::string::npos; }
  size_t LogCount(const std::string& text) const {
    size_t n = 0;
    for (size_t at = log_.find(text); at != std::string::npos; at = log_.find(text, at + 1)) ++n;
    return n;
  }
  // The 14 serial digits and "_" that begin a .SecKpf's name.
  static std::string Prefix(const std::string& serial) { return serial.substr(0, 14) + "_"; }
};

TEST_F(KpfFilesTest, CreatesPublicAndSecuredFilesThatCheck) {
  slot_ = "7";
  AddSegment(1000, 0);
  AddSegment(1000, 4096);
  SetApp(2, 1);
  WriteUseKey(kSerial, 0, 999);
  ASSERT_EQ(zel::CreateKpfFile(ctx_), 0) << log_;
  EXPECT_EQ(slot_, "007");
  const std::string pub = PubKpf("007_fw.Kpf");
  const std::string sec = SecKpf(kSerial, Prefix(kSerial) + "007_fw.SecKpf");
  EXPECT_TRUE(LogHas("Create Kpf File @[007]:" + pub)) << log_;
  EXPECT_TRUE(LogHas("Create SecKpf:From " + pub)) << log_;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Zeltempbuf.bin"));

  const std::vector<std::string> lines = Check({pub, sec});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("OK slot=7 secured=0", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("OK slot=7 secured=1", 0), 0u) << lines[1];
  EXPECT_EQ(AreasOf(lines[0]), AreasOf(lines[1])) << "the secured copy deciphers to the same data";

  // Two segments of 1,000 bytes: sectors 64, 66 and 67; the App behind them with its lead area.
  const KpfFile k = Unwrap(pub);
  ASSERT_EQ(k.code, 0);
  EXPECT_EQ(k.AreaGet32(0, 100), 64u);
  EXPECT_EQ(k.AreaGet32(0, 104), 66u);
  EXPECT_EQ(k.AreaGet32(1, 100), 67u);
  EXPECT_EQ(k.AreaGet32(0, 112), zel::kKpfNoLeadArea);
  EXPECT_EQ(k.AreaGet32(32, 112), 1024u);
  EXPECT_EQ(k.AreaGet32(32, 100), 72u);
  EXPECT_EQ(k.AreaGet32(32, 88), 0x08004000u);
  EXPECT_EQ(k.AreaGet32(32, 92), 2u * 16384);
  EXPECT_EQ(Bytes(k.data.begin() + 64 * 512, k.data.begin() + 64 * 512 + 1000),
            Bytes(pool_.begin(), pool_.begin() + 1000));
  EXPECT_EQ(Bytes(k.data.begin() + 70 * 512, k.data.begin() + 72 * 512), Bytes(1024, 0xFF))
      << "App lead area";
  EXPECT_EQ(zel::GetLE64(k.Area(1) + 80), 0x1111001u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(k.data.data() + 1256)), "LoaderOne");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(k.data.data() + 1312)), "LoaderThree");
  EXPECT_EQ(zel::GetLE64(k.data.data() + 1208), kNow);
  EXPECT_EQ(zel::GetLE32(k.record.data() + zel::kKpfRecordSlotAt), 0xFFFFFFFFu);
  EXPECT_EQ(Bytes(ctx_.KpfInfoBlock.begin(), ctx_.KpfInfoBlock.end()),
            Bytes(k.data.begin() + zel::kKpfInfoBlockAt, k.data.begin() + zel::kKpfInfoBlockAt + 128));
}

// Use keys made by the key workflow itself (a key set of ten file keys of 100 slots each).
TEST_F(KpfFilesTest, UseKeysOfAKeySet) {
  Create(1);
  ASSERT_EQ(lastCreate_, 0) << log_;
  slot_ = "345";
  AddSegment(600, 0);
  ASSERT_EQ(zel::CreateKpfFile(ctx_), 0);
  const std::string sec = SecKpf(kSerial, Prefix(kSerial) + "345_fw.SecKpf");
  EXPECT_TRUE(LogHas("\r\n  With:" + (dir_ / "KKF" / "ToUse" / kSerial).string() + "/300_399_")) << log_;
  EXPECT_EQ(CheckOne(sec).rfind("OK slot=345 secured=1", 0), 0u) << CheckOne(sec);
}

// Sizes at their edges: a segment of 1 byte, one of 65,537 bytes, lead sizes 1, 2, 8,191
// and 8,192 KB (2 KB from the pool, 8,191 KB outside the 1 MiB pool: the offset pattern).
TEST_F(KpfFilesTest, SegmentSizesAndLeadAreas) {
  AddSegment(1, 0, 1);
  AddSegment(65537, 8192, 2, 100);
  AddSegment(10, 200, 8191, 0);
  AddSegment(10, 300, 8192, 0);
  ASSERT_EQ(zel::CreateKpfFile(ctx_), 0) << log_;
  const std::string pub = PubKpf("000_fw.Kpf");
  EXPECT_EQ(CheckOne(pub).rfind("OK slot=0 secured=0", 0), 0u) << CheckOne(pub);
  const KpfFile k = Unwrap(pub);
  const struct {
    uint32_t lead, areaLength, first;
  } rows[] = {{0xFFFFFFFF, 1024, 64},
              {2048, 129 * 512 + 1024, 66 + 4},
              {8191 * 1024, 1024, 0},
              {0xFFFFFFFF, 1024, 0}};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(k.AreaGet32(i, 112), rows[i].lead) << i;
    EXPECT_EQ(k.AreaGet32(i, 96), rows[i].areaLength) << i;
    if (rows[i].first) {
      EXPECT_EQ(k.AreaGet32(i, 100), rows[i].first) << i;
    }
  }
  // A 1-byte segment: the byte, then 0xFF; one CRC, then 0xFF.
  EXPECT_EQ(k.data[64 * 512], pool_[0]);
  EXPECT_EQ(Bytes(k.data.begin() + 64 * 512 + 1, k.data.begin() + 65 * 512), Bytes(511, 0xFF));
  EXPECT_EQ(Bytes(k.data.begin() + 65 * 512 + 4, k.data.begin() + 66 * 512), Bytes(508, 0xFF));
  // The 2 KB lead area comes from the pool; the one outside it holds its offsets' low bytes.
  EXPECT_EQ(Bytes(k.data.begin() + 66 * 512, k.data.begin() + 70 * 512),
            Bytes(pool_.begin() + 100, pool_.begin() + 2148));
  const uint64_t lead3 = uint64_t{k.AreaGet32(2, 100)} * 512 - 8191 * 1024;
  for (uint64_t o : {lead3, lead3 + 1, lead3 + 8191 * 1024 - 1}) EXPECT_EQ(k.data[o], uint8_t(o)) << o;
  EXPECT_EQ(k.AreaGet32(32, 92), 0xFFFFFFFFu) << "no App";
}

TEST_F(KpfFilesTest, AppPartNeedsSignatureAndTag) {
  const struct {
    bool signature, tag, present;
  } rows[] = {{true, true, true}, {false, true, false}, {true, false, false}};
  for (const auto& r : rows) {
    SetApp(1, 0, r.signature, r.tag);
    if (!r.signature) std::memset(sim_->SimBankStore.data() + 0x100, 0, 16);
    ASSERT_EQ(zel::CreateKpfFile(ctx_), 0);
    const KpfFile k = Unwrap(PubKpf("000_fw.Kpf"));
    EXPECT_EQ(Bytes(k.Area(32), k.Area(32) + 128) != Bytes(128, 0xFF), r.present) << r.signature << r.tag;
    EXPECT_EQ(k.data.size(), r.present ? 32768u + 16384 + 512 : 32768u);
  }
  // The project-file conversion's form takes no App and no ProjectText of the state.
  SetApp(1);
  state_.ProjectText = "Demo";
  ASSERT_EQ(zel::CreateKpfFile(ctx_, zel::KpfSource{"", false}), 0);
  const KpfFile k = Unwrap(PubKpf("000_fw.Kpf"));
  EXPECT_EQ(k.data.size(), 32768u);
  EXPECT_EQ(state_.ProjectText, "Demo");
}

// Two files made from the same data at different times differ in their stamps, the App's
// nonce and everything that covers them.
TEST_F(KpfFilesTest, LaterFileDiffersInStampsAndNonce) {
  AddSegment(100, 0);
  SetApp(1);
  ASSERT_EQ(zel::CreateKpfFile(ctx_), 0);
  const KpfFile a = Unwrap(PubKpf("000_fw.Kpf"));
  env_.nowMs2000 = [] { return kNow + 1000; };
  ASSERT_EQ(zel::CreateKpfFile(ctx_), 0);
  const KpfFile b = Unwrap(PubKpf("000_fw.Kpf"));
  for (uint32_t at : {1024u, 1056u, 1120u, 1200u, 1208u, 1216u}) EXPECT_NE(a.Get32(at), b.Get32(at)) << at;
  EXPECT_NE(Bytes(a.Area(32), a.Area(32) + 32), Bytes(b.Area(32), b.Area(32) + 32));
  EXPECT_EQ(Bytes(a.Area(0), a.Area(0) + 128), Bytes(b.Area(0), b.Area(0) + 128));
}

TEST_F(KpfFilesTest, FileNames) {
  const std::string longText(256, 'p');
  const struct {
    const char* project;
    std::string seg0;
    std::string name;  // empty: the write fails
  } rows[] = {{"", "", "007_Blankdata.Kpf"},
              {"", "/data/fw.hex", "007_fw.Kpf"},
              {"", "C:\\data\\v1.2.hex", "007_v1.2.Kpf"},
              {"Demo", "/data/fw.hex", "007_Demo.Kpf"},
              {"../x", "/data/fw.hex", "007_.._x.Kpf"},
              {"a\\b", "/data/fw.hex", "007_a_b.Kpf"},
              {".", "/data/fw.hex", "007_fw.Kpf"},
              {"..", "/data/fw.hex", "007_fw.Kpf"},
              {longText.c_str(), "/data/fw.hex", ""}};
  for (const auto& r : rows) {
    std::filesystem::remove_all(dir_ / "PubKpf");
    log_.clear();
    slot_ = "7";
    seg0_ = r.seg0;
    state_.ProjectText = r.project;
    const int code = zel::CreateKpfFile(ctx_);
    if (r.name.empty()) {
      EXPECT_EQ(code, -6) << r.project;
      EXPECT_TRUE(LogHas("Create Kpf File Failed:")) << log_;
      EXPECT_FALSE(LogHas("Create Kpf File @[")) << log_;
      EXPECT_EQ(Files(dir_ / "PubKpf"), 0);
      continue;
    }
    EXPECT_EQ(code, 0) << r.project;
    EXPECT_TRUE(std::filesystem::exists(PubKpf(r.name))) << r.project << " " << r.name;
    EXPECT_EQ(Files(dir_ / "PubKpf"), 1) << r.project;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x.Kpf"));
}

// Hostile segment tables end before anything is copied: -5, one log line, no file.
TEST_F(KpfFilesTest, SegmentsOutsideThePoolAndOversizedFiles) {
  pool_.assign(8 << 20, 0);
  state_.SimDataPool = pool_.data();
  state_.SimBufferSize = pool_.size();
  const struct {
    const char* what;
    uint32_t length, offset, segments;
  } rows[] = {{"past the end", 100, (8 << 20) - 99, 1},
              {"length near 2^32", 0xFFFFFE00, 512, 1},
              {"offset near 2^32", 512, 0xFFFFFF00, 1},
              {"over 128 MiB in all", 8 << 20, 0, 17}};
  for (const auto& r : rows) {
    state_.SegmentCount = 0;
    for (uint32_t i = 0; i < r.segments; ++i) AddSegment(r.length, r.offset);
    log_.clear();
    EXPECT_EQ(zel::CreateKpfFile(ctx_), -5) << r.what;
    EXPECT_EQ(LogCount("\n"), 1u) << r.what << ": " << log_;
    EXPECT_EQ(Files(dir_ / "PubKpf"), 0) << r.what;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "Zeltempbuf.bin")) << r.what;
  }
}

// A file of 32 MiB and more is written but neither loaded nor secured.
TEST_F(KpfFilesTest, FileOver32MiBIsWrittenButNotLoaded) {
  pool_.assign(33 << 20, 0);
  state_.SimDataPool = pool_.data();
  state_.SimBufferSize = pool_.size();
  AddSegment(32 << 20, 0);
  WriteUseKey(kSerial, 0, 999);
  ASSERT_EQ(zel::CreateKpfFile(ctx_), 0);
  EXPECT_TRUE(LogHas("Create Kpf File @[000]:")) << log_;
  EXPECT_EQ(zel::LoadKpfFile(ctx_, PubKpf("000_fw.Kpf"), -1), -105);
  EXPECT_EQ(Files(dir_ / "SecKpf" / kSerial), 0);
}

// A program count that is no 32-bit number ends the operation before anything is written,
// with one message box; a batch of secured copies ends there too.
TEST_F(KpfFilesTest, ProgramCountOutOfRangeEndsTheOperation) {
  AddSegment(100, 0);
  WriteUseKey(kSerial, 0, 999);
  WriteUseKey(kSerialB, 0, 999);
  count_ = "2147483648";
  EXPECT_EQ(zel::CreateKpfFile(ctx_), -4);
  EXPECT_EQ(Boxes(), 1);
  EXPECT_EQ(ui_.calls[0].text, "'2147483648' is not a valid integer value");
  EXPECT_EQ(Files(dir_ / "PubKpf"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Zeltempbuf.bin"));

  count_ = "0";
  ASSERT_EQ(zel::CreateKpfFile(ctx_), 0);
  std::filesystem::remove_all(dir_ / "SecKpf");
  count_ = "99999999999";
  log_.clear();
  EXPECT_EQ(zel::KpfToSecKpf(ctx_, PubKpf("000_fw.Kpf")), -4);
  EXPECT_EQ(Boxes(), 2);
  EXPECT_EQ(LogCount("Create SecKpf:From"), 1u) << log_;
  EXPECT_EQ(Files(dir_ / "SecKpf" / kSerial) + Files(dir_ / "SecKpf" / kSerialB), 0);
}

TEST_F(KpfFilesTest, UseKeyChoice) {
  slot_ = "123";
  AddSegment(100, 0);
  const std::string narrow = WriteUseKey(kSerial, 123, 123, "20260303_040506_12345678", 1);
  WriteUseKey(kSerial, 120, 129, "20260303_040506_12345678", 2);
  WriteUseKey(kSerial, 0, 999, "20260303_040506_12345678", 3);
  ASSERT_EQ(zel::CreateKpfFile(ctx_), 0);
  const std::string folder = (dir_ / "KKF" / "ToUse" / kSerial).string() + "/";
  EXPECT_TRUE(
      LogHas("Warnning!!!Multi UseKey For multi Range " + folder +
             "\r\nOnly use this:123_123_20260303_040506_12345678"
             "\r\nNot use:120_129_20260303_040506_12345678  \r\nNot use:000_999_20260303_040506_12345678  "))
      << log_;
  EXPECT_TRUE(LogHas("\r\n  With:" + narrow)) << log_;
  const std::string sec = SecKpf(kSerial, Prefix(kSerial) + "123_fw.SecKpf");
  EXPECT_EQ(CheckOne(sec).rfind("OK slot=123 secured=1", 0), 0u) << CheckOne(sec);
  // The header key is derived from the narrowest key.
  const KpfFile k = Unwrap(sec);
  uint8_t key[32];
  const Bytes use = ReadFile(narrow);
  std::memcpy(key, use.data() + 4, 32);
  zel::model::DeriveKey32(k.data.data() + zel::kKpfHeaderNonceAt, key);
  EXPECT_EQ(Bytes(key, key + 32), keys_[kSerial].header);

  // Two keys for one range: the first listed is used.
  std::filesystem::remove_all(dir_ / "KKF");
  const std::string first = WriteUseKey(kSerial, 0, 999, "20250101_000000_00000001", 4);
  WriteUseKey(kSerial, 0, 999, "20250101_000000_00000002", 5);
  log_.clear();
  EXPECT_EQ(zel::KpfToSecKpf(ctx_, PubKpf("123_fw.Kpf")), 0);
  EXPECT_TRUE(LogHas("Warnning!!!Multi UseKey For Same Range " + folder +
                     "\r\nOnly use this:000_999_20250101_000000_00000001"
                     "\r\nNot use:000_999_20250101_000000_00000002  "))
      << log_;
  EXPECT_TRUE(LogHas("\r\n  With:" + first)) << log_;
}

// Two serial folders give a copy in each; the count is in the name when it is not 0; a folder
// named in lower case does not match its key's serial exactly (-2).
TEST_F(KpfFilesTest, SerialFoldersAndCountsInNames) {
  AddSegment(100, 0);
  WriteUseKey(kSerial, 0, 999);
  WriteUseKey(kSerialB, 0, 9);
  ASSERT_EQ(zel::CreateKpfFile(ctx_), 0);
  EXPECT_TRUE(std::filesystem::exists(SecKpf(kSerial, Prefix(kSerial) + "000_fw.SecKpf")));
  EXPECT_TRUE(std::filesystem::exists(SecKpf(kSerialB, Prefix(kSerialB) + "000_fw.SecKpf")));
  const std::vector<std::string> lines = Check({SecKpf(kSerial, Prefix(kSerial) + "000_fw.SecKpf"),
                                                SecKpf(kSerialB, Prefix(kSerialB) + "000_fw.SecKpf")});
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& l : lines) EXPECT_EQ(l.rfind("OK slot=0 secured=1", 0), 0u) << l;

  count_ = "500";
  ASSERT_EQ(zel::KpfToSecKpf(ctx_, PubKpf("000_fw.Kpf")), 0);
  const std::string counted = SecKpf(kSerial, Prefix(kSerial) + "500T_000_fw.SecKpf");
  ASSERT_TRUE(std::filesystem::exists(counted));
  EXPECT_EQ(Unwrap(counted).Get32(1216) & 0xFFFFF, 500u);

  std::string lower = kSerial;
  for (char& c : lower) c = char(std::tolower(c));
  const std::string key = WriteUseKey(lower, 0, 999);
  EXPECT_EQ(zel::CreateSecKpf(ctx_, PubKpf("000_fw.Kpf"), key), -2);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "SecKpf" / lower));
}

TEST_F(KpfFilesTest, SecuredFileGivenBack) {
  AddSegment(100, 0);
  const std::string key = WriteUseKey(kSerial, 0, 999);
  ASSERT_EQ(zel::CreateKpfFile(ctx_), 0);
  const std::string sec = SecKpf(kSerial, Prefix(kSerial) + "000_fw.SecKpf");
  log_.clear();
  EXPECT_EQ(zel::KpfToSecKpf(ctx_, sec), -1);
  EXPECT_EQ(log_, "");
  EXPECT_EQ(zel::CreateSecKpf(ctx_, sec, key), 0);
  EXPECT_EQ(zel::LoadKpfFile(ctx_, sec, 5), -1);
  EXPECT_EQ(Files(dir_ / "SecKpf" / kSerial), 1);
  EXPECT_EQ(zel::CreateSecKpf(ctx_, PubKpf("000_fw.Kpf"), (dir_ / "missing.usekkf").string()), -1);
}

// A segment at start address 0xFFFFFFFF is a present area: it is enciphered like any other.
TEST_F(KpfFilesTest, SegmentAtTopAddressIsEnciphered) {
  AddSegment(1024, 0);
  state_.SegmentTable[0].StartAddress = 0xFFFFFFFF;
  WriteUseKey(kSerial, 0, 999);
  ASSERT_EQ(zel::CreateKpfFile(ctx_), 0);
  const std::string sec = SecKpf(kSerial, Prefix(kSerial) + "000_fw.SecKpf");
  const KpfFile k = Unwrap(sec);
  EXPECT_EQ(k.AreaGet32(0, 108), 1u);
  EXPECT_NE(Bytes(k.data.begin() + 64 * 512, k.data.begin() + 66 * 512),
            Bytes(pool_.begin(), pool_.begin() + 1024));
  EXPECT_EQ(CheckOne(sec).rfind("OK slot=0 secured=1", 0), 0u) << CheckOne(sec);
}

// Areas that do not lie behind the header and inside the file are refused before they are read.
TEST_F(KpfFilesTest, HostileAreaRecordsAreRefused) {
  AddSegment(1000, 0);
  const std::string key = WriteUseKey(kSerial, 0, 999);
  ASSERT_EQ(zel::CreateKpfFile(ctx_), 0);
  const KpfFile good = Unwrap(PubKpf("000_fw.Kpf"));
  std::filesystem::remove_all(dir_ / "SecKpf");
  const struct {
    const char* what;
    uint32_t record, at, value;
  } rows[] = {{"first sector 0", 0, 100, 0},
              {"first sector 63", 0, 100, 63},
              {"past the end", 0, 100, 67},
              {"length near 2^32", 0, 92, 0xFFFFFE01},
              {"sector near 2^32", 0, 100, 0xFFFFFFF0},
              {"extra record", 40, 92, 512}};
  for (const auto& r : rows) {
    KpfFile bad = good;
    uint8_t* rec = bad.data.data() + zel::kKpfAreasAt + 128 * r.record;
    zel::PutLE32(rec + r.at, r.value);
    if (r.record == 40) zel::PutLE32(rec + 100, 200);
    const std::string path = PubKpf("000_bad.Kpf");
    Rewrap(bad, path);
    EXPECT_EQ(zel::CreateSecKpf(ctx_, path, key), -105) << r.what;
    EXPECT_EQ(Files(dir_ / "SecKpf" / kSerial), 0) << r.what;
  }
}

TEST_F(KpfFilesTest, CipherErrorWritesNothing) {
  AddSegment(1000, 0);
  WriteUseKey(kSerial, 0, 999);
  zel::SetKpfRoundTripHook([](uint8_t* data, uint64_t) { data[3] ^= 1; });
  ASSERT_EQ(zel::CreateKpfFile(ctx_), 0);
  EXPECT_TRUE(LogHas("Cipher Error\n")) << log_;
  EXPECT_TRUE(LogHas("Create SecKpf Failed(-7)")) << log_;
  EXPECT_EQ(Files(dir_ / "SecKpf" / kSerial), 0);
}

TEST_F(KpfFilesTest, SlotChange) {
  slot_ = "7";
  AddSegment(1000, 0);
  SetApp(1);
  ASSERT_EQ(zel::CreateKpfFile(ctx_), 0);
  const std::string pub7 = PubKpf("007_fw.Kpf");
  const Bytes original = ReadFile(pub7);

  EXPECT_EQ(zel::LoadKpfFile(ctx_, pub7, 12), 7);
  const std::string pub12 = PubKpf("012_fw.Kpf");
  EXPECT_TRUE(LogHas("Load Kpf File @[007]:" + pub7)) << log_;
  EXPECT_TRUE(LogHas("Create Kpf@[012_]:" + pub12)) << log_;
  EXPECT_EQ(ReadFile(pub7), original);
  EXPECT_EQ(CheckOne(pub12).rfind("OK slot=12 secured=0", 0), 0u) << CheckOne(pub12);
  const KpfFile k = Unwrap(pub12);
  EXPECT_EQ(k.Get32(zel::kKpfSlotAt), 12u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(k.data.data() + zel::kKpfFileNameAt)), "012_fw.Kpf");
  EXPECT_EQ(zel::GetLE32(k.record.data() + zel::kKpfRecordSlotAt), 12u);

  // 7 to 12 and back gives what a change from 7 to 7 gives.
  EXPECT_EQ(zel::LoadKpfFile(ctx_, pub7, 7), 7);
  const Bytes same = ReadFile(pub7);
  EXPECT_EQ(zel::LoadKpfFile(ctx_, pub12, 7), 12);
  EXPECT_EQ(ReadFile(pub7), same);

  // A name without the old slot in front keeps all of it behind the new one.
  std::filesystem::copy_file(pub12, PubKpf("fw2.Kpf"));
  EXPECT_EQ(zel::LoadKpfFile(ctx_, PubKpf("fw2.Kpf"), 3), 12);
  EXPECT_TRUE(std::filesystem::exists(PubKpf("003_fw2.Kpf")));

  // A copy that cannot be written is logged as such.
  std::filesystem::create_directories(PubKpf("004_fw.Kpf"));
  log_.clear();
  EXPECT_EQ(zel::LoadKpfFile(ctx_, pub7, 4), 7);
  EXPECT_TRUE(LogHas("Create Kpf Failed:" + PubKpf("004_fw.Kpf"))) << log_;
  EXPECT_FALSE(LogHas("Create Kpf@[")) << log_;
}

// The slot change's open dialog in both languages; another language keeps title and filter.
TEST_F(KpfFilesTest, SlotChangeDialog) {
  const struct {
    int language;
    const char *title, *filter;
  } rows[] = {{0, "选择Kpf文件", "文件格式KpfF|*.Kpf;"},
              {1, "Open Kpf Fiel To Change", "File format:KpfF|*.Kpf;"},
              {2, "Open Kpf Fiel To Change", "File format:KpfF|*.Kpf;"}};
  for (const auto& r : rows) {
    window_.language.Set(r.language);
    ui_.fileAnswers.push_back(std::nullopt);
    zel::ChangeKpfSlotNo(ctx_);
    EXPECT_EQ(ui_.calls.back().text, r.title) << r.language;
    EXPECT_EQ(ctx_.od1.Filter, r.filter) << r.language;
    EXPECT_EQ(ctx_.od1.DefaultExt, "Kpf");
    EXPECT_EQ(ctx_.od1.FileName, "*.Kpf");
  }
  EXPECT_EQ(Files(dir_), 0) << "a cancelled dialog writes nothing";
}

TEST_F(KpfFilesTest, OpeningRefusals) {
  AddSegment(100, 0);
  ASSERT_EQ(zel::CreateKpfFile(ctx_), 0);
  const std::string pub = PubKpf("000_fw.Kpf");
  EXPECT_EQ(zel::LoadKpfFile(ctx_, PubKpf("none.Kpf"), -1), -10);
  WriteFile(dir_ / "junk.Kpf", Bytes(1024, 0x5A));
  EXPECT_EQ(zel::LoadKpfFile(ctx_, (dir_ / "junk.Kpf").string(), -1), -100);
  // A container of another kind, and one too short for a header.
  KpfFile k = Unwrap(pub);
  k.record[64] = 0x0A;
  Rewrap(k, (dir_ / "krpf.Kpf").string());
  EXPECT_EQ(zel::LoadKpfFile(ctx_, (dir_ / "krpf.Kpf").string(), -1), -101);
  k = Unwrap(pub);
  k.data.resize(32768 - 512);
  Rewrap(k, (dir_ / "short.Kpf").string());
  EXPECT_EQ(zel::LoadKpfFile(ctx_, (dir_ / "short.Kpf").string(), -1), -105);

  // A stale scratch copy that happens to be a valid programming file is not read in place of a
  // file whose copy fails.
  std::filesystem::copy_file(pub, dir_ / "1LoadPubKpfBuf.buf",
                             std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(::mkfifo((dir_ / "fifo.Kpf").c_str(), 0600), 0);
  EXPECT_EQ(zel::LoadKpfFile(ctx_, (dir_ / "fifo.Kpf").string(), -1), -100);
}

// Known answers under a fixed clock and random source: the public key material, the project
// tag, the seal filler and both masks all enter these files.
TEST_F(KpfFilesTest, GoldenFiles) {
  if (!HaveCommand("sha256sum")) GTEST_SKIP() << "no sha256sum";
  slot_ = "5";
  count_ = "500";
  AddSegment(1000, 0, 2, 4096);
  SetApp(1, 1);
  WriteUseKey(kSerial, 0, 999);
  ASSERT_EQ(zel::CreateKpfFile(ctx_), 0);
  const std::string pub = PubKpf("005_fw.Kpf");
  const std::string sec = SecKpf(kSerial, Prefix(kSerial) + "500T_005_fw.SecKpf");
  const std::vector<std::string> lines = Check({pub, sec});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("OK slot=5 secured=0", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("OK slot=5 secured=1", 0), 0u) << lines[1];
  auto sha = [](const std::string& path) { return RunCommand("sha256sum '" + path + "' | cut -c1-64"); };
  EXPECT_EQ(sha(pub), "899f43e07b9279f9c726a95b61090cc7ecd6aa6285f3583c044ff88c3bd6d67b\n");
  EXPECT_EQ(sha(sec), "6659a896367e32f578bd269db6c66add64e55de7790cef85daf0f7fa57e4f443\n");
}

}  // namespace
}  // namespace zeltest

namespace zeltest {
namespace {

// The secured copies' folder swapped for a link to a folder outside: refused as a key folder,
// the secured copy is not written, and nothing lands outside.
TEST_F(KpfFilesTest, ALinkInPlaceOfTheSecuredFolderIsNeverWrittenThrough) {
  AddSegment(1000, 0);
  WriteUseKey(kSerial, 0, 999);
  const std::filesystem::path outside = FreshTestDir("zel_outside_");
  for (const std::string& at : {std::string("SecKpf"), "SecKpf/" + std::string(kSerial)}) {
    SCOPED_TRACE(at);
    std::filesystem::remove_all(dir_ / "SecKpf");
    std::filesystem::create_directories((dir_ / at).parent_path());
    std::filesystem::create_directory_symlink(outside, dir_ / at);
    EXPECT_EQ(zel::CreateKpfFile(ctx_), 0) << log_;
    EXPECT_TRUE(LogHas("Create SecKpf Failed")) << log_;
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    log_.clear();
  }
  std::filesystem::remove_all(outside);
}

}  // namespace
}  // namespace zeltest
