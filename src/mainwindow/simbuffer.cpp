#include "mainwindow/simbuffer.h"

#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/files.h"

namespace zel {

SimBuffer::~SimBuffer() { Close(); }

int SimBuffer::Open(const std::string& path, uint32_t size) {
  Close();
  heldByAnother_ = false;
  // Updated in place: never through a link, only a regular file of this user with no other name.
  UniqueFd fd = OpenForUpdate(path, true, 0600);
  if (!fd.Valid()) return kSimBufferOpenFailed;
  // No sharing: a second instance finds the file locked and fails as if it could not open it.
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    heldByAnother_ = errno == EWOULDBLOCK;
    return kSimBufferOpenFailed;
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return kSimBufferOpenFailed;
  // A shorter file is extended (the extension reads as zeros); a larger one is mapped only
  // up to size. Reserving the blocks now means a full disk shows here, not as a fault later.
  if (static_cast<uint64_t>(st.st_size) < size) {
    int rc = ::posix_fallocate(fd.Get(), 0, static_cast<off_t>(size));
    if (rc == EOPNOTSUPP || rc == EINVAL)
      rc = ::ftruncate(fd.Get(), static_cast<off_t>(size)) == 0 ? 0 : errno;
    if (rc != 0) return kSimBufferSizeFailed;
  }
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
  if (p == MAP_FAILED) return kSimBufferMapFailed;
  fd_ = fd.Release();
  data_ = static_cast<uint8_t*>(p);
  size_ = size;
  return 0;
}

void SimBuffer::Close() {
  if (data_) ::munmap(data_, size_);
  data_ = nullptr;
  if (fd_ >= 0) {
    if (::ftruncate(fd_, 0) != 0) {
      // Nothing more to do: the file keeps its length and the next start maps it as it is.
    }
    ::close(fd_);
  }
  fd_ = -1;
  size_ = 0;
}

}  // namespace zel
