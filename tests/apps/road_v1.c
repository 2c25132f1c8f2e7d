/* A V1 loader image. As pre-load App it prepares segment 0 itself through
   the report-file calls (PRELRD00.DAT and its record in PRE_LOAD.DAT),
   changes the fill byte of segment 2 in the descriptor sector, and asks for
   the data file of segment 1 (SvcSystem 0x201); when no file was stored for
   it, segment 1 becomes a NULL_SEGMENT. As loader App it reports every
   segment to the peer (frames tagged 'L'). */
#include "road_common.h"

ZEL_LOADER_TEXTS("V1", "road_v1", "prepared", "segments");

ROAD_DESCRIPTORS = {
    {"PREP", 0xEE, 0x08100000u, 0x800, 0, 0, 0, {0}},
    {"FILE", 0xFF, 0x08200000u, 0x1000, 0, 0, 0, {0}},
    {"NULL_SEGMENT", 0x00, 0x08300000u, 0x40, 0, 0, 0, {0}},
};

static uint8_t sector[512];

static void PreLoad(void) {
  RoadPrepareSegment0(0x08100000u);
  /* Segment 2 gets the fill byte 0x5A (PRE_LOAD.DAT is the report file again). */
  SvcReportReadSector(0, sector);
  sector[64 * 2 + 0x20] = 0x5A;
  SvcReportWriteSector(0, sector);
  /* Segment 1 through the data-file selection. */
  ZelLogValue("select ", SvcSystem(0x201, ""));
  SvcReportOpen(0x40000000u, "PRE_LOADDAT");
  SvcReportReadSector(4, sector);
  if (sector[128 + 0x30] == 0) {
    SvcReportReadSector(0, sector);
    memset(sector + 64, 0, 32);
    memcpy(sector + 64, "NULL_SEGMENT", 12);
    SvcReportWriteSector(0, sector);
    SvcLogLine("segment 1 without file");
  }
}

int main(void) {
  if ((uint32_t)SvcSystem(ZEL_SYS_IDENTITY, 0) == ZEL_IDENTITY_PRELOAD) {
    SvcLogLine("road_v1 pre-load");
    PreLoad();
  } else {
    SvcLogLine("road_v1 loader");
    RoadReportSegments('L');
  }
  return 0;
}
