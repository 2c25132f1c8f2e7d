/* A main App built with the App kit alone that checks the numbers its header
   (zelapp.h) gives for the gates, by the header's own names where it has
   them: each check logs "ok <name>" or "BAD <name> <value>". Run without a port over a segment table whose
   segment 0 has a lead area of 2 KiB; its last call reads past the lead area,
   which ends the run as the header says. */
#include "zelapp.h"

ZEL_MAIN_TEXTS("kit_claims", "header numbers", "");

static void Check(const char* name, uint32_t got, uint32_t want) {
  char line[96], hex[12];
  unsigned n = 0;
  const char* head = got == want ? "ok " : "BAD ";
  for (const char* s = head; *s;) line[n++] = *s++;
  for (const char* s = name; *s && n < 70;) line[n++] = *s++;
  if (got != want) {
    line[n++] = ' ';
    for (const char* s = ZelHex8(got, hex); *s;) line[n++] = *s++;
  }
  line[n] = 0;
  ZelLog(line);
}

static char text[2100];

int main(void) {
  /* SvcLogLineLimit: 1..1039 characters; SvcLogLine: up to 1024. The long lines are dropped again. */
  for (unsigned i = 0; i < sizeof text - 1; i++) text[i] = 'x';
  static const struct {
    const char* name;
    uint32_t limit, want;
  } logs[] = {{"log limit 1", 1, 1},
              {"log limit max", ZEL_LOG_LINE_MAX, ZEL_LOG_LINE_MAX},
              {"log limit 2047", 2047, ZEL_LOG_LINE_MAX}};
  for (unsigned i = 0; i < sizeof logs / sizeof logs[0]; i++) {
    const int32_t r = SvcLogLineLimit(text, logs[i].limit);
    SvcLogCommand(ZEL_LOG_DROP_LAST);
    Check(logs[i].name, (uint32_t)r, logs[i].want);
  }
  const int32_t plain = SvcLogLine(text);
  SvcLogCommand(ZEL_LOG_DROP_LAST);
  Check("log line default", (uint32_t)plain, ZEL_LOG_LINE_DEFAULT);

  /* SvcCrc16 over "123456789" (poly 0x1021): modes 0 and 8, an unknown mode, and mode 1 with fewer than 4 bytes. */
  static const char nine[] = "123456789";
  Check("crc16 mode 0 seed 0", SvcCrc16(nine, 9, 0), 0x31C3);
  Check("crc16 mode 0 seed ffff", SvcCrc16(nine, 9, 0xFFFF), 0x29B1);
  Check("crc16 mode 8 seed ffff", SvcCrc16(nine, 9 | 8u << 24, 0xFFFF), 0x906E);
  Check("crc16 mode 4", SvcCrc16(nine, 9 | 4u << 24, 0x1234), ZEL_CRC16_UNKNOWN_MODE);
  Check("crc16 mode 1 short", SvcCrc16(nine, 3 | 1u << 24, 0x1234), 0x1234);
  /* Modes 1, 2, 3: whole words, bytes in the orders the header gives. */
  static const uint8_t word8[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
  static const uint8_t rev8[8] = {'4', '3', '2', '1', '8', '7', '6', '5'};
  static const uint8_t pair8[8] = {'2', '1', '4', '3', '6', '5', '8', '7'};
  Check("crc16 mode 1", SvcCrc16(word8, 8 | 1u << 24, 0), SvcCrc16(rev8, 8, 0));
  Check("crc16 mode 2", SvcCrc16(word8, 8 | 2u << 24, 0), SvcCrc16(pair8, 8, 0));
  uint8_t bits8[8];
  for (unsigned i = 0; i < 8; i++) {
    uint8_t b = rev8[i], r = 0;
    for (unsigned k = 0; k < 8; k++) r |= (uint8_t)(((b >> k) & 1u) << (7 - k));
    bits8[i] = r;
  }
  Check("crc16 mode 3", SvcCrc16(word8, 8 | 3u << 24, 0), SvcCrc16(bits8, 8, 0));

  /* SvcCrc32Words (poly 0x04C11DB7, the STM32 CRC unit): 0x12345678 from 0xFFFFFFFF gives 0xDF8A8A2B,
     the word as stored (mode 0 and unknown modes), its bytes in memory order (mode 1), 16-bit pairs (mode 2). */
  static const uint32_t stored[1] = {0x12345678u};
  static const uint8_t bytes[4] = {0x12, 0x34, 0x56, 0x78};
  static const uint32_t pairs[1] = {0x34127856u};
  Check("crc32 mode 0", SvcCrc32Words(stored, 1, 0xFFFFFFFFu), 0xDF8A8A2Bu);
  Check("crc32 mode 5", SvcCrc32Words(stored, 1 | 5u << 24, 0xFFFFFFFFu), 0xDF8A8A2Bu);
  Check("crc32 mode 1", SvcCrc32Words(bytes, 1 | 1u << 24, 0xFFFFFFFFu), 0xDF8A8A2Bu);
  Check("crc32 mode 2", SvcCrc32Words(pairs, 1 | 2u << 24, 0xFFFFFFFFu), 0xDF8A8A2Bu);

  /* SvcBootReadMemory: -16 for a count above 256 or a buffer outside RAM; the client's own codes pass
     through: -1 for count 0, -3 when nothing answers (no port). */
  static uint8_t buf[16];
  Check("boot read 257", (uint32_t)SvcBootReadMemory(0x08000000u, buf, 257), (uint32_t)ZEL_BOOT_BAD_ARGS);
  Check("boot read flash buffer", (uint32_t)SvcBootReadMemory(0x08000000u, (void*)0x100, 4),
        (uint32_t)ZEL_BOOT_BAD_ARGS);
  Check("boot read count 0", (uint32_t)SvcBootReadMemory(0x08000000u, buf, 0), (uint32_t)-1);
  Check("boot read no port", (uint32_t)SvcBootReadMemory(0x08000000u, buf, 16), (uint32_t)-3);

  /* The lead area of segment 0 (2 KiB): a range past its end is cut, at its end nothing is read (-1),
     past its end the run ends. */
  static struct ZelSegment d;
  Check("select", (uint32_t)SvcSegmentSelect(0, &d, sizeof d), 0);
  Check("lead cut", (uint32_t)SvcSegmentLeadRead(2040, buf, 16), 8);
  Check("lead at end", (uint32_t)SvcSegmentLeadRead(2048, buf, 1), (uint32_t)-1);
  ZelLog("lead past");
  SvcSegmentLeadRead(2049, buf, 1);
  ZelLog("BAD lead past: the run went on");
  return 0;
}
