/*
 * Draws 1-bit glyphs, images and 8-bit text into PixelCanvas buffers, and composes the highlight
 * overlay of regions. ScreenPainter picks a canvas from a position word's top half. Glyph and
 * PlotBitmap1 then write color0 or color1 for each bit after ApplyMode, clipping at the right and
 * bottom. DrawText walks the text, sends high-byte pairs in the GB2312 range to the GB tables and
 * other bytes to the ASCII tables, and wraps at a margin. It stops before a line would start in
 * the bottom cell row. The free functions stretch a canvas, scale rectangles, and frame, tint or
 * invert parts of it. LcdDrawString only counts how much text its layout takes.
 */
#include "appui/screen_draw.h"

#include <algorithm>

namespace zel {

namespace {

// Modes 2 and 3 ignore b, so a missing bits pointer still paints a solid cell.
uint8_t ApplyMode(uint8_t b, uint32_t mode) {
  switch (mode) {
    case 1:
      return static_cast<uint8_t>(~b);
    case 2:
      return 0;
    case 3:
      return 0xFF;
    default:
      return b;
  }
}

constexpr uint32_t kFrameDark = 0x586C5A, kFrameLight = 0xDAF8DC;  // 0x00BBGGRR

// Swaps the outer bytes of a 0x00BBGGRR value and makes it opaque: kFrameDark 0x586C5A becomes
// 0xFF5A6C58.
uint32_t Pixel(uint32_t colorRef) {
  return 0xFF000000u | (colorRef & 0xFF) << 16 | (colorRef & 0xFF00) | (colorRef >> 16 & 0xFF);
}

// Fills the pixels x0 <= x <= x1, y0 <= y <= y1 clipped to the canvas.
void FillClipped(const PixelCanvas& c, int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint32_t pixel) {
  // Bounds are inclusive. A rectangle wholly off the canvas leaves x0 > x1 or y0 > y1 after
  // clamping, and the loops do nothing. The canvas must be non-empty, which DrawRegionFrame checks
  // first.
  x0 = std::max<int64_t>(x0, 0);
  y0 = std::max<int64_t>(y0, 0);
  x1 = std::min<int64_t>(x1, c.width - 1);
  y1 = std::min<int64_t>(y1, c.height - 1);
  for (int64_t y = y0; y <= y1; ++y) {
    uint32_t* row = c.Row(static_cast<int>(y));
    for (int64_t x = x0; x <= x1; ++x) row[x] = pixel;
  }
}

// Calls fn(pixel&) for the pixels left < x < right, top < y < bottom of the canvas.
template <typename Fn>
void ForOpenRect(const PixelCanvas& c, const ScreenRect& r, Fn fn) {
  if (c.Empty()) return;
  // The +1 and the exclusive upper bounds skip the rectangle's own edges: left 10 and right 20
  // visit x = 11 to 19.
  const int64_t x0 = std::max<int64_t>(r.left + 1, 0), x1 = std::min<int64_t>(r.right, c.width);
  const int64_t y0 = std::max<int64_t>(r.top + 1, 0), y1 = std::min<int64_t>(r.bottom, c.height);
  for (int64_t y = y0; y < y1; ++y) {
    uint32_t* row = c.Row(static_cast<int>(y));
    for (int64_t x = x0; x < x1; ++x) fn(row[x]);
  }
}

}  // namespace

int GbGlyphIndex(uint8_t first, uint8_t second) {
  // Example: 0xB0, 0xA1 is row 15, cell 0, so the index is 15 * 94 = 1410.
  if (first < 0xA1 || first > 0xF7 || second < 0xA1 || second > 0xFE) return -1;
  return (first - 0xA1) * static_cast<int>(kGbCols) + (second - 0xA1);
}

const PixelCanvas* ScreenPainter::Target(uint32_t positionWord) const {
  switch (positionWord >> 16) {
    case 0:
      return &screen;
    case 1:
      return &banner;
    default:
      return nullptr;
  }
}

void ScreenPainter::Glyph(const PixelCanvas* c, uint64_t x, uint64_t y, const uint8_t* bits, uint32_t w,
                          uint32_t h, uint32_t mode) const {
  if (!c || c->Empty()) return;
  const uint64_t cw = static_cast<uint64_t>(c->width), ch = static_cast<uint64_t>(c->height);
  // h = 24 gives three bands and h = 16 gives two, so a 12-wide ASCII glyph reads 3 x 12 = 36
  // bytes, matching kAscii24GlyphBytes.
  for (uint64_t band = 0; band * 8 < h; ++band) {
    for (uint64_t col = 0; col < w; ++col) {
      // Columns past the right edge are cut, and rows below the bottom end the band's bit loop.
      // Every pixel in range gets color0 or color1, so a glyph cell is opaque.
      if (x + col >= cw) break;
      uint8_t b = ApplyMode(bits ? bits[band * w + col] : 0, mode);
      for (uint64_t k = 0; k < 8; ++k, b >>= 1) {
        const uint64_t row = y + band * 8 + k;
        if (row >= ch) break;
        c->Row(static_cast<int>(row))[x + col] = (b & 1) ? color1 : color0;
      }
    }
  }
}

void ScreenPainter::PlotGlyph(uint32_t positionWord, uint32_t y, const uint8_t* bits, uint32_t width,
                              uint32_t height, uint32_t mode) const {
  Glyph(Target(positionWord), positionWord & 0xFFFF, y, bits, width, height, mode);
}

void ScreenPainter::PlotBitmap1(uint32_t positionWord, uint32_t y, const uint8_t* bits, uint32_t width,
                                uint32_t height, uint32_t mode) const {
  const PixelCanvas* c = Target(positionWord);
  if (!c || c->Empty()) return;
  const uint64_t x = positionWord & 0xFFFF;
  const uint64_t cw = static_cast<uint64_t>(c->width), ch = static_cast<uint64_t>(c->height);
  // Example: width 12 gives 2 bytes per row, with columns 8..11 in the low four bits of the second
  // byte.
  const uint64_t stride = (static_cast<uint64_t>(width) + 7) / 8;
  for (uint64_t r = 0; r < height; ++r) {
    // Rows only grow, so the first row below the canvas ends the whole image.
    if (y + r >= ch) return;
    uint32_t* row = c->Row(static_cast<int>(y + r));
    uint8_t b = 0;
    for (uint64_t col = 0; col < width; ++col) {
      if (x + col >= cw) break;
      // A fresh byte is loaded every 8 columns and shifted right once per pixel, leftmost pixel
      // first.
      if (col % 8 == 0) b = ApplyMode(bits ? bits[r * stride + col / 8] : 0, mode);
      row[x + col] = (b & 1) ? color1 : color0;
      b >>= 1;
    }
  }
}

void ScreenPainter::DrawGbGlyph24(uint32_t code, uint32_t positionWord, uint32_t y, uint32_t mode) const {
  DrawGbGlyph(code, positionWord, y, mode, true);
}

void ScreenPainter::DrawGbGlyph16(uint32_t code, uint32_t positionWord, uint32_t y, uint32_t mode) const {
  DrawGbGlyph(code, positionWord, y, mode, false);
}

void ScreenPainter::DrawGbGlyph(uint32_t code, uint32_t positionWord, uint32_t y, uint32_t mode,
                                bool large) const {
  // The code's low byte is the lead byte. Pairs outside the GB range draw nothing, and mode & 1
  // allows only modes 0 and 1.
  const int index = GbGlyphIndex(code & 0xFF, code >> 8 & 0xFF);
  if (index < 0) return;
  PlotGlyph(positionWord, y, GbGlyph(index, large), large ? 24 : 16, large ? 24 : 16, mode & 1);
}

const uint8_t* ScreenPainter::GbGlyph(int index, bool large) const {
  const uint8_t* table = glyphs ? (large ? glyphs->gb24 : glyphs->gb16) : nullptr;
  return table ? table + static_cast<size_t>(index) * (large ? kGb24GlyphBytes : kGb16GlyphBytes) : nullptr;
}

int32_t ScreenPainter::DrawText24(const uint8_t* text, uint32_t positionWord, uint32_t yWord,
                                  uint32_t maxCount, uint32_t mode, size_t available) const {
  return DrawText(text, positionWord, yWord, maxCount, mode, available, true);
}

int32_t ScreenPainter::DrawText16(const uint8_t* text, uint32_t positionWord, uint32_t yWord,
                                  uint32_t maxCount, uint32_t mode, size_t available) const {
  return DrawText(text, positionWord, yWord, maxCount, mode, available, false);
}

int32_t ScreenPainter::DrawText(const uint8_t* text, uint32_t positionWord, uint32_t yWord, uint32_t maxCount,
                                uint32_t mode, size_t available, bool large) const {
  const uint32_t target = positionWord >> 16;
  const PixelCanvas* c = Target(positionWord);
  // For targets 2 and above c is nullptr, so nothing is painted, but the layout still runs against
  // the screen's size and the count is returned.
  const PixelCanvas& dims = target == 1 ? banner : screen;
  // Signed arithmetic throughout: a right margin narrower than a cell wraps after every cell.
  int64_t W = dims.width, H = dims.height;
  int64_t x = positionWord & 0xFFFF, y = yWord & 0xFFFF;
  int64_t wrapX = 0;
  // A non-zero margin replaces the canvas width and makes wrapped lines restart at the starting x
  // rather than 0.
  if (yWord >> 16) {
    W = yWord >> 16;
    wrapX = x;
  }
  const int64_t aw = large ? 12 : 8, gw = large ? 24 : 16, ch = large ? 24 : 16;
  const uint32_t asciiBytes = large ? kAscii24GlyphBytes : kAscii16GlyphBytes;
  const uint8_t* ascii = glyphs ? (large ? glyphs->ascii24 : glyphs->ascii16) : nullptr;
  if (!text) available = 0;
  auto at = [&](uint32_t i) -> uint8_t { return i < available ? text[i] : 0; };
  // Advances past a cell; false when the next line would start in the bottom cell row.
  auto advance = [&](int64_t cellW) {
    x += cellW;
    // Example, large text on a 240-wide canvas: a cell at 216 moves x to 228, which still fits. A
    // cell painted at 228 moves x to 240 > 228, so y grows by 24 and x returns to wrapX.
    if (x > W - cellW) {
      y += ch;
      x = wrapX;
      // The test uses the new y: with H = 320 and 24-pixel cells, a line reaching y = 296 ends the
      // text before anything is painted there.
      if (y >= H - ch) return false;
    }
    return true;
  };
  for (uint32_t i = 0; i < maxCount; ++i) {
    uint8_t b = at(i);
    // A zero byte, or reading at or past `available`, ends the text with the count so far.
    if (b == 0) return static_cast<int32_t>(i);
    if (b >= 0x80) {
      ++i;
      // A lead byte in the last counted position returns -maxCount.
      if (i >= maxCount) return -static_cast<int32_t>(i);
      const uint8_t b2 = at(i);
      if (b2 == 0) return static_cast<int32_t>(i);
      if (b2 >= 0x80) {
        // A pair outside the GB range paints nothing but still takes a full-width cell.
        const int index = GbGlyphIndex(b, b2);
        if (index >= 0) {
          const uint8_t* table = glyphs ? (large ? glyphs->gb24 : glyphs->gb16) : nullptr;
          const uint8_t* g =
              table ? table + static_cast<size_t>(index) * (large ? kGb24GlyphBytes : kGb16GlyphBytes)
                    : nullptr;
          if (x >= 0 && y >= 0)
            Glyph(c, static_cast<uint64_t>(x), static_cast<uint64_t>(y), g, gw, ch, mode & 1);
        }
        // When the wrap fails, the result is minus the index of the pair's second byte.
        if (!advance(gw)) return -static_cast<int32_t>(i);
        continue;
      }
      b = b2;  // the lone lead byte is dropped; its follower is the next character
    }
    const bool printable = b >= 33 && b <= 126;
    // Bytes outside 33..126 draw with mode 2 or 3, filling the cell with color0, or with color1
    // when mode bit 0 is set.
    const uint8_t* g = printable && ascii ? ascii + static_cast<size_t>(b) * asciiBytes : nullptr;
    if (x >= 0 && y >= 0) {
      Glyph(c, static_cast<uint64_t>(x), static_cast<uint64_t>(y), g, static_cast<uint32_t>(aw),
            static_cast<uint32_t>(ch), printable ? (mode & 1) : (mode & 1) + 2);
    }
    if (!advance(aw)) return -static_cast<int32_t>(i);
  }
  return static_cast<int32_t>(maxCount);
}

void StretchTransparent(const PixelCanvas& src, const PixelCanvas& dst) {
  if (src.Empty() || dst.Empty()) return;
  for (int dy = 0; dy < dst.height; ++dy) {
    // Nearest source row: with 320 source rows and 640 destination rows, dy = 3 reads sy = 1. The
    // 64-bit product cannot overflow.
    const int sy = static_cast<int>(static_cast<int64_t>(dy) * src.height / dst.height);
    const uint32_t* s = src.Row(sy);
    uint32_t* d = dst.Row(dy);
    // Equal widths skip the per-pixel division.
    if (src.width == dst.width) {
      for (int dx = 0; dx < dst.width; ++dx) {
        // Only RGB is compared, so white with any alpha is skipped, and copied pixels are forced
        // opaque.
        if ((s[dx] & 0xFFFFFFu) != 0xFFFFFFu) d[dx] = s[dx] | 0xFF000000u;
      }
      continue;
    }
    for (int dx = 0; dx < dst.width; ++dx) {
      const uint32_t p = s[static_cast<int64_t>(dx) * src.width / dst.width];
      if ((p & 0xFFFFFFu) != 0xFFFFFFu) d[dx] = p | 0xFF000000u;
    }
  }
}

bool ScaleRect(const ScreenRect& r, int fromW, int fromH, int toW, int toH, ScreenRect* out) {
  if (fromW <= 0 || fromH <= 0) return false;
  // The products are 64-bit and the quotients truncate: left 10 scaled from 240 to 480 becomes 20,
  // and left 7 scaled from 480 to 240 becomes 3.
  out->left = static_cast<int64_t>(toW) * r.left / fromW;
  out->right = static_cast<int64_t>(toW) * r.right / fromW;
  out->top = static_cast<int64_t>(toH) * r.top / fromH;
  out->bottom = static_cast<int64_t>(toH) * r.bottom / fromH;
  return true;
}

void DrawRegionFrame(const PixelCanvas& c, const ScreenRect& f) {
  if (c.Empty()) return;
  // A 2-pixel pen covers the line's own pixel and the one before it.
  const uint32_t dark = Pixel(kFrameDark), light = Pixel(kFrameLight);
  // Each edge covers the line's pixel and the one before it. The light edges are drawn last, so
  // they win where they overlap the dark ones at the top-right and bottom-left corners.
  FillClipped(c, f.right - 1, f.top - 1, f.right, f.bottom, dark);    // right edge
  FillClipped(c, f.left - 1, f.bottom - 1, f.right, f.bottom, dark);  // bottom edge
  FillClipped(c, f.left - 1, f.top - 1, f.left, f.bottom, light);     // left edge
  FillClipped(c, f.left - 1, f.top - 1, f.right, f.top, light);       // top edge
}

void TintRect(const PixelCanvas& c, const ScreenRect& open, int step) {
  ForOpenRect(c, open, [step](uint32_t& p) {
    // Example with step 0x20: green 0x40 becomes 0x60 and green 0xC0 becomes 0xA0. The clamp keeps
    // larger steps within 0..255.
    const int g = static_cast<int>(p >> 8 & 0xFF);
    const int ng = g < 0x80 ? g + step : g - step;
    p = (p & 0xFFFF00FFu) | static_cast<uint32_t>(std::clamp(ng, 0, 255)) << 8;
  });
}

void InvertSelection(const PixelCanvas& c, const ScreenRect& open, uint32_t color) {
  const uint32_t col = color & 0xFFFFFFu;
  ForOpenRect(c, open, [col](uint32_t& p) {
    // The comparison ignores alpha, and both results are opaque; pixels of any other colour stay
    // as they are.
    const uint32_t v = p & 0xFFFFFFu;
    if (v == col)
      p = 0xFF000000u;
    else if (v == 0)
      p = 0xFF000000u | col;
  });
}

int32_t LcdDrawString(uint32_t style, const uint8_t* text, uint32_t x, uint32_t y, uint32_t maxCount,
                      uint32_t) {
  struct Cell {
    uint32_t w, h, wrap, stop;
  };
  static constexpr Cell kCells[5] = {
      {24, 24, 104, 104}, {16, 16, 112, 112}, {8, 16, 120, 112}, {6, 12, 122, 116}, {5, 8, 123, 120}};
  // A style outside 1..5 returns 0 before reading text.
  if (style < 1 || style > 5) return 0;
  const Cell& cell = kCells[style - 1];
  uint64_t cx = x, cy = y;
  for (uint32_t i = 0; i < maxCount; ++i) {
    // A null text ends at index 0.
    if (!text || text[i] == 0) return static_cast<int32_t>(i);
    // The cell would be blitted here (LcdBlitGlyph draws nothing in this system).
    if (cx + cell.w > cell.wrap) {
      cy += cell.h;
      cx = 0;
      if (cy >= cell.stop) return static_cast<int32_t>(i);
    } else {
      cx += cell.w;
    }
  }
  return static_cast<int32_t>(maxCount);
}

}  // namespace zel
