#include "appui/screen_colors.h"

#include <array>

namespace zel {

namespace {

// The fixed system palette, as 0xRRGGBB: scroll bar, desktop, active and inactive caption,
// menu, window, window frame, menu text, window text, caption text, active and inactive
// border, application workspace, highlight, highlight text, button face, button shadow,
// grey text, button text, inactive caption text, button highlight, dark and light 3-D
// shadow, tooltip text and background, (unused), hot light, active and inactive caption
// gradients, menu highlight, menu bar.
constexpr std::array<uint32_t, 31> kSystemPalette = {
    0xC8C8C8, 0x3A6EA5, 0x000080, 0x808080, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
    0x000000, 0xFFFFFF, 0xB4B4B4, 0xF4F7FC, 0xABABAB, 0x3399FF, 0xFFFFFF, 0xF0F0F0,
    0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
    0xFFFFE1, 0x000000, 0x0066CC, 0xB9D1EA, 0xD7E4F2, 0x3399FF, 0xF0F0F0,
};

uint32_t SwapRedBlue(uint32_t v) { return (v & 0x00FF00u) | (v & 0xFFu) << 16 | (v >> 16 & 0xFFu); }

}  // namespace

uint32_t SystemColorRef(uint32_t index) {
  return index < kSystemPalette.size() ? SwapRedBlue(kSystemPalette[index]) : 0;
}

uint32_t ColorRefToRgb(uint32_t colorRef) {
  if ((colorRef & 0xFFFFFF00u) == kSysColorFlag) colorRef = SystemColorRef(colorRef & 0xFF);
  return 0xFF000000u | SwapRedBlue(colorRef & 0xFFFFFFu);
}

uint32_t RgbToColorRef(uint32_t rgb) { return SwapRedBlue(rgb & 0xFFFFFFu); }

}  // namespace zel
