/* A V1 loader image whose pre-load run logs "box asks", asks an OK/Cancel
   box, logs its answer ("box N") and then waits until it is stopped. */
#include "zelui.h"

ZEL_LOADER_TEXTS("V1", "road_box", "", "");

int main(void) {
  if ((uint32_t)SvcSystem(ZEL_SYS_IDENTITY, 0) != ZEL_IDENTITY_PRELOAD) return 0;
  char text[] = "Go on?";
  char caption[] = "road_box";
  uint32_t b[5] = {(uint32_t)text, (uint32_t)caption, 1, sizeof text, sizeof caption};
  SvcLogLine("box asks");
  ZelLogValue("box ", SvcScreenUi(0x55AA6699u, (uint32_t)b));
  for (;;) SvcDelayUs(20000);
  return 0;
}
