// libFuzzer target over the App UI services with a host that really draws: the input holds
// a 2 KiB RAM image for App memory and a list of calls (sub-code, R1). Every address and
// length comes from the input, so the checks in front of the drawing primitives are what
// keeps the pixel buffers and App memory in bounds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "appui/appui_service.h"
#include "appui/screen_draw.h"
#include "util/byteorder.h"

namespace {

// App memory is a 2048-byte window based at 0x20000000. The call loop maps in-RAM R1 values onto
// this window plus 64 bytes past its end, so some addresses land just outside it.
constexpr uint32_t kRam = 0x20000000, kRamSize = 2048;

class Memory : public zel::AppMemory {
 public:
  std::vector<uint8_t> ram = std::vector<uint8_t>(kRamSize, 0);
  // Read spans go through the same check as write spans, so both accept exactly the same ranges.
  const uint8_t* Span(uint32_t a, uint32_t n) override { return WriteSpan(a, n); }
  uint8_t* WriteSpan(uint32_t a, uint32_t n) override {
    // The offset is taken in 64 bits so that off + n cannot wrap. An address below kRam is turned
    // away by a >= kRam first. Example: a = kRam + 2040 with n = 16 gives 2056 > 2048, so the
    // result is nullptr.
    const uint64_t off = static_cast<uint64_t>(a) - kRam;
    return a >= kRam && off + n <= ram.size() ? ram.data() + off : nullptr;
  }
  // Tail returns everything from a to the end of RAM and writes its length to *avail. Example: a =
  // kRam + 2000 gives *avail = 48. An address outside RAM gives nullptr with *avail = 0.
  const uint8_t* Tail(uint32_t a, uint32_t* avail) override {
    const uint64_t off = static_cast<uint64_t>(a) - kRam;
    if (a < kRam || off >= ram.size()) {
      *avail = 0;
      return nullptr;
    }
    *avail = static_cast<uint32_t>(ram.size() - off);
    return ram.data() + off;
  }
};

struct Bitmap {
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  // An empty pixel vector is passed as a null pointer, with the width still used as the stride.
  zel::PixelCanvas View() { return zel::PixelCanvas{px.empty() ? nullptr : px.data(), w, h, w}; }
  void Resize(int nw, int nh) {
    w = nw;
    h = nh;
    // Each Resize refills the whole target with 0xFFFFFFFF, so earlier drawing is lost. The size_t
    // product keeps nw * nh from overflowing int.
    px.assign(static_cast<size_t>(nw) * nh, 0xFFFFFFFF);
  }
};

class Host : public zel::AppUiHost {
 public:
  Bitmap screen, banner, overlay;
  static const std::vector<uint8_t>& Font() {
    // The font is built once and shared by every Host: kGbGlyphCount glyphs of 72 bytes each, all
    // 0x5A. The same table fills all four glyph slots.
    static const std::vector<uint8_t> font(zel::kGbGlyphCount * 72, 0x5A);
    return font;
  }
  zel::GlyphTables glyphs{Font().data(), Font().data(), Font().data(), Font().data()};
  // Shapes only sums the point words into pointSum, so each point is read but nothing is drawn.
  uint32_t pointSum = 0;
  uint32_t refresh = 3, colors[256] = {};
  zel::ScreenRegions regions;
  Host() {
    screen.Resize(64, 32);
    banner.Resize(96, 24);
    overlay.Resize(32, 16);
  }
  zel::ScreenPainter Painter() {
    zel::ScreenPainter p;
    p.screen = screen.View();
    p.banner = banner.View();
    p.glyphs = &glyphs;
    return p;
  }
  bool OnSerialThread() override { return false; }
  void LogViewSize(int* w, int* h) override { *w = 640, *h = 300; }
  // Each pixel is read as a little-endian word at offset (r * w + c) * 4. Pixels off the screen
  // are still read but not stored. The position is summed in 64 bits, so x + c cannot overflow.
  void PixelBlock(int32_t x, int32_t y, uint32_t w, uint32_t h, const uint8_t* words) override {
    for (uint32_t r = 0; r < h; ++r)
      for (uint32_t c = 0; c < w; ++c) {
        const int64_t px = int64_t{x} + c, py = int64_t{y} + r;
        const uint32_t v = zel::GetLE32(words + (size_t{r} * w + c) * 4);
        if (px >= 0 && py >= 0 && px < screen.w && py < screen.h) screen.px[size_t(py) * screen.w + px] = v;
      }
  }
  void Bitmap1(uint32_t pos, uint32_t y, const uint8_t* bits, uint32_t w, uint32_t h,
               uint32_t mode) override {
    Painter().PlotBitmap1(pos, y, bits, w, h, mode);
  }
  void Text(uint32_t pos, uint32_t yWord, const uint8_t* text, uint32_t count, size_t available,
            uint32_t style) override {
    // A low style byte of 1 picks DrawText24, and any other value picks DrawText16. The second
    // style byte is passed on unchanged.
    if ((style & 0xFF) == 1)
      Painter().DrawText24(text, pos, yWord, count, style >> 8 & 0xFF, available);
    else
      Painter().DrawText16(text, pos, yWord, count, style >> 8 & 0xFF, available);
  }
  void Shapes(const zel::ShapeRequest& s) override {
    for (uint32_t i = 0; i < s.count * 2; ++i) pointSum += zel::GetLE32(s.points + 4 * i);
  }
  bool ResizeTarget(uint32_t target, int w, int h) override {
    if (w > 512 || h > 512) return false;  // this host's own limit
    (target == 1 ? banner : screen).Resize(w, h);
    return true;
  }
  bool SetOverlay(int w, int h, int, int) override {
    if (w > 512 || h > 512) return false;
    overlay.Resize(w, h);
    return true;
  }
  void SetOverlayOpacity(int) override {}
  uint32_t RefreshMode() override { return refresh; }
  void SetRefreshMode(uint32_t m) override { refresh = m; }
  uint32_t ScreenColor(uint32_t i) override { return colors[i & 0xFF]; }
  void SetScreenColor(uint32_t i, uint32_t v) override { colors[i & 0xFF] = v; }
  zel::ScreenRegions& Regions() override { return regions; }
  void SyncPaintAppScreen() override {}
  void SyncRedrawAppScreen() override {
    // The screen is first stretched onto the overlay. The hovered region is then framed, tinted
    // and inverted, but only when ScaleRect accepts its rectangle in overlay coordinates.
    zel::StretchTransparent(screen.View(), overlay.View());
    const zel::RegionPaintState st = regions.LogPaintState();
    zel::ScreenRect r;
    if (zel::ScaleRect({st.hovered.left, st.hovered.top, st.hovered.right, st.hovered.bottom}, screen.w,
                       screen.h, overlay.w, overlay.h, &r)) {
      zel::DrawRegionFrame(overlay.View(), r);
      zel::TintRect(overlay.View(), r, 10);
      zel::InvertSelection(overlay.View(), r, 0);
    }
  }
  void SyncSetLogReadOnly() override {}
  void SyncInsertScrActionRegion() override {
    // Insertion is skipped once either ScrRegionHigh(0) or ScrRegionHigh(1) reaches 64.
    if (regions.ScrRegionHigh(0) < 64 && regions.ScrRegionHigh(1) < 64) regions.InsertScrActionRegion();
  }
  void SyncDeleteScrActionRegion() override { regions.DeleteScrActionRegion(); }
  void SyncApplyLayout(int32_t, int32_t, int32_t) override {}
  void SyncResizeLogView(int, int) override {}
  int MessageBox(const std::string&, const std::string&, unsigned) override { return 1; }
  std::optional<std::string> SaveFileDialog(const std::string&, const std::string&,
                                            const std::string&) override {
    return std::nullopt;
  }
  std::string ProgramDir() override { return "/nonexistent-zelvane-fuzz/"; }
  std::string LastCodeDir() override { return "/nonexistent-zelvane-fuzz"; }
  const zel::LanguageChoice& Language() const override { return zel::NoWindowLanguage(); }
  void OpenInShell(int, const std::string&) override {}
  void LogLine(const std::string&) override {}
  std::string DateTimeDigits() override { return "20260101000000"; }
};

// A call's first byte, modulo the 18 entries, picks its sub-code from this table.
constexpr uint32_t kSubCodes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 32, 33, 34, 35, ZEL_UI_MESSAGE_BOX,
                                  12};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Memory mem;
  Host host;
  // Byte 0: the number of calls (0..15); then the calls, 5 bytes each: a sub-code index and
  // R1 (an offset into RAM when its top bit is clear, else the raw word with the top bit
  // cleared); the rest is the RAM image.
  const size_t calls = std::min<size_t>(data[0] % 16, (size - 1) / 5);
  // Example: data[0] = 19 asks for 19 % 16 = 3 calls. With a size of at least 16 the RAM image
  // starts at byte 16. A 10-byte input allows only (10 - 1) / 5 = 1 call.
  const size_t imageAt = 1 + calls * 5;
  // Only as much image as the input holds is copied, at most 2048 bytes, and the rest of RAM stays
  // zero.
  std::memcpy(mem.ram.data(), data + imageAt, std::min<size_t>(size - imageAt, kRamSize));
  for (size_t at = 1; at < imageAt; at += 5) {
    uint32_t r0 = kSubCodes[data[at] % (sizeof kSubCodes / sizeof kSubCodes[0])];
    uint32_t r1 = zel::GetLE32(data + at + 1);
    // Example: R1 = 0x810 has its top bit clear and becomes kRam + 2064 % 2112 = kRam + 2064, 16
    // bytes past the end of RAM. R1 = 0x80000005 becomes 5.
    r1 = (r1 & 0x80000000u) ? (r1 & 0x7FFFFFFFu) : kRam + r1 % (kRamSize + 64);
    zel::SvcScreenUi(host, mem, r0, r1);
    // After each call, R1's low two bytes are fed in as a panel mouse position, so region state
    // changes between calls. The outcome is ignored.
    zel::PointerOutcome o = host.regions.PanelMouseMove(r1 & 0xFF, r1 >> 8 & 0xFF);
    (void)o;
  }
  return 0;
}
