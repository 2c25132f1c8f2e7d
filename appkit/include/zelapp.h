/* zelapp.h: the host calls of the Zelvane App platform for Apps written in C.

   An App is ARM Thumb code (Cortex-M0) that the program runs in its
   simulator. Everything it does outside its own memory goes through a gate:
   an address with no code behind it. A branch with link (BLX) to gate k
   (ZEL_GATE_BASE + 8 k) runs the host service with R0..R3 as arguments and
   leaves the result in R0; the App then goes on with the instruction after
   the BLX. The gate does not return through LR, so a gate must never be
   reached by a tail call (a plain B or BX): the App would go on after that
   branch instead of returning to its caller. The wrappers below issue the
   BLX from inline assembly, so the compiler cannot turn them into tail calls
   at any optimisation level. A gate changes no register but R0, except the
   gates marked "R1 written back", whose wrappers return 64 bits: R0 in the
   low word, R1 in the high word (ZEL_R0 and ZEL_R1 take them apart).

   Pointers are App addresses. A gate checks that the bytes it touches lie in
   one memory window of the App (its RAM, its flash image or the common
   kilobyte); where a row says "RAM", only the RAM window will do. A bad
   pointer gives -1 (the checksum gates leave R0 as it was), or, where no
   result of its own applies, the platform refuses the call: the log shows
   "Host call refused: <gate> <address>" and the run ends.

   What every App declares:
   - its main image: int main(void), and in one source file
       ZEL_MAIN_TEXTS("name", "text 2", "text 3");
     the signature the program looks for at 0x100 and the three texts it shows
     ("Run IspApp:name___text 2___text 3"). Without it the program refuses the
     App, so the kit's layout (ld/main.ld) stops the build with the message
     "ZEL_MAIN_TEXTS missing: ...";
   - its loader image, when it has one of its own (loader.c): int main(void)
     and ZEL_LOADER_TEXTS("V1", "name", "text 2", "text 3"); (or "V0"), and
     ZEL_SEGMENTS when it has data segments (zelapp_words.h). An App without
     loader.c is joined with the kit's plain loader, which declares these.

   What ends a run:
   - main returns: the start-up code keeps main's result in R0, puts the
     stack pointer back at its value after reset and returns to address 0
     (the link register's value after reset), which the simulator takes as
     the App's end (the log shows "Mcu App End..." for a main App; app_run
     shows "end normal" and the result, and exits 0 only for 0; a return to
     0 with the stack pointer elsewhere, as after a stack that ran out of
     RAM, is "end fault" there);
   - a fault: a BX, BLX or POP of the PC to an even address other than 0,
     an undefined instruction (__builtin_trap()), a refused host call, a
     data-segment range outside the segment's maximum range (SvcSegmentRead,
     SvcSegmentWrite, SvcSegmentCompare), or a lead-area offset past the lead
     area (SvcSegmentLeadRead, SvcSegmentLeadWrite; see there);
   - the user clicks RunApp (StopApp) again or closes the window: the run
     stops after the current instruction; SvcWaitInput returns -2 first when
     the App is waiting, and the bootloader gates give up their waits.

   Log output: the log view shows the App's output lines one after the other
   WITHOUT separators. SvcLogLine text is shown joined to the previous output
   line unless it carries its own "\r\n"; end every line with "\r\n" (as
   ZelLog does) to give it a line of its own. */
#ifndef ZELAPP_H
#define ZELAPP_H

#include <stdint.h>

/* Gate numbers (ZEL_SVC_*), selectors, events, the segment descriptor and
   the text macros. */
#include "zelapp_words.h"

/* ------------------------------------------------------------------ gates */

/* R0 and R1 out of the 64-bit result of a gate that writes R1 back. */
#define ZEL_R0(v) ((uint32_t)(v))
#define ZEL_R1(v) ((uint32_t)((uint64_t)(v) >> 32))

/* Gate k with R0..R3 = a..d; the BLX sits in inline assembly, so it is never
   a tail call. Gates read and write App memory: hence the memory clobber. */
