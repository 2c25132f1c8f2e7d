/* The drawing sub-codes of the App UI services, each result logged as
   "<name> <value>": sizes, colours, the layout, a pixel block, a 1-bit image,
   text (ASCII, a GB2312 pair, a lone high byte), shapes, the refresh modes and
   the queries. The test probes the bitmaps afterwards. Shared by the loader
   App (GUI thread) and the main App (serial thread). */
#include "zelui.h"

static int ScreenDraw(void) {
  /* The layout first (panel at the bottom, 100 pixels high), then the log
     view made 640 x 300; events are served before its size is read. */
  ZelLogValue("layout ", ZelUi(8, ZEL_WORDS(4, 1, 100)));
  ZelLogValue("logsize ", ZelUi(6, ZEL_WORDS(640, 300)));
  SvcWaitInput(-1);
  SvcWaitInput(-1);
  ZelLogValue("size ", SvcScreenUi(0, 0));
  /* ScreenBitmap 400 x 200; the overlay 400 x 200 at (10, 20), opacity 455
     (taken modulo 255: 200). */
  ZelLogValue("resize ", ZelUi(3, ZEL_WORDS(400, 200)));
  ZelLogValue("overlay ", ZelUi(4, ZEL_WORDS(400, 200, 10, 20)));
  ZelLogValue("opacity ", ZelUi(5, ZEL_WORDS(455)));
  /* Colours: a clear bit cyan, a set bit red (0x00BBGGRR, written with the
     index in bits 7..0 only); entry 2 read. */
  ZelLogValue("set0 ", ZelUi(7, ZEL_WORDS(0, 0x00FFFF00u)));
  ZelLogValue("set1 ", ZelUi(7, ZEL_WORDS(0x00000101u, 0x000000FFu)));
  ZelLogValue("color2 ", ZelUi(7, ZEL_WORDS(0x00010002u)));
  /* A 2 x 2 pixel block at (300, 150): red, green / blue, grey. */
  uint32_t px[4] = {0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0x00808080u};
  ZelLogValue("pixels ", ZelUi(32, ZEL_WORDS(300, 150, 2, 2, (uint32_t)px)));
  /* A 10 x 2 image at (200, 100): row 0 bits 0 and 9, row 1 bit 1. */
  uint8_t img[4] = {0x01, 0x02, 0x02, 0x00};
  ZelLogValue("image ", ZelUi(33, ZEL_WORDS(200, 100, 10, 2, (uint32_t)img)));
  /* Text: "AB" in 24-pixel cells at (0, 0); the GB2312 pair B0 A1 in a
     16-pixel cell at (0, 40); a lone B0 before "C" at (100, 40); six bytes on
     the banner at (200, 60). */
  char ascii[] = "AB";
  char gb[] = "\xB0\xA1";
  char lone[] =
      "\xB0"
      "C";
  char banner[] = "Banner";
  ZelLogValue("text24 ", ZelUi(34, ZEL_WORDS(0, 0, 0, 1, (uint32_t)ascii)));
  ZelLogValue("textgb ", ZelUi(34, ZEL_WORDS(0, 40, 0, 0, (uint32_t)gb)));
  ZelLogValue("textlone ", ZelUi(34, ZEL_WORDS(100, 40, 0, 0, (uint32_t)lone)));
  ZelLogValue("textbanner ", ZelUi(34, ZEL_WORDS(0x10000u | 200, 60, 6, 0, (uint32_t)banner)));
  /* Shapes: a red polyline (10,120)-(60,120)-(60,170); a polygon framed
     green and filled blue over (100..150, 120..170); a rounded rectangle on
     the banner (250, 10)-(310, 50) framed red, filled green. */
  int32_t line[6] = {10, 120, 60, 120, 60, 170};
  int32_t poly[8] = {100, 120, 150, 120, 150, 170, 100, 170};
  int32_t rect[4] = {250, 10, 310, 50};
  ZelLogValue("polyline ", ZelUi(35, ZEL_WORDS(3, 0x000000FFu, 1, (uint32_t)line)));
  ZelLogValue("polygon ",
              ZelUi(35, ZEL_WORDS(4u | 1u << 24, 0x0000FF00u, 1u | 0x00FF0000u << 8, (uint32_t)poly)));
  ZelLogValue("rounded ", ZelUi(35, ZEL_WORDS(2u | 1u << 16 | 2u << 24, 0x000000FFu, 2u | 0x0000FF00u << 8,
                                              (uint32_t)rect)));
  /* The refresh words 2..10, the last taking the overlay off, then the
     overlay drawn again. */
  for (uint32_t v = 2; v <= 10; ++v) ZelLogValue("refresh ", ZelUi(1, ZEL_WORDS(v)));
  ZelLogValue("redraw ", SvcScreenUi(1, 0));
  ZelLogValue("regions ", SvcScreenUi(11, 0x3F000000u));
  ZelLogValue("unlisted ", SvcScreenUi(12, 0));
  SvcProgress(50, 200);
  SvcLogLine("drawn");
  return 0;
}
