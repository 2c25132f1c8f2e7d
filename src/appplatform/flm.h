// The flash-algorithm (FLM) reader: builds the FLM data segment of a CMSIS
// flash-algorithm file (an ELF) for an App's data segment.
#pragma once

#include <cstdint>
#include <string>

namespace zel {

// Maps the file read-only and builds the segment in buffer, whose first
// 32-bit word holds the buffer's capacity. Returns ParseFlmImage's result
// (0x2000 + the used length of the flash-algorithm part), or -101 the file
// cannot be opened, -102 it is shorter than 16 bytes, -103 it cannot be
// mapped.
int32_t LoadFlmFile(const std::string& path, uint8_t* buffer);

}  // namespace zel