static inline __attribute__((always_inline)) uint64_t ZelGate2(uint32_t k, uint32_t a, uint32_t b, uint32_t c,
                                                               uint32_t d) {
  register uint32_t r0 __asm__("r0") = a;
  register uint32_t r1 __asm__("r1") = b;
  register uint32_t r2 __asm__("r2") = c;
  register uint32_t r3 __asm__("r3") = d;
  __asm__ volatile("blx %4"
                   : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3)
                   : "r"(ZEL_GATE_ADDRESS(k))
                   : "r12", "lr", "cc", "memory");
  return (uint64_t)r1 << 32 | r0;
}
static inline __attribute__((always_inline)) int32_t ZelGate(uint32_t k, uint32_t a, uint32_t b, uint32_t c,
                                                             uint32_t d) {
  return (int32_t)ZEL_R0(ZelGate2(k, a, b, c, d));
}
#define ZEL_CALL(k, a, b, c, d) ZelGate((k), (uint32_t)(a), (uint32_t)(b), (uint32_t)(c), (uint32_t)(d))

/* ------------------------------------------------- system, serial line, time

   Frame format word: data bits 5..8 (bits 3..0), stop-bit code 0..2 (bits 5..4; 0 one, 1 one and a half, 2
   two), parity check (bit 6), parity code 0..4 (bits 10..8; none, odd, even, mark, space); out-of-range
   fields are reset, and the format reaches the port with the next SvcBaudRate with a rate. Framed packet:
   control = shift s << 29 | type << 25 | checksum selector << 16 | hi << 8 | lo. Short form: (hi + 1) << s
   bytes at a, then lo << s bytes at b; long form (hi = 0xA0..0xAF): ((hi & 15) * 256 + lo + 1) << s bytes at
   a. Header: 0x60 | type, count - 1 (0xA5 long), checksum (XOR of the payload, or the selector's low byte
   when it is 0x100 or more), XOR of those three; then the payload. */

/* selector (ZEL_SYS_*), p = 0 or an App address: the system services below; -1 for an unknown one. */
static inline int32_t SvcSystem(uint32_t selector, const void* p) {
  return ZEL_CALL(ZEL_SVC_SYSTEM, selector, p, 0, 0);
}
/* Waits up to timeoutMs for a byte from the port: the byte 0..255, or -1 when none came. */
static inline int32_t SvcUartGetByte(uint32_t timeoutMs) {
  return ZEL_CALL(ZEL_SVC_UART_GET_BYTE, timeoutMs, 0, 0, 0);
}
/* Sends one byte: 0 when written, -1 otherwise. */
static inline int32_t SvcUartSendByte(uint8_t b) { return ZEL_CALL(ZEL_SVC_UART_SEND, b, 0, 0, 0); }
/* Sends n bytes (1 .. 2^20 - 1) from p: n, or -1 (nothing sent when p..p+n is not App memory). */
static inline int32_t SvcUartSend(const void* p, uint32_t n) {
  return ZEL_CALL(ZEL_SVC_UART_SEND, n << 12, p, 0, 0);
}
/* Does nothing: 0. */
static inline int32_t SvcNull(void) { return ZEL_CALL(ZEL_SVC_NULL, 0, 0, 0, 0); }
/* Sets or clears Break, RTS and DTR (mask of ZEL_LINE_*): 0 done, -1 failed (no modem lines). */
static inline int32_t SvcSetLineControl(uint32_t mask) {
  return ZEL_CALL(ZEL_SVC_SET_LINE_CONTROL, mask, 0, 0, 0);
}
/* The port's line-status bits, or -1 when they cannot be read. */
static inline int32_t SvcGetLineStatus(void) { return ZEL_CALL(ZEL_SVC_GET_LINE_STATUS, 0, 0, 0, 0); }
/* baud = 0: the current rate; otherwise applies the rate and all port settings: 0 applied, -1 failed. */
static inline int32_t SvcBaudRate(uint32_t baud) { return ZEL_CALL(ZEL_SVC_BAUD_RATE, baud, 0, 0, 0); }
/* Frame format word (above), or 0 to read: the format in force, out-of-range fields reset. */
static inline int32_t SvcFrameFormat(uint32_t format) {
  return ZEL_CALL(ZEL_SVC_FRAME_FORMAT, format, 0, 0, 0);
}
/* One framed packet (control word, payloads a and b as above): the payload bytes sent, or -1. */
static inline int32_t SvcSendFramedPacket(uint32_t control, const void* a, const void* b) {
  return ZEL_CALL(ZEL_SVC_SEND_FRAMED_PACKET, control, a, b, 0);
}
/* Waits us microseconds: 0. */
static inline int32_t SvcDelayUs(uint32_t us) { return ZEL_CALL(ZEL_SVC_DELAY_US, us, 0, 0, 0); }
/* The millisecond tick. */
static inline uint32_t SvcTickMs(void) { return (uint32_t)ZEL_CALL(ZEL_SVC_TICK_MS, 0, 0, 0, 0); }
/* A random number 0 .. 0xFFFFFFFE. */
static inline uint32_t SvcRandom(void) { return (uint32_t)ZEL_CALL(ZEL_SVC_RANDOM, 0, 0, 0, 0); }
/* Does nothing: 0. */
static inline int32_t SvcNop(void) { return ZEL_CALL(ZEL_SVC_NOP, 0, 0, 0, 0); }

