/* Start-up of a test App: vector table, data copy, bss clear, main. The
   reset handler returns through the reset LR of 0, which ends the run. */
#include "appout.h"

extern uint32_t _sidata[], _sdata[], _edata[], _sbss[], _ebss[], _estack[];
int main(void);

__attribute__((section(".appout"))) volatile struct AppOut app_out;

void Reset_Handler(void) {
  volatile uint32_t* s = _sidata;
  volatile uint32_t* d = _sdata;
  while (d < _edata) *d++ = *s++;
  for (d = _sbss; d < _ebss;) *d++ = 0;
  app_out.result = (uint32_t)main();
  app_out.magic = APP_DONE;
}

__attribute__((section(".vectors"), used)) const void* const app_vectors[2] = {
    _estack,
    (const void*)Reset_Handler,
};
