/* A V1 loader image whose runs each tell the peer the rate in force, as
   SvcBaudRate(0) answers it: the pre-load run logs "rates waits", waits for a
   byte of the peer and then sends "P<rate>\r\n"; the loader run sends
   "L<rate>\r\n". With road_rates_main.c ("M<rate>\r\n") a load in which a rate
   chosen during the wait can be looked for from every App. */
#include "road_common.h"

ZEL_LOADER_TEXTS("V1", "road_rates", "", "");

int main(void) {
  if ((uint32_t)SvcSystem(ZEL_SYS_IDENTITY, 0) == ZEL_IDENTITY_PRELOAD) {
    SvcLogLine("rates waits");
    ZelLogValue("rates got ", SvcUartGetByte(30000));
    RoadSendRate('P');
  } else {
    RoadSendRate('L');
  }
  return 0;
}
