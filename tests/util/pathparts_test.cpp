// The parts of a path, pinned for every caller: each row is what the callers got before the
// parts were gathered in one module (the file name of a programming file and a log line, the
// folder of a key path, of a code file and of a chosen App data file, the extension of a code
// file and of a load-road input).
#include <gtest/gtest.h>

#include "util/pathparts.h"

namespace zel {
namespace {

struct Row {
  const char* path;
  const char* fileName;           // FileNameOf
  const char* folderWithSep;      // FolderWithSeparatorOf
  const char* folderBeforeSlash;  // FolderBeforeLastSlash
  const char* parentFolder;       // ParentFolderOf
  const char* lowerExt;           // LowerExtension
  const char* lowerExtAfterDot;   // LowerExtensionAfterLastDot
};

// Backslashes are written doubled: each "\\" below is one "\" in the path.
constexpr Row kRows[] = {
    {"", "", "", "", "", "", ""},
    {"a", "a", "", "", "", "", ""},
    {"a.HEX", "a.HEX", "", "", "", ".hex", ".hex"},
    {"/x", "x", "/", "", "/", "", ""},
    {"/", "", "/", "", "/", "", ""},
    {"//", "", "//", "/", "//", "", ""},
    {"a/b", "b", "a/", "a", "a/", "", ""},
    {"a//b", "b", "a//", "a/", "a/", "", ""},
    {"a/b/", "", "a/b/", "a/b", "a/b/", "", ""},
    {"a\\b", "b", "a\\", "", "", "", ""},
    {"a\\b/c.X", "c.X", "a\\b/", "a\\b", "a\\b/", ".x", ".x"},
    {"C:\\d\\e.S19", "e.S19", "C:\\d\\", "", "", ".s19", ".s19"},
    {".hex", ".hex", "", "", "", "", ".hex"},
    {"..", "..", "", "", "", "", "."},
    {".", ".", "", "", "", "", "."},
    {"a.", "a.", "", "", "", ".", "."},
    {"dir.d/name", "name", "dir.d/", "dir.d", "dir.d/", "", ""},
    {"dir.d/", "", "dir.d/", "dir.d", "dir.d/", "", ""},
    {".bashrc", ".bashrc", "", "", "", "", ".bashrc"},
    {"a/.b", ".b", "a/", "a", "a/", "", ".b"},
    {"a/b.c.D", "b.c.D", "a/", "a", "a/", ".d", ".d"},
    {"x/../y.TxT", "y.TxT", "x/../", "x/..", "x/../", ".txt", ".txt"},
    {"/root/a.B\\c", "c", "/root/a.B\\", "/root", "/root/", ".b\\c", ".b\\c"},
    {"/home/u/\xE6\x96\x87.Hex", "\xE6\x96\x87.Hex", "/home/u/", "/home/u", "/home/u/", ".hex", ".hex"},
};

TEST(PathParts, EveryPartOfEveryPathAsItsCallersGotIt) {
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(FileNameOf(r.path), r.fileName);
    EXPECT_EQ(FolderWithSeparatorOf(r.path), r.folderWithSep);
    EXPECT_EQ(FolderBeforeLastSlash(r.path), r.folderBeforeSlash);
    EXPECT_EQ(ParentFolderOf(r.path), r.parentFolder);
    EXPECT_EQ(LowerExtension(r.path), r.lowerExt);
    EXPECT_EQ(LowerExtensionAfterLastDot(r.path), r.lowerExtAfterDot);
  }
}

}  // namespace
}  // namespace zel
