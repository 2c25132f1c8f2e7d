/*
 * Seals, checks, writes and unwraps the 512-byte container blocks declared in the header.
 * CfFileWrite pads the payload, computes one keyed digest over it, reserves the file, then builds
 * and seals every block through a shared read-write mapping. CfFileRead walks the other way: it
 * finds the first valid block, checks every later block against it and against a recomputed
 * digest, then compacts the payloads to the front of the file and truncates it. CfFileWriteRecord
 * puts a record in front of the data and hands the result to CfFileWrite.
 */
#include "security/container.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cstring>

#include "crypto/poly1305.h"
#include "platform/ansi.h"
#include "security/filehelpers.h"
#include "security/securityservices.h"
#include "util/byteorder.h"
#include "util/crc.h"
#include "util/fd.h"
#include "util/files.h"

namespace zel {
namespace {

constexpr uint8_t kSignature[16] = {'Z', 'e', 'l', 'I', 's', 'p', 'C', 'F',
                                    'V', 'x', 'V', 'x', 'Z', 'i', '<', 0xC3};
constexpr uint64_t kMaxReadSize = 0x8000000;  // 128 MiB
constexpr uint64_t kScanWindow = 0x10000;     // 64 KiB

// The XOR covers bytes 4..511, so it leaves out the CRC, the flags and the XOR byte itself.
uint8_t XorOf(const uint8_t* block) {
  uint8_t x = 0;
  for (uint32_t i = 4; i < kCfBlockSize; ++i) x ^= block[i];
  return x;
}

// The 20-byte payload digest: the Poly1305 tag of the padded payload under the first 32 bytes
// of the device key text, fed 64 bytes at a time, then the Crc32 of the tag.
class Digest {
 public:
  // A device key text shorter than 32 bytes leaves the rest of the key zero. The local copy is
  // wiped once the state is set up.
  Digest() {
    const std::string_view text = DeviceKeyText();
    uint8_t key[32] = {};
    std::memcpy(key, text.data(), text.size() < 32 ? text.size() : 32);
    Poly1305Init(&st_, key);
    std::memset(key, 0, sizeof key);
  }
  // Because 448 = 7 × 64, the reader feeds each block's payload on its own and hands over the same
  // 64-byte pieces as the writer, which feeds the whole padded buffer.
  void Update(const uint8_t* p, size_t n) {
    for (size_t at = 0; at < n; at += 64) Poly1305Update(&st_, p + at, n - at < 64 ? n - at : 64);
  }
  // Bytes 16..19 of the digest are the Crc32 of the 16-byte tag, stored little-endian.
  void Finish(uint8_t out[20]) {
    Poly1305Finish(&st_, out);
    PutLE32(out + 16, Crc32(out, 16));
  }

 private:
  Poly1305State st_;
};

// A whole file mapped read-write; unmapped when it goes.
struct Mapping {
  uint8_t* p = nullptr;
  size_t size = 0;
  // MAP_SHARED is needed so that stores through the view reach the file itself.
  bool Map(int fd, size_t n) {
    void* m = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) return false;
    p = static_cast<uint8_t*>(m);
    size = n;
    return true;
  }
  ~Mapping() {
    if (p) ::munmap(p, size);
  }
};

}  // namespace

// For example, 1000 gives (1000 + 447) / 448 = 3, so 1344 bytes. Zero stays zero.
uint64_t CfPaddedLength(uint64_t length) {
  return (length + kCfPayloadSize - 1) / kCfPayloadSize * kCfPayloadSize;
}

// The order matters. The XOR byte covers the signature, and the CRC-16 covers the XOR byte, so
// each must be set after what it covers.
void CfBlockSeal(uint8_t* block) {
  std::memcpy(block + 48, kSignature, sizeof kSignature);
  block[3] = XorOf(block);
  PutLE16(block, Crc16(block + 2, kCfBlockSize - 2));
}

