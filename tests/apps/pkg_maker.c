/* A V1 loader image whose pre-load App asks for an App package
   (SvcSystem 5) with the name table PRELRD00DAT, five blanks, USERDATABIN;
   before that it prepares segment 0 through the data-file selection and
   writes USERDATA.BIN into the report folder. The loader App reports its
   segments to the peer (frames tagged 'L'). */
#include "road_common.h"

ZEL_LOADER_TEXTS("V1", "pkg_maker", "package", "");

ROAD_DESCRIPTORS = {
    {"DATA0", 0xFF, 0x08100000u, 0x400, 0, 0, 0, {0}},
};

static uint8_t sector[512];
static const char kNames[] = "PRELRD00DAT     USERDATABIN";

int main(void) {
  if ((uint32_t)SvcSystem(ZEL_SYS_IDENTITY, 0) != ZEL_IDENTITY_PRELOAD) {
    RoadReportSegments('L');
    return 0;
  }
  ZelLogValue("select ", SvcSystem(0x200, ""));
  for (unsigned i = 0; i < sizeof sector; i++) sector[i] = (uint8_t)(0xA0 ^ i);
  SvcReportOpen(sizeof sector, "USERDATABIN");
  SvcReportWriteSector(0, sector);
  ZelLogValue("package ", SvcSystem(5, kNames));
  return 0;
}
