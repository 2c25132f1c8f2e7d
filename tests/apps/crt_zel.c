/* Start-up of an App of the App platform: copy .data, zero .bss, call main,
   then end the run by a branch to address 0 without the Thumb bit (the
   simulator ends a run there). Also the few library routines the Apps use,
   as they are built without the C library. */
#include "zelapp.h"

#ifndef ZEL_NO_STARTUP
extern uint32_t _sidata[], _sdata[], _edata[], _sbss[], _ebss[], _estack[];
int main(void);

__attribute__((noreturn, naked)) static void ZelEnd(void) { __asm__ volatile("movs r0, #0\n\tbx r0"); }

void Reset_Handler(void) {
  uint32_t* s = _sidata;
  for (uint32_t* d = _sdata; d < _edata;) *d++ = *s++;
  for (uint32_t* d = _sbss; d < _ebss;) *d++ = 0;
  main();
  ZelEnd();
}

__attribute__((section(".vectors"), used)) const void* const zel_vectors[2] = {
    _estack,
    (const void*)Reset_Handler,
};
#endif

void* memcpy(void* d, const void* s, unsigned n) {
  uint8_t* dd = d;
  const uint8_t* ss = s;
  while (n--) *dd++ = *ss++;
  return d;
}

void* memset(void* d, int c, unsigned n) {
  uint8_t* dd = d;
  while (n--) *dd++ = (uint8_t)c;
  return d;
}

char* ZelUtoa(uint32_t v, char* out) {
  char tmp[12];
  int n = 0;
  do {
    tmp[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  for (int i = 0; i < n; i++) out[i] = tmp[n - 1 - i];
  out[n] = 0;
  return out;
}

char* ZelHex8(uint32_t v, char* out) {
  for (int i = 0; i < 8; i++) out[i] = "0123456789ABCDEF"[(v >> (28 - 4 * i)) & 15];
  out[8] = 0;
  return out;
}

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
