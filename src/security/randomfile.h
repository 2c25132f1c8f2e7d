// Random data files: a file of random bytes of the size typed in edProgCount (0 means 1 MiB),
// saved where the user picks, for example as test data of a data segment.
#pragma once
#include <cstdint>
#include <string>

namespace zel {

class SecurityContext;

constexpr uint32_t kDefaultRandomFileSize = 1048576;

// "randomData" + size / 1024 + "k.bin" (size 0 counts as 1 MiB).
std::string RandomDataFileName(uint32_t size);

// Writes size random bytes (0 means 1 MiB) in pieces of 1024: size, -1 the file cannot be
// created, -2 a write failed or wrote less than asked (the file keeps what was written).
int64_t WriteRandomFile(SecurityContext& ctx, const std::string& path, uint32_t size);

// The menu item's workflow on the text of edProgCount: a text that is no number in the
// signed 32-bit range, or a negative one, is shown in a message box before any dialog; else the
// save dialog (sd1) in "SavedFiles" offers the name, and the chosen file is written. A failed
// write is logged. Returns WriteRandomFile's result, 0 when cancelled, -3 for a refused text.
int64_t CreateRandomFile(SecurityContext& ctx, const std::string& progCountText);

}  // namespace zel
