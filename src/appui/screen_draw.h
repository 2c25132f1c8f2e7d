// Drawing primitives of the App screen on plain 32-bit pixel buffers (no Qt): 1-bit glyphs
// and images, 16- and 24-pixel text with GB2312 characters, the stretch with the transparent
// colour white, and the region frame, tint and inversion of the screen's highlights. The Qt
// side hands its QImage (RGB32) buffers in as PixelCanvas while it holds their canvas lock.
//
// Glyph format (every glyph table and PlotGlyph): a glyph of w x h pixels is ceil(h / 8)
// bands of w bytes; byte c of band b holds column c, rows 8b..8b+7, least significant bit on
// top. Image format (PlotBitmap1): rows top to bottom, ceil(w / 8) bytes each, the leftmost
// pixel in the least significant bit of the row's first byte.
//
// Drawing modes: 0 bits as they are, 1 every byte inverted, 2 every bit clear (colour 0),
// 3 every bit set (colour 1); other values act as 0. A missing bit pointer reads as clear
// bytes before the mode applies.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zel {

// A view of a 0xFFRRGGBB pixel buffer; stride in pixels. An empty canvas (no bits) takes no
// drawing.
struct PixelCanvas {
  uint32_t* bits = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
  bool Empty() const { return !bits || width <= 0 || height <= 0; }
  uint32_t* Row(int y) const { return bits + static_cast<ptrdiff_t>(y) * stride; }
};

// ---------------------------------------------------------------- glyph tables
constexpr uint32_t kGbRows = 0xF7 - 0xA1 + 1;  // 87 rows of
constexpr uint32_t kGbCols = 94;               // 94 cells: 8178 glyphs
constexpr uint32_t kGbGlyphCount = kGbRows * kGbCols;
constexpr uint32_t kGb24GlyphBytes = 72, kGb16GlyphBytes = 32;
constexpr uint32_t kAscii24GlyphBytes = 36, kAscii16GlyphBytes = 16;
constexpr uint32_t kAsciiGlyphCount = 128;  // indexed by character code; 33..126 are used

// The four bitmap fonts; a missing table draws its glyphs empty.
struct GlyphTables {
  const uint8_t* gb24 = nullptr;     // kGbGlyphCount x 72 bytes, 24 x 24
  const uint8_t* gb16 = nullptr;     // kGbGlyphCount x 32 bytes, 16 x 16
  const uint8_t* ascii24 = nullptr;  // 128 x 36 bytes, 12 x 24
  const uint8_t* ascii16 = nullptr;  // 128 x 16 bytes, 8 x 16
};

// Index of a GB2312 pair in the tables, or -1 when the pair lies outside rows 0xA1..0xF7,
// cells 0xA1..0xFE.
int GbGlyphIndex(uint8_t first, uint8_t second);

// ---------------------------------------------------------------- the drawing targets
// The screen's two drawing targets and the glyph colours (entries 0 and 1 of ScreenColors,
// as pixels). Position words carry the target in bits 31..16 (0 screen, 1 banner, any other
// target draws nothing) and x in bits 15..0; coordinates are unsigned, so nothing lands left
// of or above a bitmap, and everything is clipped at its right and bottom edges.
struct ScreenPainter {
  PixelCanvas screen;
  PixelCanvas banner;
  uint32_t color0 = 0xFFF0F0F0;  // a clear bit
  uint32_t color1 = 0xFF000000;  // a set bit
  const GlyphTables* glyphs = nullptr;

  // The canvas of a position word's target; nullptr for targets 2 and above.
  const PixelCanvas* Target(uint32_t positionWord) const;

  void PlotGlyph(uint32_t positionWord, uint32_t y, const uint8_t* bits, uint32_t width, uint32_t height,
                 uint32_t mode) const;
  void PlotBitmap1(uint32_t positionWord, uint32_t y, const uint8_t* bits, uint32_t width, uint32_t height,
                   uint32_t mode) const;
  // code: first byte in bits 7..0, second in bits 15..8. Only mode bit 0 is used.
  void DrawGbGlyph24(uint32_t code, uint32_t positionWord, uint32_t y, uint32_t mode) const;
  void DrawGbGlyph16(uint32_t code, uint32_t positionWord, uint32_t y, uint32_t mode) const;

