/* CRC-32 (reflected, polynomial 0xEDB88320) bit by bit and by table.
   aux[0]: CRC of "123456789" (catalogue check value 0xCBF43926)
   aux[1]: bitwise CRC of the 4 KB pattern buffer
   aux[2]: table CRC of the same buffer (must equal aux[1]) */
#include "appout.h"

#define BUF_LEN 4096

static uint8_t buf[BUF_LEN];
static uint32_t table[256];

__attribute__((noinline)) static uint32_t crc32_bits(const uint8_t* p, unsigned n) {
  uint32_t crc = 0xFFFFFFFFu;
  while (n--) {
    crc ^= *p++;
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

__attribute__((noinline)) static void crc32_make_table(void) {
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[i] = c;
  }
}

__attribute__((noinline)) static uint32_t crc32_table(const uint8_t* p, unsigned n) {
  uint32_t crc = 0xFFFFFFFFu;
  while (n--) crc = table[(crc ^ *p++) & 0xFFu] ^ (crc >> 8);
  return ~crc;
}

int main(void) {
  static const char check[] = "123456789";
  uint32_t x = 12345u;
  for (unsigned i = 0; i < BUF_LEN; i++) {
    x = x * 1103515245u + 12345u;
    buf[i] = (uint8_t)(x >> 16);
  }
  app_out.aux[0] = crc32_bits((const uint8_t*)check, 9);
  crc32_make_table();
  uint32_t a = 0, b = 0;
  for (int r = 0; r < REPEAT; r++) {
    buf[r & (BUF_LEN - 1)] ^= (uint8_t)r; /* a new input each round (none for round 0) */
    a = crc32_bits(buf, BUF_LEN);
    b = crc32_table(buf, BUF_LEN);
  }
  app_out.aux[1] = a;
  app_out.aux[2] = b;
  return (int)(a ^ b);
}
