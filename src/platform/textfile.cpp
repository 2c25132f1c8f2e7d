#include "platform/textfile.h"

#include <fstream>
#include <iterator>

namespace zel {

std::vector<std::string> SplitTextLines(const std::string& data) {
  std::vector<std::string> lines;
  size_t i = 0, n = data.size();
  if (n >= 3 && data.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
  size_t start = i;
  while (i < n) {
    char c = data[i];
    if (c == '\r' || c == '\n') {
      lines.emplace_back(data, start, i - start);
      if (c == '\r' && i + 1 < n && data[i + 1] == '\n') ++i;
      start = ++i;
    } else {
      ++i;
    }
  }
  if (start < n) lines.emplace_back(data, start, n - start);
  return lines;
}

bool ReadWholeFile(const std::filesystem::path& path, std::string& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool ReadTextLines(const std::filesystem::path& path, std::vector<std::string>& lines) {
  std::string data;
  if (!ReadWholeFile(path, data)) return false;
  lines = SplitTextLines(data);
  return true;
}

}  // namespace zel
