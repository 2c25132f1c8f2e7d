/* A main App whose reset entry is an ordinary C function: it logs one line
   and returns through "pop {..., pc}" with the reset LR of 0. The popped
   value lacks the Thumb bit, so the run ends there (the App's normal end, a
   return to address 0) instead of running on into the vector table (the line
   would then come again). */
#include "zelapp.h"

ZEL_MAIN_TEXTS("hello_ret", "returns through pop", "");

extern uint32_t _estack[];
void Reset_Handler(void);

__attribute__((section(".vectors"), used)) const void* const zel_vectors[2] = {
    _estack,
    (const void*)Reset_Handler,
};

__attribute__((noinline)) void Reset_Handler(void) {
  SvcLogLine("hello");
  volatile int r = SvcNop(); /* not a tail call: the entry must return itself */
  (void)r;
}
