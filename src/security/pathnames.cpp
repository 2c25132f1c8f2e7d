#include "security/pathnames.h"

#include <sys/stat.h>

#include <algorithm>

#include "util/files.h"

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
  if (!fp.is_absolute()) fp = ctx.env.ProgramDir() / fp;
  fp = fp.lexically_normal();
  // "a/b/" and "a/b" name the same folder.
  std::string s = fp.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

namespace {

// One key folder through MakePrivateFolder, with one log line when it was open to others or is
// refused.
bool PrivateFolderStep(const SecurityContext& ctx, const std::filesystem::path& dir) {
  const PrivateFolder made = MakePrivateFolder(dir);
  if (made == PrivateFolder::kTightened)
    ctx.Log(ctx.Text("密钥文件夹对他人开放,已改为0700: ", "Key folder was open to others, set to 0700: ") +
            dir.string());
  else if (made == PrivateFolder::kRefused)
    ctx.Log(ctx.Text("密钥文件夹被拒绝(链接、文件或他人的文件夹): ",
                     "Key folder refused (a link, a file or another user's folder): ") +
            dir.string());
  return IsUsable(made);
}

// path lexically normal, without a trailing separator.
std::filesystem::path NormalFolder(const std::filesystem::path& path) {
  std::filesystem::path p = path.lexically_normal();
  if (!p.has_filename() && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
  return p;
}

}  // namespace

bool CreateKeyFolders(const std::filesystem::path& dir, const SecurityContext* context) {
  const SecurityContext& ctx = context ? *context : TheSecurityContext();
  const std::filesystem::path target = NormalFolder(dir);
  if (target.empty()) return false;
  // Below the program's folder every folder on the way is a key folder of its own (KKF,
  // KKF/ToSet, ...); elsewhere only the missing parents are made, and the folder itself.
  const std::filesystem::path root = NormalFolder(ctx.env.ProgramDir());
  GuardFolderTree(root);
  const std::filesystem::path below = target.lexically_relative(root);
  const bool inside = !below.empty() && below != "." && *below.begin() != "..";
  std::filesystem::path at = inside ? root : target.parent_path();
  std::error_code ec;
  if (inside) {
    std::filesystem::create_directories(root, ec);  // the program's folder itself is no key folder
  } else if (!at.empty() && at != target) {
    if (!std::filesystem::exists(std::filesystem::symlink_status(at, ec)) && !CreateKeyFolders(at, &ctx))
      return false;
  }
  if (!inside) return PrivateFolderStep(ctx, target);
  for (const std::filesystem::path& part : below) {
    if (part.empty()) continue;
    at /= part;
    if (!PrivateFolderStep(ctx, at)) return false;
  }
  return true;
}

}  // namespace zel
