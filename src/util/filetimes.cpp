#include "util/filetimes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "util/calendar.h"
#include "util/files.h"

namespace zel {
namespace {

// A time before 2000 has no place in the unsigned count: it is stored as 0.
uint64_t Ms2000(const struct statx_timestamp& t) {
  constexpr int64_t kUnix2000 = 946684800;
  if (t.tv_sec < kUnix2000) return 0;
  SystemTime st;
  UnixMsToSystemTime(int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000, st);
  return SystemTimeToMs2000(st);
}

}  // namespace

bool ReadFileTimesMs2000(const std::string& path, FileTimesMs2000& out) {
  out = {};
  // Opened as a file is read, so a FIFO or a link given as a data file neither holds the caller
  // nor lends it the times of another file.
  const UniqueFd fd = OpenForReading(path);
  if (!fd.Valid()) return false;
  struct statx sx {};
  if (::statx(fd.Get(), "", AT_EMPTY_PATH, STATX_BTIME | STATX_ATIME | STATX_MTIME, &sx) != 0) return false;
  out.access = Ms2000(sx.stx_atime);
  out.write = Ms2000(sx.stx_mtime);
  out.creation = (sx.stx_mask & STATX_BTIME) ? Ms2000(sx.stx_btime) : out.write;
  return true;
}

}  // namespace zel
