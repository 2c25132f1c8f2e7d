#include "platform/programdir.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "util/fd.h"
#include "util/files.h"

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
  // A relative XDG_DATA_HOME is ignored, as the XDG rules say; without a home folder there is
  // no folder at all (never a shared temporary folder, where another user could be first).
  fs::path data;
  if (!from.xdgDataHome.empty() && fs::path(from.xdgDataHome).is_absolute()) {
    data = from.xdgDataHome;
  } else if (!from.home.empty()) {
    data = fs::path(from.home) / ".local" / "share";
  } else {
    return fs::path();
  }
  return data / "zelvane";
}

std::string HomeFolder() {
  if (std::string home = Env("HOME"); !home.empty()) return home;
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir)
    return std::string();
  return found->pw_dir;
}

fs::path ProgramDir() {
  const fs::path p = ChooseProgramDir({Env("ZELVANE_HOME"), Env("XDG_DATA_HOME"), HomeFolder(),
                                       ExecutablePath().parent_path(), ConfigIniName()});
  if (p.empty()) return p;
  std::error_code ec;
  if (!fs::exists(p, ec)) {
    fs::create_directories(p.parent_path(), ec);
    ::mkdir(p.c_str(), 0700);
  }
  // Files below it are written through folders reached there without a link.
  GuardFolderTree(p);
  return p;
}

std::string ProgramDirProblem(const fs::path& dir) {
  if (dir.empty())
    return "No folder for the program's files: neither HOME nor the password database names a home folder.";
  const std::string head = "The program's folder cannot be used: " + dir.string() + "\n";
  const UniqueFd fd = OpenFd(dir, O_RDONLY | O_DIRECTORY);
  if (!fd.Valid()) return head + "It cannot be opened as a folder (" + std::strerror(errno) + ").";
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return head + "It cannot be looked at (" + std::strerror(errno) + ").";
  if (st.st_uid != ::geteuid()) return head + "It belongs to another user.";
  if ((st.st_mode & 0022) != 0) return head + "Other users can write into it.";
  return std::string();
}

std::string ExeDir() {
  std::string s = ProgramDir().string();
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

std::string ConfigIniName() { return ExecutableBaseName() + "Config.ini"; }
std::string KeyFormConfigIniName() { return ExecutableBaseName() + "KeyFormConfig.ini"; }

}  // namespace zel
