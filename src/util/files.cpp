#include "util/files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace zel {
namespace {

namespace fs = std::filesystem;

// Opens path without following a link and without waiting on a FIFO or a device, and keeps it
// only when it is a regular file; the descriptor is then made blocking for the caller's reads.
UniqueFd OpenRegular(const fs::path& path, int flags, mode_t mode) {
  UniqueFd fd = OpenFd(path, flags | O_NOFOLLOW | O_NONBLOCK, mode);
  if (!fd.Valid()) return fd;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return UniqueFd();
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return UniqueFd();
  }
  const int fl = ::fcntl(fd.Get(), F_GETFL);
  if (fl < 0 || ::fcntl(fd.Get(), F_SETFL, fl & ~O_NONBLOCK) != 0) return UniqueFd();
  return fd;
}

// A name no one can guess for a temporary file beside path: ".<name>.<16 hex digits>.tmp", the
// name cut so the whole stays within a file name's limit.
fs::path TemporaryBeside(const fs::path& path) {
  static std::atomic<uint64_t> counter{0};
  uint64_t r = 0;
  if (::getrandom(&r, sizeof r, GRND_NONBLOCK) != ssize_t(sizeof r)) r = 0;
  r ^= (uint64_t(::getpid()) << 32) ^ counter.fetch_add(0x9E3779B97F4A7C15u);
  static const char kHex[] = "0123456789abcdef";
  std::string suffix(16, '0');
  for (int i = 0; i < 16; ++i) suffix[size_t(i)] = kHex[(r >> (4 * i)) & 0xF];
  std::string name = path.filename().string().substr(0, 200);
  return path.parent_path() / ("." + name + "." + suffix + ".tmp");
}

// Flushes the folder's entry list, so a rename done in it survives a crash.
void SyncFolder(const fs::path& folder) {
  const UniqueFd dir = OpenFd(folder.empty() ? fs::path(".") : folder, O_RDONLY | O_DIRECTORY);
  // The file is in place already: a folder that cannot be flushed leaves nothing to undo.
  if (dir.Valid()) ::fsync(dir.Get());
}

}  // namespace

UniqueFd OpenForReading(const fs::path& path) { return OpenRegular(path, O_RDONLY, 0); }

UniqueFd OpenForUpdate(const fs::path& path, bool create, mode_t mode) {
  return OpenRegular(path, O_RDWR | (create ? O_CREAT : 0), mode);
}

bool AppendToFile(const fs::path& path, std::string_view bytes, mode_t mode) {
  const UniqueFd fd = OpenForUpdate(path, true, mode);
  if (!fd.Valid()) return false;
  const int fl = ::fcntl(fd.Get(), F_GETFL);
  return fl >= 0 && ::fcntl(fd.Get(), F_SETFL, fl | O_APPEND) == 0 && WriteAll(fd.Get(), bytes.data(), bytes.size());
}

ReplaceResult ReplaceFile(const fs::path& path, std::string_view bytes, mode_t mode) {
  return ReplaceFileWith(path, mode, [&](int fd) { return WriteAll(fd, bytes.data(), bytes.size()); });
}

ReplaceResult ReplaceFileWith(const fs::path& path, mode_t mode, const std::function<bool(int fd)>& write) {
  // Only a missing file, a file or a link is ever replaced: a rename over a device, a FIFO or a
  // socket would swap the node itself for a plain file (fatal for /dev/... when run as root). A
  // name that cannot be looked up (too long, a file on the way) cannot be made either.
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) != 0) {
    if (errno != ENOENT) return ReplaceResult::kCannotCreate;
  } else if (!S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
    errno = S_ISDIR(existing.st_mode) ? EISDIR : EINVAL;
    return ReplaceResult::kCannotCreate;
  }
  fs::path tmp;
  UniqueFd fd;
  // O_EXCL: a new file of our own, never something planted at the name; a clash draws again.
  for (int attempt = 0; attempt < 16 && !fd.Valid(); ++attempt) {
    tmp = TemporaryBeside(path);
    fd = OpenFd(tmp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (!fd.Valid() && errno != EEXIST) break;
  }
  if (!fd.Valid()) return ReplaceResult::kCannotCreate;

  ReplaceResult result = ReplaceResult::kOk;
  if (!write(fd.Get()))
    result = ReplaceResult::kWriteFailed;
  else if (::fsync(fd.Get()) != 0 || !fd.Close())
    result = ReplaceResult::kCannotCommit;
  else if (::rename(tmp.c_str(), path.c_str()) != 0)
    result = ReplaceResult::kCannotCommit;
  if (result != ReplaceResult::kOk) {
    const int err = errno;
    fd.Reset();
    ::unlink(tmp.c_str());
    errno = err;
    return result;
  }
  SyncFolder(path.parent_path());
  return ReplaceResult::kOk;
}

PrivateFolder MakePrivateFolder(const fs::path& path) {
  bool created = ::mkdir(path.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) return PrivateFolder::kRefused;
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0) return PrivateFolder::kRefused;
  if (!S_ISDIR(named.st_mode)) {
    errno = S_ISLNK(named.st_mode) ? ELOOP : ENOTDIR;
    return PrivateFolder::kRefused;
  }
  const UniqueFd fd = OpenFd(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!fd.Valid()) return PrivateFolder::kRefused;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return PrivateFolder::kRefused;
  // The folder opened must be the one looked at, and ours.
  if (st.st_dev != named.st_dev || st.st_ino != named.st_ino || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    errno = EPERM;
    return PrivateFolder::kRefused;
  }
  if ((st.st_mode & 0077) == 0) return created ? PrivateFolder::kCreated : PrivateFolder::kExisting;
  if (::fchmod(fd.Get(), 0700) != 0) return PrivateFolder::kRefused;
  // A folder just made with mode 0700 is open to others only when someone changed it in between.
  return PrivateFolder::kTightened;
}

}  // namespace zel
