/* Flashing through the bootloader gates: connect, Get, erase the 128 pages
   of 1 KiB (with one Extended Erase when the target lists it, else one
   Erase), write 128 KiB in 256-byte blocks, read it back and compare. Logs
   "flashed N" with the bytes that compared equal, or the failing step, and
   "ms C E W R": the milliseconds of connect, erase, write and read. */
#include "zelapp.h"

ZEL_MAIN_TEXTS("boot_flash", "128 KiB", "");

#define FLASH 0x08000000u
#define SIZE (128u * 1024u)

static uint8_t block[256];
static uint8_t back[256];
static uint8_t pages[2 * 128];
static uint8_t info[32];

/* The image: a byte pattern of the address, the same the bench writes for
   stm32flash. */
static void Fill(uint32_t off) {
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t a = off + i;
    block[i] = (uint8_t)((a * 2654435761u) >> 24);
  }
}

static uint32_t Lap(uint32_t* t) {
  uint32_t now = SvcTickMs(), d = now - *t;
  *t = now;
  return d;
}

int main(void) {
  uint32_t t = SvcTickMs(), ms[4];
  int r = SvcBootConnect(5000);
  ms[0] = Lap(&t);
  if (r != 0) {
    ZelLogValue("connect ", r);
    return 0;
  }
  r = SvcBootGet(info);
  if (r < 2) {
    ZelLogValue("get ", r);
    return 0;
  }
  int extended = 0;
  for (int i = 2; i < r; i++)
    if (info[i] == 0x44) extended = 1;
  if (extended) {
    /* Page numbers of two bytes, most significant first. */
    for (uint32_t i = 0; i < 128; i++) {
      pages[2 * i] = 0;
      pages[2 * i + 1] = (uint8_t)i;
    }
    r = SvcBootExtendedErase((10u << 20) | 127u, pages);
  } else {
    for (uint32_t i = 0; i < 128; i++) pages[i] = (uint8_t)i;
    r = SvcBootErase((10u << 20) | 127u, pages);
  }
  if (r != 0) {
    ZelLogValue("erase ", r);
    return 0;
  }
  ms[1] = Lap(&t);
  for (uint32_t off = 0; off < SIZE; off += 256) {
    Fill(off);
    r = SvcBootWriteMemory(FLASH + off, block, 256);
    if (r != 256) {
      ZelLogValue("write ", r);
      return 0;
    }
  }
  ms[2] = Lap(&t);
  uint32_t same = 0;
  for (uint32_t off = 0; off < SIZE; off += 256) {
    r = SvcBootReadMemory(FLASH + off, back, 256);
    if (r != 256) {
      ZelLogValue("read ", r);
      return 0;
    }
    Fill(off);
    if (SvcMemCompare(block, back, 256) != 0) break;
    same += 256;
  }
  ms[3] = Lap(&t);
  ZelLogValue("flashed ", (int32_t)same);
  ZelLogWords("ms", ms, 4);
  return 0;
}
