// The App package file (".ZelPkg"): a plain sequence of file entries, each a
// 1024-byte header and the file's contents in 1024-byte chunks (the last one
// zero-padded). Writing and walking a package, without the dialogs and the App
// platform's state around them (apppackages.h), so the walk can be fed any
// bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zel {

constexpr uint32_t kPkgHeaderSize = 1024;
constexpr uint32_t kPkgChunkSize = 1024;
// The entry flag: the first 16 bytes of "V0ZelPackageEntryFlag", no zero.
inline constexpr char kPkgEntryFlag[16] = {'V', '0', 'Z', 'e', 'l', 'P', 'a', 'c',
                                           'k', 'a', 'g', 'e', 'E', 'n', 't', 'r'};
// Header fields (little-endian).
constexpr uint32_t kPkgEntrySizeAt = 16;  // 1024 + the chunk bytes
constexpr uint32_t kPkgFileSizeAt = 20;   // the file's size in bytes
constexpr uint32_t kPkgCrcAt = 24;        // Crc32Words over the chunks, seed 0xFFFFFFFF
constexpr uint32_t kPkgNameAt = 64;       // the bare name (8-bit text), zero-terminated
constexpr uint32_t kPkgNameField = 896;   // a name has at most 895 bytes

// A name an entry may carry and a folder may hold: not empty, not "." or "..",
// no "/" or "\". Anything else would leave the folder it is extracted into.
bool IsBareEntryName(const std::string& name);

// The CRC of an entry: Crc32Words over 256 words per chunk, carried from chunk
// to chunk from the seed 0xFFFFFFFF.
uint32_t PkgChunkCrc(const uint8_t* chunk, uint32_t crc);

// Writes the package: one entry per file, in order. A file is left out when
// its bare name is refused or has 896 or more bytes (as 8-bit text), when it
// cannot be opened or is no regular file, or when its size is not below
// poolSize. 0 written, -1 the package cannot be created or a write to it failed.
int32_t WritePackage(const std::string& pkgPath, const std::vector<std::string>& files, uint64_t poolSize);

// Walks the package from its start and extracts every entry into folder
// (created with its parents, made private as a key folder, and written only
// through the descriptor it was checked by). The walk ends at the end of the package, at a
// header that cannot be read or lacks the flag, at an entry that runs past
// the package, whose data are poolSize bytes or more, or whose file size
// exceeds its data. An entry whose name is refused (refused() is told the
// name) or that cannot be created as a regular file (never through a link) is
// counted and its data skipped. names: emptied, then the names of the entries
// whose CRC matched, in package order; an entry with a wrong CRC stays on
// disk; an entry whose write fails keeps the file that was there. Returns the
// number of entries walked, or -1 when the package cannot be opened or the
// folder is refused (a link, a file, another user's folder).
int32_t UnpackPackage(const std::string& pkgPath, const std::string& folder, uint64_t poolSize,
                      std::vector<std::string>& names,
                      const std::function<void(const std::string&)>& refused);

}  // namespace zel
