/* Segment calls a hostile App makes; the name of segment 0 picks one:
   WRITEALL  a write of 0xFFFFFFFF bytes at S (faults: past the maximum);
   PASTPOOL  a read from a descriptor whose pool offset lies past the pool;
   LEADPAST  a lead-area write before the start of the pool. */
#include "zelapp.h"

ZEL_MAIN_TEXTS("hostile_seg", "", "");

static uint8_t desc[64];
static uint8_t data[64];

int main(void) {
  SvcSegmentSelect(0, desc, 64);
  const uint32_t s = *(const uint32_t*)(desc + 0x24);
  int r = -100;
  if (desc[0] == 'W') r = SvcSegmentWrite(s, data, 0xFFFFFFFFu);
  if (desc[0] == 'P') r = SvcSegmentRead(s, data, 16);
  if (desc[0] == 'L') r = SvcSegmentLeadWrite(0, data, 16);
  ZelLogValue("not reached ", r);
  return 0;
}
