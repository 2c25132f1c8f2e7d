/* Every checksum gate, the decimal text, the byte compare, the bit copy and
   the patch window over a buffer of pseudo-random bytes (the generator below,
   which the test repeats), each result logged as hex words for the test to
   check against its own references. */
#include "zelapp.h"

ZEL_MAIN_TEXTS("checksums", "", "");

static uint8_t buf[2048];
static uint8_t aux[64];

static uint32_t seed = 0x2545F491u;
static uint8_t NextByte(void) {
  seed = seed * 1664525u + 1013904223u;
  return (uint8_t)(seed >> 24);
}

static void Log4(const char* tag, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  uint32_t w[4] = {a, b, c, d};
  ZelLogWords(tag, w, 4);
}

int main(void) {
  for (unsigned i = 0; i < sizeof buf; i++) buf[i] = NextByte();

  static const uint32_t words[] = {0, 1, 3, 16, 37, 255, 512};
  static const uint32_t seeds[] = {0xFFFFFFFFu, 0, 0x12345678u};
  for (unsigned i = 0; i < sizeof words / sizeof words[0]; i++)
    for (uint32_t mode = 0; mode < 3; mode++) {
      const uint32_t s = seeds[(i + mode) % 3];
      Log4("c32w", mode, words[i], s, SvcCrc32Words(buf, words[i] | mode << 24, s));
    }
  static const uint32_t bytes[] = {0, 1, 9, 100, 1000, 2048};
  static const uint32_t seeds16[] = {0, 0xFFFF, 0x1D0F};
  for (unsigned i = 0; i < sizeof bytes / sizeof bytes[0]; i++)
    for (unsigned m = 0; m < 2; m++) {
      const uint32_t mode = m ? 8 : 0, s = seeds16[(i + m) % 3];
      Log4("c16", mode, bytes[i], s, SvcCrc16(buf, bytes[i] | mode << 24, s));
    }
  /* A seed above 16 bits counts with its low half only. */
  Log4("c16", 0, 100, 0xABCD0000u, SvcCrc16(buf, 100, 0xABCD0000u));

  /* Fletcher-32: the four vectors, the random buffer, and a count cut at the
     end of RAM (the words that were there are logged with it). */
  uint32_t n = 1;
  memcpy(aux, "abcd", 4);
  Log4("fl", 1, SvcFletcher32(aux, &n), n, 0);
  uint32_t two[2] = {1, 0};
  n = 2;
  Log4("fl", 2, SvcFletcher32(two, &n), n, 0);
  memset(buf + 1024, 0xFF, 1600 - 1024);
  memcpy(aux, buf, 4);
  uint8_t saved[1024];
  memcpy(saved, buf, 1024);
  memset(buf, 0xFF, 1024);
  n = 400;
  Log4("fl", 400, SvcFletcher32(buf, &n), n, 0);
  n = 0;
  Log4("fl", 0, SvcFletcher32(buf, &n), n, 0);
  memcpy(buf, saved, 1024);
  for (unsigned i = 0; i < 1600 - 1024; i++) buf[1024 + i] = NextByte();
  n = 300;
  Log4("flr", 300, SvcFletcher32(buf, &n), n, 0);
  const uint8_t* end = (const uint8_t*)0x2000D000u - 10;
  n = 1000;
  const uint32_t cut = SvcFletcher32(end, &n);
  uint32_t tail[2];
  memcpy(tail, end, 8);
  Log4("flcut", n, cut, tail[0], tail[1]);

  /* Unwinding: the register before the words, given the one after. */
  uint32_t after = SvcCrc32Words(buf, 25, 0x0BADF00Du);
  n = 25;
  Log4("c32u", 25, after, SvcCrc32Unwind(buf, &n, after), n);
  n = 0x7FFFFF;
  Log4("c32u", 0x7FFFFF, 0xCAFEBABEu, SvcCrc32Unwind(end, &n, 0xCAFEBABEu), n);
  n = 77;
  Log4("c16u", 77, 0x4242, SvcCrc16Unwind(buf, &n, 0x4242), n);

  /* Forging: the word or bytes that take a register to a wanted value. */
  Log4("c32f", 0xFFFFFFFFu, 0xDF8A8A2Bu, SvcCrc32Forge(0xFFFFFFFFu, 0xDF8A8A2Bu), 0);
  for (int i = 0; i < 4; i++) {
    uint32_t r = 0, w = 0;
    for (int k = 0; k < 4; k++) r = r << 8 | NextByte(), w = w << 8 | NextByte();
    Log4("c32f", r, w, SvcCrc32Forge(r, w), 0);
    Log4("c16f", r & 0xFFFF, w & 0xFFFF, (uint32_t)SvcCrc16Forge(r, w), 0);
  }

  /* Decimal text: the digits and the text itself. */
  static const uint32_t dec[][2] = {
      {0, 0}, {0, 7}, {1, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {0x0DE0B6B3u, 0xA7640000u}};
  for (unsigned i = 0; i < 5; i++) {
    char text[24];
    const int digits = SvcU64ToDecimal(dec[i][0], dec[i][1], text);
    Log4("dec", dec[i][0], dec[i][1], (uint32_t)digits, 0);
    SvcLogLine(text);
  }
  Log4("decend", (uint32_t)SvcU64ToDecimal(0, 0, (char*)0x2000D000u - 1), 0, 0, 0);

  /* Byte compare (sign only), bit copy, patch window. */
  Log4("cmp", (uint32_t)SvcMemCompare(buf, buf, 64), (uint32_t)SvcMemCompare(buf, buf + 1, 64),
       (uint32_t)SvcMemCompare(buf + 1, buf, 64), (uint32_t)SvcMemCompare(buf, (void*)0x2000CFFEu, 4));
  for (unsigned t = 0; t < 4; t++) {
    uint32_t dst[3] = {0, 0, 0};
    const uint32_t so = t * 3 % 8, d0 = t * 5 % 8, bits = 5 + t * 17;
    const int r = SvcCopyBits(dst, d0, buf + 8 * t, so, bits);
    uint32_t w[6] = {so, d0, bits, (uint32_t)r, dst[0], dst[1]};
    ZelLogWords("bits", w, 6);
    Log4("bits2", 8 * t, dst[2], 0, 0);
  }
  struct ZelPatchWindow win = {(uint32_t)(buf + 100), (uint32_t)aux, 8, 0x08000104u};
  uint8_t target[16];
  memcpy(target, buf + 200, 16);
  const int over = SvcApplyPatchWindow(&win, 0x08000100u, target, 10);
  uint32_t tw[4];
  memcpy(tw, target, 16);
  Log4("patch", (uint32_t)over, tw[0], tw[1], tw[2]);
  uint32_t sw[2];
  memcpy(sw, aux, 8);
  Log4("patchsave", sw[0], sw[1], 0, 0);
  return 0;
}
