#include "device/devicestorage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace zel {

// ---- MemoryImageStorage ------------------------------------------------------

bool MemoryImageStorage::Read(uint64_t offset, uint8_t* buf, size_t len) {
  if (failReads_ || !InImage(offset, len)) return false;
  while (len > 0) {
    const uint64_t index = offset / kChunk;
    const size_t at = size_t(offset % kChunk);
    const size_t n = std::min(len, kChunk - at);
    auto it = chunks_.find(index);
    if (it == chunks_.end()) {
      std::memset(buf, 0, n);
    } else {
      std::memcpy(buf, it->second->data() + at, n);
    }
    buf += n;
    offset += n;
    len -= n;
  }
  return true;
}

bool MemoryImageStorage::Write(uint64_t offset, const uint8_t* buf, size_t len) {
  if (failWrites_ || !InImage(offset, len)) return false;
  while (len > 0) {
    const uint64_t index = offset / kChunk;
    const size_t at = size_t(offset % kChunk);
    const size_t n = std::min(len, kChunk - at);
    auto& chunk = chunks_[index];
    if (!chunk) {
      chunk = std::make_unique<std::array<uint8_t, kChunk>>();
      chunk->fill(0);
    }
    std::memcpy(chunk->data() + at, buf, n);
    buf += n;
    offset += n;
    len -= n;
  }
  return true;
}

// ---- SparseFileStorage -------------------------------------------------------

SparseFileStorage::SparseFileStorage(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

SparseFileStorage::~SparseFileStorage() {
  if (fd_ >= 0) ::close(fd_);
}

bool SparseFileStorage::Read(uint64_t offset, uint8_t* buf, size_t len) {
  if (fd_ < 0 || !InImage(offset, len)) return false;
  while (len > 0) {
    const ssize_t got = ::pread(fd_, buf, len, off_t(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) {
      // Past the end of the file: the image reads as zeros there.
      std::memset(buf, 0, len);
      return true;
    }
    buf += got;
    offset += uint64_t(got);
    len -= size_t(got);
  }
  return true;
}

bool SparseFileStorage::Write(uint64_t offset, const uint8_t* buf, size_t len) {
  if (fd_ < 0 || !InImage(offset, len)) return false;
  while (len > 0) {
    const ssize_t put = ::pwrite(fd_, buf, len, off_t(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (put == 0) return false;
    buf += put;
    offset += uint64_t(put);
    len -= size_t(put);
  }
  return true;
}

}  // namespace zel
