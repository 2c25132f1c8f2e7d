#include "device/devicestorage.h"


#include <algorithm>
#include <cstring>

#include "util/files.h"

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

// The image is updated in place: never through a link, and only a regular file.
SparseFileStorage::SparseFileStorage(const std::string& path) : fd_(OpenForUpdate(path, true, 0600)) {}

bool SparseFileStorage::Read(uint64_t offset, uint8_t* buf, size_t len) {
  if (!fd_.Valid() || !InImage(offset, len)) return false;
  const ssize_t got = PReadAll(fd_.Get(), buf, len, offset);
  if (got < 0) return false;
  // Past the end of the file: the image reads as zeros there.
  std::memset(buf + got, 0, len - size_t(got));
  return true;
}

bool SparseFileStorage::Write(uint64_t offset, const uint8_t* buf, size_t len) {
  if (!fd_.Valid() || !InImage(offset, len)) return false;
  return PWriteAll(fd_.Get(), buf, len, offset);
}

}  // namespace zel
