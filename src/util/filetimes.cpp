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
  // Opened as a file is read, so a FIFO given as a data file does not hold the caller; a link
  // the user chose gives the times of the file it leads to, which is what is read.
  const UniqueFd fd = OpenForReading(path, Links::kFollow);
  if (!fd.Valid()) return false;
  struct statx sx {};
  if (::statx(fd.Get(), "", AT_EMPTY_PATH, STATX_BTIME | STATX_ATIME | STATX_MTIME, &sx) != 0) return false;
  out.access = Ms2000(sx.stx_atime);
  out.write = Ms2000(sx.stx_mtime);
  out.creation = (sx.stx_mask & STATX_BTIME) ? Ms2000(sx.stx_btime) : out.write;
  return true;
}

}  // namespace zel
