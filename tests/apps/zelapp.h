/* Host calls for the test Apps of the App platform: one wrapper per gate.
   The gate numbers, selectors, fixed words and the text blocks the loader
   looks for come from the App kit (appkit/include/zelapp_words.h); the
   wrappers here call a gate through a function pointer, as the test Apps
   always have (the kit's own wrappers issue the BLX from inline assembly).

   A gate is a Thumb address with no code behind it; calling it as a function
   (BLX) runs the host service with R0..R3 as arguments and gives its result
   in R0. Gate k lies at ZEL_GATE_BASE + 8 k. */
#ifndef ZEL_TEST_ZELAPP_H
#define ZEL_TEST_ZELAPP_H

#include <stdint.h>

#include "zelapp_words.h"

typedef int (*ZelGateFn)(uint32_t, uint32_t, uint32_t, uint32_t);
#define ZEL_GATE(k) ((ZelGateFn)(ZEL_GATE_BASE + ZEL_GATE_STEP * (k)))
#define ZEL_CALL(k, a, b, c, d) ZEL_GATE(k)((uint32_t)(a), (uint32_t)(b), (uint32_t)(c), (uint32_t)(d))

static inline int SvcSystem(uint32_t selector, const void* p) {
  return ZEL_CALL(ZEL_SVC_SYSTEM, selector, p, 0, 0);
}
static inline int SvcUartGetByte(uint32_t timeoutMs) {
  return ZEL_CALL(ZEL_SVC_UART_GET_BYTE, timeoutMs, 0, 0, 0);
}
static inline int SvcUartSendByte(uint8_t b) { return ZEL_CALL(ZEL_SVC_UART_SEND, b, 0, 0, 0); }
/* n bytes (1 .. 2^20 - 1) from p. */
static inline int SvcUartSend(const void* p, uint32_t n) {
  return ZEL_CALL(ZEL_SVC_UART_SEND, n << 12, p, 0, 0);
}
static inline int SvcNull(void) { return ZEL_CALL(ZEL_SVC_NULL, 0, 0, 0, 0); }
static inline int SvcSetLineControl(uint32_t mask) {
  return ZEL_CALL(ZEL_SVC_SET_LINE_CONTROL, mask, 0, 0, 0);
}
static inline int SvcGetLineStatus(void) { return ZEL_CALL(ZEL_SVC_GET_LINE_STATUS, 0, 0, 0, 0); }
static inline int SvcBaudRate(uint32_t baud) { return ZEL_CALL(ZEL_SVC_BAUD_RATE, baud, 0, 0, 0); }
static inline int SvcFrameFormat(uint32_t format) { return ZEL_CALL(ZEL_SVC_FRAME_FORMAT, format, 0, 0, 0); }
static inline int SvcSendFramedPacket(uint32_t control, const void* a, const void* b) {
  return ZEL_CALL(ZEL_SVC_SEND_FRAMED_PACKET, control, a, b, 0);
}
static inline int SvcDelayUs(uint32_t us) { return ZEL_CALL(ZEL_SVC_DELAY_US, us, 0, 0, 0); }
static inline uint32_t SvcTickMs(void) { return (uint32_t)ZEL_CALL(ZEL_SVC_TICK_MS, 0, 0, 0, 0); }
static inline uint32_t SvcRandom(void) { return (uint32_t)ZEL_CALL(ZEL_SVC_RANDOM, 0, 0, 0, 0); }
static inline int SvcNop(void) { return ZEL_CALL(ZEL_SVC_NOP, 0, 0, 0, 0); }
/* A zero-terminated text as one output line (limit 0 = 1024 characters).
   The log view joins output lines without separators: the text is shown
   joined to the previous output line unless it carries its own "\r\n". */
static inline int SvcLogLine(const char* text) { return ZEL_CALL(ZEL_SVC_LOG_LINE, text, 0, 0, 0); }
static inline int SvcLogLineLimit(const char* text, uint32_t limit) {
  return ZEL_CALL(ZEL_SVC_LOG_LINE, text, (limit & 0x7FFu) << 20, 0, 0);
}
static inline int SvcWaitInput(int32_t timeoutMs) { return ZEL_CALL(ZEL_SVC_WAIT_INPUT, timeoutMs, 0, 0, 0); }
static inline int SvcProgress(uint32_t done, uint32_t total) {
  return ZEL_CALL(ZEL_SVC_PROGRESS, done, total, 0, 0);
}
static inline int SvcLcdDraw(const void* p, uint32_t packed) {
  return ZEL_CALL(ZEL_SVC_LCD_DRAW, p, packed, 0, 0);
}
static inline int SvcScreenUi(uint32_t sub, uint32_t arg) {
  return ZEL_CALL(ZEL_SVC_SCREEN_UI, sub, arg, 0, 0);
}

