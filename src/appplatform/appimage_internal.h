// Pieces that the App image loader (appimage.cpp) and the securing of Apps
// (secapp.cpp) share. Internal to the App platform.
#pragma once

#include <cstdint>
#include <string>

namespace zel {

class AppPlatform;
struct ThumbSim;

namespace appimage {

// The main-App memory map: flash at 0 with the common kilobyte through the
// second window, the main RAM, one bank.
void SetMainAppMap(ThumbSim& sim);

// Slot 0 of the flash backing := 0xFF, then the main image's window [0,
// 0x1800) of the file into it. Returns the loaded length n (> 0) and sets
// FlashSize; on failure logs "LoadAppSizeError" + hex (-1) or
// "LoadAppSize FLASH_START Error" (-2) and returns that code.
int LoadMainBankZero(AppPlatform& app, const std::string& path);

// The four App texts from slot 0 into app.State.AppImageTexts; true when the
// first begins with the signature.
bool ReadAppTexts(AppPlatform& app);

// Banks 1..12 of the file into slots 1..12 of the flash backing (0xFF first),
// each with bank 0's common kilobyte unless its first byte lies above its
// first address (which also ends the scan). Sets and returns BankCount (at
// least 2).
uint32_t ScanBanks(ThumbSim& sim, const std::string& path);

// For every slot below BankCount: the slot of the bank store decoded in the
// flash backing and MacWithPhrase32 of its decode-cache entries stored at
// slot offset 0x3FE0. FlashBase and FlashSize are left at the last bank's.
void StampBankDigests(ThumbSim& sim);

// A line for the log view (the main window's reResult).
void LogLine(AppPlatform& app, const std::string& line);
// Chinese (language 0) or English text.
const char* Text(AppPlatform& app, const char* zh, const char* en);

// The secured copy of the App whose main image lies in slot 0 (the rest of
// LoadAppImage after the first pass). Returns 1 with path set to the copy,
// or -1, -2, -3.
int WriteSecuredCopy(AppPlatform& app, std::string& path);

}  // namespace appimage
}  // namespace zel
