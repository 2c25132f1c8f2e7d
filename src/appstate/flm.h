// The flash-algorithm (FLM) reader: builds the FLM data segment of a CMSIS
// flash-algorithm file (an ELF) for an App's data segment.
//
// The segment (the caller's buffer; its first 32-bit word holds, on entry,
// the buffer's capacity L, at least 0x2000):
//   0x0000  the device description record (4256 bytes) when the file has one
//   0x1200  the 512-byte head: entry addresses and sizes (scrambled), the
//           ends T, I, C and three CRCs (seeded with the tag word)
//   0x2000  "PrgCode" and "PrgData", each at 0x2000 + its address, every
//           halfword XORed with the keystream of its offset
// The tag word is the device profile's "FlmTagWord".
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zel {

// Where the reader's report lines go (the log view); may be empty.
using FlmLog = std::function<void(const std::string& line)>;

// The nine entry points, index 0..8, as the head holds them.
inline constexpr const char* FlmEntryNames[9] = {"Init",      "UnInit",      "BlankCheck",
                                                 "EraseChip", "EraseSector", "ProgramPage",
                                                 "Verify",    "ZelCallMain", "ZelCalcMemCRC"};
constexpr uint32_t kFlmDevDscrSize = 0x10A0;
constexpr uint32_t kFlmHeadOffset = 0x1200;
constexpr uint32_t kFlmHeadSize = 0x200;
constexpr uint32_t kFlmCodeOffset = 0x2000;

// Maps the file read-only and builds the segment in buffer, whose first
// 32-bit word holds the buffer's capacity. Returns ParseFlmImage's result
// (0x2000 + the used length of the flash-algorithm part), or -101 the file
// cannot be opened, -102 it is shorter than 16 bytes, -103 it cannot be
// mapped (the buffer is then not touched).
int32_t LoadFlmFile(const std::string& path, uint8_t* buffer);
int32_t LoadFlmFile(const std::string& path, uint8_t* buffer, const FlmLog& log);

// Builds the segment from the file's bytes. 0x2000 + T on success; -1 the
// identification differs, the capacity is below 0x2000, or a section,
// string or symbol lies outside the file, or a code part's end overflows 32
// bits (nothing written then); -2 no ".symtab" (the sections are copied).
int32_t ParseFlmImage(const uint8_t* file, uint64_t fileSize, uint8_t* segment, const FlmLog& log = {});

// The keystream word of value: Fletcher32 over {value, the tag word}.
uint32_t CheckZelCTag(uint32_t value);
uint32_t CheckZelCTag(uint32_t value, uint32_t tagWord);

// Appends bytes one character each up to the first zero byte or n bytes
// (n = 0 means 65536); returns the number appended.
uint32_t AppendBytesAsText(std::string& text, const uint8_t* bytes, uint32_t n);

}  // namespace zel
