/* The App UI services (SvcScreenUi) as the screen test Apps call them:
   sub-codes with an argument block of 32-bit words, and action regions. */
#ifndef ZEL_TEST_ZELUI_H
#define ZEL_TEST_ZELUI_H

#include "zelapp.h"

/* Sub-code sub with the argument block b. */
static inline int ZelUi(uint32_t sub, const void* b) { return SvcScreenUi(sub, (uint32_t)b); }

/* Inserts the region (left, top, right, bottom) with the tag byte at the
   index and list of word (bits 23..0 index, bits 27..24 list). */
static inline int ZelUiRegion(uint32_t word, uint32_t l, uint32_t t, uint32_t r, uint32_t b, uint8_t tag) {
  uint32_t region[8] = {l, t, r, b, tag, 0, 0, 0};
  uint32_t block[2] = {word, (uint32_t)region};
  return ZelUi(9, block);
}

/* The hovered-region words of the log view and of the screen panel. */
static inline uint32_t ZelUiHoveredLog(void) { return (uint32_t)SvcScreenUi(11, 0x3E000000u); }
static inline uint32_t ZelUiHoveredPanel(void) { return (uint32_t)SvcScreenUi(11, 0x7E000000u); }

/* The next input event, or -10000 after about a minute without one. The
   wait is 200 ms at a time, so an event posted between two waits is kept. */
static inline int ZelUiNextEvent(void) {
  for (int idle = 0; idle < 300; ++idle) {
    int ev = SvcWaitInput(200);
    if (ev != -10000) return ev;
  }
  return -10000;
}

/* A block of 32-bit words on the stack, for the calls below. */
#define ZEL_WORDS(...) ((uint32_t[]){__VA_ARGS__})

#endif
