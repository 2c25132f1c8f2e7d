/* flash_stm32, main image: programs an STM32 through its built-in USART
   bootloader (the target starts it with BOOT0 high; 8 data bits, even
   parity) with data segment 0, the HEX file the loader image got:
     connect, identify, erase (mass erase, with Erase or Extended Erase as
     the target offers), write in blocks of 256 bytes, read back and compare,
   with progress, and one clear result line at the end:
     "FLASH OK: <n> bytes at 0x08000000 written and verified"  or
     "FLASH FAILED: <why>". */
#include "zelapp.h"

ZEL_MAIN_TEXTS("flash_stm32", "STM32 USART bootloader", "erase, write, verify");

#define BLOCK 256u

static uint8_t block[BLOCK];
static uint8_t back[BLOCK];
static uint8_t reply[32];

static int Fail(const char* why, int32_t code) {
  char line[96] = "FLASH FAILED: ";
  unsigned n = strlen(line);
  while (*why && n < 70) line[n++] = *why++;
  line[n] = 0;
  ZelLogValue(line, code);
  SvcProgress(0, 0);
  return 1;
}

/* Does the bootloader's command list (reply of Get) hold command c? */
static int Offers(uint8_t c) {
  const int32_t n = SvcBootGet(reply);
  for (int32_t i = 2; i < n && i < (int32_t)sizeof reply; i++)
    if (reply[i] == c) return 1;
  return 0;
}

static int Flash(void) {
  struct ZelSegment seg;
  int32_t r = SvcSegmentSelect(0, &seg, sizeof seg);
  if (r != 0) return Fail("no data segment 0, result ", r);
  const uint32_t start = seg.start, length = seg.length;
  ZelLogValue("flash_stm32: bytes ", (int32_t)length);

  r = SvcBootConnect(5000);
  if (r != 0) return Fail("no answer from the bootloader, result ", r);
  r = SvcBootGetId(reply);
  if (r < 3) return Fail("Get ID, result ", r);
  ZelLogHex("flash_stm32: PID ", (uint32_t)reply[1] << 8 | reply[2]);

  /* Mass erase, waiting up to 30 s. */
  if (Offers(0x44))
    r = SvcBootExtendedErase(ZEL_BOOT_WAIT_S(30) | 0xFFFFu, 0);
  else
    r = SvcBootErase(ZEL_BOOT_WAIT_S(30) | 0xFFu, 0);
  if (r != 0) return Fail("erase, result ", r);
  ZelLog("flash_stm32: erased");

  /* Write: blocks of 256 bytes; the last one is padded with 0xFF to whole
     words, as the bootloader writes words. */
  for (uint32_t off = 0; off < length; off += BLOCK) {
    const uint32_t n = length - off < BLOCK ? length - off : BLOCK;
    memset(block, 0xFF, BLOCK);
    if (SvcSegmentRead(start + off, block, n) != (int32_t)n)
      return Fail("segment read, offset ", (int32_t)off);
    r = SvcBootWriteMemory(start + off, block, (n + 3u) & ~3u);
    if (r < 0) return Fail("write at offset ", (int32_t)off);
    SvcProgress(off + n, 2 * length);
  }
  ZelLog("flash_stm32: written");

  /* Verify: read every block back and compare it with the segment. */
  for (uint32_t off = 0; off < length; off += BLOCK) {
    const uint32_t n = length - off < BLOCK ? length - off : BLOCK;
    r = SvcBootReadMemory(start + off, back, n);
    if (r != (int32_t)n) return Fail("read back at offset ", (int32_t)off);
    if (SvcSegmentCompare(start + off, back, n) != 0)
      return Fail("verify differs in the block at offset ", (int32_t)off);
    SvcProgress(length + off + n, 2 * length);
  }
  SvcProgress(0, 0);

  char line[80] = "FLASH OK: ";
  unsigned k = strlen(line);
  ZelUtoa(length, line + k);
  k = strlen(line);
  memcpy(line + k, " bytes at 0x", 12);
  ZelHex8(start, line + k + 12);
  k = strlen(line);
  memcpy(line + k, " written and verified", 22);
  ZelLog(line);
  return 0;
}

int main(void) {
  /* The bootloader speaks 8E1 at the port's rate; the user's frame format
     comes back afterwards (SvcBaudRate applies the frame with the rate). */
  const uint32_t frame = (uint32_t)SvcFrameFormat(0);
  SvcFrameFormat(8u | 1u << 6 | 2u << 8);
  SvcBaudRate(SvcBaudRate(0));
  const int r = Flash();
  SvcFrameFormat(frame);
  SvcBaudRate(SvcBaudRate(0));
  return r;
}