int CfBlockCheck(const uint8_t* block) {
  if (std::memcmp(block + 48, kSignature, sizeof kSignature) != 0) return -1;
  if (block[3] != XorOf(block)) return -2;
  if (GetLE16(block) != Crc16(block + 2, kCfBlockSize - 2)) return -3;
  return 0;
}

// For example, length 1000 fills 344 bytes of 0xFF, giving 3 blocks and a 1536-byte file. Blocks
// 0..2 carry payload offsets 0, 448 and 896.
int CfFileWrite(uint8_t* payload, size_t capacity, uint32_t length, const std::string& path,
                const std::string& name, uint8_t flags) {
  const uint64_t padded = CfPaddedLength(length);
  assert(capacity >= padded && "container payload buffer shorter than its padded length");
  if (capacity < padded) return -1;
  const uint64_t blocks = padded / kCfPayloadSize;

  uint8_t tail[16] = {};
  const std::string ansiName = Utf8ToAnsi(name);
  const size_t tailLen = ansiName.size() < 16 ? ansiName.size() : 16;
  // The name tail is the last 16 bytes of the 8-bit name. A shorter name is copied whole and the
  // zeroes stay behind it.
  std::memcpy(tail, ansiName.data() + ansiName.size() - tailLen, tailLen);

  std::memset(payload + length, 0xFF, padded - length);
  uint8_t digest[20];
  Digest d;
  d.Update(payload, padded);
  d.Finish(digest);

  // The container is built in a new file beside the old one and renamed over it: a failed
  // write keeps the old container, and a link at path is replaced, never followed.
  int result = 0;
  const ReplaceResult replaced = ReplaceFileWith(path, 0666, [&](int fd) {
    // The blocks are reserved on disk before they are written through the mapping: a full
    // disk is a failed write here instead of a fault when a mapped page reaches it.
    const uint64_t fileSize = blocks * kCfBlockSize;
    // A zero-length payload gives zero blocks and ends here with -2.
    if (fileSize == 0 || posix_fallocate(fd, 0, static_cast<off_t>(fileSize)) != 0) {
      result = -2;
      return false;
    }
    Mapping view;
    if (!view.Map(fd, fileSize)) {
      result = -3;
      return false;
    }
    for (uint64_t i = 0; i < blocks; ++i) {
      uint8_t* b = view.p + i * kCfBlockSize;
      std::memset(b, 0, kCfHeaderSize);
      b[2] = flags;
      PutLE32(b + 4, static_cast<uint32_t>(i));
      PutLE32(b + 8, length);
      std::memcpy(b + 12, digest, sizeof digest);
      std::memcpy(b + 32, tail, sizeof tail);
      std::memcpy(b + kCfHeaderSize, payload + i * kCfPayloadSize, kCfPayloadSize);
      CfBlockSeal(b);
    }
    if (::msync(view.p, fileSize, MS_SYNC) != 0) {
      result = -3;
      return false;
    }
    return true;
  });
  if (replaced == ReplaceResult::kOk) return 0;
  if (CannotCreate(replaced)) return -1;
  // Any other failed replacement with no code set inside the callback is reported as -3.
  return result != 0 ? result : -3;
}

