/* Action regions and input: two overlapping regions on the log view's
   overlay (A, then B) and one on the screen panel (P); a copy past the list's
   end; then every input event is logged with both hovered words until Escape,
   the stop or about a minute without events. The first panel click deletes
   region A. Shared by the loader App and the main App. */
#include "zelui.h"

static void LogEvent(int ev) {
  uint32_t w[3] = {(uint32_t)ev, ZelUiHoveredLog(), ZelUiHoveredPanel()};
  ZelLogWords("event", w, 3);
}

static int InputRegions(void) {
  uint32_t b[4];
  /* An overlay the size of the screen at (0, 0), fully opaque. */
  b[0] = 512;
  b[1] = 256;
  b[2] = 0;
  b[3] = 0;
  ZelUi(4, b);
  b[0] = 254;
  ZelUi(5, b);
  ZelLogValue("insert A ", ZelUiRegion(0, 10, 10, 110, 60, 'A'));
  ZelLogValue("insert B ", ZelUiRegion(1, 60, 30, 160, 90, 'B'));
  ZelLogValue("insert P ", ZelUiRegion(0x01000000u, 0, 0, 200, 40, 'P'));
  ZelLogValue("log regions ", SvcScreenUi(11, 0x3F000000u));
  ZelLogValue("panel regions ", SvcScreenUi(11, 0x7F000000u));
  uint32_t copy[8];
  for (int i = 0; i < 8; ++i) copy[i] = 0xFFFFFFFFu;
  b[0] = 0x10000005u;
  b[1] = (uint32_t)copy;
  ZelLogValue("copy past end ", ZelUi(9, b));
  ZelLogWords("copy", copy, 8);
  b[0] = 0x10000001u;
  ZelLogValue("copy B ", ZelUi(9, b));
  ZelLogWords("copy", copy, 5);
  ZelLogValue("redraw ", SvcScreenUi(1, 0));
  SvcLogLine("ready");
  int deleted = 0;
  for (int idle = 0; idle < 300;) {
    int ev = SvcWaitInput(200);
    if (ev == -10000) {
      ++idle;
      continue;
    }
    idle = 0;
    LogEvent(ev);
    if (ev == -2 || ev == 22) break;
    if (ev == 37 && !deleted) {
      deleted = 1;
      b[0] = 0;
      ZelUi(10, b);
      ZelLogValue("after delete ", SvcScreenUi(11, 0x3F000000u));
    }
  }
  SvcLogLine("done");
  return 0;
}
