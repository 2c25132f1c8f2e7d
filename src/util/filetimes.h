// The three times of a file (creation, last access, last write) as
// milliseconds since 2000-01-01 00:00 UTC, as the segment file records hold
// them. Creation is the file system's birth time where it keeps one, else the
// last-write time. A time before 2000 is 0.
#pragma once

#include <cstdint>
#include <string>

namespace zel {

struct FileTimesMs2000 {
  uint64_t creation = 0;
  uint64_t access = 0;
  uint64_t write = 0;
};

// Opens the file for reading and reads its times. False when it cannot be
// opened as a regular file: missing, a FIFO, a device, a folder (times left at 0). A link
// (a file the user chose) is followed.
bool ReadFileTimesMs2000(const std::string& path, FileTimesMs2000& out);

}  // namespace zel
