/* Hostile screen requests of a main App: a pixel block whose size wraps in
   32 bits, a text of count 0 (256 bytes) that starts 4 bytes before the end
   of its memory window, a screen and an overlay of size 0 drawn on and
   redrawn. Then it waits for input until Escape, the stop or about a
   minute, logging every event. */
#include "zelui.h"

ZEL_MAIN_TEXTS("hostile_screen", "main", "");

/* The last four bytes of the common kilobyte, the end of the bank window. */
__attribute__((section(".common"), used)) const struct {
  char pad[0x3FC];
  char tail[4];
} zel_common_tail = {{0}, {'W', 'X', 'Y', 'Z'}};

int main(void) {
  uint32_t px[1] = {0};
  uint32_t b[5] = {0, 0, 0x40000000u, 1, (uint32_t)px};
  ZelLogValue("wrapping block ", ZelUi(32, b));
  b[0] = 0;
  b[1] = 0;
  b[2] = 0;
  b[3] = 1;
  b[4] = (uint32_t)zel_common_tail.tail;
  ZelLogValue("text at window end ", ZelUi(34, b));
  b[0] = 0;
  b[1] = 0;
  ZelLogValue("screen size 0 ", ZelUi(3, b));
  b[2] = 5;
  b[3] = 5;
  ZelLogValue("overlay size 0 ", ZelUi(4, b));
  b[0] = 2u | 2u << 24; /* two points: one rounded rectangle */
  b[1] = 0x0000FF00u;
  b[2] = 2;
  uint32_t rect[4] = {1, 1, 30, 30};
  b[3] = (uint32_t)rect;
  ZelLogValue("shape on nothing ", ZelUi(35, b));
  char t[] = "AB";
  uint32_t tb[5] = {0, 0, 0, 0, (uint32_t)t};
  ZelLogValue("text on nothing ", ZelUi(34, tb));
  ZelLogValue("redraw ", SvcScreenUi(1, 0));
  SvcLogLine("ready");
  for (int idle = 0; idle < 300;) {
    int ev = SvcWaitInput(200);
    if (ev == -10000) {
      ++idle;
      continue;
    }
    idle = 0;
    ZelLogValue("event ", ev);
    if (ev == -2 || ev == 22) break;
  }
  SvcLogLine("done");
  return 0;
}
