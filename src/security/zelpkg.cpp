// The App package file: writing and walking it.
#include "security/zelpkg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/ansi.h"
#include "security/filehelpers.h"
#include "util/byteorder.h"
#include "util/crc.h"
#include "util/fd.h"
#include "util/files.h"

namespace fs = std::filesystem;

namespace zel {
namespace {

// The size of a regular file open as fd; false for anything else.
bool RegularFileSize(int fd, uint64_t* size) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

}  // namespace

bool IsBareEntryName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

uint32_t PkgChunkCrc(const uint8_t* chunk, uint32_t crc) {
  return Crc32Words(chunk, CrcLengthWord(kPkgChunkSize / 4, 0), crc);
}

int32_t WritePackage(const std::string& pkgPath, const std::vector<std::string>& files, uint64_t poolSize) {
  // Written whole beside the old package and renamed over it: a failed write keeps the old one.
  const ReplaceResult replaced = ReplaceFileWith(pkgPath, 0666, [&](int out) {
    bool ok = true;
    uint64_t pos = 0;  // where the next entry begins
    uint8_t header[kPkgHeaderSize];
    uint8_t chunk[kPkgChunkSize];
    for (const std::string& path : files) {
      const std::string bare = fs::path(path).filename().string();
      const std::string name = Utf8ToAnsi(bare);
      if (!IsBareEntryName(bare) || name.size() >= kPkgNameField) continue;
      UniqueFd in = OpenForReading(path);
      uint64_t size = 0;
      if (!in.Valid() || !RegularFileSize(in.Get(), &size) || size >= poolSize || size > 0xFFFFFC00u)
        continue;
      const uint32_t fileSize = static_cast<uint32_t>(size);
      const uint32_t chunkBytes = RoundUpToMultipleB(fileSize, kPkgChunkSize);

      std::memset(header, 0, sizeof header);
      std::memcpy(header, kPkgEntryFlag, sizeof kPkgEntryFlag);
      PutLE32(header + kPkgEntrySizeAt, kPkgHeaderSize + chunkBytes);
      PutLE32(header + kPkgFileSizeAt, fileSize);
      std::memcpy(header + kPkgNameAt, name.data(), name.size());
      ok = PWriteAll(out, header, sizeof header, pos) && ok;

      uint32_t crc = 0xFFFFFFFFu;
      for (uint32_t done = 0; done < chunkBytes; done += kPkgChunkSize) {
        const uint32_t want = fileSize - done < kPkgChunkSize ? fileSize - done : kPkgChunkSize;
        const ssize_t got = PReadAll(in.Get(), chunk, want, done);
        // A short or failed read leaves zeros where the bytes did not come.
        const size_t have = got > 0 ? static_cast<size_t>(got) : 0;
        std::memset(chunk + have, 0, kPkgChunkSize - have);
        crc = PkgChunkCrc(chunk, crc);
        ok = PWriteAll(out, chunk, sizeof chunk, pos + kPkgHeaderSize + done) && ok;
      }
      PutLE32(header + kPkgCrcAt, crc);
      ok = PWriteAll(out, header, sizeof header, pos) && ok;
      pos += kPkgHeaderSize + uint64_t{chunkBytes};
    }
    return ok;
  });
  return replaced == ReplaceResult::kOk ? 0 : -1;
}

int32_t UnpackPackage(const std::string& pkgPath, const std::string& folder, uint64_t poolSize,
                      std::vector<std::string>& names,
                      const std::function<void(const std::string&)>& refused) {
  UniqueFd in = OpenForReading(pkgPath);
  uint64_t size = 0;
  if (!in.Valid() || !RegularFileSize(in.Get(), &size)) return -1;
  names.clear();
  // The folder is made private (it is the report folder) and opened once; every entry is
  // created and renamed relative to it, so a folder swapped for a link is never written through.
  std::error_code ec;
  fs::path target = fs::path(folder.empty() ? "." : folder).lexically_normal();
  if (!target.has_filename() && target.has_parent_path()) target = target.parent_path();
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  PrivateFolder made = PrivateFolder::kRefused;
  const UniqueFd dir = OpenPrivateFolder(target, &made);
  if (!dir.Valid()) return -1;

  uint8_t header[kPkgHeaderSize];
  uint8_t chunk[kPkgChunkSize];
  int32_t count = 0;
  uint64_t pos = 0;  // 64-bit: a package may be larger than 4 GiB
  while (pos < size) {
    if (PReadAll(in.Get(), header, sizeof header, pos) != static_cast<ssize_t>(sizeof header)) break;
    if (std::memcmp(header, kPkgEntryFlag, sizeof kPkgEntryFlag) != 0) break;
    const uint32_t dataSize = GetLE32(header + kPkgEntrySizeAt) - kPkgHeaderSize;  // wraps below 1024
    const uint32_t fileSize = GetLE32(header + kPkgFileSizeAt);
    const uint64_t dataPos = pos + kPkgHeaderSize;
    if (dataPos + dataSize > size || dataSize >= poolSize || fileSize > dataSize) break;
    pos = dataPos + dataSize;
    ++count;

    const char* raw = reinterpret_cast<const char*>(header + kPkgNameAt);
    const std::string name = AnsiToUtf8(std::string(raw, strnlen(raw, kPkgNameField)));
    if (!IsBareEntryName(name)) {
      if (refused) refused(name);
      continue;
    }
    // Each file is written whole and renamed into place. A read that stops part way keeps what
    // came (the digest tells); a write that fails keeps the entry that was there.
    // Never through a link, never a folder, a device or a pipe: such an entry is skipped.
    // (ReplaceFileIn refuses the others.)
    struct stat there {};
    if (::fstatat(dir.Get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(there.st_mode))
      continue;
    uint32_t crc = 0xFFFFFFFFu;
    const ReplaceResult unpacked = ReplaceFileIn(dir.Get(), name, 0666, [&](int out) {
      for (uint64_t copied = 0; copied < dataSize; copied += kPkgChunkSize) {
        if (PReadAll(in.Get(), chunk, sizeof chunk, dataPos + copied) != static_cast<ssize_t>(sizeof chunk))
          break;
        crc = PkgChunkCrc(chunk, crc);
        if (!PWriteAll(out, chunk, sizeof chunk, copied)) return false;
      }
      // Cut the padding of the last chunk.
      return ftruncate(out, static_cast<off_t>(fileSize)) == 0;
    });
    if (unpacked != ReplaceResult::kOk) continue;
    if (crc == GetLE32(header + kPkgCrcAt)) names.push_back(name);
  }
  return count;
}

}  // namespace zel
