/* A main App that ends as Apps built with the earlier kit end: its entry
   calls main and then a routine that pops a 0 into the PC without putting
   the stack pointer back, so the run ends at address 0 with the entry's own
   frame (its pushed R4 and LR) still on the stack. Such Apps are already
   built and out there; their end is a normal one, known by the routine's
   bytes (a crash can leave the stack pointer at the same place). */
#include "zelapp.h"

ZEL_MAIN_TEXTS("earlier_kit_end", "ends as the earlier kit ended", "");

extern uint32_t _estack[];
void Reset_Handler(void);

__attribute__((section(".vectors"), used)) const void* const zel_vectors[2] = {
    _estack,
    (const void*)Reset_Handler,
};

__attribute__((noinline)) int main(void) {
  SvcLogLine("earlier kit");
  return 0;
}

__attribute__((noreturn, naked)) static void EarlierKitEnd(__attribute__((unused)) int result) {
  __asm__ volatile("movs r1, #0\n\tpush {r1}\n\tpop {pc}");
}

void Reset_Handler(void) { EarlierKitEnd(main()); }
