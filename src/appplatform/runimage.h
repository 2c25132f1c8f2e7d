// A plain preparation of an App image for a headless run: the main image's
// code banks with the main-App memory map, or the loader image with the
// loader memory map. No texts, signatures, digests or keys are looked at;
// the loading road of the program does that. Used by the headless runner
// app_run, the tests and the benchmarks.
#pragma once

#include <string_view>

#include "thumbsim1/sim.h"

namespace zel {

// Main-App memory map: bank 0 and the common kilobyte at 0, banks at n << 16.
constexpr uint32_t kMainRamBase = 0x2000A000;
constexpr uint32_t kMainRamSize = 0x3000;
constexpr uint32_t kMainBankCodeLength = 0x1400;  // a bank's own code
constexpr uint32_t kMainBankLength = 0x1800;      // with the common kilobyte
constexpr uint32_t kMainMaxBank = 12;
// Loader memory map.
constexpr uint32_t kLoaderFlashBase = 0x08000000;
constexpr uint32_t kLoaderFlashSize = 0x100000;
constexpr uint32_t kLoaderRamBase = 0x20400000;
constexpr uint32_t kLoaderRamSize = 0x40000;

// Places the Intel HEX text's main image (loader = false) or loader image
// (loader = true) in the simulator and clears SimStopRequest. Returns 0;
// -1 when the text has no bytes where the image begins (or is no valid
// Intel HEX), -2 when the loader image does not begin at 0x08000000.
int PrepareRunImage(ThumbSim& sim, std::string_view hexText, bool loader);

}  // namespace zel
