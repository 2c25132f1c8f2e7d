/*
 * Builds CRC lookup tables at compile time: a reflected CRC-6 table and most-significant-bit-first
 * CRC-8, CRC-16 and CRC-32 tables. For CRC-16 and CRC-32 it also builds inverse tables that map an
 * entry's low byte back to its index. The unwind and forge routines use these inverses to run the
 * register backwards one byte at a time. Every checksum is a stateless loop over caller memory,
 * reading words with GetLE32. Crc16Ex and Crc32Words take the count from the low 24 bits of their
 * length word and the mode from the top byte.
 */
#include "util/crc.h"

#include <array>
#include <bit>

#include "util/byteorder.h"

namespace zel {
namespace {

// Crc16Forge reads kCrc16 as raw bytes with stride 2, and only on a little-endian host is each
// picked byte the low byte of an entry.
static_assert(std::endian::native == std::endian::little,
              "FindByteInLane reads table low bytes in memory order");

constexpr std::array<uint8_t, 256> MakeCrc6Table() {
  std::array<uint8_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = i;
    // The register shifts right (reflected). After eight shifts none of the index bits are left,
    // only shifted copies of 0x30, so every entry is below 64.
    for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ 0x30 : r >> 1;
    t[i] = uint8_t(r);
  }
  return t;
}

// Table of a CRC of `width` bits (8 to 32) shifted most significant bit first.
template <typename T>
constexpr std::array<T, 256> MakeMsbFirstTable(unsigned width, uint32_t poly) {
  const uint64_t top = uint64_t(1) << (width - 1);
  const uint64_t mask = (uint64_t(1) << width) - 1;
  std::array<T, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    // The byte enters the top 8 bits of a width-bit register. `top` tests that register's highest
    // bit, and `mask` drops whatever is shifted out above width bits.
    uint64_t r = uint64_t(i) << (width - 8);
    for (int k = 0; k < 8; ++k) r = ((r & top) ? (r << 1) ^ poly : r << 1) & mask;
    t[i] = T(r);
  }
  return t;
}

// Entry v = the index whose table entry has v as its low byte.
template <typename T>
constexpr std::array<uint8_t, 256> MakeInverse(const std::array<T, 256>& table) {
  std::array<uint8_t, 256> inv{};
  // An index is only recoverable from an entry's low byte because no two entries share one
  // (asserted for kCrc16 and kCrc32 below); otherwise a later index would overwrite an earlier
  // one.
  for (unsigned i = 0; i < 256; ++i) inv[table[i] & 0xFF] = uint8_t(i);
  return inv;
}

template <typename T>
constexpr bool LowBytesDistinct(const std::array<T, 256>& table) {
  std::array<bool, 256> seen{};
  for (unsigned i = 0; i < 256; ++i) {
    if (seen[table[i] & 0xFF]) return false;
    seen[table[i] & 0xFF] = true;
  }
  return true;
}

constexpr auto kCrc6 = MakeCrc6Table();
constexpr auto kCrc8 = MakeMsbFirstTable<uint8_t>(8, 0x07);
constexpr auto kCrc16 = MakeMsbFirstTable<uint16_t>(16, 0x1021);
constexpr auto kCrc32 = MakeMsbFirstTable<uint32_t>(32, 0x04C11DB7u);
constexpr auto kCrc16Inv = MakeInverse(kCrc16);
constexpr auto kCrc32Inv = MakeInverse(kCrc32);
static_assert(LowBytesDistinct(kCrc16) && LowBytesDistinct(kCrc32), "unwinding needs distinct low bytes");

inline uint32_t Crc16Step(uint32_t r, uint8_t b) {
  // The index is the register's high byte XOR the input. The shift pushes bits above 16, so the
  // mask trims the register back to 16 bits.
  return (kCrc16[((r & 0xFFFF) >> 8) ^ b] ^ (r << 8)) & 0xFFFF;
}

inline uint32_t Crc32Step(uint32_t r, uint8_t b) { return kCrc32[(r >> 24) ^ b] ^ (r << 8); }

inline uint8_t Reverse8(uint8_t b) { return uint8_t(ReverseBits32(b) >> 24); }

// Words fed least significant byte first after a transform.
template <typename F>
uint32_t Crc16OverWords(const uint8_t* p, uint32_t count, uint32_t seed, F transform) {
  // Only whole words are fed: the last count % 4 bytes are ignored, and a count of 3 returns the
  // seed.
  const uint32_t words = count / 4;
  if (words == 0) return seed;
  uint32_t r = seed;
  for (uint32_t i = 0; i < words; ++i) {
    // After the transform, the word's bytes are fed least significant first.
    const uint32_t w = transform(GetLE32(p + 4 * i));
    r = Crc16Step(r, uint8_t(w));
    r = Crc16Step(r, uint8_t(w >> 8));
    r = Crc16Step(r, uint8_t(w >> 16));
    r = Crc16Step(r, uint8_t(w >> 24));
  }
  return r;
}

}  // namespace

