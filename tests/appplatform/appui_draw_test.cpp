// The screen's drawing primitives on plain pixel buffers: colour order, glyph and image bit
// order, clipping, drawing modes, text cells and wraps, the transparent stretch, the
// highlight frame and tint, and the LCD-style layouts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appui/screen_colors.h"
#include "appui/screen_draw.h"

namespace {

using zel::PixelCanvas;
using zel::ScreenPainter;

constexpr uint32_t C0 = 0xFF101010, C1 = 0xFFE0E0E0, BG = 0xFF123456;

struct Buffer {
  std::vector<uint32_t> px;
  PixelCanvas c;
  Buffer(int w, int h, uint32_t fill = BG) : px(static_cast<size_t>(w) * h, fill) {
    c = PixelCanvas{px.data(), w, h, w};
  }
  uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * c.width + x]; }
  int Count(uint32_t v) const {
    int n = 0;
    for (uint32_t p : px) n += p == v;
    return n;
  }
};

// A synthetic font: every ASCII glyph has its top-left pixel set, every GB2312 glyph its
// top-left and bottom-right pixels; everything else clear.
struct SyntheticFont {
  std::vector<uint8_t> gb24, gb16, a24, a16;
  zel::GlyphTables tables;
  SyntheticFont()
      : gb24(zel::kGbGlyphCount * 72), gb16(zel::kGbGlyphCount * 32), a24(128 * 36), a16(128 * 16) {
    for (uint32_t g = 0; g < zel::kGbGlyphCount; ++g) {
      gb24[g * 72] = 1;
      gb24[g * 72 + 2 * 24 + 23] = 0x80;
      gb16[g * 32] = 1;
      gb16[g * 32 + 16 + 15] = 0x80;
    }
    for (int c = 0; c < 128; ++c) {
      a24[c * 36] = 1;
      a16[c * 16] = 1;
    }
    tables = {gb24.data(), gb16.data(), a24.data(), a16.data()};
  }
};

ScreenPainter PainterOn(Buffer& screen, const zel::GlyphTables* g = nullptr) {
  ScreenPainter p;
  p.screen = screen.c;
  p.color0 = C0;
  p.color1 = C1;
  p.glyphs = g;
  return p;
}

const uint8_t* T(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.c_str()); }

TEST(ScreenColors, ColorRefOrderAndSystemPalette) {
  EXPECT_EQ(zel::ColorRefToRgb(0x00112233), 0xFF332211u);
  EXPECT_EQ(zel::RgbToColorRef(0xFF332211), 0x00112233u);
  EXPECT_EQ(zel::ColorRefToRgb(0x000000FF), 0xFFFF0000u);  // red
  // System colours map through the fixed palette; the same value every time.
  EXPECT_EQ(zel::ColorRefToRgb(zel::kClWindowText), 0xFF000000u);
  EXPECT_EQ(zel::ColorRefToRgb(zel::kClBtnFace), 0xFFF0F0F0u);
  EXPECT_EQ(zel::RgbToColorRef(zel::ColorRefToRgb(zel::kClDesktop)), zel::SystemColorRef(zel::kColorDesktop));
  EXPECT_EQ(zel::ColorRefToRgb(0xFF0000FFu), 0xFF000000u);  // past the palette: black
}

TEST(ScreenDraw, GlyphBandsLeastSignificantBitOnTopAndClippedRightAndBottom) {
  Buffer b(10, 12);
  ScreenPainter p = PainterOn(b);
  // A 3 x 10 glyph: band 0 column 0 = 0b101 (rows 0 and 2), band 1 column 2 = 0b10 (row 9).
  const uint8_t g[6] = {0x05, 0, 0, 0, 0, 0x02};
  p.PlotGlyph(8, 3, g, 3, 10, 0);
  EXPECT_EQ(b.at(8, 3), C1);
  EXPECT_EQ(b.at(8, 4), C0);
  EXPECT_EQ(b.at(8, 5), C1);
  EXPECT_EQ(b.at(9, 3), C0);  // the whole cell is painted
  // Column 10 is past the right edge; rows 12 and on past the bottom.
  EXPECT_EQ(b.Count(BG), 10 * 12 - 2 * 9);
  // Mode 1 inverts, 2 clears, 3 sets; a missing pointer is all clear.
  p.PlotGlyph(0, 0, g, 1, 3, 1);
  EXPECT_EQ(b.at(0, 0), C0);
  EXPECT_EQ(b.at(0, 1), C1);
  p.PlotGlyph(0, 0, nullptr, 1, 1, 3);
  EXPECT_EQ(b.at(0, 0), C1);
  p.PlotGlyph(0, 0, g, 1, 1, 2);
  EXPECT_EQ(b.at(0, 0), C0);
  // Target 2 draws nothing; target 1 without a banner neither.
  Buffer c(4, 4);
  ScreenPainter q = PainterOn(c);
  q.PlotGlyph(0x20000, 0, g, 1, 1, 3);
  q.PlotGlyph(0x10000, 0, g, 1, 1, 3);
  EXPECT_EQ(c.Count(BG), 16);
}

