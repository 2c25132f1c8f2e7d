#include "platform/shellopen.h"

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string_view>
#include <thread>

#include "util/ascii.h"

extern char** environ;

namespace zel {
namespace {

bool StartsWithNoCase(const std::string& s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualNoCaseAscii(std::string_view(s).substr(0, prefix.size()), prefix);
}

}  // namespace

OpenTargetKind ClassifyOpenTarget(const std::string& target) {
  if (target.empty() || target[0] == '-') return OpenTargetKind::Refused;  // never an option to the opener
  for (char c : target)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return OpenTargetKind::Refused;
  if (StartsWithNoCase(target, "http://") || StartsWithNoCase(target, "https://"))
    return target.size() > (StartsWithNoCase(target, "https://") ? 8u : 7u) ? OpenTargetKind::WebAddress
                                                                           : OpenTargetKind::Refused;
  std::string path = target;
  if (StartsWithNoCase(path, "file://")) path = path.substr(7);
  if (path.empty() || path[0] != '/') return OpenTargetKind::Refused;
  std::error_code ec;
  return std::filesystem::exists(path, ec) ? OpenTargetKind::LocalPath : OpenTargetKind::Refused;
}

bool OpenWithDesktop(const std::string& target, const std::string& opener) {
  if (ClassifyOpenTarget(target) == OpenTargetKind::Refused) return false;
  std::string prog = opener;
  std::string arg = target;
  char* argv[] = {prog.data(), arg.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, prog.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  // Reap the opener when it ends so no zombie stays behind; nobody waits for its result.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace zel
