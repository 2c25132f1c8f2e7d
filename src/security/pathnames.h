// Path helpers the security manager's file code shares. Paths are UTF-8 texts; "/" and "\"
// both separate components, so names built with either form reach the same file.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace zel {

class SecurityContext;

struct PatternParts {
  std::string folder;  // "." when the pattern has no folder
  std::string mask;    // the last component (may hold wildcards)
};
// Splits a pattern at its last separator.
PatternParts SplitPattern(const std::string& pattern);

// True for "/" and "\".
inline bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

// The name after a path's last separator ("/" or "\"), and the folder before it with its
// separator ("" without one).
std::string PathTail(const std::string& path);
std::string PathFolder(const std::string& path);

// Sorts names by their case-folded bytes, then by the bytes themselves (a stable order).
void SortNamesNoCase(std::vector<std::string>& names);

// path made absolute from the program's folder and lexically normal, with "\" taken as "/";
// paths compared "exactly" are compared in this form.
std::filesystem::path NormalProgramPath(const SecurityContext& ctx, const std::string& path);

// Creates dir and its missing parents with mode 0700 (key folders). True when dir is a folder
// afterwards.
bool CreateKeyFolders(const std::filesystem::path& dir);

}  // namespace zel