TEST(ScreenDraw, Bitmap1RowsLeastSignificantBitLeftmost) {
  Buffer b(12, 3);
  ScreenPainter p = PainterOn(b);
  // 10 pixels wide: two bytes a row. Row 0: pixels 0 and 9 set; row 1: pixel 8.
  const uint8_t img[4] = {0x01, 0x02, 0x00, 0x01};
  p.PlotBitmap1(0, 0, img, 10, 2, 0);
  EXPECT_EQ(b.at(0, 0), C1);
  EXPECT_EQ(b.at(1, 0), C0);
  EXPECT_EQ(b.at(9, 0), C1);
  EXPECT_EQ(b.at(8, 1), C1);
  EXPECT_EQ(b.at(10, 0), BG);
  // Clipped: at x = 8 only four columns fit, at y = 2 one row.
  Buffer c(12, 3);
  ScreenPainter q = PainterOn(c);
  q.PlotBitmap1(8, 2, img, 10, 2, 3);
  EXPECT_EQ(c.Count(C1), 4);
  // Coordinates are unsigned: a huge x or y draws nothing.
  q.PlotBitmap1(0xFFFF, 0xFFFFFFFF, img, 10, 2, 3);
  EXPECT_EQ(c.Count(C1), 4);
}

TEST(ScreenDraw, TextCellsAndPairs) {
  SyntheticFont font;
  Buffer b(512, 256);
  ScreenPainter p = PainterOn(b, &font.tables);
  // "A" paints a 12 x 24 cell, a space an empty cell in colour 0, mode 1 in colour 1.
  EXPECT_EQ(p.DrawText24(T("A \xB0\xA1"), 0, 0, 100, 0), 4);
  EXPECT_EQ(b.at(0, 0), C1);
  EXPECT_EQ(b.at(11, 23), C0);
  EXPECT_EQ(b.at(12, 0), C0);  // the space
  EXPECT_EQ(b.at(24, 0), C1);  // the GB2312 pair at x = 24, 24 x 24
  EXPECT_EQ(b.at(47, 23), C1);
  EXPECT_EQ(b.at(48, 0), BG);
  // A pair outside the ranges takes its cell but paints nothing.
  Buffer c(512, 256);
  ScreenPainter q = PainterOn(c, &font.tables);
  EXPECT_EQ(q.DrawText16(T("\xF8\xA1"
                           "B"),
                         0, 0, 100, 0),
            3);
  EXPECT_EQ(c.at(0, 0), BG);
  EXPECT_EQ(c.at(16, 0), C1);  // "B" after one 16-pixel cell
  EXPECT_EQ(c.at(15, 15), BG);
  // A lone lead byte before ASCII is dropped; before the zero it ends the text counting it.
  Buffer d(512, 256);
  ScreenPainter r = PainterOn(d, &font.tables);
  EXPECT_EQ(r.DrawText16(T("\xB0"
                           "C"),
                         0, 0, 100, 0),
            2);
  EXPECT_EQ(d.at(0, 0), C1);
  EXPECT_EQ(d.at(8, 0), BG);
  EXPECT_EQ(r.DrawText16(T("D\xB0"), 0, 20, 100, 0), 2);
  // A lead byte at the maximum count gives minus the count.
  EXPECT_EQ(r.DrawText16(T("\xB0\xA1"), 0, 40, 1, 0), -1);
  EXPECT_EQ(r.DrawText16(T("E"), 0, 0, 0, 0), 0);
  // Mode 1 paints empty cells in colour 1 and inverts glyphs.
  Buffer e(64, 32);
  ScreenPainter s = PainterOn(e, &font.tables);
  s.DrawText16(T(" F"), 0, 0, 2, 1);
  EXPECT_EQ(e.at(3, 3), C1);
  EXPECT_EQ(e.at(8, 0), C0);
  EXPECT_EQ(e.at(9, 0), C1);
}