uint8_t Crc6(const uint8_t* p, uint32_t n) {
  if (!p) return 0;
  uint8_t r = 0;
  // Because the table is reflected, the register XORs straight into the index and stays in 0..63.
  for (uint32_t i = 0; i < n; ++i) r = kCrc6[r ^ p[i]];
  return r;
}

uint8_t Crc8(const uint8_t* p, uint32_t n) {
  if (!p) return 0;
  uint8_t r = 0;
  for (uint32_t i = 0; i < n; ++i) r = kCrc8[r ^ p[i]];
  return r;
}

uint32_t Crc16Ex(const uint8_t* p, uint32_t lengthWord, uint32_t seed) {
  const uint32_t count = lengthWord & 0xFFFFFFu;
  const uint32_t mode = lengthWord >> 24;
  switch (mode) {
    case 0: {
      if (count == 0) return seed;
      uint32_t r = seed;
      for (uint32_t i = 0; i < count; ++i) r = Crc16Step(r, p[i]);
      return r;
    }
    case 1:
      return Crc16OverWords(p, count, seed, [](uint32_t w) { return Swap32(w); });
    case 2:
      return Crc16OverWords(p, count, seed, [](uint32_t w) { return Swap16Pairs(w); });
    case 3:
      return Crc16OverWords(p, count, seed, [](uint32_t w) { return ReverseBits32(w); });
    // Input bytes are bit-reversed and the final register is reversed and complemented. The seed
    // enters unreflected.
    case 8: {
      uint32_t r = seed;
      for (uint32_t i = 0; i < count; ++i) r = Crc16Step(r, Reverse8(p[i]));
      return (~(ReverseBits32(r & 0xFFFF) >> 16)) & 0xFFFF;
    }
    default:
      return (seed & 0xFFFF0000u) | 0x5A69u;
  }
}

uint16_t Crc16(const uint8_t* p, uint32_t n) {
  // Mode 0 from seed 0, without routing n through a length word, so counts of
  // 16 MiB and more are still plain byte counts.
  uint32_t r = 0;
  for (uint32_t i = 0; i < n; ++i) r = Crc16Step(r, p[i]);
  return uint16_t(r);
}

uint32_t Crc16Double(const uint8_t* p, uint32_t n) {
  const uint32_t lo = Crc16Ex(p, CrcLengthWord(n, 0), 0xAA55) & 0xFFFF;
  uint8_t two[2];
  // The low half is fed back as two little-endian bytes, low byte first.
  PutLE16(two, uint16_t(lo));
  const uint32_t hi = Crc16Ex(two, CrcLengthWord(2, 0), 0x55AA) & 0xFFFF;
  return (hi << 16) | lo;
}

uint16_t Crc16Unwind(const uint8_t* p, int32_t n, uint32_t regAfter) {
  uint32_t r = regAfter & 0xFFFF;
  for (int32_t i = n - 1; i >= 0; --i) {
    // Forward, the new low byte equals the low byte of kCrc16[j], since r << 8 adds only zeros
    // there, so j is found from it. XOR with kCrc16[j] leaves the old low byte in bits 8..15, and
    // the old high byte is j ^ input.
    const uint32_t j = kCrc16Inv[r & 0xFF];
    r = ((r ^ kCrc16[j]) >> 8) + ((j ^ p[i]) << 8);
  }
  return uint16_t(r);
}

int32_t FindByteInLane(uint8_t value, const uint8_t* table, int32_t stride) {
  if (stride < 1) stride = 1;
  if (stride > 4) stride = 4;
  for (int32_t i = 0; i < 256; ++i)
    if (table[i * stride] == value) return i;
  return -1;
}

int32_t Crc16Forge(uint16_t reg, uint16_t wanted) {
  const uint8_t* lowBytes = reinterpret_cast<const uint8_t*>(kCrc16.data());
  const int32_t j1 = FindByteInLane(uint8_t(wanted), lowBytes, 2);
  if (j1 < 0) return -91;
  // The register between the two bytes must have this low byte: the high byte of wanted ^
  // kCrc16[j1]. Looking it up gives j0, the index of the first step.
  const int32_t j0 = FindByteInLane(uint8_t((kCrc16[j1] >> 8) ^ (wanted >> 8)), lowBytes, 2);
  if (j0 < 0) return -92;
  // The middle register's high byte is (kCrc16[j0] >> 8) ^ (reg & 0xFF). The second byte b1 must
  // XOR with it to give j1.
  const uint8_t b1 = uint8_t((kCrc16[j0] >> 8) ^ (reg & 0xFF) ^ j1);
  const uint8_t b0 = uint8_t(j0 ^ (reg >> 8));
  const uint8_t bytes[2] = {b0, b1};
  // The forward run checks the inversion; b0 is the low byte of the result.
  if (Crc16Ex(bytes, CrcLengthWord(2, 0), reg) != wanted) return -1;
  return int32_t(b0) + 256 * int32_t(b1);
}

uint32_t Crc32Seeded(const uint8_t* p, uint32_t n, uint32_t seed) {
  uint32_t r = seed;
  for (uint32_t i = 0; i < n; ++i) r = Crc32Step(r, p[i]);
  return r;
}

