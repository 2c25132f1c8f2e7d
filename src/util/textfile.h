// Reading text files line by line as a string list of the program reads them.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/files.h"

namespace zel {

// Calls fn(line) for each line of text, lines ending at CR, LF or CR LF; a UTF-8 byte-order
// mark at the start is dropped and a last line without an end counts. fn returns false to stop.
template <typename Fn>
void ForEachTextLine(std::string_view text, Fn&& fn) {
  size_t i = 0;
  const size_t n = text.size();
  if (n >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
  while (i < n) {
    size_t j = i;
    while (j < n && text[j] != '\r' && text[j] != '\n') ++j;
    if (!fn(text.substr(i, j - i))) return;
    if (j < n && text[j] == '\r' && j + 1 < n && text[j + 1] == '\n') ++j;
    i = j + 1;
  }
}

// Splits data into lines ending at CR, LF or CR LF; a UTF-8 byte-order mark at the start is
// dropped. A last line without an end is kept; an empty text has no lines.
std::vector<std::string> SplitTextLines(const std::string& data);

// The largest file ReadWholeFile takes into memory: code files run to tens of megabytes.
inline constexpr uint64_t kWholeFileLimit = uint64_t{256} << 20;

// Reads a whole regular file as bytes in one go. Returns false when it cannot be read or is
// not a regular file (a link is followed only with Links::kFollow), with errno saying why:
// ENOENT only when there is no such file, EFBIG when it is larger than limit (its size is
// looked at before any memory is taken for it), else as OpenForReading and read() set it.
bool ReadWholeFile(const std::filesystem::path& path, std::string& data, Links links = Links::kRefuse,
                   uint64_t limit = kWholeFileLimit);

}  // namespace zel
