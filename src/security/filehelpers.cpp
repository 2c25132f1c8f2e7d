/*
 * Stateless file helpers: pattern listings built on std::filesystem and fnmatch, ranged reads and
 * writes that loop over pread and pwrite through one retry helper, whole-file writes and copies
 * through ReplaceFileWith with an optional exact mode, and small number helpers. Each call opens
 * its own descriptor through the util/fd.h wrappers, which close it on return, so no state is
 * shared between calls. WriteFileRange grows the file before writing and shrinks it back on any
 * failure, so a failed call leaves the old length.
 */
#include "security/filehelpers.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "security/pathnames.h"
#include "util/fd.h"
#include "util/files.h"

namespace zel {
namespace {

// Piece size of AppendFile's copy loop; the buffer is taken from the heap on each call.
constexpr size_t kCopyPiece = 64 * 1024;

// Selects which hidden entries List drops: Files drops hidden folders, DirEntries drops hidden
// non-folders.
enum class Listing { Files, DirEntries };

// An empty mask lists nothing and returns 0; a folder that cannot be opened, or an iteration
// error, ends the loop with what was gathered so far, which is still sorted.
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
    // Names from directory_iterator are never empty, so name[0] is always readable.
    const bool hidden = name[0] == '.';
    // Example: a hidden folder ".git" is dropped by Files and kept by DirEntries; a hidden file
    // ".cfg" the other way round.
    const bool listed = which == Listing::Files ? !(dir && hidden) : !(!dir && hidden);
    if (listed) names.push_back(name);
  }
  SortNamesNoCase(names);
  return static_cast<int>(names.size());
}

// Transfers length bytes at offset; returns the bytes moved, or -1 when a call failed
// before any byte moved.
template <typename Op>
int64_t Transfer(Op op, uint32_t length, uint64_t offset) {
  // Counted in 64 bits, so offset + done cannot wrap even near the top of the 32-bit offset range.
  uint64_t done = 0;
  while (done < length) {
    const ssize_t n = op(done, offset + done);
    if (n < 0) {
      // An interrupted call is retried without counting anything.
      if (errno == EINTR) continue;
      return done ? static_cast<int64_t>(done) : -1;
    }
    // A zero count (end of file on a read) stops early; the caller then sees a count below length.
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
  const UniqueFd fd = OpenForReading(path);
  if (!fd.Valid()) return -1;
  struct stat st;
  // The range end is summed in 64 bits: offset 0xFFFFFF00 plus length 0x200 does not wrap to a
  // small value, so a file shorter than the range is refused before any read.
  if (fstat(fd.Get(), &st) != 0 || static_cast<uint64_t>(st.st_size) < uint64_t{offset} + length) return -2;
  const int64_t n = Transfer(
      [&](uint64_t done, uint64_t at) {
        return ::pread(fd.Get(), buffer + done, length - done, static_cast<off_t>(at));
      },
      length, offset);
  if (n < 0) return -3;
  // A short count means the file ended early or a read failed after some bytes had moved.
  if (n < length) return -4;
  return n;
}

int64_t WriteFileRange(const std::string& path, const uint8_t* buffer, uint32_t offset, uint32_t length) {
  UniqueFd fd = OpenForUpdate(path, true, kDefaultFileMode);
  if (!fd.Valid()) return -1;
  struct stat st;
  const uint64_t end = uint64_t{offset} + length;
  if (fstat(fd.Get(), &st) != 0) return -3;
  const off_t oldSize = st.st_size;
  // A write that fails leaves the file at its old length: what was grown for it is cut again.
  auto failed = [&](int64_t code) {
    if (static_cast<uint64_t>(oldSize) < end && ftruncate(fd.Get(), oldSize) != 0) {
      // The failure is reported either way.
    }
    return code;
  };
  // Growing first means bytes between the old end and offset read as zeros; example: old size 10,
  // offset 20, length 5 grows the file to 25.
  if (static_cast<uint64_t>(oldSize) < end && ftruncate(fd.Get(), static_cast<off_t>(end)) != 0)
    return failed(-3);
  const int64_t n = Transfer(
      [&](uint64_t done, uint64_t at) {
        return ::pwrite(fd.Get(), buffer + done, length - done, static_cast<off_t>(at));
      },
      length, offset);
  // fsync runs even after a failed transfer; a failed flush counts as a write failure only when
  // bytes were meant to be written.
  const bool flushed = ::fsync(fd.Get()) == 0;
  if (n < 0 || (!flushed && length > 0)) return failed(-3);
  if (n < length) return failed(-4);
  return n;
}

bool CannotCreate(ReplaceResult result) {
  // kCannotCommit counts as want of a file only when errno names a target that cannot be a file;
  // other commit failures fall to the write-failure code.
  return result == ReplaceResult::kCannotCreate ||
         (result == ReplaceResult::kCannotCommit &&
          (errno == ENAMETOOLONG || errno == EISDIR || errno == ENOTDIR));
}

int64_t WriteWholeFile(const std::string& path, const uint8_t* buffer, uint32_t length, unsigned mode) {
  // A mode of the caller's own is set exactly (the umask does not narrow it).
  const ReplaceResult r = ReplaceFileWith(path, mode, [&](int fd) {
    // With the default mode fchmod is skipped, so the umask-narrowed mode stays; any failing step
    // makes the callback return false.
    return (mode == kDefaultFileMode || ::fchmod(fd, mode) == 0) && WriteAll(fd, buffer, length);
  });
  if (r == ReplaceResult::kOk) return length;
  return CannotCreate(r) ? -1 : -2;
}

bool AppendFile(int in, int out) {
  std::unique_ptr<uint8_t[]> buf(new uint8_t[kCopyPiece]);
  for (;;) {
    const ssize_t r = ::read(in, buf.get(), kCopyPiece);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) return true;
    if (!WriteAll(out, buf.get(), static_cast<size_t>(r))) return false;
  }
}

