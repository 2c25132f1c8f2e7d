#include "util/textfile.h"

#include <sys/stat.h>

#include <cerrno>

#include "util/files.h"

namespace zel {

std::vector<std::string> SplitTextLines(const std::string& data) {
  std::vector<std::string> lines;
  ForEachTextLine(data, [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  return lines;
}

bool ReadWholeFile(const std::filesystem::path& path, std::string& data, Links links, uint64_t limit) {
  // A FIFO or a device is refused at the open, which never waits.
  const UniqueFd fd = OpenForReading(path, links);
  if (!fd.Valid()) return false;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return false;
  if (uint64_t(st.st_size) > limit) {
    errno = EFBIG;
    return false;
  }
  data.resize(size_t(st.st_size));
  // A file that shrinks while it is read ends where its read ends.
  const ssize_t got = ReadAll(fd.Get(), data.data(), data.size());
  if (got < 0) return false;
  data.resize(size_t(got));
  return true;
}

}  // namespace zel
