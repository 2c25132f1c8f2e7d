/* A V0 loader image: a data segment, a NULL_SEGMENT, a flash-algorithm
   segment with the segment completed from it, and a segment that stays
   blank when no file is chosen. The loader App reports every segment to
   the peer (frames tagged 'L'). */
#include "road_common.h"

ZEL_LOADER_TEXTS("V0", "road_v0", "four kinds", "");

ROAD_DESCRIPTORS = {
    {"DATA", 0xFF, 0x08100000u, 0x1000, 0, 0, 0, {0}},
    {"NULL_SEGMENT", 0x33, 0x08200000u, 0x80, 0, 0, 0, {0}},
    {"FLMV0_SEGMENT", 0x00, 0x20000000u, 0x4000, 0, 0, 0, {0}},
    {"Flm_DataSegment", 0xFF, 0x08000000u, 0x100, 0, 0, 0, {0}},
    {"BLANK", 0x77, 0x08400000u, 0x2000, 0, 0, 0, {0}},
};

int main(void) {
  SvcLogLine("road_v0 loader");
  RoadReportSegments('L');
  return 0;
}
