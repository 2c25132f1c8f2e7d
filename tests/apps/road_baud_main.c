/* A main App that sets the port to 57600 baud and says so. */
#include "zelapp.h"

ZEL_MAIN_TEXTS("road_baud", "57600", "");

int main(void) {
  ZelLogValue("baud ", SvcBaudRate(57600));
  return 0;
}
