/* A V1 loader image whose loader App asks for an App package (SvcSystem 5)
   after its segment was placed. Before the call it rewrites PRELRD00.DAT
   and segment 0's descriptor and record in PRE_LOAD.DAT; the package is
   built from those files, while the placed segment must stay as it was.
   It reports its segments before ('L') and after ('A') the call. */
#include "road_common.h"

ZEL_LOADER_TEXTS("V1", "late_pkg", "package after placing", "");

ROAD_DESCRIPTORS = {
    {"PREP", 0xEE, 0x08100000u, 0x800, 0, 0, 0, {0}},
};

static uint8_t sector[512];

static void RewriteFiles(void) {
  memset(sector, 0xC3, sizeof sector);
  SvcReportOpen(sizeof sector, "PRELRD00DAT");
  SvcReportWriteSector(0, sector);
  SvcReportOpen(0x40000000u, "PRE_LOADDAT");
  SvcReportReadSector(0, sector);
  sector[0x20] = 0x11;            /* the fill byte */
  memset(sector + 0x28, 0x10, 4); /* the maximum length */
  SvcReportWriteSector(0, sector);
  SvcReportReadSector(4, sector);
  memset(sector + 0x24, 0x08, 4); /* record 0's length */
  SvcReportWriteSector(4, sector);
}

int main(void) {
  if ((uint32_t)SvcSystem(ZEL_SYS_IDENTITY, 0) == ZEL_IDENTITY_PRELOAD) {
    RoadPrepareSegment0(0x08100000u);
    return 0;
  }
  RoadReportSegments('L');
  RewriteFiles();
  ZelLogValue("package ", SvcSystem(5, "PRELRD00DAT"));
  RoadReportSegments('A');
  return 0;
}
