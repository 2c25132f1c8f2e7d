/* Speed of the bridge: SvcNull in a loop. Logs the number of calls. Built
   with ENDLESS it calls for ever, for tests that need a run to outlast its
   time-out however fast the simulator becomes. */
#include "zelapp.h"

ZEL_MAIN_TEXTS("null_loop", "SvcNull loop", "");

#ifndef CALLS
#define CALLS 20000000u
#endif

int main(void) {
#ifdef ENDLESS
  for (;;) SvcNull();
#endif
  uint32_t i;
  for (i = 0; i < CALLS; i++) SvcNull();
  ZelLogValue("calls ", (int32_t)i);
  return 0;
}
