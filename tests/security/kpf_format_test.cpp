// The programming file's pieces: the slot and count texts, the sector cipher against openssl,
// and what the header's checks cover.
#include <gtest/gtest.h>

#include "kpf_test_util.h"

namespace zeltest {
namespace {

// The rows show how a slot text is normalised: each non-digit counts as 0, only the last three
// characters are kept, and short texts are zero-padded on the left. For example, "99x" gives "990"
// and "12345" gives "345".
TEST(KpfTexts, SlotTextsAreNormalised) {
  const struct {
    const char* text;
    const char* slot;
  } rows[] = {{"7", "007"}, {"12345", "345"}, {"a1", "001"}, {"", "000"}, {"99x", "990"}, {"1000", "000"}};
  for (const auto& r : rows) EXPECT_EQ(zel::NormaliseSlotText(r.text), r.slot) << r.text;
}

// The rows show that texts above 2147483647 are rejected and that other counts keep only their low
// 20 bits. For example, 1048577 is 2^20 + 1, which gives 1. Non-digits count as 0, so "12x" gives
// 120.
TEST(KpfTexts, ProgramCountOfText) {
  const struct {
    const char* text;
    bool ok;
    uint32_t count;
  } rows[] = {{"", true, 0},
              {"0", true, 0},
              {"1048577", true, 1},
              {"12x", true, 120},
              {"500", true, 500},
              {"-5", true, 5},
              {"2147483647", true, 0xFFFFF},
              {"2147483648", false, 0},
              {"99999999999", false, 0}};
  for (const auto& r : rows) {
    // Starting from 12345 shows whether a successful call really writes the count; rows that fail
    // do not look at it.
    uint32_t count = 12345;
    EXPECT_EQ(zel::ProgCountOfText(r.text, &count), r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(count, r.count) << r.text;
    }
  }
}

class KpfFormatTest : public KpfTest {};

TEST_F(KpfFormatTest, TakeSlotNumberShowsTheNormalisedText) {
  slot_ = "a1";
  EXPECT_EQ(zel::TakeSlotNumber(ctx_), 1u);
  EXPECT_EQ(slot_, "001");
  // Checks the slot box's window as well as the text shown in it after the slot number is taken.
  EXPECT_EQ(slotBox_.eventRounds, 1) << "the box's window processes its events after the text is shown";
}

TEST_F(KpfFormatTest, ProgCountStampHoldsTimeAndCount) {
  count_ = "1048577";
  uint8_t stamp[8] = {};
  EXPECT_EQ(zel::MakeProgCountStamp(ctx_, stamp), 1);
  // The stamp holds the time shifted above the 20 count bits, with the count in the low 20 bits.
  EXPECT_EQ(zel::GetLE64(stamp), (kNow << 20) + 1);
  count_ = "4294967296";
  // Filling with 0xAB makes it visible that a rejected count (2^32 here) leaves the stamp
  // unwritten.
  std::memset(stamp, 0xAB, sizeof stamp);
  EXPECT_EQ(zel::MakeProgCountStamp(ctx_, stamp), -1);
  EXPECT_EQ(stamp[0], 0xAB);
}

// The cipher is AES-256-ECB under key ^ AES mask, then ChaCha20 under key ^ ChaCha mask with the
// nonce DeviceId 0..11 and a block counter that starts at 0 at the buffer's first byte.
TEST_F(KpfFormatTest, SectorCipherAgreesWithOpenssl) {
  if (!HaveCommand("openssl")) GTEST_SKIP() << "no openssl";
  const zel::DeviceProfile& p = zel::ActiveDeviceProfile();
  ByteSource src(7);
  // The plaintext is 1436 bytes, which is not a whole number of sectors, so the padding up to 1536
  // is exercised.
  const Bytes key = src.Take(32), id = src.Take(16), plain = src.Take(3 * 512 - 100);
  std::copy(id.begin(), id.end(), zel::DeviceId().begin());
  Bytes aesKey(32), chachaKey(32);
  for (int i = 0; i < 32; ++i) {
    aesKey[i] = key[i] ^ p.aesMaskByte;
    chachaKey[i] = key[i] ^ p.chachaMaskByte;
  }
  // The openssl IV is a little-endian 32-bit block counter followed by the first 12 bytes of the
  // device id.
  auto openssl = [&](const Bytes& in, uint32_t counter) {
    WriteFile(dir_ / "in.bin", in);
    Bytes iv(4);
    zel::PutLE32(iv.data(), counter);
    iv.insert(iv.end(), id.begin(), id.begin() + 12);
    int st = 0;
    RunCommand("openssl enc -aes-256-ecb -nopad -K " + ToHex(aesKey) + " -in '" + (dir_ / "in.bin").string() +
                   "' | openssl enc -chacha20 -K " + ToHex(chachaKey) + " -iv " + ToHex(iv) + " -out '" +
                   (dir_ / "out.bin").string() + "'",
               &st);
    EXPECT_EQ(st, 0);
    return ReadFile(dir_ / "out.bin");
  };
  Bytes padded = plain;
  padded.resize(3 * 512, 0xFF);
  Bytes buf = padded;
  // The returned length is the plaintext length rounded up to whole 512-byte sectors.
  EXPECT_EQ(zel::KpfEncryptSectors(key.data(), buf.data(), uint32_t(plain.size())), 3u * 512);
  EXPECT_EQ(buf, openssl(padded, 0)) << "whole buffer";
  // A 512-byte sector spans eight 64-byte ChaCha20 blocks, so sector s, enciphered alone, must
  // match a stream started at counter 8 * s. This holds because ECB works block by block.
  for (uint32_t s = 0; s < 3; ++s) {
    const Bytes sector(padded.begin() + 512 * s, padded.begin() + 512 * s + 512);
    EXPECT_EQ(Bytes(buf.begin() + 512 * s, buf.begin() + 512 * s + 512), openssl(sector, s * 8))
        << "sector " << s;
  }
  EXPECT_EQ(zel::KpfDecryptSectors(key.data(), buf.data(), uint32_t(plain.size())), 3u * 512);
  EXPECT_EQ(buf, padded);
}

TEST_F(KpfFormatTest, CipherRoundTripsAnyLength) {
  ByteSource src(9);
  const Bytes key = src.Take(32);
  for (uint32_t length : {0u, 1u, 512u, 513u, 4096u}) {
    // For example, a length of 513 gives a 1024-byte buffer; a length of 0 changes nothing, so the
    // inequality check is skipped.
    Bytes buf = src.Take(zel::RoundUp512(length));
    const Bytes before = buf;
    zel::KpfEncryptSectors(key.data(), buf.data(), length);
    if (length) {
      EXPECT_NE(buf, before) << length;
    }
    zel::KpfDecryptSectors(key.data(), buf.data(), length);
    EXPECT_EQ(buf, before) << length;
  }
}

// What the header's checks cover: sectors 3..63 and 1152..1535 through the sectors tag pair,
// 1120..1535 through the seal, 1026..1535 through the header CRC; bytes 0..1023 through none.
TEST_F(KpfFormatTest, HeaderChecksCoverTheirRanges) {
  zel::InstallKpfPublicKeys(false);
  Bytes h(zel::kKpfHeaderSize, 0xFF);
  zel::KpfPublicNonce(h.data() + zel::kKpfHeaderNonceAt);
  auto sealed = [](Bytes x) {
    zel::KpfSealAll(x.data());
    return x;
  };
  const Bytes base = sealed(h);
  auto region = [](const Bytes& x, uint32_t from, uint32_t to) {
    return Bytes(x.begin() + from, x.begin() + to);
  };
  const struct {
    uint32_t at;
    bool tags, seal, crc;
  } rows[] = {{5, false, false, false},  {1023, false, false, false}, {1030, false, false, true},
              {1160, true, true, true},  {1300, true, true, true},    {1536, true, true, true},
              {20000, true, true, true}, {32767, true, true, true}};
  for (const auto& r : rows) {
    Bytes x = h;
    // Flipping one bit should change only the check fields whose range covers that byte. For
    // example, byte 1030 lies in the CRC's range 1026..1535 but below the seal's range starting at
    // 1120, so only the CRC changes.
    x[r.at] ^= 0x01;
    const Bytes s = sealed(x);
    EXPECT_EQ(region(s, 1120, 1152) != region(base, 1120, 1152), r.tags) << r.at;
    EXPECT_EQ(region(s, 1056, 1120) != region(base, 1056, 1120), r.seal) << r.at;
    EXPECT_EQ(region(s, 1024, 1026) != region(base, 1024, 1026), r.crc) << r.at;
  }
  // Sealing leaves everything outside its own fields as it was.
  Bytes s = base;
  // Restoring bytes 1024..1151 from the unsealed header must give back the header exactly, so
  // sealing writes nowhere else.
  std::copy(h.begin() + 1024, h.begin() + 1152, s.begin() + 1024);
  EXPECT_EQ(s, h);
}

TEST_F(KpfFormatTest, ChecksumTableHoldsOneCrcPerSector) {
  // 129 sectors of data: two table sectors, 128 entries and then 1.
  const uint32_t length = 65537;
  Bytes file(zel::kKpfHeaderSize + zel::KpfAreaLength(length), 0xFF);
  ByteSource src(3);
  const Bytes data = src.Take(length);
  std::copy(data.begin(), data.end(), file.begin() + zel::kKpfHeaderSize);
  // 65537 bytes fill 129 sectors, and 129 four-byte entries need two 512-byte table sectors, hence
  // the extra 1024 bytes.
  EXPECT_EQ(zel::KpfAreaLength(length), 129u * 512 + 1024);
  EXPECT_EQ(zel::KpfSectorChecksums(file.data(), 64, 64 + 129, length), 129u * 512);
  const uint8_t* table = file.data() + (64 + 129) * 512;
  // Entry 127 is the last word of the first table sector; entry 128 starts the second.
  EXPECT_EQ(zel::GetLE32(table + 128 * 4 - 4), zel::KpfSectorCrc(file.data() + (64 + 127) * 512, 512));
  EXPECT_EQ(zel::GetLE32(table + 512), zel::KpfSectorCrc(file.data() + (64 + 128) * 512, 512));
  // Table bytes that hold no entry keep the file's 0xFF fill.
  EXPECT_EQ(Bytes(table + 516, table + 1024), Bytes(508, 0xFF));
  // The STM32 CRC unit's value of the word 0x12345678.
  const uint8_t word[4] = {0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(zel::KpfSectorCrc(word, 4), 0xDF8A8A2Bu);
}

}  // namespace
}  // namespace zeltest
