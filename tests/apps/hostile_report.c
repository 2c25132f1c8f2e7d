/* A report name that climbs out of the report folder: "../../ab" + "txt". */
#include "zelapp.h"

ZEL_MAIN_TEXTS("hostile_report", "", "");

static uint8_t sector[512];

int main(void) {
  ZelLogValue("open ", SvcReportOpen(0x200, "../../abtxt"));
  ZelLogValue("write ", SvcReportWriteSector(0, sector));
  return 0;
}
