// A test that starts a program of the project as a child process, with a program folder and a
// runtime folder of its own: the folders are made fresh for each test (the runtime folder with
// a short path, as a socket's path is limited to 107 bytes), and at the end the child, when it
// still runs, is killed and reaped, and the folders and the child's stderr file go.
#pragma once
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/test_dir.h"

namespace zeltest {

class ChildProgramTest : public ::testing::Test {
 protected:
  // homePrefix names the program folder (FreshTestDir); runtimeTemplate is a mkdtemp template
  // in /tmp ("/tmp/zprXXXXXX").
  ChildProgramTest(const char* homePrefix, const char* runtimeTemplate)
      : homePrefix_(homePrefix), runtimeTemplate_(runtimeTemplate) {}

  void SetUp() override {
    home_ = FreshTestDir(homePrefix_);
    std::string runtime = runtimeTemplate_;
    ASSERT_NE(::mkdtemp(runtime.data()), nullptr);
    runtime_ = runtime;
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(home_);
    std::filesystem::remove_all(runtime_);
    std::filesystem::remove(StderrPath());
  }

  // Where the child's stderr goes (beside the program folder, so a program that empties its
  // folder keeps it).
  std::filesystem::path StderrPath() const { return home_.string() + ".stderr"; }

  std::filesystem::path home_, runtime_;
  pid_t pid_ = -1;

 private:
  const char* homePrefix_;
  std::string runtimeTemplate_;
};

}  // namespace zeltest
