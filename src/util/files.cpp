#include "util/files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

namespace zel {
namespace {

namespace fs = std::filesystem;

// openat() with O_CLOEXEC added, retried on EINTR.
UniqueFd OpenAt(int dirFd, const std::string& name, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::openat(dirFd, name.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return UniqueFd(fd);
  }
}

// Keeps fd only when it is a regular file (and, for a file updated in place, this user's file
// with no other name); the descriptor is then made blocking for the caller's reads and writes.
UniqueFd KeepRegular(UniqueFd fd, bool inPlace) {
  if (!fd.Valid()) return fd;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return UniqueFd();
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return UniqueFd();
  }
  if (inPlace && st.st_uid != ::geteuid()) {
    errno = EPERM;
    return UniqueFd();
  }
  if (inPlace && st.st_nlink > 1) {
    errno = EMLINK;
    return UniqueFd();
  }
  const int fl = ::fcntl(fd.Get(), F_GETFL);
  if (fl < 0 || ::fcntl(fd.Get(), F_SETFL, fl & ~O_NONBLOCK) != 0) return UniqueFd();
  return fd;
}

// The guarded trees, absolute and lexically normal.
std::mutex guardedMutex;
std::vector<fs::path>& GuardedRoots() {
  static std::vector<fs::path> roots;
  return roots;
}

// path absolute and lexically normal, without a trailing separator.
fs::path NormalAbsolute(const fs::path& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path.empty() ? fs::path(".") : path, ec);
  if (ec) p = path;
  p = p.lexically_normal();
  if (!p.has_filename() && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
  return p;
}

// The deepest guarded root that folder lies in or is; empty when none.
fs::path GuardedRootOf(const fs::path& folder) {
  std::lock_guard<std::mutex> lock(guardedMutex);
  fs::path best;
  for (const fs::path& root : GuardedRoots()) {
    const fs::path below = folder.lexically_relative(root);
    if (below.empty() || *below.begin() == "..") continue;
    if (root.native().size() > best.native().size()) best = root;
  }
  return best;
}

// A folder opened below a guarded root must be this user's own.
bool OwnFolder(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    errno = S_ISDIR(st.st_mode) ? EPERM : ENOTDIR;
    return false;
  }
  return true;
}

// Whether name can stand for an entry of a folder (not empty, not "." or "..").
bool IsEntryName(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

// The folder of path and the name in it; the name is empty when path names a folder.
struct FolderAndName {
  fs::path folder;
  std::string name;
};
FolderAndName Split(const fs::path& path) {
  FolderAndName f{path.parent_path(), path.filename().string()};
  if (f.folder.empty()) f.folder = ".";
  return f;
}

// Opens the file name in the folder of path, as OpenAt would, with the folder opened for
// writing first.
UniqueFd OpenInFolderOf(const fs::path& path, int flags, mode_t mode, bool inPlace) {
  const FolderAndName at = Split(path);
  if (!IsEntryName(at.name)) {
    errno = EISDIR;
    return UniqueFd();
  }
  const UniqueFd dir = OpenFolderForWriting(at.folder);
  if (!dir.Valid()) return UniqueFd();
  return KeepRegular(OpenAt(dir.Get(), at.name, flags | O_NOFOLLOW | O_NONBLOCK, mode), inPlace);
}

// A name no one can guess for a temporary file beside name: ".<name>.<16 hex digits>.tmp", the
// name cut so the whole stays within a file name's limit.
std::string TemporaryBeside(const std::string& name) {
  static std::atomic<uint64_t> counter{0};
  uint64_t r = 0;
  if (::getrandom(&r, sizeof r, GRND_NONBLOCK) != ssize_t(sizeof r)) r = 0;
  r ^= (uint64_t(::getpid()) << 32) ^ counter.fetch_add(0x9E3779B97F4A7C15u);
  static const char kHex[] = "0123456789abcdef";
  std::string suffix(16, '0');
  for (int i = 0; i < 16; ++i) suffix[size_t(i)] = kHex[(r >> (4 * i)) & 0xF];
  return "." + name.substr(0, 200) + "." + suffix + ".tmp";
}

}  // namespace

