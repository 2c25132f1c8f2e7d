// Hostile files for tests of readers and writers: a FIFO or a link planted where a file belongs,
// a write cut short by a file-size limit, and calls that must not block.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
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

// The names in a folder, sorted (to see that no temporary file is left).
inline std::vector<std::string> NamesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zeltest