/* ------------------------------------------------- log, input, progress, screen

   A log text is read up to its zero byte or 1024 characters. Input waits: a time-out of 1..200 ms keeps an
   event that came before the call, a longer one (0 = the longest) drops it first; -1 and -2 poll. After the
   time-out the result is ZEL_NO_INPUT (-10000). */

/* Adds text as an output line, joined to the previous unless it has "\r\n": chars taken, or -1. */
static inline int32_t SvcLogLine(const char* text) { return ZEL_CALL(ZEL_SVC_LOG_LINE, text, 0, 0, 0); }
/* The longest text a log line takes (SvcLogLineLimit's largest useful limit), and what SvcLogLine takes. */
#define ZEL_LOG_LINE_MAX 1039u
#define ZEL_LOG_LINE_DEFAULT 1024u
/* The same with at most limit characters (1..ZEL_LOG_LINE_MAX; the field holds up to 2047, but a limit
   above 1039 takes 1039, and 0 means 1024): the characters taken, or -1. */
static inline int32_t SvcLogLineLimit(const char* text, uint32_t limit) {
  return ZEL_CALL(ZEL_SVC_LOG_LINE, text, (limit & 0x7FFu) << 20, 0, 0);
}
/* Empties the output lines (ZEL_LOG_CLEAR) or removes the last one (ZEL_LOG_DROP_LAST): the command word. */
static inline int32_t SvcLogCommand(uint32_t command) { return ZEL_CALL(ZEL_SVC_LOG_LINE, 0, command, 0, 0); }
/* Waits for input (above): the event (ZEL_KEY_*, ZEL_EV_*, -2 stop) or ZEL_NO_INPUT on time-out. */
static inline int32_t SvcWaitInput(int32_t timeoutMs) {
  return ZEL_CALL(ZEL_SVC_WAIT_INPUT, timeoutMs, 0, 0, 0);
}
/* Shows done of total (total 0 hides the bar) in the caption and on the screen panel: -1. */
static inline int32_t SvcProgress(uint32_t done, uint32_t total) {
  return ZEL_CALL(ZEL_SVC_PROGRESS, done, total, 0, 0);
}
/* Draws on an LCD page model nothing shows: -1 after a bitmap, the style after a text, -1 bad pointer. */
static inline int32_t SvcLcdDraw(const void* p, uint32_t packed) {
  return ZEL_CALL(ZEL_SVC_LCD_DRAW, p, packed, 0, 0);
}
/* Screen and UI sub-code sub with its argument (zelui.h): the sub-code's answer, negative if refused. */
static inline int32_t SvcScreenUi(uint32_t sub, uint32_t arg) {
  return ZEL_CALL(ZEL_SVC_SCREEN_UI, sub, arg, 0, 0);
}

