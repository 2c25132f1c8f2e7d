// File descriptors that close themselves, and whole reads and writes.
//
// UniqueFd owns one descriptor and closes it on every path out of its scope.
// The transfer helpers loop until the whole count is done, retrying calls that
// a signal interrupted (EINTR), so a caller never sees a short transfer that
// is not the end of the file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace zel {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (if any) and holds fd instead; errno stays as it was.
  void Reset(int fd = -1);
  // Closes now and reports whether close succeeded: a write error of some file
  // systems shows only here. True when nothing was held.
  bool Close();

 private:
  int fd_ = -1;
};

// open() with O_CLOEXEC added, retried on EINTR. Invalid when it fails (errno set).
UniqueFd OpenFd(const std::filesystem::path& path, int flags, mode_t mode = 0);

// Reads until n bytes are in or the file ends: the count read (below n only at
// the end of the file), or -1 on an error.
ssize_t ReadAll(int fd, void* buf, size_t n);
ssize_t PReadAll(int fd, void* buf, size_t n, uint64_t offset);

// Writes all n bytes; false on an error (or a write that makes no progress).
bool WriteAll(int fd, const void* buf, size_t n);
bool PWriteAll(int fd, const void* buf, size_t n, uint64_t offset);

}  // namespace zel
