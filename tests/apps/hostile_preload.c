/* A V1 loader image whose descriptors claim pool offsets far outside the
   pool before they are placed. The pre-load App writes such unplaced
   descriptors into PRE_LOAD.DAT too and reads segment 0 while the table is
   still unplaced: the read is refused. The prepared stage then places the
   segments and the loader App reads them normally. */
#include "road_common.h"

ZEL_LOADER_TEXTS("V1", "hostile_preload", "", "");

ROAD_DESCRIPTORS = {
    {"NULL_SEGMENT", 0xFFFFFFFFu, 0x08100000u, 0x100, 0xFFFFF000u, 0, 0x7FFFFFFFu, {0}},
};

static uint8_t sector[512];
static uint8_t buf[64];

int main(void) {
  if ((uint32_t)SvcSystem(ZEL_SYS_IDENTITY, 0) == ZEL_IDENTITY_PRELOAD) {
    SvcReportReadSector(0, sector);
    struct RoadDesc* d = (struct RoadDesc*)sector;
    d->poolOffset = 0xFFFFFF00u;
    d->fill = 0x40;
    SvcReportWriteSector(0, sector);
    SvcLogLine("hostile read");
    SvcSegmentSelect(0, buf, 64);
    ZelLogValue("hostile got ", SvcSegmentRead(0x08100000u, buf, 64));
  } else {
    RoadReportSegments('L');
  }
  return 0;
}