/* ------------------------------------------------- data segments (selected segment, segment address a)

   SvcSegmentRead, SvcSegmentWrite, SvcSegmentCompare: a range a .. a + n outside the segment's maximum
   range (start .. start + maxLength) ends the run; inside it, the range is cut at the loaded length, and
   with nothing left the result is -1.
   SvcSegmentLeadRead, SvcSegmentLeadWrite, on a lead area of K KiB (the segment's leadKb): an offset off
   up to K * 1024 is taken and n is cut to K * 1024 - off (at off = K * 1024 nothing moves: -1; K = 2,
   16 bytes at 2040 give 8); an offset past K * 1024 ends the run, and so does any call on a lead area
   above ZEL_LEAD_MAX_KB. A segment without a lead area (K = 0) answers -1 at offset 0 and ends the run
   at any other. */
#define ZEL_LEAD_MAX_KB 16384u

/* Selects segment i, descriptor to d (RAM): 0, -2 no segment i, -3 room below 64, -4 d not in RAM. */
static inline int32_t SvcSegmentSelect(uint32_t i, struct ZelSegment* d, uint32_t room) {
  return ZEL_CALL(ZEL_SVC_SEGMENT_SELECT, i, d, room, 0);
}
/* Copies n bytes from segment address a to b (RAM), cut at the loaded length: the count, or -1. */
static inline int32_t SvcSegmentRead(uint32_t a, void* b, uint32_t n) {
  return ZEL_CALL(ZEL_SVC_SEGMENT_READ, a, b, n, 0);
}
/* Copies n bytes from b to segment address a, cut at the loaded length: the count, or -1. */
static inline int32_t SvcSegmentWrite(uint32_t a, const void* b, uint32_t n) {
  return ZEL_CALL(ZEL_SVC_SEGMENT_WRITE, a, b, n, 0);
}
/* Compares n bytes at b (RAM) with segment address a: 0 equal, -1 otherwise. Outside: the run ends. */
static inline int32_t SvcSegmentCompare(uint32_t a, const void* b, uint32_t n) {
  return ZEL_CALL(ZEL_SVC_SEGMENT_COMPARE, a, b, n, 0);
}
/* Copies n bytes of the lead area from offset off to b (RAM), cut at its end: the count, or -1. Past it:
   the run ends. */
static inline int32_t SvcSegmentLeadRead(uint32_t off, void* b, uint32_t n) {
  return ZEL_CALL(ZEL_SVC_SEGMENT_LEAD_READ, off, b, n, 0);
}
/* Copies n bytes from b (any App memory) into the lead area at offset off, cut at its end: the count, or
   -1. Past it: the run ends. */
static inline int32_t SvcSegmentLeadWrite(uint32_t off, const void* b, uint32_t n) {
  return ZEL_CALL(ZEL_SVC_SEGMENT_LEAD_WRITE, off, b, n, 0);
}

/* ------------------------------------------------- report files (folder "ReportFile" of the program)

   Open modes (bits 31..30 of modeSize, size in bytes in bits 29..0): 0 or 2 create the file anew with that
   size, 1 opens or creates it keeping its contents (size 0 keeps its size), 3 shows it. Sectors are 512
   bytes. */

/* Opens report file name11 (8 + 3 chars, no dot), modeSize as above: modeSize, or -1. */
static inline int32_t SvcReportOpen(uint32_t modeSize, const char* name11) {
  return ZEL_CALL(ZEL_SVC_REPORT_OPEN, modeSize, name11, 0, 0);
}
/* Writes 512 bytes from sector as sector n of the open report file: 512, or -1. */
static inline int32_t SvcReportWriteSector(uint32_t n, const void* sector) {
  return ZEL_CALL(ZEL_SVC_REPORT_WRITE_SECTOR, n, sector, 0, 0);
}
/* The report service's constant 6. */
static inline int32_t SvcReportInfo(void) { return ZEL_CALL(ZEL_SVC_REPORT_INFO, 0, 0, 0, 0); }
/* Reads sector n of the open report file into sector (512 bytes): 512, or -1. */
static inline int32_t SvcReportReadSector(uint32_t n, void* sector) {
  return ZEL_CALL(ZEL_SVC_REPORT_READ_SECTOR, n, sector, 0, 0);
}

