/* A main App that asks for data file 0 (the select-file call) again and again until it is
   stopped, logging each answer. */
#include "zelapp.h"

ZEL_MAIN_TEXTS("road_select", "selects", "");

int main(void) {
  SvcLogLine("select main");
  for (;;) ZelLogValue("select ", SvcSystem(0x200, ""));
  return 0;
}
