#include "platform/programdir.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace zel {

fs::path ExecutablePath() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

std::string ExecutableBaseName() {
  fs::path exe = ExecutablePath();
  std::string stem = exe.stem().string();
  return stem.empty() ? std::string("zelvane") : stem;
}

fs::path ProgramDir() {
  std::error_code ec;
  if (const char* home = std::getenv("ZELVANE_HOME"); home && *home) {
    fs::path p(home);
    fs::create_directories(p, ec);
    return p;
  }
  fs::path exeDir = ExecutablePath().parent_path();
  if (!exeDir.empty() && ::access(exeDir.c_str(), W_OK) == 0) return exeDir;
  fs::path data;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    data = xdg;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    data = fs::path(h) / ".local" / "share";
  } else {
    data = fs::temp_directory_path(ec);
  }
  fs::path p = data / "zelvane";
  fs::create_directories(p, ec);
  return p;
}

std::string ExeDir() {
  std::string s = ProgramDir().string();
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

std::string ConfigIniName() { return ExecutableBaseName() + "Config.ini"; }
std::string KeyFormConfigIniName() { return ExecutableBaseName() + "KeyFormConfig.ini"; }

}  // namespace zel
