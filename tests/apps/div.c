/* Division through libgcc's helpers: 32-bit and 64-bit, signed and unsigned,
   quotient and remainder, over a table of operands.
   aux[0]: number of quotient/remainder pairs that fail q*d + r == n (0 expected)
   aux[1]: checksum of all 32-bit results, aux[2]: of all 64-bit results */
#include "appout.h"

static const int32_t ops[] = {
    0,          1,           -1,    2,     -2,      3,     7,          -7,
    10,         100,         -1000, 12345, -65536,  65535, 0x7FFFFFFF, -0x7FFFFFFF - 1,
    0x12345678, -0x12345678, 255,   256,   1 << 30,
};
#define NOPS (int)(sizeof ops / sizeof ops[0])

static volatile int32_t vn, vd;
static volatile int64_t wn, wd;

int main(void) {
  uint32_t bad = 0, sum32 = 0, sum64 = 0;
  for (int i = 0; i < NOPS; i++) {
    for (int j = 0; j < NOPS; j++) {
      if (ops[j] == 0) continue;
      vn = ops[i];
      vd = ops[j];
      uint32_t un = (uint32_t)vn, ud = (uint32_t)vd;
      uint32_t uq = un / ud, ur = un % ud;
      if (uq * ud + ur != un || ur >= ud) bad++;
      sum32 = sum32 * 17u + uq + ur * 3u;
      if (!(vn == (-0x7FFFFFFF - 1) && vd == -1)) {
        int32_t q = vn / vd, r = vn % vd;
        if (q * vd + r != vn) bad++;
        sum32 = sum32 * 17u + (uint32_t)q + (uint32_t)r * 5u;
      }
      wn = (int64_t)ops[i] * 0x10001LL + ops[j];
      wd = (int64_t)ops[j] * (j + 1);
      uint64_t uwn = (uint64_t)wn, uwd = (uint64_t)wd;
      uint64_t uwq = uwn / uwd, uwr = uwn % uwd;
      if (uwq * uwd + uwr != uwn) bad++;
      int64_t sq = wn / wd, sr = wn % wd;
      if (sq * wd + sr != wn) bad++;
      sum64 = sum64 * 31u + (uint32_t)uwq + (uint32_t)(uwr >> 7) + (uint32_t)sq + (uint32_t)(sr >> 3);
    }
  }
  app_out.aux[0] = bad;
  app_out.aux[1] = sum32;
  app_out.aux[2] = sum64;
  return (int)bad;
}
