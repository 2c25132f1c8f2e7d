// Path helpers the security manager's file code shares. Paths are UTF-8 texts; "/" and "\"
// both separate components, so names built with either form reach the same file.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "util/pathparts.h"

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

// The parts of a path (file name, folder, extension) are in util/pathparts.h.

// Sorts names by their case-folded bytes, then by the bytes themselves (a stable order).
void SortNamesNoCase(std::vector<std::string>& names);

// path made absolute from the program's folder and lexically normal, with "\" taken as "/";
// paths compared "exactly" are compared in this form.
std::filesystem::path NormalProgramPath(const SecurityContext& ctx, const std::string& path);

// Makes dir a key folder (util/files.h MakePrivateFolder): missing folders are created with
// mode 0700; below the program's folder every folder on the way is one, elsewhere dir itself.
// A folder open to others is set back to 0700 with one log line; a link, a file or another
// user's folder in its place is refused with one log line. The lines go to ctx's log
// (TheSecurityContext()'s when null). True when dir is usable afterwards.
bool CreateKeyFolders(const std::filesystem::path& dir, const SecurityContext* ctx = nullptr);

}  // namespace zel
