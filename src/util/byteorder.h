// Byte order, bit and small text helpers over caller-owned memory.
// No allocation, no exceptions, no global state. Several of these are handed
// to Apps by the host-call bridge, so their results at the edges are fixed.
#pragma once

#include <cstdint>

#include "util/hex.h"  // NibbleToHex, one of the helpers handed to Apps

namespace zel {

// ---- Byte order and words -------------------------------------------------

inline uint16_t GetLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline void PutLE16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline uint32_t GetLE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline uint64_t GetLE64(const uint8_t* p) { return uint64_t(GetLE32(p)) | (uint64_t(GetLE32(p + 4)) << 32); }
inline void PutLE64(uint8_t* p, uint64_t v) {
  PutLE32(p, uint32_t(v));
  PutLE32(p + 4, uint32_t(v >> 32));
}

// The word with its four bytes in reverse order. Two names for one routine:
// the CRCs use Swap32, the host calls and the CRC forging check ByteSwap32.
inline uint32_t Swap32(uint32_t w) { return __builtin_bswap32(w); }
inline uint32_t ByteSwap32(uint32_t w) { return __builtin_bswap32(w); }
// Bytes (b3 b2 b1 b0) become (b2 b3 b0 b1).
inline uint32_t Swap16Pairs(uint32_t w) { return ((w & 0x00FF00FFu) << 8) | ((w >> 8) & 0x00FF00FFu); }
// Bit i moves to bit 31 - i.
uint32_t ReverseBits32(uint32_t w);

// ---- Ranges and strings ----------------------------------------------------

// n when all n bytes are 0xFF (so 0 for n = 0), else 0.
uint32_t IsErased(const uint8_t* p, uint32_t n);
// n when all n bytes are 0x00 (so 0 for n = 0), else 0.
uint32_t IsAllZero(const uint8_t* p, uint32_t n);
// Fills n bytes with 0x55; returns 0. Count comes first.
int FillPattern55(uint32_t n, uint8_t* p);
// a / b rounded up, without wrapping for any a (b must not be 0; 0 for b = 0).
uint32_t DivCeil(uint32_t a, uint32_t b);
// n rounded up to a multiple of 512. The result is 64-bit so that counts above
// 0xFFFFFE00 give 2^32 instead of wrapping to 0.
uint64_t RoundUp512(uint32_t n);
// Bytes before the first zero byte, at most m.
uint32_t StrNLen(const char* s, uint32_t m);
// Copies the last min(fieldLen, StrNLen(src, srcMax)) characters of src to the
// start of the field and zero-fills the rest. Not terminated when full.
uint32_t CopyStringTail(char* field, const char* src, uint32_t fieldLen, uint32_t srcMax);
// out := deviceId bytes 0..14 followed by 0x98; returns 0. The device model
// passes its identity.
int GetDeviceId16(uint8_t* out, const uint8_t* deviceId);

// ---- Bit fields, overlays and decimal text -------------------------------

// Copies n bits; bit 0 is the LSB of byte 0 (little-endian bit order across
// bytes). Only the bytes that hold copied bits are read or written. Returns n.
uint32_t CopyBits(uint8_t* dst, uint32_t dstBitOff, const uint8_t* src, uint32_t srcBitOff, uint32_t n);

struct PatchWindow {
  const uint8_t* data;  // replacement bytes (length bytes)
  uint8_t* save;        // receives the replaced bytes, or null
  uint32_t length;
  uint32_t address;  // address of the first window byte
};

// Overlays the part of the window inside buffer [base, base + len); returns
// the number of bytes overlaid.
uint32_t ApplyPatchWindow(const PatchWindow& w, uint32_t base, uint8_t* buf, uint32_t len);

// Decimal text with its zero byte, computed without division. Returns the
// number of digits. out holds at least 11 (32-bit) or 21 (64-bit) bytes.
int U32ToDecimal(uint32_t v, char* out);
int U64ToDecimal(uint64_t v, char* out);

}  // namespace zel
