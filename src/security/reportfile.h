// Report files: files a running App keeps in the folder "ReportFile" of the program's folder
// and reads and writes in 512-byte sectors. One report file is current at a time; its path and
// size live in the SecurityContext.
#pragma once
#include <cstdint>
#include <string>

namespace zel {

class SecurityContext;

constexpr uint32_t kReportSectorSize = 512;

// The path of an 11-byte 8.3 name without its dot (each part ends early at a zero byte) in
// the report folder; empty when a part holds "/" or "\" or the joined name is "." or "..".
std::string ReportFilePathFor(const SecurityContext& ctx, const uint8_t* name11);

// word: bits 31..30 the mode, bits 29..0 the size. Mode 0 and 2 create or empty the file and
// give it the size; mode 1 opens or creates it and sets its length to a size above 0 (size 0
// keeps the length and takes it as the size); mode 3 shows an existing file of the report
// folder in the web browser. 0, or 255 when the file cannot be opened or created (or the name
// is refused: then the path is empty). The size is 0 after a failure and after mode 3.
int OpenReportFile(SecurityContext& ctx, uint32_t word, const uint8_t* name11);
// Sector n of the current report file from or into 512 bytes: 512, -1 sector beyond the
// size, -2 the file cannot be opened or the transfer failed.
int WriteReportSector(SecurityContext& ctx, uint32_t n, const uint8_t* buf512);
int ReadReportSector(SecurityContext& ctx, uint32_t n, uint8_t* buf512);

}  // namespace zel
