/* The drawing sub-codes of the App UI services, each result logged as
   "<name> <value>": sizes, colours, the layout, a pixel block, a 1-bit image,
   text (ASCII, a GB2312 pair, a lone high byte), shapes, the refresh modes and
   the queries. The test probes the bitmaps afterwards. Shared by the loader
   App (GUI thread) and the main App (serial thread). */
#include "zelui.h"

static int ScreenDraw(void) {
  uint32_t b[5];
  /* The layout first (panel at the bottom, 100 pixels high), then the log
     view made 640 x 300; events are served before its size is read. */
  b[0] = 4;
  b[1] = 1;
  b[2] = 100;
  ZelLogValue("layout ", ZelUi(8, b));
  b[0] = 640;
  b[1] = 300;
  ZelLogValue("logsize ", ZelUi(6, b));
  SvcWaitInput(-1);
  SvcWaitInput(-1);
  ZelLogValue("size ", SvcScreenUi(0, 0));
  /* ScreenBitmap 400 x 200; the overlay 400 x 200 at (10, 20), opacity 455
     (taken modulo 255: 200). */
  b[0] = 400;
  b[1] = 200;
  ZelLogValue("resize ", ZelUi(3, b));
  b[2] = 10;
  b[3] = 20;
  ZelLogValue("overlay ", ZelUi(4, b));
  b[0] = 455;
  ZelLogValue("opacity ", ZelUi(5, b));
  /* Colours: a clear bit cyan, a set bit red (0x00BBGGRR); entry 2 read. */
  b[0] = 0;
  b[1] = 0x00FFFF00u;
  ZelLogValue("set0 ", ZelUi(7, b));
  b[0] = 0x00000101u;
  b[1] = 0x000000FFu;
  ZelLogValue("set1 ", ZelUi(7, b));
  b[0] = 0x00010002u;
  ZelLogValue("color2 ", ZelUi(7, b));
  /* A 2 x 2 pixel block at (300, 150): red, green / blue, grey. */
  uint32_t px[4] = {0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0x00808080u};
  b[0] = 300;
  b[1] = 150;
  b[2] = 2;
  b[3] = 2;
  b[4] = (uint32_t)px;
  ZelLogValue("pixels ", ZelUi(32, b));
  /* A 10 x 2 image at (200, 100): row 0 bits 0 and 9, row 1 bit 1. */
  uint8_t img[4] = {0x01, 0x02, 0x02, 0x00};
  b[0] = 200;
  b[1] = 100;
  b[2] = 10;
  b[3] = 2;
  b[4] = (uint32_t)img;
  ZelLogValue("image ", ZelUi(33, b));
  /* Text: "AB" in 24-pixel cells at (0, 0); the GB2312 pair B0 A1 in a
     16-pixel cell at (0, 40); a lone B0 before "C" at (100, 40). */
  char ascii[] = "AB";
  char gb[] = "\xB0\xA1";
  char lone[] =
      "\xB0"
      "C";
  b[0] = 0;
  b[1] = 0;
  b[2] = 0;
  b[3] = 1;
  b[4] = (uint32_t)ascii;
  ZelLogValue("text24 ", ZelUi(34, b));
  b[1] = 40;
  b[3] = 0;
  b[4] = (uint32_t)gb;
  ZelLogValue("textgb ", ZelUi(34, b));
  b[0] = 100;
  b[4] = (uint32_t)lone;
  ZelLogValue("textlone ", ZelUi(34, b));
  char banner[] = "Banner";
  b[0] = 0x10000u | 200;
  b[1] = 60;
  b[2] = 6;
  b[4] = (uint32_t)banner;
  ZelLogValue("textbanner ", ZelUi(34, b));
  /* Shapes: a red polyline (10,120)-(60,120)-(60,170); a polygon framed
     green and filled blue over (100..150, 120..170); a rounded rectangle on
     the banner (250, 10)-(310, 50) framed red, filled green. */
  int32_t line[6] = {10, 120, 60, 120, 60, 170};
  b[0] = 3;
  b[1] = 0x000000FFu;
  b[2] = 1;
  b[3] = (uint32_t)line;
  ZelLogValue("polyline ", ZelUi(35, b));
  int32_t poly[8] = {100, 120, 150, 120, 150, 170, 100, 170};
  b[0] = 4u | 1u << 24;
  b[1] = 0x0000FF00u;
  b[2] = 1u | 0x00FF0000u << 8;
  b[3] = (uint32_t)poly;
  ZelLogValue("polygon ", ZelUi(35, b));
  int32_t rect[4] = {250, 10, 310, 50};
  b[0] = 2u | 1u << 16 | 2u << 24;
  b[1] = 0x000000FFu;
  b[2] = 2u | 0x0000FF00u << 8;
  b[3] = (uint32_t)rect;
  ZelLogValue("rounded ", ZelUi(35, b));
  /* The refresh words 2..10, the last taking the overlay off, then the
     overlay drawn again. */
  for (uint32_t v = 2; v <= 10; ++v) {
    b[0] = v;
    ZelLogValue("refresh ", ZelUi(1, b));
  }
  ZelLogValue("redraw ", SvcScreenUi(1, 0));
  ZelLogValue("regions ", SvcScreenUi(11, 0x3F000000u));
  ZelLogValue("unlisted ", SvcScreenUi(12, 0));
  SvcProgress(50, 200);
  SvcLogLine("drawn");
  return 0;
}