uint32_t Crc32(const uint8_t* p, uint32_t n) { return Crc32Seeded(p, n, 0xFFFFFFFFu); }

uint32_t Crc32Word(uint32_t word, uint32_t reg) {
  reg = Crc32Step(reg, uint8_t(word >> 24));
  reg = Crc32Step(reg, uint8_t(word >> 16));
  reg = Crc32Step(reg, uint8_t(word >> 8));
  return Crc32Step(reg, uint8_t(word));
}

uint32_t Crc32Words(const uint8_t* words, uint32_t lengthWord, uint32_t seed) {
  const uint32_t count = lengthWord & 0xFFFFFFu;
  const uint32_t mode = lengthWord >> 24;
  uint32_t r = seed;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t w = GetLE32(words + 4 * i);
    if (mode == 1)
      w = Swap32(w);
    else if (mode == 2)
      w = Swap16Pairs(w);
    r = Crc32Word(w, r);
  }
  return r;
}

uint32_t Crc32WordsInit(const uint8_t* words, uint32_t lengthWord) {
  return Crc32Words(words, lengthWord, 0xFFFFFFFFu);
}

uint32_t Crc32OverWords(const uint8_t* p, int32_t byteLength, uint32_t seed) {
  uint32_t r = seed;
  if (byteLength <= 0) return r;
  const uint32_t words = uint32_t(byteLength) / 4;
  // Each little-endian word is fed most significant byte first, and trailing bytes past a multiple
  // of four are skipped.
  for (uint32_t i = 0; i < words; ++i) r = Crc32Word(GetLE32(p + 4 * i), r);
  return r;
}

uint32_t Crc32Unwind(const uint8_t* words, int32_t n, uint32_t regAfter) {
  uint32_t r = regAfter;
  for (int32_t i = n - 1; i >= 0; --i) {
    // Swap32 puts the byte fed last (the word's low byte) at bits 24..31, so k = 3 undoes it
    // first.
    const uint32_t v = Swap32(GetLE32(words + 4 * uint32_t(i)));
    for (int k = 3; k >= 0; --k) {
      const uint32_t j = kCrc32Inv[r & 0xFF];
      // This inverts one Crc32Step: the index comes from the low byte, the old register's low 24
      // bits come from XOR with kCrc32[j] and a shift, and its top byte is j ^ the input.
      r = ((((v >> (8 * k)) ^ j) & 0xFF) << 24) + ((r ^ kCrc32[j]) >> 8);
    }
  }
  return r;
}

int32_t Crc32Forge(const uint8_t* reg, const uint8_t* wanted, uint8_t* out) {
  const uint32_t W = GetLE32(wanted);
  // Unwinding wanted four times gives j3 (the last step's index) back to j0 (the first). The out
  // bytes then cancel reg's bytes, read with reg[3] as its top byte, and the table bits carried
  // from earlier steps.
  const uint32_t j3 = kCrc32Inv[W & 0xFF];
  uint32_t v = (W ^ kCrc32[j3]) >> 8;
  const uint32_t j2 = kCrc32Inv[v & 0xFF];
  v = (v ^ kCrc32[j2]) >> 8;
  const uint32_t j1 = kCrc32Inv[v & 0xFF];
  v = (v ^ kCrc32[j1]) >> 8;
  const uint32_t j0 = kCrc32Inv[v & 0xFF];
  out[0] = uint8_t(j0 ^ reg[3]);
  out[1] = uint8_t(j1 ^ reg[2] ^ (kCrc32[j0] >> 24));
  out[2] = uint8_t(j2 ^ reg[1] ^ (kCrc32[j1] >> 24) ^ (kCrc32[j0] >> 16));
  out[3] = uint8_t(j3 ^ reg[0] ^ (kCrc32[j2] >> 24) ^ (kCrc32[j1] >> 16) ^ (kCrc32[j0] >> 8));
  return 1;
}

uint32_t Fletcher32(const void* data, uint32_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t sum1 = 0xFFFF, sum2 = 0xFFFF;
  // Each 32-bit word counts as two 16-bit words. A 64-bit count avoids wrapping for counts of 2^31
  // and above.
  uint64_t words = uint64_t{count} * 2;
  while (words > 0) {
    const uint32_t block = words > 360 ? 360 : static_cast<uint32_t>(words);
    words -= block;
    for (uint32_t i = 0; i < block; ++i, p += 2) {
      sum1 += static_cast<uint32_t>(p[0] | p[1] << 8);
      sum2 += sum1;
    }
    // End-around fold after each block of at most 360 words.
    sum1 = (sum1 & 0xFFFF) + (sum1 >> 16);
    sum2 = (sum2 & 0xFFFF) + (sum2 >> 16);
  }
  // A second fold is needed because one fold can leave a carry: 0x1FFFF folds to 0x10000, and
  // folding again gives 1.
  sum1 = (sum1 & 0xFFFF) + (sum1 >> 16);
  sum2 = (sum2 & 0xFFFF) + (sum2 >> 16);
  return sum2 << 16 | sum1;
}

}  // namespace zel
