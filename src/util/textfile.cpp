#include "util/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "util/fd.h"

namespace zel {

std::vector<std::string> SplitTextLines(const std::string& data) {
  std::vector<std::string> lines;
  ForEachTextLine(data, [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  return lines;
}

bool ReadWholeFile(const std::filesystem::path& path, std::string& data) {
  const UniqueFd fd = OpenFd(path, O_RDONLY);
  if (!fd.Valid()) return false;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  data.resize(size_t(st.st_size));
  // A file that shrinks while it is read ends where its read ends.
  const ssize_t got = ReadAll(fd.Get(), data.data(), data.size());
  if (got < 0) return false;
  data.resize(size_t(got));
  return true;
}

}  // namespace zel
