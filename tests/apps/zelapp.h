/* Host calls for Apps of the App platform: one wrapper per gate, the
   platform's fixed words, and the text blocks the loader looks for.

   A gate is a Thumb address with no code behind it; calling it as a function
   (BLX) runs the host service with R0..R3 as arguments and gives its result
   in R0. Gate k lies at ZEL_GATE_BASE + 8 k. */
#ifndef ZEL_TEST_ZELAPP_H
#define ZEL_TEST_ZELAPP_H

#include <stdint.h>

#include "appplatform/zelplatform_ids.h"

typedef int (*ZelGateFn)(uint32_t, uint32_t, uint32_t, uint32_t);
#define ZEL_GATE(k) ((ZelGateFn)(ZEL_GATE_BASE + ZEL_GATE_STEP * (k)))
#define ZEL_CALL(k, a, b, c, d) ZEL_GATE(k)((uint32_t)(a), (uint32_t)(b), (uint32_t)(c), (uint32_t)(d))

/* Gate numbers (address = 0x20010001 + 8 k). */
enum {
  ZEL_SVC_SYSTEM = 0,
  ZEL_SVC_UART_GET_BYTE = 1,
  ZEL_SVC_UART_SEND = 2,
  ZEL_SVC_NULL = 3,
  ZEL_SVC_SET_LINE_CONTROL = 4,
  ZEL_SVC_GET_LINE_STATUS = 5,
  ZEL_SVC_BAUD_RATE = 10,
  ZEL_SVC_FRAME_FORMAT = 11,
  ZEL_SVC_SEND_FRAMED_PACKET = 12,
  ZEL_SVC_DELAY_US = 16,
  ZEL_SVC_TICK_MS = 17,
  ZEL_SVC_RANDOM = 18,
  ZEL_SVC_NOP = 24,
  ZEL_SVC_LOG_LINE = 32,
  ZEL_SVC_WAIT_INPUT = 33,
  ZEL_SVC_PROGRESS = 34,
  ZEL_SVC_LCD_DRAW = 35,
  ZEL_SVC_SCREEN_UI = 36
};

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
/* A zero-terminated text as one output line (limit 0 = 1024 characters). */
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

/* SvcSystem selectors. */
#define ZEL_SYS_TAG 0u
#define ZEL_SYS_HANDSHAKE 1u
#define ZEL_SYS_PROJECT_TEXT 2u
#define ZEL_SYS_IDENTITY 3u
#define ZEL_SYS_SLOT 4u

/* Line-control mask bits of SvcSetLineControl. */
#define ZEL_LINE_SET_BREAK 0x001u
#define ZEL_LINE_SET_RTS 0x002u
#define ZEL_LINE_SET_DTR 0x004u
#define ZEL_LINE_CLR_BREAK 0x100u
#define ZEL_LINE_CLR_RTS 0x200u
#define ZEL_LINE_CLR_DTR 0x400u

/* Texts of a main image at 0x100: the signature, then three free texts. */
struct ZelAppTexts {
  char sig[24];
  char text1[32];
  char text2[32];
  char text3[32];
};
#define ZEL_MAIN_TEXTS(t1, t2, t3)            \
  __attribute__((section(".apptexts"), used)) \
  const struct ZelAppTexts zel_app_texts = {"ZelvaneIspAppSig", t1, t2, t3}

/* Texts of a loader image at 0x08000200: the signature with its version
   (" V0" or " V1"), three free texts and the rest of the text area. */
struct ZelLoaderTexts {
  char sig[32];
  char text1[32];
  char text2[32];
  char text3[32];
  uint8_t rest[128];
};
#define ZEL_LOADER_TEXTS(version, t1, t2, t3)    \
  __attribute__((section(".loadertexts"), used)) \
  const struct ZelLoaderTexts zel_loader_texts = {"ZelvaneLoaderSig " version, t1, t2, t3, {0}}

/* Small helpers the start-up code provides (gcc may call the first two). */
void* memcpy(void* d, const void* s, unsigned n);
void* memset(void* d, int c, unsigned n);
/* Decimal and hex text of a value into out (at least 12 bytes); returns out. */
char* ZelUtoa(uint32_t v, char* out);
char* ZelHex8(uint32_t v, char* out);
/* Logs prefix followed by the decimal value. */
void ZelLogValue(const char* prefix, int32_t value);

#endif
