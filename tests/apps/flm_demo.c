/* A flash-algorithm file for the FLM reader's tests: the seven programming
   functions of a flash algorithm, the platform's two entry points, data in
   PrgData, and the device description record (0x10A0 bytes; DSCR_PAD bytes
   more for the wrong-size variant). flm_demo_data.c adds a data object that
   bears an entry point's name. */
#include <stdint.h>

#ifndef DSCR_PAD
#define DSCR_PAD 0
#endif

struct FlashSector {
  uint32_t size, address;
};

struct FlashDevice {
  uint16_t version;
  char name[128];
  uint16_t type;
  uint32_t address;    /* 0x84 */
  uint32_t size;       /* 0x88 */
  uint32_t pageSize;   /* 0x8C */
  uint32_t reserved;   /* 0x90 */
  uint8_t erasedValue; /* 0x94 */
  uint32_t programTimeout;
  uint32_t eraseTimeout;
  struct FlashSector sectors[512];
  uint8_t pad[DSCR_PAD];
};
_Static_assert(sizeof(struct FlashDevice) == 0x10A0 + DSCR_PAD, "the device description is 0x10A0 bytes");

__attribute__((section("DevDscr"), used)) const struct FlashDevice FlashDevice = {
    .version = 0x0101,
    .name = "ZDEMO32 512KB Flash",
    .type = 1,
    .address = 0x08000000,
    .size = 0x80000,
    .pageSize = 0x400,
    .erasedValue = 0xFF,
    .programTimeout = 100,
    .eraseTimeout = 3000,
    .sectors = {{0x800, 0x000000}, {0xFFFFFFFF, 0xFFFFFFFF}},
};

volatile uint32_t lastAddress = 0x12345678;
volatile uint32_t pageCount;
static const uint32_t kKey[2] = {0x45670123, 0xCDEF89AB};

int Init(uint32_t adr, uint32_t clk, uint32_t fnc) {
  lastAddress = adr ^ clk ^ fnc;
  return 0;
}
int UnInit(uint32_t fnc) { return (int)(fnc & 1); }
int BlankCheck(uint32_t adr, uint32_t sz, uint8_t pat) {
  const uint8_t* p = (const uint8_t*)adr;
  for (uint32_t i = 0; i < sz; i++)
    if (p[i] != pat) return 1;
  return 0;
}
int EraseChip(void) {
  lastAddress = kKey[0];
  return 0;
}
int EraseSector(uint32_t adr) {
  lastAddress = adr ^ kKey[1];
  return 0;
}
int ProgramPage(uint32_t adr, uint32_t sz, const uint8_t* buf) {
  volatile uint8_t* p = (volatile uint8_t*)adr;
  for (uint32_t i = 0; i < sz; i++) p[i] = buf[i];
  pageCount++;
  return 0;
}
uint32_t Verify(uint32_t adr, uint32_t sz, const uint8_t* buf) {
  const uint8_t* p = (const uint8_t*)adr;
  for (uint32_t i = 0; i < sz; i++)
    if (p[i] != buf[i]) return adr + i;
  return adr + sz;
}
int ZelCallMain(uint32_t op, uint32_t a, uint32_t b) {
  switch (op) {
    case 0:
      return Init(a, b, 1);
    case 1:
      return EraseSector(a);
    default:
      return -1;
  }
}
uint32_t ZelCalcMemCRC(const uint32_t* p, uint32_t words) {
  uint32_t crc = 0xFFFFFFFF;
  while (words--) {
    crc ^= *p++;
    for (int k = 0; k < 32; k++) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}
