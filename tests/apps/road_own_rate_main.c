/* A main App that sets the port to 57600 baud for its own run, says so, and then waits until it
   is stopped. */
#include "zelapp.h"

ZEL_MAIN_TEXTS("road_own_rate", "57600", "");

int main(void) {
  ZelLogValue("own rate ", SvcBaudRate(57600));
  for (;;) SvcDelayUs(20000);
  return 0;
}
