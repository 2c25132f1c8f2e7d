/* Start-up code of an App of the Zelvane App platform, and the few library
   routines Apps need (the kit builds without the C library).

   The simulator resets the App from its vector table: word 0 is the initial
   stack pointer, word 1 the entry. Reset_Handler copies the initialised
   data from the image into RAM, clears .bss and calls main. When main
   returns, its result stays in R0 for the program, and the run ends with a
   return to address 0 (the link register's value after reset) through a POP
   of the PC with the stack pointer back at its value after reset: address 0
   without the Thumb bit ends the run in every memory map, and the host takes
   it, with that stack pointer, as the App's normal end. Define ZEL_NO_STARTUP
   to bring your own vector table and entry. */
#include "zelapp.h"

#ifndef ZEL_NO_STARTUP
extern uint32_t _sidata[], _sdata[], _edata[], _sbss[], _ebss[], _estack[];
int main(void);

/* result arrives in R0 and stays there. The stack pointer goes back to its
   value after reset (Reset_Handler's frame is left behind), which tells the
   host that main returned: a crash that lands on address 0 leaves it
   elsewhere. */
__attribute__((noreturn, naked)) static void ZelEnd(__attribute__((unused)) int result) {
  __asm__ volatile("ldr r1, =_estack\n\tmov sp, r1\n\tmovs r1, #0\n\tpush {r1}\n\tpop {pc}\n\t.ltorg");
}

void Reset_Handler(void) {
  uint32_t* s = _sidata;
  for (uint32_t* d = _sdata; d < _edata;) *d++ = *s++;
  for (uint32_t* d = _sbss; d < _ebss;) *d++ = 0;
  ZelEnd(main());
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

int memcmp(const void* a, const void* b, unsigned n) {
  const uint8_t* x = a;
  const uint8_t* y = b;
  for (; n; --n, ++x, ++y)
    if (*x != *y) return *x < *y ? -1 : 1;
  return 0;
}

unsigned strlen(const char* s) {
  unsigned n = 0;
  while (s[n]) n++;
  return n;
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

/* prefix, then tail, then "\r\n", as one output line. */
static void LogJoined(const char* prefix, const char* tail) {
  char line[160];
  unsigned n = 0;
  while (*prefix && n < 120) line[n++] = *prefix++;
  while (*tail && n < 156) line[n++] = *tail++;
  line[n++] = '\r';
  line[n++] = '\n';
  line[n] = 0;
  SvcLogLine(line);
}

void ZelLog(const char* text) { LogJoined(text, ""); }

void ZelLogValue(const char* prefix, int32_t value) {
  char digits[13];
  if (value < 0) {
    digits[0] = '-';
    ZelUtoa((uint32_t)(-(int64_t)value), digits + 1);
  } else {
    ZelUtoa((uint32_t)value, digits);
  }
  LogJoined(prefix, digits);
}

void ZelLogHex(const char* prefix, uint32_t value) {
  char digits[11] = "0x";
  ZelHex8(value, digits + 2);
  LogJoined(prefix, digits);
}