int CfFileRead(const std::string& path, uint8_t* block, size_t capacity) {
  assert(capacity >= kCfBlockSize && "container block buffer shorter than 512 bytes");
  if (capacity < kCfBlockSize) return -1;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  // Read and trimmed in place; a link, a folder (-14) or a FIFO or device (-105) is refused
  // without waiting on it.
  UniqueFd file = OpenForUpdate(path);
  if (!file.Valid()) return errno == EINVAL ? -105 : -14;
  const int fd = file.Get();
  if (fstat(fd, &st) != 0) return -14;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size >= kMaxReadSize || size % kCfBlockSize != 0 || size < kCfBlockSize) return -105;
  int result = 0;
  uint64_t total = 0;
  {
    Mapping view;
    if (!view.Map(fd, size)) return -15;
    uint8_t* p = view.p;
    uint64_t first = 0;
    result = -1011;
    // Leading foreign data is tolerated in steps of whole blocks: up to 128 block positions within
    // the first 64 KiB.
    for (; first < kScanWindow && first < size; first += kCfBlockSize) {
      std::memcpy(block, p + first, kCfBlockSize);
      if (CfBlockCheck(block) == 0) {
        result = 0;
        break;
      }
    }
    uint64_t n = 0;
    if (result == 0) {
      // The valid blocks are shifted to offset 0 so that block i sits at i × 512 for the checks
      // and the compaction below.
      if (first != 0) std::memmove(p, p + first, size - first);
      n = (size - first) / kCfBlockSize;
      total = GetLE32(block + 8);
      if (DivCeil(static_cast<uint32_t>(total), kCfPayloadSize) != n) result = -1001;
    }
    for (uint64_t i = 1; result == 0 && i < n; ++i) {
      const uint8_t* b = p + i * kCfBlockSize;
      // Bytes 12..47 hold the digest and the name tail, and both must match block 0.
      if (CfBlockCheck(b) != 0 || std::memcmp(b + 8, block + 8, 4) != 0 || b[2] != block[2] ||
          std::memcmp(b + 12, block + 12, 36) != 0 || GetLE32(b + 4) != i)
        result = -1002;
    }
    if (result == 0) {
      uint8_t digest[20];
      Digest d;
      for (uint64_t i = 0; i < n; ++i) d.Update(p + i * kCfBlockSize + kCfHeaderSize, kCfPayloadSize);
      d.Finish(digest);
      if (std::memcmp(digest, block + 12, sizeof digest) != 0) result = -1005;
    }
    // Block 0's payload is already copied into block. The payloads of blocks 1..n-1 move down to
    // file offset 0. With a total of 1000 that is 896 bytes, truncated below to 552, which are
    // payload bytes 448..999.
    if (result == 0)
      for (uint64_t i = 1; i < n; ++i)
        std::memmove(p + kCfPayloadSize * (i - 1), p + i * kCfBlockSize + kCfHeaderSize, kCfPayloadSize);
    // A shift is flushed even after a later failure, so the file keeps it.
    if (first != 0 || result == 0)
      if (::msync(p, size, MS_SYNC) != 0 && result == 0) result = -15;
  }
  if (result == 0) {
    // The inner scope has already unmapped the view before the file is truncated.
    const uint64_t keep = total > kCfPayloadSize ? total - kCfPayloadSize : 0;
    if (::ftruncate(fd, static_cast<off_t>(keep)) != 0) result = -15;
  }
  return result;
}

int CfFileWriteRecord(uint8_t* buffer, size_t capacity, CfHeaderRecord& record, uint32_t length,
                      const std::string& path) {
  // Room is needed for the 448 record bytes in front of the data, all padded. For example, 100
  // data bytes need 548 rounded up, which is 896.
  const uint64_t needed = CfPaddedLength(uint64_t{length} + kCfPayloadSize);
  assert(capacity >= needed && "record buffer shorter than record, data and padding");
  if (capacity < needed || length > UINT32_MAX - kCfPayloadSize) return -1;
  // The length and CRC go into the record before the record bytes are copied into the buffer. The
  // CRC is taken while the data still starts at offset 0.
  PutLE32(record.dataLength, length);
  PutLE32(record.dataCrc, Crc32(buffer, length));
  // The bare name: what follows the last separator or drive colon.
  const size_t cut = path.find_last_of("/\\:");
  const std::string bare = Utf8ToAnsi(cut == std::string::npos ? path : path.substr(cut + 1));
  CopyStringTail(reinterpret_cast<char*>(record.fileName), bare.c_str(), sizeof record.fileName, 1024);
  // The data moves up first, since it overlaps the place the record takes.
  std::memmove(buffer + kCfPayloadSize, buffer, length);
  std::memcpy(buffer, reinterpret_cast<const uint8_t*>(&record) + kCfHeaderSize, kCfPayloadSize);
  // path also serves as the name, so the name tail is the last 16 bytes of the full path.
  return CfFileWrite(buffer, capacity, length + kCfPayloadSize, path, path, 0);
}

}  // namespace zel
