// The CRC family: every checksum of the system. Pure, table-driven functions
// over caller memory. Word routines read their 32-bit words little-endian from
// the byte buffer (as an ARM core or the host stores them).
//
// Published identities (check values over "123456789"):
//   Crc6                       CRC-6/G-704          0x06
//   Crc8                       CRC-8/SMBUS          0xF4
//   Crc16 / Crc16Ex mode 0 s=0 CRC-16/XMODEM        0x31C3
//   Crc16Ex mode 0 s=0xFFFF    CRC-16/IBM-3740      0x29B1
//   Crc16Ex mode 8 s=0xFFFF    CRC-16/X-25          0x906E
//   Crc32                      CRC-32/MPEG-2        0x0376E6E7
//   Crc32Word(s)               the STM32 CRC unit (0x12345678 from 0xFFFFFFFF gives 0xDF8A8A2B)
#pragma once

#include <cstdint>

namespace zel {

// Length words of Crc16Ex and Crc32Words: bits 0..23 the count, bits 24..31 the mode.
constexpr uint32_t CrcLengthWord(uint32_t count, uint32_t mode) { return (count & 0xFFFFFFu) | (mode << 24); }

uint8_t Crc6(const uint8_t* p, uint32_t n);  // 0..63; 0 for a null buffer
uint8_t Crc8(const uint8_t* p, uint32_t n);  // 0 for a null buffer

// Modes: 0 bytes; 1, 2, 3 whole words after Swap32, Swap16Pairs, ReverseBits32
// (count still in bytes, trailing bytes ignored, fewer than 4 bytes return the
// seed); 8 reflected with complemented result; any other mode returns
// (seed & 0xFFFF0000) | 0x5A69. Mode 0 with count 0 returns the seed unchanged.
uint32_t Crc16Ex(const uint8_t* p, uint32_t lengthWord, uint32_t seed);
uint16_t Crc16(const uint8_t* p, uint32_t n);  // mode 0, seed 0
// Low half: Crc16Ex of the data with seed 0xAA55; high half: Crc16Ex of the low
// half's two little-endian bytes with seed 0x55AA.
uint32_t Crc16Double(const uint8_t* p, uint32_t n);
// The CRC-16 register before n bytes, given the register after them.
uint16_t Crc16Unwind(const uint8_t* p, int32_t n, uint32_t regAfter);
// Two bytes b0 + 256 * b1 that take register reg to wanted; -91/-92 when an
// inverse lookup fails, -1 when the check fails.
int32_t Crc16Forge(uint16_t reg, uint16_t wanted);
// First i in 0..255 with table[i * stride] == value (stride clamped to 1..4), else -1.
int32_t FindByteInLane(uint8_t value, const uint8_t* table, int32_t stride);

uint32_t Crc32Seeded(const uint8_t* p, uint32_t n, uint32_t seed);
uint32_t Crc32(const uint8_t* p, uint32_t n);  // seed 0xFFFFFFFF
// One STM32 CRC-unit step: the word's bytes fed most significant first.
uint32_t Crc32Word(uint32_t word, uint32_t reg);
// Count words (bits 0..23); mode 1 takes each word after Swap32 (same as
// Crc32Seeded over the bytes), mode 2 after Swap16Pairs, other modes as stored.
uint32_t Crc32Words(const uint8_t* words, uint32_t lengthWord, uint32_t seed);
uint32_t Crc32WordsInit(const uint8_t* words, uint32_t lengthWord);  // seed 0xFFFFFFFF
// Crc32Word over the first byteLength / 4 whole words; negative lengths read nothing.
uint32_t Crc32OverWords(const uint8_t* p, int32_t byteLength, uint32_t seed);
// The register before n words (as Crc32Words mode 0 takes them), given the one after.
uint32_t Crc32Unwind(const uint8_t* words, int32_t n, uint32_t regAfter);
// out := four bytes that Crc32Seeded takes from reg to wanted (both given as
// 4 little-endian bytes). ByteSwap32 of their little-endian word is the word
// that Crc32Word takes from reg to wanted. Returns 1.
int32_t Crc32Forge(const uint8_t* reg, const uint8_t* wanted, uint8_t* out);

// Fletcher-32 over 2 * count little-endian 16-bit words (count counts 32-bit
// words), in blocks of 360 words, both sums starting at 0xFFFF; count 0 gives
// 0xFFFFFFFF.
uint32_t Fletcher32(const void* data, uint32_t count);

}  // namespace zel
