/* zelui.h: the App screen and the UI services (gate SvcScreenUi of zelapp.h).

   The program shows a simulated device screen (ScreenBitmap, 512 x 256 at
   start) over its log view and a banner picture (BannerBitmap, 1600 x 256)
   on its screen panel. An App draws on both, arranges them, and marks
   clickable action regions. Each call below is one sub-code of SvcScreenUi
   (ZEL_UI_* of zelapp_words.h) with a block of 32-bit words (ZEL_WORDS
   builds one on the stack).
   Colours are 0x00BBGGRR. The results: 1 (or the value named) when done, -1 a
   short block or a size limit, -3 data outside App memory. In a headless run
   (app_run) there is no screen and every call answers -1. */
#ifndef ZELUI_H
#define ZELUI_H

#include "zelapp.h"

/* A block of 32-bit words on the stack, for the calls below. */
#define ZEL_WORDS(...) ((uint32_t[]){__VA_ARGS__})

/* Sub-code sub with the argument block b. */
static inline int32_t ZelUi(uint32_t sub, const void* b) { return SvcScreenUi(sub, (uint32_t)b); }

/* Drawing targets (bits 23..16 of the x or size word). */
#define ZEL_UI_SCREEN 0u
#define ZEL_UI_BANNER 1u

/* The log view's size: (height << 16) | width. */
static inline uint32_t ZelUiLogSize(void) { return (uint32_t)SvcScreenUi(ZEL_UI_LOG_SIZE, 0); }
/* Draws the screen over the log view again. */
static inline int32_t ZelUiRedraw(void) { return SvcScreenUi(ZEL_UI_REFRESH, 0); }
/* Refresh words (ZEL_UI_REDRAW_OVERLAY_OFF/_ON clear/set the overlay redraw after screen drawing,
   ZEL_UI_REPAINT_PANEL_OFF/_ON the panel repaint after banner drawing, ZEL_UI_PAINT_PANEL repaints the screen
   panel, ZEL_UI_OVERLAY_AWAY takes the overlay off the log view). */
static inline int32_t ZelUiRefresh(uint32_t word) { return ZelUi(ZEL_UI_REFRESH, ZEL_WORDS(word)); }
/* Resizes the screen (target ZEL_UI_SCREEN) or the banner to w x h (each below 8192). */
static inline int32_t ZelUiBitmapSize(uint32_t target, uint32_t w, uint32_t h) {
  return ZelUi(ZEL_UI_BITMAP_SIZE, ZEL_WORDS((w & 0x1FFFu) | target << 16, h & 0x1FFFu));
}
/* The overlay on the log view: w x h at (x, y); opacity 0..254. */
static inline int32_t ZelUiOverlay(uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
  return ZelUi(ZEL_UI_OVERLAY, ZEL_WORDS(w, h, x, y));
}
static inline int32_t ZelUiOverlayOpacity(uint32_t opacity) {
  return ZelUi(ZEL_UI_OVERLAY_OPACITY, ZEL_WORDS(opacity));
}
/* The 256 user words; words 0..3 are the screen colours (glyph background, glyph foreground, hovered region,
   a fourth), reset after each load. */
static inline uint32_t ZelUiGetWord(uint32_t i) {
  return (uint32_t)ZelUi(ZEL_UI_WORD, ZEL_WORDS(0x10000u | (i & 0xFFu)));
}
static inline int32_t ZelUiSetWord(uint32_t i, uint32_t v) {
  return ZelUi(ZEL_UI_WORD, ZEL_WORDS(i & 0xFFu, v));
}
/* The layout of log view and screen panel (flags, status bar position and width). */
static inline int32_t ZelUiLayout(uint32_t flags, uint32_t position, uint32_t width) {
  return ZelUi(ZEL_UI_LAYOUT, ZEL_WORDS(flags, position, width));
}

/* A w x h block of colour words at (x, y) of the screen (w * h * 4 bytes at most 1 MB). */
static inline int32_t ZelUiPixels(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint32_t* px) {
  return ZelUi(ZEL_UI_PIXELS, ZEL_WORDS(x, y, w, h, (uint32_t)px));
}
/* A 1-bit image at (x, y) of target: h rows of (w + 7) / 8 bytes each, set bits in the foreground colour
   (word 1), clear bits in the background colour (word 0). Least significant bit first: the leftmost pixel
   of a row is bit 0 (value 0x01) of the row's first byte, pixel 7 is its bit 7 (0x80), pixel 8 is bit 0 of
   the second byte. So the byte 0x01 sets the row's first pixel, 0x80 its eighth; the bits past w in a
   row's last byte are not drawn. ZelUiImagePixel sets one pixel of such a block. */
