#include "platform/programdir.h"

#include <sys/stat.h>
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

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// True when something stands at path (a link counts as it stands, without following it).
bool Present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

fs::path ChooseProgramDir(const ProgramDirSources& from) {
  if (!from.zelvaneHome.empty()) return fs::path(from.zelvaneHome);
  // The executable's folder only by choice (a portable copy) or by history (it holds the
  // settings already): a build folder or a writable install folder is no place for root keys.
  if (!from.exeDir.empty() &&
      (Present(from.exeDir / kPortableMarkerName) || (!from.configName.empty() && Present(from.exeDir / from.configName))))
    return from.exeDir;
  fs::path data;
  if (!from.xdgDataHome.empty()) {
    data = from.xdgDataHome;
  } else if (!from.home.empty()) {
    data = fs::path(from.home) / ".local" / "share";
  } else {
    std::error_code ec;
    data = fs::temp_directory_path(ec);
  }
  return data / "zelvane";
}

fs::path ProgramDir() {
  const fs::path p = ChooseProgramDir(
      {Env("ZELVANE_HOME"), Env("XDG_DATA_HOME"), Env("HOME"), ExecutablePath().parent_path(), ConfigIniName()});
  std::error_code ec;
  if (!fs::exists(p, ec)) {
    fs::create_directories(p.parent_path(), ec);
    ::mkdir(p.c_str(), 0700);
  }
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
