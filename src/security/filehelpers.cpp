#include "security/filehelpers.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "security/pathnames.h"

namespace zel {
namespace {

enum class Listing { Files, DirEntries };

int List(const std::string& pattern, std::vector<std::string>& names, Listing which) {
  names.clear();
  const PatternParts parts = SplitPattern(pattern);
  if (parts.mask.empty()) return 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(parts.folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (fnmatch(parts.mask.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
    // The entry itself, never what a link points to.
    const bool dir = it->is_directory(ec) && !it->is_symlink(ec);
    const bool hidden = name[0] == '.';
    const bool listed = which == Listing::Files ? !(dir && hidden) : !(!dir && hidden);
    if (listed) names.push_back(name);
  }
  SortNamesNoCase(names);
  return static_cast<int>(names.size());
}

// Opens path as a file; a folder is an open failure.
int OpenFile(const std::string& path, int flags, unsigned mode = 0666) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Transfers length bytes at offset; returns the bytes moved, or -1 when a call failed
// before any byte moved.
template <typename Op>
int64_t Transfer(Op op, uint32_t length, uint64_t offset) {
  uint64_t done = 0;
  while (done < length) {
    const ssize_t n = op(done, offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return done ? static_cast<int64_t>(done) : -1;
    }
    if (n == 0) break;
    done += static_cast<uint64_t>(n);
  }
  return static_cast<int64_t>(done);
}

}  // namespace

int ListFiles(const std::string& pattern, std::vector<std::string>& names) {
  return List(pattern, names, Listing::Files);
}

int ListDirEntries(const std::string& pattern, std::vector<std::string>& names) {
  return List(pattern, names, Listing::DirEntries);
}

int64_t ReadFileRange(const std::string& path, uint8_t* buffer, uint32_t offset, uint32_t length) {
  const int fd = OpenFile(path, O_RDONLY);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < uint64_t{offset} + length) {
    ::close(fd);
    return -2;
  }
  const int64_t n =
      Transfer([&](uint64_t done,
                   uint64_t at) { return ::pread(fd, buffer + done, length - done, static_cast<off_t>(at)); },
               length, offset);
  ::close(fd);
  if (n < 0) return -3;
  if (n < length) return -4;
  return n;
}

int64_t WriteFileRange(const std::string& path, const uint8_t* buffer, uint32_t offset, uint32_t length) {
  const int fd = OpenFile(path, O_RDWR | O_CREAT);
  if (fd < 0) return -1;
  struct stat st;
  const uint64_t end = uint64_t{offset} + length;
  if (fstat(fd, &st) != 0 ||
      (static_cast<uint64_t>(st.st_size) < end && ftruncate(fd, static_cast<off_t>(end)) != 0)) {
    ::close(fd);
    return -3;
  }
  const int64_t n = Transfer(
      [&](uint64_t done, uint64_t at) {
        return ::pwrite(fd, buffer + done, length - done, static_cast<off_t>(at));
      },
      length, offset);
  const bool flushed = ::fsync(fd) == 0;
  ::close(fd);
  if (n < 0 || (!flushed && length > 0)) return -3;
  if (n < length) return -4;
  return n;
}

int64_t WriteWholeFile(const std::string& path, const uint8_t* buffer, uint32_t length, unsigned mode) {
  const int fd = OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) return -1;
  if (mode != kDefaultFileMode && fchmod(fd, mode) != 0) {
    ::close(fd);
    return -1;
  }
  const int64_t n =
      Transfer([&](uint64_t done, uint64_t) { return ::write(fd, buffer + done, length - done); }, length, 0);
  const bool closed = ::close(fd) == 0;
  if (n < 0) return -2;
  if (n < length) return -3;
  // A write the file system only refuses when the data reach it shows at close (a full disk).
  if (!closed) return -2;
  return n;
}

uint32_t RoundUpToMultiple(uint32_t value, uint32_t unit) {
  uint32_t q = value / unit;
  if (value % unit != 0) ++q;
  return q * unit;
}

uint32_t RoundUpToMultipleB(uint32_t value, uint32_t unit) { return RoundUpToMultiple(value, unit); }

std::string PadLeftNumber(int64_t value, int32_t width) {
  std::string s = std::to_string(value);
  if (width > 0 && s.size() < static_cast<size_t>(width))
    s.insert(0, static_cast<size_t>(width) - s.size(), ' ');
  return s;
}

}  // namespace zel