static inline int32_t ZelUiImage(uint32_t target, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                 const uint8_t* bits) {
  return ZelUi(ZEL_UI_IMAGE, ZEL_WORDS((x & 0xFFFFu) | target << 16, y, w, h, (uint32_t)bits));
}
/* Sets pixel (x, y) in the bits of a w pixels wide image for ZelUiImage. */
static inline void ZelUiImagePixel(uint8_t* bits, uint32_t w, uint32_t x, uint32_t y) {
  bits[y * ((w + 7) / 8) + x / 8] |= (uint8_t)(1u << (x % 8));
}
/* n bytes of text (8-bit, GB2312 pairs allowed; n = 0 means 256) at (x, y) of target; large = 1 draws 12 x 24
   cells, 0 8 x 16 cells. */
static inline int32_t ZelUiText(uint32_t target, uint32_t x, uint32_t y, const char* text, uint32_t n,
                                uint32_t large) {
  return ZelUi(ZEL_UI_TEXT, ZEL_WORDS((x & 0xFFFFu) | target << 16, y, n, large ? 1u : 0u, (uint32_t)text));
}
/* Shapes through n points (x, y as signed words) on target: kind 0 a polyline, 1 a filled polygon, 2 rounded
   rectangles (groups of four words left, top, right, bottom); fill 0 = the pen colour. */
#define ZEL_SHAPE_POLYLINE 0u
#define ZEL_SHAPE_POLYGON 1u
#define ZEL_SHAPE_ROUNDED 2u
static inline int32_t ZelUiShapes(uint32_t kind, uint32_t target, uint32_t n, const int32_t* points,
                                  uint32_t pen, uint32_t width, uint32_t fill) {
  return ZelUi(ZEL_UI_SHAPES, ZEL_WORDS((n & 0xFFFFu) | target << 16 | kind << 24, pen,
                                        (width & 0xFFu) | fill << 8, (uint32_t)points));
}

/* Action regions. The region word: bits 23..0 the index, bits 27..24 the list (ZEL_UI_LOG_LIST, the screen
   over the log view, or ZEL_UI_PANEL_LIST, the screen panel). A region is left, top, right, bottom and a tag
   byte. */
#define ZEL_UI_LOG_LIST 0x00000000u
#define ZEL_UI_PANEL_LIST 0x01000000u
static inline int32_t ZelUiRegion(uint32_t word, uint32_t l, uint32_t t, uint32_t r, uint32_t b,
                                  uint8_t tag) {
  uint32_t region[8] = {l, t, r, b, tag, 0, 0, 0};
  return ZelUi(ZEL_UI_REGION, ZEL_WORDS(word & 0x0FFFFFFFu, (uint32_t)region));
}
/* Copies region word into out (8 words): 1, or -1 past the list's end. */
static inline int32_t ZelUiGetRegion(uint32_t word, uint32_t* out) {
  return ZelUi(ZEL_UI_REGION, ZEL_WORDS((word & 0x0FFFFFFFu) | 0x10000000u, (uint32_t)out));
}
static inline int32_t ZelUiDeleteRegion(uint32_t word) {
  return ZelUi(ZEL_UI_DELETE_REGION, ZEL_WORDS(word));
}
/* The number of regions of a list, and the word of its hovered region. */
static inline uint32_t ZelUiRegionCount(uint32_t list) {
  return (uint32_t)SvcScreenUi(ZEL_UI_REGION_QUERY, 0x3F000000u | (list ? 0x40000000u : 0u));
}
static inline uint32_t ZelUiHovered(uint32_t list) {
  return (uint32_t)SvcScreenUi(ZEL_UI_REGION_QUERY, 0x3E000000u | (list ? 0x40000000u : 0u));
}

/* A message box (loader Apps only; a main App gets 1 and no box): the button pressed (1 OK, 2 Cancel, ...).
 */
static inline int32_t ZelUiMessageBox(const char* text, const char* caption, uint32_t flags) {
  return ZelUi(ZEL_UI_MESSAGE_BOX,
               ZEL_WORDS((uint32_t)text, (uint32_t)caption, flags, strlen(text) + 1, strlen(caption) + 1));
}

#endif