/* ------------------------------------------------- checksums (a bad buffer leaves R0 = its address)

   The gates that cut their count to the bytes available write it back into R1; their wrappers return
   R0 in the low word and R1 in the high word (ZEL_R0, ZEL_R1).

   CRC-32 (SvcCrc32Words, SvcCrc32Unwind, SvcCrc32Forge): the STM32 CRC unit: polynomial 0x04C11DB7, not
   reflected, each 32-bit word fed most significant byte first, no final XOR; the word 0x12345678 from
   0xFFFFFFFF gives 0xDF8A8A2B. SvcCrc32Words modes: 0 each word as stored (a little-endian load), 1 each
   word's bytes in memory order (CRC-32/MPEG-2 over the bytes), 2 each word with the bytes of its two
   16-bit halves swapped; any other mode as 0.
   CRC-16 (SvcCrc16, SvcCrc16Unwind, SvcCrc16Forge): polynomial 0x1021, not reflected, no final XOR;
   "123456789" gives 0x31C3 from seed 0 (CRC-16/XMODEM) and 0x29B1 from 0xFFFF. SvcCrc16 modes: 0 the
   bytes in order; 1, 2, 3 whole 32-bit words only (count still in bytes, the bytes after the last whole
   word ignored, fewer than 4 bytes give the seed), each word's bytes fed last first (1), in 16-bit
   pairs swapped (2: bytes 1 0 3 2), or last first with each byte's bits reversed (3); 8 each byte
   reflected and the result reflected and complemented ("123456789" from 0xFFFF gives 0x906E,
   CRC-16/X-25); any other mode gives ZEL_CRC16_UNKNOWN_MODE. */
#define ZEL_CRC16_UNKNOWN_MODE 0x5A69u

/* CRC-32 over count words at p; countMode = count (bits 23..0) | mode << 24 (modes above): the CRC
   register. */
static inline uint32_t SvcCrc32Words(const void* p, uint32_t countMode, uint32_t seed) {
  return (uint32_t)ZEL_CALL(ZEL_SVC_CRC32_WORDS, p, countMode, seed, 0);
}
/* CRC-16 over count bytes at p; countMode = count (bits 23..0) | mode << 24 (modes above), seed in bits
   15..0: the CRC (16 bits). */
static inline uint32_t SvcCrc16(const void* p, uint32_t countMode, uint32_t seed) {
  return (uint32_t)ZEL_CALL(ZEL_SVC_CRC16, p, countMode, seed, 0);
}
/* Fletcher-32 over words 32-bit words at p; R1 written back: low word the sum, high word the words used. */
static inline uint64_t SvcFletcher32(const void* p, uint32_t words) {
  return ZelGate2(ZEL_SVC_FLETCHER32, (uint32_t)p, words, 0, 0);
}
/* CRC-32 register before words words at p, given the one after; R1 written back (words used). */
static inline uint64_t SvcCrc32Unwind(const void* p, uint32_t words, uint32_t after) {
  return ZelGate2(ZEL_SVC_CRC32_UNWIND, (uint32_t)p, words, after, 0);
}
/* The word w that takes the CRC-32 register reg to wanted. */
static inline uint32_t SvcCrc32Forge(uint32_t reg, uint32_t wanted) {
  return (uint32_t)ZEL_CALL(ZEL_SVC_CRC32_FORGE, reg, wanted, 0, 0);
}
/* The two bytes b0 + 256 b1 that take the CRC-16 register reg to wanted (R0 unchanged on failure). */
static inline int32_t SvcCrc16Forge(uint32_t reg, uint32_t wanted) {
  return ZEL_CALL(ZEL_SVC_CRC16_FORGE, reg, wanted, 0, 0);
}
/* CRC-16 register before bytes bytes at p, given the one after; R1 written back (bytes used). */
static inline uint64_t SvcCrc16Unwind(const void* p, uint32_t bytes, uint32_t after) {
  return ZelGate2(ZEL_SVC_CRC16_UNWIND, (uint32_t)p, bytes, after, 0);
}

