/*
 * Splits path text into name, folder and extension by searching for separators and dots; only
 * ParentFolderOf and LowerExtension use std::filesystem.
 */
#include "util/pathparts.h"

#include <filesystem>

namespace zel {
namespace {

// Only ASCII letters are lowered, so UTF-8 bytes of other letters pass as they are.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Only "/" counts here, so a "\" stays part of the name.
std::string_view AfterLastSlash(std::string_view path) {
  const size_t cut = path.find_last_of('/');
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

std::string FileNameOf(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string FolderWithSeparatorOf(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut + 1));
}

std::string FolderBeforeLastSlash(std::string_view path) {
  const size_t cut = path.find_last_of('/');
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut));
}

std::string ParentFolderOf(std::string_view path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  // The check keeps the root from becoming "//": "/b" gives parent "/", kept as it is.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

std::string LowerExtension(std::string_view path) {
  return Lower(std::filesystem::path(path).extension().string());
}

std::string LowerExtensionAfterLastDot(std::string_view path) {
  const std::string_view name = AfterLastSlash(path);
  // The dot is searched in the name only, so "a.d/b" has no extension rather than ".d/b".
  const size_t dot = name.find_last_of('.');
  return dot == std::string_view::npos ? std::string() : Lower(std::string(name.substr(dot)));
}

}  // namespace zel
