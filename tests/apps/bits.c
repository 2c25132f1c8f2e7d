/* Narrow integers, byte order and bit operations: signed and unsigned bytes
   and halfwords in arrays (LDRSB, LDRSH, LDRH, STRH), extends, byte
   reversals, shifts and rotations by variable amounts, bit clears.
   aux[0]: checksum of the results, aux[1]: 16-bit byte swap of 0x1234 (0x3412),
   aux[2]: 32-bit byte swap of 0x11223344 (0x44332211) */
#include "appout.h"

static int8_t s8[64];
static int16_t s16[64];
static uint16_t u16[64];

static volatile uint32_t seed = 0x2468ACE1u;

__attribute__((noinline)) static uint32_t rotr(uint32_t v, uint32_t n) {
  return (v >> (n & 31)) | (v << ((32 - n) & 31));
}
__attribute__((noinline)) static int32_t sar(int32_t v, uint32_t n) { return v >> (n & 31); }
__attribute__((noinline)) static uint32_t bswap16s(uint32_t v) {
  return (uint32_t)(int32_t)(int16_t)__builtin_bswap16((uint16_t)v);
}

int main(void) {
  uint32_t x = seed, sum = 0;
  for (int r = 0; r < REPEAT; r++) {
    for (int i = 0; i < 64; i++) {
      x = x * 1664525u + 1013904223u;
      s8[i] = (int8_t)(x >> 24);
      s16[i] = (int16_t)(x >> 8);
      u16[i] = (uint16_t)(x >> 3);
    }
    for (volatile int i = 0; i < 64; i++) {
      int32_t a = s8[i], b = s16[i];
      uint32_t c = u16[i];
      sum += (uint32_t)(a * 3 + b) ^ c;
      sum ^= rotr(sum, c & 63);
      sum += (uint32_t)sar(b, a & 31);
      sum += __builtin_bswap32(sum) ^ __builtin_bswap16((uint16_t)c);
      sum += bswap16s(c);
      sum &= ~(c << 7);
      sum += (uint32_t)(int8_t)sum + (uint32_t)(int16_t)(sum >> 5) + (uint16_t)(sum >> 3);
      u16[(i * 7) & 63] = (uint16_t)sum;
      s16[(i * 5) & 63] = (int16_t)(sum >> 16);
    }
  }
  app_out.aux[0] = sum;
  app_out.aux[1] = __builtin_bswap16((uint16_t)(seed >> 16) == 0x2468 ? 0x1234 : 0);
  app_out.aux[2] = __builtin_bswap32(seed == 0x2468ACE1u ? 0x11223344u : 0);
  return (int)sum;
}
