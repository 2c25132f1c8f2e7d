/* The main image of road_letters: sends "M" and ends. */
#include "zelapp.h"

ZEL_MAIN_TEXTS("road_letters", "letters", "");

int main(void) {
  SvcUartSend("M", 1);
  SvcLogLine("main sent M");
  return 0;
}
