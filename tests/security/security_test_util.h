// Scaffolding of the security manager's tests: a fresh folder that is also the context's
// program folder, and Python scripts run under Debian's own interpreter.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/test_dir.h"
#include "common/fake_host_window.h"
#include "common/test_security_environment.h"
#include "security/securitycontext.h"

namespace zeltest {

// Runs script with /usr/bin/python3 and the arguments; returns what it printed (stderr too).
inline std::string RunPython(const std::filesystem::path& dir, const std::string& script,
                             const std::string& args = "", int* status = nullptr) {
  const std::filesystem::path py = dir / "check.py";
  std::ofstream(py) << script;
  const std::string cmd = "/usr/bin/python3 '" + py.string() + "' " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  if (status) *status = st;
  return out;
}

inline unsigned ModeOf(const std::filesystem::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return 0xFFFF;
  return st.st_mode & 07777;
}

// A test with its own folder, which is the context's program folder (its environment's).
class SecurityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = FreshTestDir("zel_security_");
    env_.programDir = [this] { return dir_; };
    window_.onLine = [this](const std::string& line) { log_ += line + "\n"; };
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  FakeHostWindow window_;  // the main window: language, log memo, segment file names
  TestSecurityEnvironment env_;  // the program's but for the folder, until a test puts its own in
  zel::SecurityContext ctx_{window_.HostParts(), env_};
  std::string log_;
};

}  // namespace zeltest
