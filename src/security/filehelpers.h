// Small stateless file helpers that the key workflows, the programming-file and project-file
// converters, the App packages and the App platform share.
//
// Listings are sorted case-insensitively (so "the first listed" is the same on every run),
// wildcards "*" and "?" match in any letter case, "." and ".." are never listed, a name
// beginning with "." is hidden, and symbolic links are never followed. File sizes are looked
// at in 64 bits; offsets and lengths are 32-bit. A folder opened as a file gives the
// open-failure code.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "util/crc.h"

namespace zel {

// The file mode WriteWholeFile creates files with when the caller names none (the process's
// umask applies); any other mode is set exactly, also on an existing file.
constexpr unsigned kDefaultFileMode = 0666;

// pattern: a path whose last component may hold "*" and "?"; "/" or "\" separate components.
// names: emptied, then the bare names that match. Returns their count.
// ListFiles lists files (hidden ones too) and folders that are not hidden; ListDirEntries lists
// files that are not hidden and folders (hidden ones too).
int ListFiles(const std::string& pattern, std::vector<std::string>& names);
int ListDirEntries(const std::string& pattern, std::vector<std::string>& names);

// Reads length bytes at offset: length, or -1 cannot open, -2 file shorter than offset + length
// (nothing read), -3 read failed, -4 short read.
int64_t ReadFileRange(const std::string& path, uint8_t* buffer, uint32_t offset, uint32_t length);
// Writes length bytes at offset, creating the file and growing it to offset + length when
// shorter: length, or -1 cannot open or create, -3 write failed, -4 short write.
int64_t WriteFileRange(const std::string& path, const uint8_t* buffer, uint32_t offset, uint32_t length);
// Creates or truncates the file and writes length bytes: length, or -1 cannot create,
// -2 write failed, -3 short write.
int64_t WriteWholeFile(const std::string& path, const uint8_t* buffer, uint32_t length,
                       unsigned mode = kDefaultFileMode);

// value rounded up to a multiple of unit (unit > 0), kept to 32 bits.
uint32_t RoundUpToMultiple(uint32_t value, uint32_t unit);
uint32_t RoundUpToMultipleB(uint32_t value, uint32_t unit);

// The decimal text of value padded on the left with blanks to width characters; never cut.
std::string PadLeftNumber(int64_t value, int32_t width);

// Fletcher32 (the checksum the host calls and the flash-algorithm reader share) lives with the
// other checksums in util/crc.h, included above.

}  // namespace zel
