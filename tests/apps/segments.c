/* Data segments over the table the test places: segment 0 at 0x08000000,
   maximum 0x10000, loaded 0x100, a lead area of 2 KB. Select (index = count
   gives -2, room 63 gives -3), read, write, compare and the lead area; the
   last call (lead offset 2049) faults the App. */
#include "zelapp.h"

ZEL_MAIN_TEXTS("segments", "", "");

static uint8_t desc[64];
static uint8_t data[0x200];

#define S 0x08000000u

static void Log(const char* what, int r) { ZelLogValue(what, r); }

int main(void) {
  Log("select count ", SvcSegmentSelect(2, desc, 64));
  Log("select room ", SvcSegmentSelect(1, desc, 63));
  Log("select ", SvcSegmentSelect(0, desc, 64));
  ZelLogWords("desc", (const uint32_t*)(desc + 0x20), 6);
  Log("read ", SvcSegmentRead(S, data, 0x200));
  ZelLogWords("data", (const uint32_t*)data, 2);
  Log("read end ", SvcSegmentRead(S + 0x100, data, 0x10));
  for (unsigned i = 0; i < 0x20; i++) data[i] = (uint8_t)(0xC0 + i);
  Log("write ", SvcSegmentWrite(S + 0xF0, data, 0x20));
  Log("compare ", SvcSegmentCompare(S + 0xF0, data, 0x10));
  Log("compare diff ", SvcSegmentCompare(S, data, 0x10));
  Log("select again ", SvcSegmentSelect(0, desc, 64));
  ZelLogWords("loaded", (const uint32_t*)(desc + 0x20), 1);
  Log("lead write ", SvcSegmentLeadWrite(0, data, 8));
  Log("lead read ", SvcSegmentLeadRead(2040, data, 0x10));
  Log("lead end ", SvcSegmentLeadRead(2048, data, 1));
  SvcLogLine("lead past");
  Log("not reached ", SvcSegmentLeadRead(2049, data, 1));
  return 0;
}
