// Files for tests. FreshTestDir: a fresh folder for one test, named after the prefix, the process and the
// running test, so that tests run in parallel (and test binaries run side by side) never share one.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zeltest {

// Makes <temp>/<prefix><pid>_<test name> empty and returns it; the caller removes it. The '/'
// of a parameterised test's name ("Name/0") becomes '_', so the folder is one folder, and
// removing it leaves no parent behind.
inline std::filesystem::path FreshTestDir(const std::string& prefix) {
  std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char& c : test)
    if (c == '/') c = '_';
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()) + "_" + test);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// A file's bytes as they are (no line-end translation).
inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace zeltest
