#include "util/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zel {
namespace {

// Calls step(bytes done so far) until n bytes are moved, again after EINTR.
// The count moved (short only when a step moved nothing: the end of a file),
// or -1 on an error.
template <typename Step>
ssize_t Transfer(size_t n, Step step) {
  size_t done = 0;
  while (done < n) {
    const ssize_t r = step(done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    done += size_t(r);
  }
  return ssize_t(done);
}

}  // namespace

void UniqueFd::Reset(int fd) {
  // The descriptor is gone even when close reports an error. errno is kept: a reader that
  // failed says why through errno, and its descriptor is closed on the way out.
  if (fd_ >= 0) {
    const int err = errno;
    ::close(fd_);
    errno = err;
  }
  fd_ = fd;
}

bool UniqueFd::Close() {
  if (fd_ < 0) return true;
  const int r = ::close(Release());
  return r == 0;
}

UniqueFd OpenFd(const std::filesystem::path& path, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return UniqueFd(fd);
  }
}

ssize_t ReadAll(int fd, void* buf, size_t n) {
  uint8_t* p = static_cast<uint8_t*>(buf);
  return Transfer(n, [&](size_t done) { return ::read(fd, p + done, n - done); });
}

ssize_t PReadAll(int fd, void* buf, size_t n, uint64_t offset) {
  uint8_t* p = static_cast<uint8_t*>(buf);
  return Transfer(n, [&](size_t done) { return ::pread(fd, p + done, n - done, off_t(offset + done)); });
}

bool WriteAll(int fd, const void* buf, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  return Transfer(n, [&](size_t done) { return ::write(fd, p + done, n - done); }) == ssize_t(n);
}

bool PWriteAll(int fd, const void* buf, size_t n, uint64_t offset) {
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  return Transfer(n, [&](size_t done) { return ::pwrite(fd, p + done, n - done, off_t(offset + done)); }) ==
         ssize_t(n);
}

}  // namespace zel