UniqueFd OpenForReading(const fs::path& path, Links links) {
  const int follow = links == Links::kFollow ? 0 : O_NOFOLLOW;
  return KeepRegular(OpenFd(path, O_RDONLY | follow | O_NONBLOCK), false);
}

void GuardFolderTree(const fs::path& root) {
  const fs::path normal = NormalAbsolute(root);
  std::lock_guard<std::mutex> lock(guardedMutex);
  for (const fs::path& known : GuardedRoots())
    if (known == normal) return;
  GuardedRoots().push_back(normal);
}

UniqueFd OpenFolderForWriting(const fs::path& folder) {
  const fs::path normal = NormalAbsolute(folder);
  const fs::path root = GuardedRootOf(normal);
  if (root.empty()) return OpenFd(folder.empty() ? fs::path(".") : folder, O_RDONLY | O_DIRECTORY);
  UniqueFd at = OpenFd(root, O_RDONLY | O_DIRECTORY);
  if (!at.Valid() || !OwnFolder(at.Get())) return UniqueFd();
  for (const fs::path& part : normal.lexically_relative(root)) {
    if (part.empty() || part == ".") continue;
    at = OpenAt(at.Get(), part.string(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!at.Valid() || !OwnFolder(at.Get())) return UniqueFd();
  }
  return at;
}

UniqueFd OpenForUpdate(const fs::path& path, bool create, mode_t mode) {
  return OpenInFolderOf(path, O_RDWR | (create ? O_CREAT : 0), mode, true);
}

UniqueFd OpenForUpdateIn(int dirFd, const std::string& name, bool create, mode_t mode) {
  return KeepRegular(OpenAt(dirFd, name, O_RDWR | (create ? O_CREAT : 0) | O_NOFOLLOW | O_NONBLOCK, mode),
                     true);
}

UniqueFd CreateNewFile(const fs::path& path, mode_t mode) {
  return OpenInFolderOf(path, O_WRONLY | O_CREAT | O_EXCL, mode, false);
}

bool AppendToFile(const fs::path& path, std::string_view bytes, mode_t mode) {
  return AppendToOpenFile(OpenForUpdate(path, true, mode), bytes);
}

bool AppendToFileIn(int dirFd, const std::string& name, std::string_view bytes, mode_t mode) {
  return AppendToOpenFile(OpenForUpdateIn(dirFd, name, true, mode), bytes);
}

bool AppendToOpenFile(const UniqueFd& fd, std::string_view bytes) {
  if (!fd.Valid()) return false;
  struct stat st {};
  const int fl = ::fcntl(fd.Get(), F_GETFL);
  if (::fstat(fd.Get(), &st) != 0 || fl < 0 || ::fcntl(fd.Get(), F_SETFL, fl | O_APPEND) != 0) return false;
  if (WriteAll(fd.Get(), bytes.data(), bytes.size())) return true;
  // A full disk or a size limit stopped the record part way: no torn record stays behind.
  const int err = errno;
  if (::ftruncate(fd.Get(), st.st_size) != 0) {
    // Nothing more can be done; the failure is reported either way.
  }
  errno = err;
  return false;
}

ReplaceResult ReplaceFile(const fs::path& path, std::string_view bytes, mode_t mode) {
  return ReplaceFileWith(path, mode, [&](int fd) { return WriteAll(fd, bytes.data(), bytes.size()); });
}

ReplaceResult ReplaceFileWith(const fs::path& path, mode_t mode, const std::function<bool(int fd)>& write) {
  const FolderAndName at = Split(path);
  if (!IsEntryName(at.name)) {
    errno = EISDIR;
    return ReplaceResult::kCannotCreate;
  }
  // The folder is opened once: the temporary file is made, renamed and flushed in it.
  const UniqueFd dir = OpenFolderForWriting(at.folder);
  if (!dir.Valid()) return ReplaceResult::kCannotCreate;
  return ReplaceFileIn(dir.Get(), at.name, mode, write);
}

ReplaceResult ReplaceFileIn(int dirFd, const std::string& name, mode_t mode,
                            const std::function<bool(int fd)>& write) {
  if (!IsEntryName(name) || name.find('/') != std::string::npos) {
    errno = EINVAL;
    return ReplaceResult::kCannotCreate;
  }
  // Only a missing file, a file or a link is ever replaced: a rename over a device, a FIFO or a
  // socket would swap the node itself for a plain file (fatal for /dev/... when run as root). A
  // name that cannot be looked up (too long) cannot be made either.
  struct stat existing {};
  if (::fstatat(dirFd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return ReplaceResult::kCannotCreate;
  } else if (!S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
    errno = S_ISDIR(existing.st_mode) ? EISDIR : EINVAL;
    return ReplaceResult::kCannotCreate;
  }
  std::string tmp;
  UniqueFd fd;
  // O_EXCL: a new file of our own, never something planted at the name; a clash draws again.
  for (int attempt = 0; attempt < 16 && !fd.Valid(); ++attempt) {
    tmp = TemporaryBeside(name);
    fd = OpenAt(dirFd, tmp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (!fd.Valid() && errno != EEXIST) break;
  }
  if (!fd.Valid()) return ReplaceResult::kCannotCreate;

  ReplaceResult result = ReplaceResult::kOk;
  if (!write(fd.Get()))
    result = ReplaceResult::kWriteFailed;
  else if (::fsync(fd.Get()) != 0 || !fd.Close())
    result = ReplaceResult::kCannotCommit;
  else if (::renameat(dirFd, tmp.c_str(), dirFd, name.c_str()) != 0)
    result = ReplaceResult::kCannotCommit;
  if (result != ReplaceResult::kOk) {
    const int err = errno;
    fd.Reset();
    ::unlinkat(dirFd, tmp.c_str(), 0);
    errno = err;
    return result;
  }
  // The folder's entry list is flushed, so the rename survives a crash. The file is in place
  // already: a folder that cannot be flushed leaves nothing to undo.
  ::fsync(dirFd);
  return ReplaceResult::kOk;
}

UniqueFd OpenPrivateFolder(const fs::path& path, PrivateFolder* made) {
  *made = PrivateFolder::kRefused;
  fs::path p = path.lexically_normal();
  if (!p.has_filename() && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
  const FolderAndName at = Split(p);
  if (!IsEntryName(at.name)) {
    errno = EINVAL;
    return UniqueFd();
  }
  const UniqueFd parent = OpenFolderForWriting(at.folder);
  if (!parent.Valid()) return UniqueFd();
  const bool created = ::mkdirat(parent.Get(), at.name.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) return UniqueFd();
  // Without following a link: a link, a file or another user's folder is refused.
  UniqueFd fd = OpenAt(parent.Get(), at.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!fd.Valid()) {
    if (errno == ENOTDIR || errno == ELOOP) {
      struct stat named {};
      if (::fstatat(parent.Get(), at.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0)
        errno = S_ISLNK(named.st_mode) ? ELOOP : ENOTDIR;
    }
    return UniqueFd();
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return UniqueFd();
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    errno = EPERM;
    return UniqueFd();
  }
  if ((st.st_mode & 0077) == 0) {
    *made = created ? PrivateFolder::kCreated : PrivateFolder::kExisting;
    return fd;
  }
  if (::fchmod(fd.Get(), 0700) != 0) return UniqueFd();
  // A folder just made with mode 0700 is open to others only when someone changed it in between.
  *made = PrivateFolder::kTightened;
  return fd;
}

PrivateFolder MakePrivateFolder(const fs::path& path) {
  PrivateFolder made = PrivateFolder::kRefused;
  (void)OpenPrivateFolder(path, &made);
  return made;
}

}  // namespace zel
