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

namespace {

bool Spawn(const std::string& program, const std::string& argument) {
  std::string prog = program;
  std::string arg = argument;
  char* argv[] = {prog.data(), arg.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, prog.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  // Reap the opener when it ends so no zombie stays behind; nobody waits for its result.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }).detach();
  return true;
}

}  // namespace

bool OpenWithDesktop(const std::string& target, const std::string& opener) {
  if (ClassifyOpenTarget(target) == OpenTargetKind::Refused) return false;
  return Spawn(opener, target);
}

std::string FileUrl(const std::string& absolutePath) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : absolutePath) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

bool OpenUrlInBrowser(const std::string& url, const std::string& browser) {
  if (StartsWithNoCase(url, "file://")) {
    // The local path behind the address must exist; FileUrl encoded it.
    std::string path;
    for (size_t i = 7; i < url.size(); ++i) {
      auto hex = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                      : -1;
      };
      if (url[i] == '%' && i + 2 < url.size() && hex(url[i + 1]) >= 0 && hex(url[i + 2]) >= 0) {
        path += static_cast<char>(hex(url[i + 1]) * 16 + hex(url[i + 2]));
        i += 2;
      } else {
        path += url[i];
      }
    }
    if (ClassifyOpenTarget(path) != OpenTargetKind::LocalPath) return false;
  } else if (ClassifyOpenTarget(url) != OpenTargetKind::WebAddress) {
    return false;
  }
  return Spawn(browser, url);
}

}  // namespace zel
