/* The main image of road_rates: sends "M<rate>\r\n" (the rate SvcBaudRate(0)
   answers), then waits for a byte of the peer before it ends, so that the
   port can be looked at while the load's last App still holds it. */
#include "road_common.h"

ZEL_MAIN_TEXTS("road_rates", "rates", "");

int main(void) {
  RoadSendRate('M');
  ZelLogValue("main got ", SvcUartGetByte(30000));
  return 0;
}
