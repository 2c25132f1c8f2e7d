/* A dense switch that gcc turns into a jump table (ldr from the table, then
   mov pc), with a call in every case, so the code after the jump makes calls
   and returns through BL and BX LR.
   aux[0]: number of calls made, aux[1]: the accumulated value */
#include "appout.h"

static uint32_t calls;

__attribute__((noinline)) static uint32_t f0(uint32_t v) {
  calls++;
  return v + 1;
}
__attribute__((noinline)) static uint32_t f1(uint32_t v) {
  calls++;
  return v * 3;
}
__attribute__((noinline)) static uint32_t f2(uint32_t v) {
  calls++;
  return v ^ 0x5A5A;
}
__attribute__((noinline)) static uint32_t f3(uint32_t v) {
  calls++;
  return v - 7;
}
__attribute__((noinline)) static uint32_t f4(uint32_t v) {
  calls++;
  return v << 2;
}
__attribute__((noinline)) static uint32_t f5(uint32_t v) {
  calls++;
  return v >> 1;
}
__attribute__((noinline)) static uint32_t f6(uint32_t v) {
  calls++;
  return ~v;
}
__attribute__((noinline)) static uint32_t f7(uint32_t v) {
  calls++;
  return v | 0x100;
}
__attribute__((noinline)) static uint32_t f8(uint32_t v) {
  calls++;
  return v & 0xFFFF;
}
__attribute__((noinline)) static uint32_t f9(uint32_t v) {
  calls++;
  return v + 0x1234;
}

__attribute__((noinline)) static uint32_t dispatch(uint32_t k, uint32_t v) {
  switch (k) {
    case 0:
      return f0(v) + 1;
    case 1:
      return f1(v) + 2;
    case 2:
      return f2(v) * 5;
    case 3:
      return f3(v) - 9;
    case 4:
      return f4(v) ^ 3;
    case 5:
      return f5(v) | 8;
    case 6:
      return f6(v) & 0xFFFFF;
    case 7:
      return f7(v) + 100;
    case 8:
      return f8(v) + 7;
    case 9:
      return f9(v) - 1;
    default:
      return v;
  }
}

int main(void) {
  uint32_t v = 1;
  for (int r = 0; r < REPEAT; r++)
    for (uint32_t k = 0; k < 200; k++) v = dispatch((k * 7u + v) % 12u, v);
  app_out.aux[0] = calls;
  app_out.aux[1] = v;
  return (int)v;
}
