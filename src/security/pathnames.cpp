#include "security/pathnames.h"

#include <sys/stat.h>

#include <algorithm>

#include "security/securitycontext.h"

namespace zel {

PatternParts SplitPattern(const std::string& pattern) {
  size_t cut = std::string::npos;
  for (size_t i = pattern.size(); i-- > 0;) {
    if (IsPathSeparator(pattern[i])) {
      cut = i;
      break;
    }
  }
  PatternParts parts;
  if (cut == std::string::npos) {
    parts.folder = ".";
    parts.mask = pattern;
    return parts;
  }
  parts.folder.assign(pattern, 0, cut);
  for (char& c : parts.folder)
    if (c == '\\') c = '/';
  if (cut == 0) parts.folder.push_back('/');
  parts.mask.assign(pattern, cut + 1, std::string::npos);
  return parts;
}

std::string PathTail(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string PathFolder(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

void SortNamesNoCase(std::vector<std::string>& names) {
  auto fold = [](const std::string& s) {
    std::string f = s;
    for (char& c : f)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return f;
  };
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    const std::string fa = fold(a), fb = fold(b);
    return fa != fb ? fa < fb : a < b;
  });
}

std::filesystem::path NormalProgramPath(const SecurityContext& ctx, const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  std::filesystem::path fp(p);
  if (!fp.is_absolute()) fp = ctx.programDir() / fp;
  fp = fp.lexically_normal();
  // "a/b/" and "a/b" name the same folder.
  std::string s = fp.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool CreateKeyFolders(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return true;
  if (dir.has_parent_path() && dir.parent_path() != dir && !CreateKeyFolders(dir.parent_path())) return false;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return std::filesystem::is_directory(dir, ec);
}

}  // namespace zel
