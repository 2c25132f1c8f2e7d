/* A main App that waits for the peer's bytes until it is stopped. */
#include "zelapp.h"

ZEL_MAIN_TEXTS("road_long", "waits", "");

int main(void) {
  SvcLogLine("long main");
  for (;;) {
    const int b = SvcUartGetByte(1000);
    if (b >= 0) ZelLogValue("got ", b);
  }
  return 0;
}
