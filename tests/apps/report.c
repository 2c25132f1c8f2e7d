/* Report files: REPORT01.TXT of 0x400 bytes, sectors 0 and 1 written and
   read back, sector 2 refused; reopened in mode 1 with size 0 (the size
   kept); the info word; mode 3 shows the file. */
#include "zelapp.h"

ZEL_MAIN_TEXTS("report", "", "");

static uint8_t sector[512];

int main(void) {
  ZelLogValue("open ", SvcReportOpen(0x400, "REPORT01TXT"));
  for (uint32_t n = 0; n < 3; n++) {
    for (unsigned i = 0; i < 512; i++) sector[i] = (uint8_t)(n * 0x40 + i * 3);
    ZelLogValue("write ", SvcReportWriteSector(n, sector));
  }
  memset(sector, 0, sizeof sector);
  ZelLogValue("read ", SvcReportReadSector(1, sector));
  ZelLogValue("byte ", sector[511]);
  ZelLogValue("read2 ", SvcReportReadSector(2, sector));
  ZelLogValue("keep ", SvcReportOpen(0x40000000u, "REPORT01TXT"));
  ZelLogValue("readkept ", SvcReportReadSector(1, sector));
  ZelLogValue("info ", SvcReportInfo());
  ZelLogValue("show ", SvcReportOpen(0xC0000000u, "REPORT01TXT"));
  ZelLogValue("aftershow ", SvcReportReadSector(0, sector));
  return 0;
}
