#include "platform/shellopen.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "util/ascii.h"
#include "util/textfile.h"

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

// args as the argument vector a spawned program takes, ending in a null pointer.
std::vector<char*> ArgvOf(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

bool SpawnArgs(std::vector<std::string> args) {
  if (args.empty()) return false;
  std::vector<char*> argv = ArgvOf(args);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  // Reap the opener when it ends so no zombie stays behind; nobody waits for its result.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }).detach();
  return true;
}

bool Spawn(const std::string& program, const std::string& argument) { return SpawnArgs({program, argument}); }

// The standard output of a program run with args (no shell), read to its end; empty when it
// could not start.
std::string OutputOf(std::vector<std::string> args) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<char*> argv = ArgvOf(args);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      out.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }
  ::close(fds[0]);
  return out;
}

// The folders that hold desktop entries (applications/ below each), the user's first.
std::vector<std::string> ApplicationDirs() {
  std::vector<std::string> dirs;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (dataHome && *dataHome)
    dirs.push_back(dataHome);
  else if (home && *home)
    dirs.push_back(std::string(home) + "/.local/share");
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  std::stringstream list(dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share");
  for (std::string d; std::getline(list, d, ':');)
    if (!d.empty()) dirs.push_back(d);
  for (std::string& d : dirs) d += "/applications/";
  return dirs;
}

// A key's value of a desktop entry's main group with the string escapes undone.
std::string DesktopValue(const std::string& entry, const std::string& key) {
  std::stringstream in(entry);
  bool mainGroup = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      mainGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!mainGroup || line.compare(0, key.size(), key) != 0) continue;
    size_t i = key.size();
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size() || line[i] != '=') continue;
    std::string raw = line.substr(i + 1), value;
    while (!raw.empty() && raw[0] == ' ') raw.erase(0, 1);
    for (size_t k = 0; k < raw.size(); ++k) {
      if (raw[k] != '\\' || k + 1 == raw.size()) {
        value += raw[k];
        continue;
      }
      const char c = raw[++k];
      value += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
    return value;
  }
  return {};
}

// An Exec line split into its arguments (blanks separate them; a double-quoted argument keeps
// its blanks, and inside it a backslash quotes the next character).
std::vector<std::string> SplitExec(const std::string& exec) {
  std::vector<std::string> args;
  std::string cur;
  bool inArg = false, quoted = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < exec.size()) {
        cur += exec[++i];
      } else {
        cur += c;
      }
    } else if (c == '"') {
      quoted = inArg = true;
    } else if (c == ' ' || c == '\t') {
      if (inArg) args.push_back(cur);
      cur.clear();
      inArg = false;
    } else {
      cur += c;
      inArg = true;
    }
  }
  if (inArg) args.push_back(cur);
  return args;
}

}  // namespace

std::vector<std::string> TextEditorCommand(const std::string& path) {
  std::string id = OutputOf({"xdg-mime", "query", "default", "text/plain"});
  // The first line only, without blanks; a desktop id names one file.
  id = id.substr(0, id.find_first_of("\r\n"));
  while (!id.empty() && id.back() == ' ') id.pop_back();
  if (id.empty() || id.find('/') != std::string::npos || id.size() < 9 ||
      id.compare(id.size() - 8, 8, ".desktop") != 0)
    return {};
  std::string entry;
  // The first folder that holds the entry as a readable file names the application; an
  // entry may be a link (packages install them so), which is followed.
  for (const std::string& dir : ApplicationDirs()) {
    if (ReadWholeFile(dir + id, entry, Links::kFollow)) break;
    entry.clear();
  }
  // A terminal program would need a terminal around it: not started.
  if (entry.empty() || DesktopValue(entry, "Terminal") == "true") return {};
  std::vector<std::string> args;
  bool fileGiven = false;
  for (const std::string& a : SplitExec(DesktopValue(entry, "Exec"))) {
    // Field codes, alone or inside an argument: the file's codes filled in (a list code takes
    // the one file), "%%" a percent sign, the others (icon, name, entry location, deprecated
    // ones) dropped.
    std::string out;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] != '%' || i + 1 == a.size()) {
        out += a[i];
        continue;
      }
      const char code = a[++i];
      if (code == '%') {
        out += '%';
      } else if (code == 'f' || code == 'F') {
        out += path;
        fileGiven = true;
      } else if (code == 'u' || code == 'U') {
        out += FileUrl(path);
        fileGiven = true;
      }
    }
    if (!out.empty() || a.find('%') == std::string::npos) args.push_back(out);
  }
  if (args.empty()) return {};
  if (!fileGiven) args.push_back(path);
  return args;
}

bool OpenAsText(const std::string& path) {
  std::error_code ec;
  if (ClassifyOpenTarget(path) != OpenTargetKind::LocalPath || !std::filesystem::is_regular_file(path, ec))
    return false;
  // Finding the application runs a program: off the caller's thread.
  std::thread([path] { SpawnArgs(TextEditorCommand(path)); }).detach();
  return true;
}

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