/* Data segments: segment address a, App address b, count n. */
static inline int SvcSegmentSelect(uint32_t i, void* desc, uint32_t room) {
  return ZEL_CALL(ZEL_SVC_SEGMENT_SELECT, i, desc, room, 0);
}
static inline int SvcSegmentRead(uint32_t a, void* b, uint32_t n) {
  return ZEL_CALL(ZEL_SVC_SEGMENT_READ, a, b, n, 0);
}
static inline int SvcSegmentWrite(uint32_t a, const void* b, uint32_t n) {
  return ZEL_CALL(ZEL_SVC_SEGMENT_WRITE, a, b, n, 0);
}
static inline int SvcSegmentCompare(uint32_t a, const void* b, uint32_t n) {
  return ZEL_CALL(ZEL_SVC_SEGMENT_COMPARE, a, b, n, 0);
}
static inline int SvcSegmentLeadRead(uint32_t off, void* b, uint32_t n) {
  return ZEL_CALL(ZEL_SVC_SEGMENT_LEAD_READ, off, b, n, 0);
}
static inline int SvcSegmentLeadWrite(uint32_t off, const void* b, uint32_t n) {
  return ZEL_CALL(ZEL_SVC_SEGMENT_LEAD_WRITE, off, b, n, 0);
}
/* Report files: mode in bits 31..30, size in bits 29..0; an 11-byte 8.3 name. */
static inline int SvcReportOpen(uint32_t modeSize, const char* name11) {
  return ZEL_CALL(ZEL_SVC_REPORT_OPEN, modeSize, name11, 0, 0);
}
static inline int SvcReportWriteSector(uint32_t n, const void* sector) {
  return ZEL_CALL(ZEL_SVC_REPORT_WRITE_SECTOR, n, sector, 0, 0);
}
static inline int SvcReportInfo(void) { return ZEL_CALL(ZEL_SVC_REPORT_INFO, 0, 0, 0, 0); }
static inline int SvcReportReadSector(uint32_t n, void* sector) {
  return ZEL_CALL(ZEL_SVC_REPORT_READ_SECTOR, n, sector, 0, 0);
}
/* Checksums: count in bits 23..0, mode in bits 31..24 where a row has one. */
static inline uint32_t SvcCrc32Words(const void* p, uint32_t countMode, uint32_t seed) {
  return (uint32_t)ZEL_CALL(ZEL_SVC_CRC32_WORDS, p, countMode, seed, 0);
}
static inline uint32_t SvcCrc16(const void* p, uint32_t countMode, uint32_t seed) {
  return (uint32_t)ZEL_CALL(ZEL_SVC_CRC16, p, countMode, seed, 0);
}
static inline uint32_t SvcCrc32Forge(uint32_t reg, uint32_t wanted) {
  return (uint32_t)ZEL_CALL(ZEL_SVC_CRC32_FORGE, reg, wanted, 0, 0);
}
static inline int SvcCrc16Forge(uint32_t reg, uint32_t wanted) {
  return ZEL_CALL(ZEL_SVC_CRC16_FORGE, reg, wanted, 0, 0);
}
/* The gates that cut their count in R1 and write it back: *count is updated. */
uint32_t SvcCutCountCall(uint32_t gate, const void* p, uint32_t* count, uint32_t r2);
static inline uint32_t SvcFletcher32(const void* p, uint32_t* words) {
  return SvcCutCountCall(ZEL_SVC_FLETCHER32, p, words, 0);
}
static inline uint32_t SvcCrc32Unwind(const void* p, uint32_t* words, uint32_t after) {
  return SvcCutCountCall(ZEL_SVC_CRC32_UNWIND, p, words, after);
}
static inline uint32_t SvcCrc16Unwind(const void* p, uint32_t* bytes, uint32_t after) {
  return SvcCutCountCall(ZEL_SVC_CRC16_UNWIND, p, bytes, after);
}
/* Utilities. */
static inline int SvcU64ToDecimal(uint32_t hi, uint32_t lo, char* out) {
  return ZEL_CALL(ZEL_SVC_U64_TO_DECIMAL, hi, lo, out, 0);
}
static inline int SvcMemCompare(const void* a, const void* b, uint32_t n) {
  return ZEL_CALL(ZEL_SVC_MEM_COMPARE, a, b, n, 0);
}
static inline int SvcCopyBits(void* dst, uint32_t dstOff, const void* src, uint32_t srcOff, uint32_t bits) {
  return ZEL_CALL(ZEL_SVC_COPY_BITS, dst, src, (bits & 0xFFFFFFu) | (srcOff & 7u) << 24 | (dstOff & 7u) << 28,
                  0);
}
static inline int SvcApplyPatchWindow(const struct ZelPatchWindow* w, uint32_t base, void* buf,
                                      uint32_t len) {
  return ZEL_CALL(ZEL_SVC_APPLY_PATCH_WINDOW, w, base, buf, len);
}
/* The STM32 bootloader client; erase waits in seconds in bits 31..20. */
static inline int SvcBootConnect(uint32_t ms) { return ZEL_CALL(ZEL_SVC_BOOT_CONNECT, ms, 0, 0, 0); }
static inline int SvcBootWaitDisconnect(uint32_t ms) {
  return ZEL_CALL(ZEL_SVC_BOOT_WAIT_DISCONNECT, ms, 0, 0, 0);
}
static inline int SvcBootGet(void* out) { return ZEL_CALL(ZEL_SVC_BOOT_GET, out, 0, 0, 0); }
static inline int SvcBootGetVersion(void* out) { return ZEL_CALL(ZEL_SVC_BOOT_GET_VERSION, out, 0, 0, 0); }
static inline int SvcBootGetId(void* out) { return ZEL_CALL(ZEL_SVC_BOOT_GET_ID, out, 0, 0, 0); }
static inline int SvcBootReadMemory(uint32_t addr, void* out, uint32_t n) {
  return ZEL_CALL(ZEL_SVC_BOOT_READ_MEMORY, addr, out, n, 0);
}
static inline int SvcBootGo(uint32_t addr) { return ZEL_CALL(ZEL_SVC_BOOT_GO, addr, 0, 0, 0); }
static inline int SvcBootWriteMemory(uint32_t addr, const void* data, uint32_t n) {
  return ZEL_CALL(ZEL_SVC_BOOT_WRITE_MEMORY, addr, data, n, 0);
}
static inline int SvcBootErase(uint32_t ctl, const void* pages) {
  return ZEL_CALL(ZEL_SVC_BOOT_ERASE, ctl, pages, 0, 0);
}
static inline int SvcBootExtendedErase(uint32_t ctl, const void* pages) {
  return ZEL_CALL(ZEL_SVC_BOOT_EXTENDED_ERASE, ctl, pages, 0, 0);
}
static inline int SvcBootWriteProtect(uint32_t ctl, const void* sectors) {
  return ZEL_CALL(ZEL_SVC_BOOT_WRITE_PROTECT, ctl, sectors, 0, 0);
}
static inline int SvcBootWriteUnprotect(void) { return ZEL_CALL(ZEL_SVC_BOOT_WRITE_UNPROTECT, 0, 0, 0, 0); }
static inline int SvcBootReadoutProtect(void) { return ZEL_CALL(ZEL_SVC_BOOT_READOUT_PROTECT, 0, 0, 0, 0); }
static inline int SvcBootReadoutUnprotect(uint32_t ctl) {
  return ZEL_CALL(ZEL_SVC_BOOT_READOUT_UNPROTECT, ctl, 0, 0, 0);
}

/* Small helpers the kit's start-up code provides (gcc may call the first two). */
void* memcpy(void* d, const void* s, unsigned n);
void* memset(void* d, int c, unsigned n);
/* Decimal and hex text of a value into out (at least 12 bytes); returns out. */
char* ZelUtoa(uint32_t v, char* out);
char* ZelHex8(uint32_t v, char* out);
/* Logs prefix followed by the decimal value, as one output line without a
   line end (app_support.c; the kit's routine of this name adds "\r\n"). */
#define ZelLogValue ZelTestLogValue
void ZelLogValue(const char* prefix, int32_t value);
/* Logs a line of words as 8 hex digits each, separated by blanks, after
   prefix: "prefix 0000002A DEADBEEF". */
void ZelLogWords(const char* prefix, const uint32_t* w, unsigned n);

#endif