TEST(ScreenDraw, TextWrapsAndStopsAboveTheBottomRow) {
  struct Case {
    const char* name;
    uint32_t pos, yWord;
    std::string text;
    int32_t result;
    int lastX, lastY;  // top-left of the last glyph painted (-1: not checked)
  };
  // ScreenBitmap 100 x 80, 8 x 16 cells: 12 cells a line (x > 92 wraps).
  const std::vector<Case> cases = {
      {"fits one line", 0, 0, std::string(12, 'a'), 12, 88, 0},
      {"wraps to x 0", 0, 0, std::string(13, 'a'), 13, 0, 16},
      {"bottom limit", 0, 0, std::string(60, 'a'), -47, 88, 48},
      {"right margin returns to start x", 20, 40 << 16, "aaaa", 4, 20, 16},
      {"margin narrower than a cell", 20, 4 << 16, "aa", 2, 20, 16},
      {"first line at any y", 0, 70, "a", 1, 0, 70},
      {"target 2 counts, paints nothing", 0x20000, 0, "aaa", 3, -1, -1},
  };
  SyntheticFont font;
  for (const Case& c : cases) {
    Buffer b(100, 80);
    ScreenPainter p = PainterOn(b, &font.tables);
    EXPECT_EQ(p.DrawText16(T(c.text), c.pos, c.yWord, 1000, 0), c.result) << c.name;
    if (c.lastX >= 0) {
      EXPECT_EQ(b.at(c.lastX, c.lastY), C1) << c.name;
    }
    if (c.pos >> 16) {
      EXPECT_EQ(b.Count(BG), 100 * 80) << c.name;
    }
  }
  // The text ends at the end of its memory as at a zero byte.
  Buffer b(100, 80);
  ScreenPainter p = PainterOn(b, &font.tables);
  EXPECT_EQ(p.DrawText24(T("abcdef"), 0, 0, 256, 0, 3), 3);
  EXPECT_EQ(p.DrawText24(T("\xB0\xA1"), 0, 0, 256, 0, 1), 1);
}

TEST(ScreenDraw, StretchSkipsWhiteAndGuardsEmptySizes) {
  Buffer src(2, 2, 0xFFFFFFFF);
  src.px[0] = 0xFF0000FF;  // only the top-left pixel is not white
  Buffer dst(4, 4);
  zel::StretchTransparent(src.c, dst.c);
  EXPECT_EQ(dst.at(0, 0), 0xFF0000FFu);
  EXPECT_EQ(dst.at(1, 1), 0xFF0000FFu);
  EXPECT_EQ(dst.at(2, 0), BG);  // white skipped: the destination keeps its pixel
  EXPECT_EQ(dst.at(3, 3), BG);
  PixelCanvas empty;
  zel::StretchTransparent(empty, dst.c);
  zel::StretchTransparent(src.c, empty);
  zel::ScreenRect r;
  EXPECT_FALSE(zel::ScaleRect({0, 0, 5, 5}, 0, 10, 10, 10, &r));
  ASSERT_TRUE(zel::ScaleRect({10, 20, 30, 40}, 512, 256, 256, 128, &r));
  EXPECT_EQ(r.left, 5);
  EXPECT_EQ(r.bottom, 20);
}

TEST(ScreenDraw, FrameTintAndInversion) {
  Buffer b(20, 20, 0xFF204080);
  zel::DrawRegionFrame(b.c, {5, 5, 15, 15});
  EXPECT_EQ(b.at(15, 10), zel::ColorRefToRgb(0x586C5A));  // right edge
  EXPECT_EQ(b.at(10, 15), zel::ColorRefToRgb(0x586C5A));  // bottom edge
  EXPECT_EQ(b.at(5, 10), zel::ColorRefToRgb(0xDAF8DC));   // left edge
  EXPECT_EQ(b.at(10, 4), zel::ColorRefToRgb(0xDAF8DC));   // top edge
  Buffer t(20, 20, 0xFF204080);
  t.px[10 * 20 + 10] = 0xFF20C080;
  zel::TintRect(t.c, {5, 5, 15, 15}, 30);
  EXPECT_EQ(t.at(6, 6), 0xFF205E80u);    // green 0x40 rises by 30, red and blue stay
  EXPECT_EQ(t.at(10, 10), 0xFF20A280u);  // green 0xC0 falls by 30
  EXPECT_EQ(t.at(5, 6), 0xFF204080u);    // the edges stay
  EXPECT_EQ(t.at(15, 6), 0xFF204080u);
  Buffer s(8, 8, 0xFF000000);
  s.px[3 * 8 + 3] = 0xFFABCDEF;
  s.px[4 * 8 + 4] = 0xFF111111;
  zel::InvertSelection(s.c, {1, 1, 7, 7}, 0xFFABCDEF);
  EXPECT_EQ(s.at(3, 3), 0xFF000000u);
  EXPECT_EQ(s.at(2, 2), 0xFFABCDEFu);
  EXPECT_EQ(s.at(4, 4), 0xFF111111u);
  EXPECT_EQ(s.at(1, 1), 0xFF000000u);  // edge rows and columns stay
}

TEST(ScreenDraw, LcdLayouts) {
  const std::string text(200, 'x');
  // Style 1: 24-pixel cells, five a row (wrap after the cell at 96), stop at y >= 104.
  EXPECT_EQ(zel::LcdDrawString(1, T(text), 0, 0, 200, 0), 24);
  EXPECT_EQ(zel::LcdDrawString(1, T("ab"), 0, 0, 200, 0), 2);
  EXPECT_EQ(zel::LcdDrawString(5, T(text), 0, 0, 3, 0), 3);
  EXPECT_EQ(zel::LcdDrawString(3, T(text), 0, 96, 200, 0), 15);
  EXPECT_EQ(zel::LcdDrawString(0, T(text), 0, 0, 200, 0), 0);
}

}  // namespace
