/* A V1 loader image whose runs each say their letter to the peer: the
   pre-load run sends "S", logs "pre-load waits", waits 2.5 s and sends "P";
   the loader run sends "L". With road_letters_main.c ("M") a load of three
   Apps whose bytes all belong on the one port the load started on. */
#include "zelapp.h"

ZEL_LOADER_TEXTS("V1", "road_letters", "", "");

int main(void) {
  if ((uint32_t)SvcSystem(ZEL_SYS_IDENTITY, 0) == ZEL_IDENTITY_PRELOAD) {
    SvcUartSend("S", 1);
    SvcLogLine("pre-load waits");
    SvcDelayUs(2500000);
    SvcUartSend("P", 1);
    SvcLogLine("pre-load sent P");
  } else {
    SvcUartSend("L", 1);
    SvcLogLine("loader sent L");
  }
  return 0;
}
