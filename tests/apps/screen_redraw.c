/* The redraw benchmark's main App: fills the screen with text (digits and
   GB2312 pairs in 8 x 16 and 16 x 16 cells, one character changed each frame)
   and redraws the log view's overlay, over and over until it is stopped. */
#include "zelui.h"

ZEL_MAIN_TEXTS("screen_redraw", "bench", "");

static char text[2049];

int main(void) {
  for (int i = 0; i < 2048; ++i)
    text[i] = i % 3 == 0 ? (char)0xB0 : i % 3 == 1 ? (char)0xA1 : (char)('0' + i % 10);
  for (uint32_t n = 0;; ++n) {
    text[2] = (char)('0' + n % 10);
    ZelUi(34, ZEL_WORDS(0, 0, 2048, 0, (uint32_t)text));
    SvcScreenUi(1, 0);
  }
}
