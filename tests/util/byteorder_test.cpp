/*
 * Checks the byte-order and buffer helpers against fixed values and against independent
 * references: a bit-reversal loop, SlowCopyBits and std::to_chars. Fixed seeds make every random
 * failure reproducible. Several tests surround the target bytes with sentinel values so that any
 * write outside the intended range shows up.
 */
#include "util/byteorder.h"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace zel {
namespace {

TEST(ByteOrder, LoadsAndStoresHaveTheirByteOrder) {
  uint8_t b[8];
  PutLE16(b, 0x1234);
  EXPECT_EQ(b[0], 0x34);
  EXPECT_EQ(b[1], 0x12);
  EXPECT_EQ(GetLE16(b), 0x1234);
  PutLE32(b, 0x12345678);
  EXPECT_EQ((std::array<uint8_t, 4>{b[0], b[1], b[2], b[3]}),
            (std::array<uint8_t, 4>{0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(GetLE32(b), 0x12345678u);
  PutBE32(b, 0x12345678);
  EXPECT_EQ((std::array<uint8_t, 4>{b[0], b[1], b[2], b[3]}),
            (std::array<uint8_t, 4>{0x12, 0x34, 0x56, 0x78}));
  PutLE64(b, 0x0102030405060708ull);
  // 0x0102030405060708 stored little-endian puts 8 first, so b[i] is 8 - i.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(b[i], 8 - i);
  EXPECT_EQ(GetLE64(b), 0x0102030405060708ull);
}

TEST(ByteOrder, WordTransforms) {
  EXPECT_EQ(Swap32(0x11223344), 0x44332211u);
  EXPECT_EQ(ByteSwap32(0x11223344), 0x44332211u);
  // Swap16Pairs swaps the bytes inside each halfword, so 0x1122 becomes 0x2211 and 0x3344 becomes
  // 0x4433.
  EXPECT_EQ(Swap16Pairs(0x11223344), 0x22114433u);
  EXPECT_EQ(ReverseBits32(1), 0x80000000u);
  EXPECT_EQ(ReverseBits32(0x12345678), 0x1E6A2C48u);
  std::mt19937 rng(7);
  for (int k = 0; k < 1000; ++k) {
    const uint32_t w = rng();
    uint32_t slow = 0;
    for (int i = 0; i < 32; ++i)
      if (w & (1u << i)) slow |= 1u << (31 - i);
    ASSERT_EQ(ReverseBits32(w), slow);
  }
  EXPECT_EQ(NibbleToHex(0), '0');
  EXPECT_EQ(NibbleToHex(10), 'A');
  EXPECT_EQ(NibbleToHex(0x1F), 'F');  // higher bits ignored
}

TEST(ByteOrder, RangeTests) {
  const uint8_t ff[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  const uint8_t zz[4] = {0, 0, 0, 0};
  const uint8_t mixed[4] = {0xFF, 0, 0xFF, 0xFF};
  // These helpers return a count rather than a bool: the length when every byte matches, and 0 for
  // a mismatch or an empty range.
  EXPECT_EQ(IsErased(ff, 4), 4u);
  EXPECT_EQ(IsErased(mixed, 4), 0u);
  EXPECT_EQ(IsErased(ff, 0), 0u);
  EXPECT_EQ(IsAllZero(zz, 4), 4u);
  EXPECT_EQ(IsAllZero(mixed, 4), 0u);
  EXPECT_EQ(IsAllZero(zz, 0), 0u);
  uint8_t buf[6] = {1, 1, 1, 1, 1, 1};
  // buf[0] and buf[5] are guards, so exactly four bytes from buf + 1 are filled.
  EXPECT_EQ(FillPattern55(4, buf + 1), 0);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[4], 0x55);
  EXPECT_EQ(buf[5], 1);
}

TEST(ByteOrder, DivCeilAndRoundUp512DoNotWrap) {
  struct Case {
    uint32_t a, b, want;
  } cases[] = {{0, 7, 0},
               {1, 7, 1},
               {7, 7, 1},
               {8, 7, 2},
               {0xFFFFFFFF, 1, 0xFFFFFFFF},
               {0xFFFFFFFF, 2, 0x80000000},
               {0xFFFFFFFF, 0xFFFFFFFF, 1},
               {0xFFFFFFFE, 0xFFFFFFFF, 1}};
  // With an a + b - 1 formula, 0xFFFFFFFF / 2 would overflow 32 bits, so these rows show that the
  // result does not wrap.
  for (const auto& c : cases) EXPECT_EQ(DivCeil(c.a, c.b), c.want) << c.a << "/" << c.b;
  EXPECT_EQ(RoundUp512(0), 0u);
  EXPECT_EQ(RoundUp512(1), 512u);
  EXPECT_EQ(RoundUp512(512), 512u);
  EXPECT_EQ(RoundUp512(513), 1024u);
  EXPECT_EQ(RoundUp512(0xFFFFFE00u), 0xFFFFFE00u);
  // The result is wider than 32 bits, because anything above 0xFFFFFE00 rounds up to 2^32.
  EXPECT_EQ(RoundUp512(0xFFFFFE01u), 0x100000000ull);
  EXPECT_EQ(RoundUp512(0xFFFFFFFFu), 0x100000000ull);
}

TEST(ByteOrder, StringHelpers) {
  EXPECT_EQ(StrNLen("abc", 10), 3u);
  EXPECT_EQ(StrNLen("abcdef", 4), 4u);
  EXPECT_EQ(StrNLen("abc", 0), 0u);

  char field[10];
  std::memset(field, '#', sizeof field);
  // A 14-character text in an 8-byte field keeps its last 8 characters, unterminated.
  EXPECT_EQ(CopyStringTail(field, "abcdef_name.ex", 8, 100), 8u);
  EXPECT_EQ(std::string(field, 8), "_name.ex");
  EXPECT_EQ(field[8], '#');
  std::memset(field, '#', sizeof field);
  // A shorter text is zero-padded up to the field length, and byte 8 is left untouched.
  EXPECT_EQ(CopyStringTail(field, "xyz", 8, 100), 3u);
  EXPECT_EQ(std::string(field, 3), "xyz");
  for (int i = 3; i < 8; ++i) EXPECT_EQ(field[i], 0);
  EXPECT_EQ(field[8], '#');
  // The source maximum cuts the measured text before its tail is taken.
  std::memset(field, '#', sizeof field);
  EXPECT_EQ(CopyStringTail(field, "0123456789", 4, 6), 4u);
  // The text is measured as min(10, 6) = 6 characters, "012345", and its last 4 characters are
  // kept.
  EXPECT_EQ(std::string(field, 4), "2345");

  const uint8_t id[16] = {0x98, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0x77};
  uint8_t out[16];
  // The first 15 bytes are copied unchanged, and out[15] takes id[0] (0x98) rather than id[15].
  EXPECT_EQ(GetDeviceId16(out, id), 0);
  EXPECT_EQ(std::memcmp(out, id, 15), 0);
  EXPECT_EQ(out[15], 0x98);
}

// A plain bit-by-bit copy to compare against.
void SlowCopyBits(uint8_t* d, uint32_t dOff, const uint8_t* s, uint32_t sOff, uint32_t n) {
  // Bit k lives in byte k / 8 at position k % 8, least significant bit first.
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t sb = sOff + i, db = dOff + i;
    const int bit = (s[sb / 8] >> (sb % 8)) & 1;
    d[db / 8] = uint8_t((d[db / 8] & ~(1 << (db % 8))) | (bit << (db % 8)));
  }
}

TEST(ByteOrder, CopyBitsChangesExactlyTheTargetBits) {
  uint8_t src[4] = {0xAB, 0xCD, 0xEF, 0x12};
  uint8_t dst[4] = {0, 0, 0, 0};
  // A zero-length copy returns 0 and changes nothing.
  EXPECT_EQ(CopyBits(dst, 3, src, 4, 0), 0u);
  EXPECT_EQ(GetLE32(dst), 0u);
  // 12 bits from source bit 4 to destination bit 3: destination bits 3..14 only.
  std::memset(dst, 0xFF, 4);
  // The destination is preset to 0xFF so that any changed bit outside 3..14 shows.
  EXPECT_EQ(CopyBits(dst, 3, src, 4, 12), 12u);
  const uint32_t want12 = (GetLE32(src) >> 4) & 0xFFF;
  EXPECT_EQ(GetLE32(dst), (0xFFFFFFFFu & ~(0xFFFu << 3)) | (want12 << 3));

  std::mt19937 rng(11);
  for (int k = 0; k < 5000; ++k) {
    uint8_t s[40], a[40], b[40];
    for (auto& x : s) x = uint8_t(rng());
    for (int i = 0; i < 40; ++i) a[i] = b[i] = uint8_t(rng());
    // The worst case is 63 + 199 = 262 bits, which is 33 bytes, so the copy always fits the
    // 40-byte buffers.
    const uint32_t sOff = rng() % 64, dOff = rng() % 64, n = rng() % 200;
    ASSERT_EQ(CopyBits(a, dOff, s, sOff, n), n);
    SlowCopyBits(b, dOff, s, sOff, n);
    ASSERT_EQ(std::memcmp(a, b, 40), 0) << sOff << " " << dOff << " " << n;
  }
}

TEST(ByteOrder, CopyBitsStaysInsideItsBytes) {
  // Exactly sized heap buffers: ASan catches any touch of the byte after.
  for (uint32_t sOff = 0; sOff < 8; ++sOff)
    for (uint32_t dOff = 0; dOff < 8; ++dOff)
      for (uint32_t n = 1; n <= 24; ++n) {
        // Each buffer holds ceil((off + n) / 8) bytes; for example, offset 7 with n 2 needs 2
        // bytes.
        std::vector<uint8_t> s((sOff + n + 7) / 8, 0xA5), d((dOff + n + 7) / 8, 0);
        ASSERT_EQ(CopyBits(d.data(), dOff, s.data(), sOff, n), n);
      }
}

TEST(ByteOrder, ApplyPatchWindow) {
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t save[8];
  uint8_t buf[8];
  auto reset = [&] {
    std::memset(buf, 0xEE, 8);
    std::memset(save, 0xCC, 8);
  };
  struct Case {
    uint32_t wAddr, wLen, base, bufLen;
    uint32_t want;
  } cases[] = {
      {0x1000 - 8, 8, 0x1000, 8, 0},      // window ends exactly where the buffer begins
      {0x1008, 8, 0x1000, 8, 0},          // window begins right after the buffer
      {0x1000 - 3, 8, 0x1000, 8, 5},      // straddles the start
      {0x1000 + 5, 8, 0x1000, 8, 3},      // straddles the end
      {0x1002, 4, 0x1000, 8, 4},          // inside
      {0xFFFFFFFC, 8, 0xFFFFFFF8, 8, 4},  // near the top of the address space
      {0xFFFFFFFC, 8, 0, 8, 0},           // would overlap only by wrapping round
  };
  for (const auto& c : cases) {
    reset();
    // Bytes of the window that overlap buf are saved from buf (0xEE) and then overwritten with
    // data. Bytes outside the overlap leave save at 0xCC.
    PatchWindow w{data, save, c.wLen, c.wAddr};
    const uint32_t got = ApplyPatchWindow(w, c.base, buf, c.bufLen);
    EXPECT_EQ(got, c.want) << std::hex << c.wAddr;
    for (uint32_t i = 0; i < c.wLen; ++i) {
      // Address arithmetic is done in 64 bits so that a window near 0xFFFFFFFF is not treated as
      // wrapping to 0.
      const uint64_t a = uint64_t(c.wAddr) + i;
      const bool inside = a >= c.base && a < uint64_t(c.base) + c.bufLen;
      EXPECT_EQ(save[i], inside ? 0xEE : 0xCC) << i;
      if (inside) {
        EXPECT_EQ(buf[a - c.base], data[i]);
      }
    }
  }
  // Without a save buffer, and applied to consecutive buffers in turn.
  uint8_t big[16];
  std::memset(big, 0, 16);
  PatchWindow w{data, nullptr, 8, 0x2004};
  // The window covers 0x2004..0x200B, so each 8-byte buffer receives 4 of its bytes, and
  // big[4..11] ends up equal to data.
  EXPECT_EQ(ApplyPatchWindow(w, 0x2000, big, 8), 4u);
  EXPECT_EQ(ApplyPatchWindow(w, 0x2008, big + 8, 8), 4u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(big[4 + i], data[i]);
}

std::string ToChars(uint64_t v) {
  char t[32];
  auto r = std::to_chars(t, t + sizeof t, v);
  return std::string(t, r.ptr);
}

TEST(ByteOrder, DecimalTextMatchesToChars) {
  std::vector<uint64_t> values = {0, 1, 9, 10, 0xFFFFFFFFull, 0x100000000ull, UINT64_MAX, UINT64_MAX - 1};
  uint64_t p = 1;
  for (int k = 1; k <= 19; ++k) {
    p *= 10;
    values.push_back(p - 1);
    values.push_back(p);
    values.push_back(p + 1);
  }
  std::mt19937_64 rng(3);
  // Shifting by a random amount spreads the values over every digit count.
  for (int k = 0; k < 20000; ++k) values.push_back(rng() >> (rng() % 64));
  for (uint64_t v : values) {
    char out[21];
    // Filling with 'x' makes std::string(out) fail unless a terminating NUL was written.
    std::memset(out, 'x', sizeof out);
    const int n = U64ToDecimal(v, out);
    const std::string want = ToChars(v);
    ASSERT_EQ(std::string(out), want) << v;
    ASSERT_EQ(n, int(want.size()));
    if (v <= 0xFFFFFFFFull) {
      char o32[11];
      std::memset(o32, 'x', sizeof o32);
      ASSERT_EQ(U32ToDecimal(uint32_t(v), o32), int(want.size()));
      ASSERT_EQ(std::string(o32), want);
    }
  }
  char out[21];
  // UINT64_MAX has 20 digits, so 21 bytes hold the digits plus the NUL.
  EXPECT_EQ(U64ToDecimal(UINT64_MAX, out), 20);
  EXPECT_STREQ(out, "18446744073709551615");
  EXPECT_EQ(U64ToDecimal(0, out), 1);
  EXPECT_STREQ(out, "0");
}

}  // namespace
}  // namespace zel
