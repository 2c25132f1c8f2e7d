#include "util/byteorder.h"

#include <cstring>

namespace zel {

uint32_t ReverseBits32(uint32_t w) {
  w = ((w >> 1) & 0x55555555u) | ((w & 0x55555555u) << 1);
  w = ((w >> 2) & 0x33333333u) | ((w & 0x33333333u) << 2);
  w = ((w >> 4) & 0x0F0F0F0Fu) | ((w & 0x0F0F0F0Fu) << 4);
  return __builtin_bswap32(w);
}

uint32_t IsErased(const uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (p[i] != 0xFF) return 0;
  return n;
}

uint32_t IsAllZero(const uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (p[i] != 0x00) return 0;
  return n;
}

int FillPattern55(uint32_t n, uint8_t* p) {
  if (n) std::memset(p, 0x55, n);
  return 0;
}

uint32_t DivCeil(uint32_t a, uint32_t b) {
  if (b == 0) return 0;  // no caller divides by zero; answer 0 rather than trap
  return a / b + (a % b != 0 ? 1u : 0u);
}

uint64_t RoundUp512(uint32_t n) { return uint64_t(DivCeil(n, 512)) * 512u; }

uint32_t StrNLen(const char* s, uint32_t m) {
  uint32_t i = 0;
  while (i < m && s[i] != 0) ++i;
  return i;
}

uint32_t CopyStringTail(char* field, const char* src, uint32_t fieldLen, uint32_t srcMax) {
  const uint32_t len = StrNLen(src, srcMax);
  const uint32_t n = len < fieldLen ? len : fieldLen;
  // A text longer than the field keeps its end (a file name keeps its extension).
  std::memmove(field, src + (len - n), n);
  if (fieldLen > n) std::memset(field + n, 0, fieldLen - n);
  return n;
}

int GetDeviceId16(uint8_t* out, const uint8_t* deviceId) {
  std::memmove(out, deviceId, 15);
  out[15] = 0x98;
  return 0;
}

uint32_t CopyBits(uint8_t* dst, uint32_t dstBitOff, const uint8_t* src, uint32_t srcBitOff, uint32_t n) {
  // Byte by byte: k bits at a time, read from a 16-bit source window and merged
  // into a 16-bit destination window. The byte after a cursor is only touched
  // when the k bits actually reach into it, so nothing outside the bit ranges
  // is read or written.
  const uint8_t* s = src + srcBitOff / 8;
  uint8_t* d = dst + dstBitOff / 8;
  const unsigned sBit = srcBitOff % 8;
  const unsigned dBit = dstBitOff % 8;
  uint32_t remaining = n;
  while (remaining) {
    const unsigned k = remaining < 8 ? remaining : 8;
    const uint32_t mask = (1u << k) - 1u;
    uint32_t sw = s[0];
    if (sBit + k > 8) sw |= uint32_t(s[1]) << 8;
    const uint32_t bits = (sw >> sBit) & mask;
    uint32_t dw = d[0];
    const bool dTwo = dBit + k > 8;
    if (dTwo) dw |= uint32_t(d[1]) << 8;
    dw = (dw & ~(mask << dBit)) | (bits << dBit);
    d[0] = uint8_t(dw);
    if (dTwo) d[1] = uint8_t(dw >> 8);
    ++s;
    ++d;
    remaining -= k;
  }
  return n;
}

uint32_t ApplyPatchWindow(const PatchWindow& w, uint32_t base, uint8_t* buf, uint32_t len) {
  // Range test in 64 bits: a window or buffer near the top of the address
  // space must not wrap round into a false overlap.
  const uint64_t b = base, L = len, wa = w.address, wl = w.length;
  if (!(b + L > wa && b <= wa + wl)) return 0;
  // Only the overlapping part is visited.
  const uint64_t lo = wa > b ? wa : b;
  const uint64_t hiW = wa + wl, hiB = b + L;
  const uint64_t hi = hiW < hiB ? hiW : hiB;
  uint32_t count = 0;
  for (uint64_t a = lo; a < hi; ++a) {
    const uint64_t i = a - wa;
    const uint64_t j = a - b;
    if (w.save) w.save[i] = buf[j];
    buf[j] = w.data[i];
    ++count;
  }
  return count;
}

namespace {

// Restoring subtraction of 8p, 4p, 2p, p (the multiples that fit the width);
// returns the digit and reduces v.
template <typename T>
unsigned DigitOf(T& v, T p, int topBit) {
  unsigned digit = 0;
  for (int bit = topBit; bit >= 0; --bit) {
    const T m = p << bit;
    if (m <= v) {
      v -= m;
      digit |= 1u << bit;
    }
  }
  return digit;
}

}  // namespace

constexpr uint32_t kPow32[10] = {1000000000u, 100000000u, 10000000u, 1000000u, 100000u,
                                 10000u,      1000u,      100u,      10u,      1u};

int U32ToDecimal(uint32_t v, char* out) {
  int n = 0;
  for (int i = 0; i < 10; ++i) {
    // 8 * 10^9 does not fit 32 bits: the top power tries 4p, 2p, p only.
    const unsigned d = DigitOf<uint32_t>(v, kPow32[i], i == 0 ? 2 : 3);
    if (d || n) out[n++] = NibbleToHex(d);
  }
  if (n == 0) out[n++] = '0';
  out[n] = 0;
  return n;
}

int U64ToDecimal(uint64_t v, char* out) {
  if ((v >> 32) == 0) return U32ToDecimal(uint32_t(v), out);
  static constexpr uint64_t kPow64[10] = {
      10000000000000000000ull, 1000000000000000000ull, 100000000000000000ull, 10000000000000000ull,
      1000000000000000ull,     100000000000000ull,     10000000000000ull,     1000000000000ull,
      100000000000ull,         10000000000ull};
  int n = 0;
  for (int i = 0; i < 10; ++i) {
    // 2 * 10^19 does not fit 64 bits: the top power tries p alone.
    const unsigned d = DigitOf<uint64_t>(v, kPow64[i], i == 0 ? 0 : 3);
    if (d || n) out[n++] = NibbleToHex(d);
  }
  // Below 10^10 now, which may still exceed 32 bits: the low powers run in 64 bits.
  for (int i = 0; i < 10; ++i) {
    const unsigned d = DigitOf<uint64_t>(v, kPow32[i], 3);
    if (d || n) out[n++] = NibbleToHex(d);
  }
  if (n == 0) out[n++] = '0';
  out[n] = 0;
  return n;
}

}  // namespace zel
