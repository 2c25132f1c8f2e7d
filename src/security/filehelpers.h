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
#include <filesystem>
#include <string>
#include <vector>

#include "util/crc.h"
#include "util/files.h"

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
// shorter: length, or -1 cannot open or create (also a file with a second name or another
// owner), -3 write failed, -4 short write. A failed write cuts a grown file back to its old length.
int64_t WriteFileRange(const std::string& path, const uint8_t* buffer, uint32_t offset, uint32_t length);
// Whether a whole-file replacement that failed (errno as it left it) failed for want of a file:
// the temporary file could not be made, or the target's name cannot be (too long, a folder).
bool CannotCreate(ReplaceResult result);

// Writes the file whole (util/files.h ReplaceFile: a link at path is replaced, and a failed
// write leaves the old file as it was): length, or -1 cannot create, -2 write failed.
int64_t WriteWholeFile(const std::string& path, const uint8_t* buffer, uint32_t length,
                       unsigned mode = kDefaultFileMode);

// Reads a small regular file (a system table, a device attribute) to its end, at most limit
// bytes: files of /proc and /sys tell no size, so it reads until the end. False when it cannot
// be opened (missing, a link, not a regular file) or read.
bool ReadSmallTextFile(const std::filesystem::path& path, std::string& text, size_t limit = 1 << 20);

// Appends what remains of descriptor in to descriptor out, in pieces of at most 64 KiB; false on
// a failed read or a failed or short write.
bool AppendFile(int in, int out);

// Copies the regular file source over target whole (as WriteWholeFile, and mode as there; the
// copy reaches the disk before it replaces target): 0, or
// -1 source cannot be opened (missing, a link, not a regular file), -2 writing target failed.
int CopyWholeFile(const std::string& source, const std::string& target, unsigned mode = kDefaultFileMode);

// value rounded up to a multiple of unit (unit > 0), kept to 32 bits.
uint32_t RoundUpToMultiple(uint32_t value, uint32_t unit);
uint32_t RoundUpToMultipleB(uint32_t value, uint32_t unit);

// The decimal text of value padded on the left with blanks to width characters; never cut.
std::string PadLeftNumber(int64_t value, int32_t width);

// Fletcher32 (the checksum the host calls and the flash-algorithm reader share) lives with the
// other checksums in util/crc.h, included above.

}  // namespace zel
