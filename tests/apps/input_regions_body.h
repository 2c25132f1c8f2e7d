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
  /* An overlay the size of the screen at (0, 0), nearly opaque. */
  ZelUi(4, ZEL_WORDS(512, 256, 0, 0));
  ZelUi(5, ZEL_WORDS(254));
  ZelLogValue("insert A ", ZelUiRegion(0, 10, 10, 110, 60, 'A'));
  ZelLogValue("insert B ", ZelUiRegion(1, 60, 30, 160, 90, 'B'));
  ZelLogValue("insert P ", ZelUiRegion(0x01000000u, 0, 0, 200, 40, 'P'));
  ZelLogValue("log regions ", SvcScreenUi(11, 0x3F000000u));
  ZelLogValue("panel regions ", SvcScreenUi(11, 0x7F000000u));
  uint32_t copy[8];
  for (int i = 0; i < 8; ++i) copy[i] = 0xFFFFFFFFu;
  ZelLogValue("copy past end ", ZelUi(9, ZEL_WORDS(0x10000005u, (uint32_t)copy)));
  ZelLogWords("copy", copy, 8);
  ZelLogValue("copy B ", ZelUi(9, ZEL_WORDS(0x10000001u, (uint32_t)copy)));
  ZelLogWords("copy", copy, 5);
  ZelLogValue("redraw ", SvcScreenUi(1, 0));
  SvcLogLine("ready");
  int deleted = 0;
  for (;;) {
    int ev = ZelUiNextEvent();
    if (ev == -10000) break;
    LogEvent(ev);
    if (ev == -2 || ev == 22) break;
    if (ev == 37 && !deleted) {
      deleted = 1;
      ZelUi(10, ZEL_WORDS(0));
      ZelLogValue("after delete ", SvcScreenUi(11, 0x3F000000u));
    }
  }
  SvcLogLine("done");
  return 0;
}
