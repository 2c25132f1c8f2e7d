/* A V1 loader image that waits long in its pre-load run: for a byte of the
   peer, and after a 'B' in the bootloader client's connect. A RunApp click
   during the wait stops it. */
#include "zelapp.h"

ZEL_LOADER_TEXTS("V1", "road_wait", "", "");

int main(void) {
  if ((uint32_t)SvcSystem(ZEL_SYS_IDENTITY, 0) != ZEL_IDENTITY_PRELOAD) return 0;
  SvcLogLine("waiting");
  const int b = SvcUartGetByte(30000);
  ZelLogValue("byte ", b);
  if (b == 'B') ZelLogValue("connect ", SvcBootConnect(30000));
  return 0;
}