  // Paints an 8-bit text: yWord = y in bits 15..0, an optional right margin in bits 31..16.
  // Returns the bytes taken, or minus the index of the last byte painted when a wrapped line
  // would start in the bottom cell row. The text ends at a zero byte, at maxCount, or at
  // `available` bytes (the end of the App memory holding it), as at a zero byte.
  int32_t DrawText24(const uint8_t* text, uint32_t positionWord, uint32_t yWord, uint32_t maxCount,
                     uint32_t mode, size_t available = SIZE_MAX) const;
  int32_t DrawText16(const uint8_t* text, uint32_t positionWord, uint32_t yWord, uint32_t maxCount,
                     uint32_t mode, size_t available = SIZE_MAX) const;

 private:
  void DrawGbGlyph(uint32_t code, uint32_t positionWord, uint32_t y, uint32_t mode, bool large) const;
  // The table entry of GB2312 glyph index, nullptr without a table.
  const uint8_t* GbGlyph(int index, bool large) const;
  void Glyph(const PixelCanvas* c, uint64_t x, uint64_t y, const uint8_t* bits, uint32_t w, uint32_t h,
             uint32_t mode) const;
  int32_t DrawText(const uint8_t* text, uint32_t positionWord, uint32_t yWord, uint32_t maxCount,
                   uint32_t mode, size_t available, bool large) const;
};

// ---------------------------------------------------------------- composition
// Stretches src over all of dst (nearest pixel), skipping pure-white source pixels: there dst
// keeps what it had. Nothing happens when either side is empty.
void StretchTransparent(const PixelCanvas& src, const PixelCanvas& dst);

// A rectangle of the highlights, corners as the region gives them (right and bottom are the
// first column and row after it).
struct ScreenRect {
  int64_t left = 0, top = 0, right = 0, bottom = 0;
};

// Scales r from a from-sized bitmap to a to-sized one (x' = toW * x / fromW, likewise y);
// false when a source dimension is 0 (nothing to mark).
bool ScaleRect(const ScreenRect& r, int fromW, int fromH, int toW, int toH, ScreenRect* out);

// The hover frame: a 2-pixel line through the corners (left, top) and (right, bottom),
// right and bottom edges first in 0x586C5A, then left and top edges in 0xDAF8DC (0x00BBGGRR).
void DrawRegionFrame(const PixelCanvas& c, const ScreenRect& frame);
// Raises the green of every pixel with left < x < right, top < y < bottom by step when it is
// below 0x80, else lowers it by step. Red and blue stay.
void TintRect(const PixelCanvas& c, const ScreenRect& open, int step);
// Within left < x < right, top < y < bottom: a pixel of colour `color` becomes black and a
// black one becomes `color`.
void InvertSelection(const PixelCanvas& c, const ScreenRect& open, uint32_t color);

// ---------------------------------------------------------------- LCD-style layout
// The layout of the LCD-style strings on their 128 x 128 page (style 1..5: cells 24 x 24,
// 16 x 16, 8 x 16, 6 x 12, 5 x 8). Nothing displays the page, so only the count is computed:
// maxCount when reached, the index of a zero byte, or the index of the character after which
// the layout ran past the page's stop row. Style 0 or above 5 lays out nothing and gives 0.
int32_t LcdDrawString(uint32_t style, const uint8_t* text, uint32_t x, uint32_t y, uint32_t maxCount,
                      uint32_t mode);
inline int32_t LcdDrawString1(const uint8_t* t, uint32_t x, uint32_t y, uint32_t n, uint32_t m) {
  return LcdDrawString(1, t, x, y, n, m);
}
inline int32_t LcdDrawString2(const uint8_t* t, uint32_t x, uint32_t y, uint32_t n, uint32_t m) {
  return LcdDrawString(2, t, x, y, n, m);
}
inline int32_t LcdDrawString3(const uint8_t* t, uint32_t x, uint32_t y, uint32_t n, uint32_t m) {
  return LcdDrawString(3, t, x, y, n, m);
}
inline int32_t LcdDrawString4(const uint8_t* t, uint32_t x, uint32_t y, uint32_t n, uint32_t m) {
  return LcdDrawString(4, t, x, y, n, m);
}
inline int32_t LcdDrawString5(const uint8_t* t, uint32_t x, uint32_t y, uint32_t n, uint32_t m) {
  return LcdDrawString(5, t, x, y, n, m);
}
// The blanking blit of the LCD page: draws nothing.
inline void LcdBlitBitmap(uint32_t, uint32_t, uint32_t, uint32_t) {}

}  // namespace zel
