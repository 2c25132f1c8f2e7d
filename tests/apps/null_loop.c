/* Speed of the bridge: SvcNull in a loop. Logs the number of calls. */
#include "zelapp.h"

ZEL_MAIN_TEXTS("null_loop", "SvcNull loop", "");

#ifndef CALLS
#define CALLS 20000000u
#endif

int main(void) {
  uint32_t i;
  for (i = 0; i < CALLS; i++) SvcNull();
  ZelLogValue("calls ", (int32_t)i);
  return 0;
}
