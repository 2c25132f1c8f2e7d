/* A main App built with the App kit alone (its headers, start-up code and
   layout, as an App writer builds one): draws a 1-bit image through the
   kit's ZelUiImage, its pixels set with ZelUiImagePixel, and logs each
   result and the image's bytes. The test probes the screen the program
   shows. */
#include "zelui.h"

ZEL_MAIN_TEXTS("kit_image", "1-bit image", "");

#define W 12u
#define H 3u

int main(void) {
  /* Background (word 0) white, foreground (word 1) black. */
  ZelLogValue("bg ", ZelUiSetWord(0, 0x00FFFFFFu));
  ZelLogValue("fg ", ZelUiSetWord(1, 0x00000000u));
  /* Row 0: pixels 0 and 11; row 1: pixels 1 to 3; row 2: pixel 8 only. */
  uint8_t bits[H * ((W + 7) / 8)] = {0};
  ZelUiImagePixel(bits, W, 0, 0);
  ZelUiImagePixel(bits, W, 11, 0);
  for (uint32_t x = 1; x <= 3; x++) ZelUiImagePixel(bits, W, x, 1);
  ZelUiImagePixel(bits, W, 8, 2);
  for (uint32_t i = 0; i < sizeof bits; i++) ZelLogHex("byte ", bits[i]);
  ZelLogValue("image ", ZelUiImage(ZEL_UI_SCREEN, 40, 30, W, H, bits));
  /* The same bytes written by hand as the header describes them: 0x01 is the first pixel. */
  static const uint8_t hand[2] = {0x01, 0x80};
  ZelLogValue("hand ", ZelUiImage(ZEL_UI_SCREEN, 40, 40, 16, 1, hand));
  ZelLogValue("redraw ", ZelUiRedraw());
  ZelLog("drawn");
  return 0;
}
