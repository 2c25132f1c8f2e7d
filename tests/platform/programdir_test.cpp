// Where the program keeps its files: ZELVANE_HOME first; the executable's folder only for a
// portable copy or an existing installation; otherwise the user's data folder, made private.
#include "platform/programdir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "common/test_dir.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

TEST(ProgramDir, ChoosesByEnvironmentMarkerAndExistingSettings) {
  const fs::path root = zeltest::FreshTestDir("zel_programdir_");
  const fs::path plain = root / "build" / "bin";  // a writable executable folder, nothing in it
  const fs::path portable = root / "portable";
  const fs::path installed = root / "installed";
  const fs::path linkedMarker = root / "linkedmarker";
  for (const fs::path& d : {plain, portable, installed, linkedMarker}) fs::create_directories(d);
  zeltest::WriteBytes(portable / "zelvane.portable", "");
  zeltest::WriteBytes(installed / "zelvaneConfig.ini", "[FileSetting]\r\n");
  fs::create_symlink(root / "nowhere", linkedMarker / "zelvane.portable");

  struct Case {
    const char* what;
    ProgramDirSources from;
    fs::path want;
  };
  const Case cases[] = {
      {"ZELVANE_HOME comes first", {"/z/home", "/x/data", "/u", portable, "zelvaneConfig.ini"}, "/z/home"},
      {"a portable copy", {"", "/x/data", "/u", portable, "zelvaneConfig.ini"}, portable},
      {"an existing installation", {"", "/x/data", "/u", installed, "zelvaneConfig.ini"}, installed},
      {"a marker that is a link still marks",
       {"", "/x/data", "/u", linkedMarker, "zelvaneConfig.ini"},
       linkedMarker},
      {"another program's settings do not count",
       {"", "/x/data", "/u", installed, "otherConfig.ini"},
       "/x/data/zelvane"},
      {"a writable build folder is not enough",
       {"", "/x/data", "/u", plain, "zelvaneConfig.ini"},
       "/x/data/zelvane"},
      {"without XDG_DATA_HOME", {"", "", "/u", plain, "zelvaneConfig.ini"}, "/u/.local/share/zelvane"},
      {"no executable folder known", {"", "", "/u", "", "zelvaneConfig.ini"}, "/u/.local/share/zelvane"},
      {"a relative XDG_DATA_HOME is ignored",
       {"", "data", "/u", plain, "zelvaneConfig.ini"},
       "/u/.local/share/zelvane"},
      // Never a shared temporary folder, where another user could have made it first.
      {"no home folder at all", {"", "", "", plain, "zelvaneConfig.ini"}, ""},
      {"no home folder and a relative XDG_DATA_HOME", {"", "data", "", plain, "zelvaneConfig.ini"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseProgramDir(c.from), c.want) << c.what;
  fs::remove_all(root);
}

TEST(ProgramDir, TheDataFolderIsMadePrivateWhenMissing) {
  const fs::path root = zeltest::FreshTestDir("zel_programdir_");
  const char* oldHome = std::getenv("ZELVANE_HOME");
  const std::string keepHome = oldHome ? oldHome : "";
  unsetenv("ZELVANE_HOME");
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  // The test's own folder holds neither a marker nor its settings file.
  const fs::path dir = ProgramDir();
  EXPECT_EQ(dir, root / "data" / "zelvane");
  struct stat st {};
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(ExeDir(), dir.string() + "/");
  unsetenv("XDG_DATA_HOME");
  if (oldHome) setenv("ZELVANE_HOME", keepHome.c_str(), 1);
  fs::remove_all(root);
}

// The program's folder must be this user's own and writable by no one else: another user's
// world-writable folder (named by ZELVANE_HOME), a folder open to others, a file or nothing at
// all is refused with a message naming it.
TEST(ProgramDir, OnlyAFolderOfThisUserThatNoOneElseCanWriteIsUsed) {
  const fs::path root = zeltest::FreshTestDir("zel_programdir_");
  struct Case {
    const char* what;
    std::function<fs::path()> make;
    const char* problem;  // "" when usable
  };
  const Case cases[] = {
      {"a private folder",
       [&] {
         fs::create_directory(root / "mine");
         fs::permissions(root / "mine", fs::perms(0700));
         return root / "mine";
       },
       ""},
      {"a folder others may read",
       [&] {
         fs::create_directory(root / "readable");
         fs::permissions(root / "readable", fs::perms(0755));
         return root / "readable";
       },
       ""},
      {"a folder others may write",
       [&] {
         fs::create_directory(root / "open");
         fs::permissions(root / "open", fs::perms(0777));
         return root / "open";
       },
       "Other users can write into it."},
      {"a folder the group may write",
       [&] {
         fs::create_directory(root / "group");
         fs::permissions(root / "group", fs::perms(0770));
         return root / "group";
       },
       "Other users can write into it."},
      {"a file",
       [&] {
         zeltest::WriteBytes(root / "file", "x");
         return root / "file";
       },
       "It cannot be opened as a folder"},
      {"nothing", [&] { return root / "missing"; }, "It cannot be opened as a folder"},
      {"no folder known", [&] { return fs::path(); }, "neither HOME nor the password database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = c.make();
    const std::string problem = ProgramDirProblem(dir);
    if (*c.problem == 0) {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
      if (!dir.empty()) {
        EXPECT_NE(problem.find(dir.string()), std::string::npos) << problem;
      }
    }
  }
  if (::geteuid() != 0) {
    std::printf("skipped: another user's folder needs root to chown\n");
  } else {
    // Another user's world-writable folder, named by ZELVANE_HOME, with a planted buffer file.
    const fs::path theirs = root / "theirs";
    fs::create_directory(theirs);
    zeltest::WriteBytes(theirs / "ZelKpfSimBuffer.bin", "");
    ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    setenv("ZELVANE_HOME", theirs.c_str(), 1);
    EXPECT_NE(ProgramDirProblem(ProgramDir()).find("another user"), std::string::npos);
    fs::permissions(theirs, fs::perms(0755));
    EXPECT_NE(ProgramDirProblem(ProgramDir()).find("belongs to another user"), std::string::npos);
    unsetenv("ZELVANE_HOME");
  }
  fs::remove_all(root);
}

// Without HOME the home folder comes from the password database, never from a shared
// temporary folder.
TEST(ProgramDir, WithoutHomeThePasswordDatabaseNamesTheHomeFolder) {
  const fs::path root = zeltest::FreshTestDir("zel_programdir_");
  struct passwd* pw = ::getpwuid(::geteuid());
  ASSERT_NE(pw, nullptr);
  const std::string keepHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* oldZel = std::getenv("ZELVANE_HOME");
  const std::string keepZel = oldZel ? oldZel : "";
  unsetenv("ZELVANE_HOME");
  unsetenv("HOME");
  EXPECT_EQ(HomeFolder(), pw->pw_dir);
  // The data folder itself given (an absolute XDG_DATA_HOME) is used as it is, so nothing is
  // made in the real home folder here.
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  EXPECT_EQ(ProgramDir(), root / "data" / "zelvane");
  setenv("HOME", (root / "home").c_str(), 1);
  EXPECT_EQ(HomeFolder(), (root / "home").string());
  unsetenv("XDG_DATA_HOME");
  if (!keepHome.empty())
    setenv("HOME", keepHome.c_str(), 1);
  else
    unsetenv("HOME");
  if (oldZel) setenv("ZELVANE_HOME", keepZel.c_str(), 1);
  fs::remove_all(root);
}

}  // namespace
}  // namespace zel