/* ------------------------------------------------- utilities */

/* The decimal text of hi * 2^32 + lo and its zero into out (RAM): the number of digits, or -1. */
static inline int32_t SvcU64ToDecimal(uint32_t hi, uint32_t lo, char* out) {
  return ZEL_CALL(ZEL_SVC_U64_TO_DECIMAL, hi, lo, out, 0);
}
/* Compares n bytes at a and b as memcmp does: 0 equal, else signed by the first difference; -1. */
static inline int32_t SvcMemCompare(const void* a, const void* b, uint32_t n) {
  return ZEL_CALL(ZEL_SVC_MEM_COMPARE, a, b, n, 0);
}
/* Copies bits bits (< 2^24) from src at bit srcOff (0..7) to dst at bit dstOff (0..7): the count, or -1. */
static inline int32_t SvcCopyBits(void* dst, uint32_t dstOff, const void* src, uint32_t srcOff,
                                  uint32_t bits) {
  return ZEL_CALL(ZEL_SVC_COPY_BITS, dst, src, (bits & 0xFFFFFFu) | (srcOff & 7u) << 24 | (dstOff & 7u) << 28,
                  0);
}
/* Overlays window w on buf (len bytes holding those from base on): the bytes overlaid, or -1. */
static inline int32_t SvcApplyPatchWindow(const struct ZelPatchWindow* w, uint32_t base, void* buf,
                                          uint32_t len) {
  return ZEL_CALL(ZEL_SVC_APPLY_PATCH_WINDOW, w, base, buf, len);
}

/* ------------------------------------------------- STM32 USART bootloader (0 / -1: done / failed)

   The replies of Get, Get Version and Get ID go to out in RAM; a reply that does not fit there ends the
   run (Host call refused), and so does an extended-erase page list outside App memory. The lists of
   SvcBootErase and SvcBootWriteProtect may lie in any App memory; one that cannot be read gives -1. */

/* Synchronises with the target's bootloader (0x7F), waiting up to ms: 0 / -1. */
static inline int32_t SvcBootConnect(uint32_t ms) { return ZEL_CALL(ZEL_SVC_BOOT_CONNECT, ms, 0, 0, 0); }
/* Waits up to ms for the target to go quiet: 0 quiet or a key, -1 stop request or Escape. */
static inline int32_t SvcBootWaitDisconnect(uint32_t ms) {
  return ZEL_CALL(ZEL_SVC_BOOT_WAIT_DISCONNECT, ms, 0, 0, 0);
}
/* Get: the reply (count - 1, version, command codes) into out (RAM): the bytes written, or -1 (nothing
   written). */
static inline int32_t SvcBootGet(void* out) { return ZEL_CALL(ZEL_SVC_BOOT_GET, out, 0, 0, 0); }
/* Get Version: the reply into out (RAM): the bytes written, or -1. */
static inline int32_t SvcBootGetVersion(void* out) {
  return ZEL_CALL(ZEL_SVC_BOOT_GET_VERSION, out, 0, 0, 0);
}
/* Get ID: the reply (count - 1, PID high, PID low) into out (RAM): the bytes written, or -1. */
static inline int32_t SvcBootGetId(void* out) { return ZEL_CALL(ZEL_SVC_BOOT_GET_ID, out, 0, 0, 0); }
/* Reads n (1..256) bytes at target address addr into out (RAM). ZEL_BOOT_BAD_ARGS (-16) for n above 256
   or out not in RAM; otherwise n is cut to the RAM left after out, those bytes are set to 0xFF, and the
   result is the client's: n, or -1 (n = 0, or a NACK at any step), -3 / -4 no reply / another byte to
   the command, -5 / -6 the same to the address, -7 / -8 to the count, -9 the data did not come (-3
   also without a port). */
