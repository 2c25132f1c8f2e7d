/* A main App that asks to be secured (REQUEST, the header's request tag; 0
   builds the plain App). It logs "hello" and sends the peer "hello\r\n" and
   the CRC-32 of its code as the simulator shows it: bank 0 without the
   header (0..0x7F, 0x100..0x17FF), and with TWO_BANKS also bank 1's code,
   summed by a function of the common kilobyte called from bank 1. The
   secured copy, once unlocked, must send what the plain build sends. */
#include "zelapp.h"

#ifndef REQUEST
#define REQUEST 0
#endif
#ifndef NAME
#define NAME "secured"
#endif

ZEL_MAIN_TEXTS(NAME, "secured test", "");

/* The App header: key material of the author, the request and secured tags
   (the author's low half 0x0001: banks enciphered), the rest zero. */
struct ZelHeader {
  uint8_t key[64];
  uint8_t digest[32];
  uint32_t request;
  uint32_t secured;
  uint32_t word68;
  uint32_t word6c;
  uint8_t id[16];
};
__attribute__((section(".zelheader"), used)) const struct ZelHeader zel_header = {
    "Author key material of the secured test App, 64 bytes long....",
    {0},
    REQUEST,
    0x00000001u,
    0,
    0,
    {0}};

__attribute__((section(".common"), noinline)) uint32_t CommonCrc(const uint8_t* p, uint32_t n, uint32_t crc) {
  crc = ~crc;
  while (n--) {
    crc ^= *p++;
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

#ifdef TWO_BANKS
__attribute__((section(".bank1"), noinline)) uint32_t Bank1Crc(void) {
  return CommonCrc((const uint8_t*)0x10000, 0x1400, 0);
}
#endif

/* Address 0 through a volatile, so the compiler sees no null pointer. */
static volatile uintptr_t g_bank0 = 0;

int main(void) {
  uint32_t crc[2];
  crc[0] = CommonCrc((const uint8_t*)g_bank0, 0x80, 0);
  crc[0] = CommonCrc((const uint8_t*)0x100, 0x1700, crc[0]);
#ifdef TWO_BANKS
  crc[1] = Bank1Crc();
  const unsigned n = 2;
#else
  crc[1] = 0;
  const unsigned n = 1;
#endif
  SvcLogLine("hello");
  ZelLogWords("crc", crc, n);
  SvcUartSend("hello\r\n", 7);
  SvcUartSend(crc, 4 * n);
  return 0;
}