int CopyWholeFile(const std::string& source, const std::string& target, unsigned mode) {
  const UniqueFd in = OpenForReading(source);
  if (!in.Valid()) return -1;
  const ReplaceResult r = ReplaceFileWith(target, mode, [&](int out) {
    return (mode == kDefaultFileMode || ::fchmod(out, mode) == 0) && AppendFile(in.Get(), out);
  });
  // Every replacement failure, including one for want of a file, gives -2 here; only the source
  // open gives -1.
  return r == ReplaceResult::kOk ? 0 : -2;
}

bool ReadSmallTextFile(const std::filesystem::path& path, std::string& text, size_t limit) {
  text.clear();
  const UniqueFd fd = OpenForReading(path);
  if (!fd.Valid()) return false;
  char buf[4096];
  while (text.size() < limit) {
    // A piece shorter than asked ends the loop, and the request never exceeds limit minus what is
    // held, so text holds at most limit bytes.
    const ssize_t n = ReadAll(fd.Get(), buf, std::min(sizeof buf, limit - text.size()));
    if (n < 0) return false;
    text.append(buf, size_t(n));
    if (size_t(n) < sizeof buf) break;
  }
  return true;
}

// Example: 10 to a unit of 4 gives q = 2, remainder 2 so q = 3, result 12; 8 stays 8; value
// 0xFFFFFFF1 with unit 16 wraps to 0.
uint32_t RoundUpToMultiple(uint32_t value, uint32_t unit) {
  uint32_t q = value / unit;
  if (value % unit != 0) ++q;
  return q * unit;
}

// Gives the same result as RoundUpToMultiple.
uint32_t RoundUpToMultipleB(uint32_t value, uint32_t unit) { return RoundUpToMultiple(value, unit); }

// Example: 42 at width 5 gives "   42"; -7 at width 2 stays "-7" since the sign counts; a width of
// 0 or less pads nothing.
std::string PadLeftNumber(int64_t value, int32_t width) {
  std::string s = std::to_string(value);
  if (width > 0 && s.size() < static_cast<size_t>(width))
    s.insert(0, static_cast<size_t>(width) - s.size(), ' ');
  return s;
}

}  // namespace zel
