// Hostile files for tests of readers and writers: a FIFO or a link planted where a file belongs,
// a write cut short by a file-size limit or a full disk, a file of another user, and calls that
// must not block.
#pragma once
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace zeltest {

// Runs fn on a thread of its own; a call that has not returned within a generous limit fails the
// test binary at once, so a regression that blocks (on a FIFO) is reported instead of hanging the
// suite. The limit is no timing assertion.
template <class F>
auto ReturnsWithoutBlocking(const std::string& what, F&& fn, std::chrono::seconds limit = std::chrono::seconds(20))
    -> decltype(fn()) {
  std::packaged_task<decltype(fn())()> task(std::forward<F>(fn));
  auto result = task.get_future();
  std::thread worker(std::move(task));
  if (result.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "%s: blocked (no return within %lld s)\n", what.c_str(), (long long)limit.count());
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);  // the worker is stuck in a system call: nothing can join it
  }
  worker.join();
  return result.get();
}

// A FIFO at path (nothing ever writes to it).
inline void MakeFifo(const std::filesystem::path& path) {
  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// Runs fn in a forked child whose files may not grow beyond limit bytes (SIGXFSZ ignored, so a
// write past it fails with EFBIG instead of killing the child). Returns fn's result, or -1 when
// the child did not exit normally. The parent's limits stay as they are.
template <class F>
int RunWithFileSizeLimit(rlim_t limit, F&& fn) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit rl{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(250);
    ::_exit(fn() & 0xFF);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Runs fn(folder) in a forked child where folder is a fresh file system of bytes bytes (a tmpfs
// mounted in a mount namespace of the child's own, so nothing outside sees it), to fill it up.
// Returns fn's result, -1 when the child did not exit normally, or kNoSmallDisk when this
// process may not make mount namespaces (not root): the caller skips and says so.
inline constexpr int kNoSmallDisk = 251;
template <class F>
int RunOnSmallDisk(const std::filesystem::path& folder, size_t bytes, F&& fn) {
  std::filesystem::create_directories(folder);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string size = "size=" + std::to_string(bytes);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()) != 0)
      ::_exit(kNoSmallDisk);
    ::_exit(fn(folder) & 0xFF);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Fills the file system of folder with a file named name until fewer than room bytes are free.
inline bool FillDisk(const std::filesystem::path& folder, const std::string& name, size_t room) {
  std::error_code ec;
  const std::filesystem::space_info free = std::filesystem::space(folder, ec);
  if (ec || free.available <= room) return !ec;
  FILE* f = std::fopen((folder / name).c_str(), "wb");
  if (!f) return false;
  const std::string block(4096, 'F');
  for (size_t n = (free.available - room) / block.size(); n > 0; --n)
    if (std::fwrite(block.data(), 1, block.size(), f) != block.size()) break;
  return std::fclose(f) == 0;
}

// A user id other than this process's, for files "of another user": chown needs root, so
// without it the caller skips the case and says so.
inline constexpr uid_t kOtherUid = 65534;
inline bool CanGiveAway() { return ::geteuid() == 0; }

// A file that its reader has no permission to read, as a settings file that a start with sudo
// left behind. Root reads every file whatever its mode, so for root the file stays root's own
// with mode 0600 and the reader is another user (kOtherUid), who owns the file's folder (a
// writer could replace the file there); an unprivileged run cannot make a file of another user,
// so there the file is the caller's own with mode 0000. MakeUnreadable sets this up on a file
// already written; AsReader runs fn (its result 0..255) as the reader: for root in a forked
// child that has become kOtherUid (-1 when it did not exit normally), else here;
// MakeReadableAgain lets the test read the file again.
inline void MakeUnreadable(const std::filesystem::path& file) {
  if (CanGiveAway()) {
    ASSERT_EQ(::chown(file.parent_path().c_str(), kOtherUid, kOtherUid), 0) << file.parent_path();
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0) << file;
  } else {
    ASSERT_EQ(::chmod(file.c_str(), 0), 0) << file;
  }
}
inline void MakeReadableAgain(const std::filesystem::path& file) { ::chmod(file.c_str(), 0600); }
// Makes this process kOtherUid, for good (a forked child that will be the reader).
inline bool BecomeOtherUser() {
  return ::setgroups(0, nullptr) == 0 && ::setgid(kOtherUid) == 0 && ::setuid(kOtherUid) == 0;
}
template <class F>
int AsReader(F&& fn) {
  if (!CanGiveAway()) return fn() & 0xFF;
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!BecomeOtherUser()) ::_exit(252);
    ::_exit(fn() & 0xFF);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The names in a folder, sorted (to see that no temporary file is left).
inline std::vector<std::string> NamesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zeltest
