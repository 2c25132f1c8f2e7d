// The parts of a path given as text: its file name, its folder and its extension. Paths are
// 8-bit or UTF-8 texts; nothing here touches the file system.
//
// Two rules exist side by side because callers rely on each: names typed by the user or taken
// from files may use "\" as well as "/" (FileNameOf, FolderWithSeparatorOf), while paths the
// program built itself use "/" only (FolderBeforeLastSlash, ParentFolderOf). Likewise the two
// extensions: LowerExtension follows std::filesystem (a name that begins with its only dot,
// such as ".hex", has none), LowerExtensionAfterLastDot takes whatever follows the last dot.
#pragma once

#include <string>
#include <string_view>

namespace zel {

// What follows the last "/" or "\" (the whole path without one). "a\b/c.x" -> "c.x".
std::string FileNameOf(std::string_view path);

// The folder before the last "/" or "\", with that separator; "" without one. "a/b" -> "a/".
std::string FolderWithSeparatorOf(std::string_view path);

// The folder before the last "/", without it; "" without one ("\" is part of a name).
// "a/b" -> "a", "/b" -> "".
std::string FolderBeforeLastSlash(std::string_view path);

// std::filesystem's parent path with one trailing "/" ("" when the path has no folder).
// "a/b" -> "a/", "/b" -> "/", "b" -> "".
std::string ParentFolderOf(std::string_view path);

// The lower-case extension, with its dot, of the name after the last "/", as
// std::filesystem::path::extension gives it: "" for ".hex", "." and "..". "A.HEX" -> ".hex".
std::string LowerExtension(std::string_view path);

// The lower-case text from the last dot of the name after the last "/": ".hex" for ".hex" and
// "." for ".." as well. "" without a dot.
std::string LowerExtensionAfterLastDot(std::string_view path);

}  // namespace zel
