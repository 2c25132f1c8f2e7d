/*
 * Reads a regular file whole into a string and splits text into lines. ReadTextLines chains the
 * two, so a failed read leaves the caller's lines untouched.
 */
#include "platform/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // Only regular files pass: a directory, device or FIFO is refused, because the buffer below is
  // sized from st_size.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // Bytes added after the fstat are not read, and an early end trims data to what arrived.
  data.resize(size_t(st.st_size));
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t r = ::read(fd, data.data() + done, data.size() - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      ::close(fd);
      return false;
    }
    if (r == 0) break;  // the file shrank while it was read
    done += size_t(r);
  }
  data.resize(done);
  ::close(fd);
  return true;
}

bool ReadTextLines(const std::filesystem::path& path, std::vector<std::string>& lines) {
  std::string data;
  if (!ReadWholeFile(path, data)) return false;
  lines = SplitTextLines(data);
  return true;
}

}  // namespace zel
