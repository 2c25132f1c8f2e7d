// Colours of the App screen. Apps and ScreenColors speak 0x00BBGGRR; a word 0xFF0000nn names
// system colour nn, which maps through one fixed palette (the program never asks the desktop,
// so an App draws the same colours everywhere). Bitmaps hold 0xFFRRGGBB pixels (RGB32).
#pragma once
#include <cstdint>

namespace zel {

constexpr uint32_t kSysColorFlag = 0xFF000000u;
// System colour indices the screen uses for its defaults.
constexpr uint32_t kColorDesktop = 1, kColorWindowText = 8, kColorBtnFace = 15;
constexpr uint32_t kClWindowText = kSysColorFlag | kColorWindowText;
constexpr uint32_t kClBtnFace = kSysColorFlag | kColorBtnFace;
constexpr uint32_t kClDesktop = kSysColorFlag | kColorDesktop;

// 0x00BBGGRR (or a system colour) to an opaque 0xFFRRGGBB pixel. Other high bytes are ignored.
uint32_t ColorRefToRgb(uint32_t colorRef);
// An 0xAARRGGBB pixel to 0x00BBGGRR (alpha dropped).
uint32_t RgbToColorRef(uint32_t rgb);
// The 0x00BBGGRR value of system colour index (black past the palette's end).
uint32_t SystemColorRef(uint32_t index);

}  // namespace zel
