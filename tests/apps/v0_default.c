/* A default loader for V0 Apps (a V1 loader image run as pre-load App with
   the V0 App's texts): it prepares segment 0 itself and turns every further
   segment into a NULL_SEGMENT. */
#include "road_common.h"

ZEL_LOADER_TEXTS("V1", "v0_default", "", "");

static uint8_t sector[512];

int main(void) {
  SvcLogLine("v0_default pre-load");
  SvcReportReadSector(0, sector);
  const struct RoadDesc* d = (const struct RoadDesc*)sector;
  RoadPrepareSegment0(d->start);
  SvcReportReadSector(0, sector);
  for (unsigned i = 1; i < 8; i++) {
    char* name = (char*)sector + 64 * i;
    if (name[0] == 0) continue;
    memset(name, 0, 32);
    memcpy(name, "NULL_SEGMENT", 12);
  }
  SvcReportWriteSector(0, sector);
  return 0;
}
