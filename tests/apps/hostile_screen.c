/* Hostile screen requests of a main App: a pixel block whose size wraps in
   32 bits, a text of count 0 (256 bytes) that starts 4 bytes before the end
   of its memory window, a screen and an overlay of size 0 drawn on and
   redrawn, a screen panel 2^31 - 1 pixels high. Then it logs every input
   event until Escape, the stop or about a minute without one. */
#include "zelui.h"

ZEL_MAIN_TEXTS("hostile_screen", "main", "");

/* The last four bytes of the common kilobyte, the end of the bank window. */
__attribute__((section(".common"), used)) const struct {
  char pad[0x3FC];
  char tail[4];
} zel_common_tail = {{0}, {'W', 'X', 'Y', 'Z'}};

int main(void) {
  uint32_t px[1] = {0};
  int32_t rect[4] = {1, 1, 30, 30};
  char text[] = "AB";
  ZelLogValue("wrapping block ", ZelUi(32, ZEL_WORDS(0, 0, 0x40000000u, 1, (uint32_t)px)));
  ZelLogValue("text at window end ", ZelUi(34, ZEL_WORDS(0, 0, 0, 1, (uint32_t)zel_common_tail.tail)));
  ZelLogValue("screen size 0 ", ZelUi(3, ZEL_WORDS(0, 0)));
  ZelLogValue("overlay size 0 ", ZelUi(4, ZEL_WORDS(0, 0, 5, 5)));
  /* One rounded rectangle (two points) and a text on the empty screen. */
  ZelLogValue("shape on nothing ", ZelUi(35, ZEL_WORDS(2u | 2u << 24, 0x0000FF00u, 2, (uint32_t)rect)));
  ZelLogValue("text on nothing ", ZelUi(34, ZEL_WORDS(0, 0, 0, 0, (uint32_t)text)));
  ZelLogValue("redraw ", SvcScreenUi(1, 0));
  ZelLogValue("huge panel ", ZelUi(8, ZEL_WORDS(0, 1, 0x7FFFFFFFu)));
  SvcLogLine("ready");
  for (;;) {
    int ev = ZelUiNextEvent();
    if (ev == -10000) break;
    ZelLogValue("event ", ev);
    if (ev == -2 || ev == 22) break;
  }
  SvcLogLine("done");
  return 0;
}