#define ZEL_BOOT_BAD_ARGS (-16)
static inline int32_t SvcBootReadMemory(uint32_t addr, void* out, uint32_t n) {
  return ZEL_CALL(ZEL_SVC_BOOT_READ_MEMORY, addr, out, n, 0);
}
/* Starts the target's code at addr: 0 / -1. */
static inline int32_t SvcBootGo(uint32_t addr) { return ZEL_CALL(ZEL_SVC_BOOT_GO, addr, 0, 0, 0); }
/* Writes n (1..256, any count: the target's own rules apply) bytes from data (RAM) at target address
   addr; n is cut to the RAM left after data: n, or -1 (n above 256 or 0, data not in RAM, or a failed
   step). */
static inline int32_t SvcBootWriteMemory(uint32_t addr, const void* data, uint32_t n) {
  return ZEL_CALL(ZEL_SVC_BOOT_WRITE_MEMORY, addr, data, n, 0);
}
/* Erase (0x43): ctl = ZEL_BOOT_WAIT_S(s) | pages - 1 (0xFF global, no list read), a byte per page: 0 / -1.
 */
static inline int32_t SvcBootErase(uint32_t ctl, const void* pages) {
  return ZEL_CALL(ZEL_SVC_BOOT_ERASE, ctl, pages, 0, 0);
}
/* Extended Erase: ctl = ZEL_BOOT_WAIT_S(s) | pages - 1 (at most 512 pages, else -1) or a special code
   0xFFF0..0xFFFF (0xFFFF mass), pages 16-bit MSB first (a list outside App memory ends the run): 0 / -1.
 */
static inline int32_t SvcBootExtendedErase(uint32_t ctl, const void* pages) {
  return ZEL_CALL(ZEL_SVC_BOOT_EXTENDED_ERASE, ctl, pages, 0, 0);
}
/* Write Protect: ctl = sectors - 1, one byte per sector (the target resets): 0 / -1. */
static inline int32_t SvcBootWriteProtect(uint32_t ctl, const void* sectors) {
  return ZEL_CALL(ZEL_SVC_BOOT_WRITE_PROTECT, ctl, sectors, 0, 0);
}
/* Write Unprotect (the target resets): 0 / -1. */
static inline int32_t SvcBootWriteUnprotect(void) {
  return ZEL_CALL(ZEL_SVC_BOOT_WRITE_UNPROTECT, 0, 0, 0, 0);
}
/* Readout Protect (the target resets): 0 / -1. */
static inline int32_t SvcBootReadoutProtect(void) {
  return ZEL_CALL(ZEL_SVC_BOOT_READOUT_PROTECT, 0, 0, 0, 0);
}
/* Readout Unprotect, ctl = ZEL_BOOT_WAIT_S(seconds) (erases the flash, the target resets): 0 / -1. */
static inline int32_t SvcBootReadoutUnprotect(uint32_t ctl) {
  return ZEL_CALL(ZEL_SVC_BOOT_READOUT_UNPROTECT, ctl, 0, 0, 0);
}
/* ------------------------------------------------- helpers of the start-up code (crt_zel.c) */

/* gcc may call these two; the kit builds without the C library. */
void* memcpy(void* d, const void* s, unsigned n);
void* memset(void* d, int c, unsigned n);
int memcmp(const void* a, const void* b, unsigned n);
unsigned strlen(const char* s);
/* Decimal and 8-digit hex text of v into out (at least 12 bytes): out. */
char* ZelUtoa(uint32_t v, char* out);
char* ZelHex8(uint32_t v, char* out);
/* Logs text + "\r\n" (a line of its own). */
void ZelLog(const char* text);
/* Logs prefix followed by the decimal value, as a line of its own. */
void ZelLogValue(const char* prefix, int32_t value);
/* Logs prefix followed by "0x" and the value in 8 hex digits, as a line of its own. */
void ZelLogHex(const char* prefix, uint32_t value);

#endif
