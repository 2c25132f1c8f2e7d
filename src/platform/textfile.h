// Reading text files line by line as the original string lists do.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace zel {

// Splits data into lines ending at CR, LF or CR LF; a UTF-8 byte-order mark at the start is
// dropped. A last line without an end is kept; an empty text has no lines.
std::vector<std::string> SplitTextLines(const std::string& data);

// Reads the whole file into lines as above. Returns false when the file cannot be read.
bool ReadTextLines(const std::filesystem::path& path, std::vector<std::string>& lines);

// Reads the whole file as bytes. Returns false when the file cannot be read.
bool ReadWholeFile(const std::filesystem::path& path, std::string& data);

}  // namespace zel
