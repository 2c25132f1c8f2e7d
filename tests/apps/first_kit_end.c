/* A main App that ends as Apps built with the kit's first start-up code end:
   its entry calls main and then an end routine that branches to address 0
   through R0 (movs r0, #0; bx r0). main's result is not kept, and the run
   ends at address 0 with the entry's own frame (its pushed R4 and LR) still
   on the stack. Such Apps are already built and out there; their end is a
   normal one, known by the routine's bytes. */
#include "zelapp.h"

ZEL_MAIN_TEXTS("first_kit_end", "ends as the first kit ended", "");

extern uint32_t _estack[];
void Reset_Handler(void);

__attribute__((section(".vectors"), used)) const void* const zel_vectors[2] = {
    _estack,
    (const void*)Reset_Handler,
};

__attribute__((noinline)) int main(void) {
  SvcLogLine("first kit");
  return 0;
}

__attribute__((noreturn, naked)) static void FirstKitEnd(void) { __asm__ volatile("movs r0, #0\n\tbx r0"); }

void Reset_Handler(void) {
  main();
  FirstKitEnd();
}
