/* A recursion deeper than the App's RAM: the frames below the RAM are lost
   (writes there are dropped), so the returns from them pop 0 and the run
   ends on a return to address 0 with the stack pointer far from where the
   start-up code left it. A crash that must never count as main's return. */
#include "zelapp.h"

ZEL_MAIN_TEXTS("stack_out", "stack overflow", "");

volatile uint32_t stack_out_sink;

/* The result is used before the return, so the recursion stays a recursion. */
__attribute__((noinline)) static uint32_t Deep(uint32_t n) {
  if (n == 0) return 0;
  const uint32_t r = Deep(n - 1);
  stack_out_sink = r;
  return r + n;
}

int main(void) {
  Deep(4000); /* 4000 frames of 8 bytes or more: above 12 KiB */
  return 0;
}
