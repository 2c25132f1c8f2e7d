/* Library routines of the test Apps beside the kit's start-up code
   (appkit/src/crt_zel.c, which every test App links): their own log line of
   a value, which adds no line end (the kit's ZelLogValue does; zelapp.h here
   maps the name to this one), a line of words, and the calls of the gates
   that cut their count in R1. */
#include "zelapp.h"

void ZelLogValue(const char* prefix, int32_t value) {
  char line[96];
  unsigned n = 0;
  while (*prefix && n < 60) line[n++] = *prefix++;
  if (value < 0) {
    line[n++] = '-';
    ZelUtoa((uint32_t)(-(int64_t)value), line + n);
  } else {
    ZelUtoa((uint32_t)value, line + n);
  }
  SvcLogLine(line);
}

void ZelLogWords(const char* prefix, const uint32_t* w, unsigned n) {
  char line[200];
  unsigned k = 0;
  while (*prefix && k < 40) line[k++] = *prefix++;
  for (unsigned i = 0; i < n && k + 10 < sizeof line; i++) {
    line[k++] = ' ';
    ZelHex8(w[i], line + k);
    k += 8;
  }
  line[k] = 0;
  SvcLogLine(line);
}

/* R1 comes back cut: the call reads it from the register after the branch. */
__attribute__((naked, noinline)) static uint32_t CutCall(__attribute__((unused)) uint32_t p,
                                                         __attribute__((unused)) uint32_t* count,
                                                         __attribute__((unused)) uint32_t r2,
                                                         __attribute__((unused)) uint32_t gate) {
  __asm__ volatile(
      "push {r1, lr}\n\t"
      "ldr r1, [r1]\n\t"
      "blx r3\n\t"
      "pop {r2}\n\t"
      "str r1, [r2]\n\t"
      "pop {pc}\n\t");
}

uint32_t SvcCutCountCall(uint32_t gate, const void* p, uint32_t* count, uint32_t r2) {
  return CutCall((uint32_t)p, count, r2, ZEL_GATE_BASE + ZEL_GATE_STEP * gate);
}
