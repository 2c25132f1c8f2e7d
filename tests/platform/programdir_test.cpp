// Where the program keeps its files: ZELVANE_HOME first; the executable's folder only for a
// portable copy or an existing installation; otherwise the user's data folder, made private.
#include "platform/programdir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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
      {"a marker that is a link still marks", {"", "/x/data", "/u", linkedMarker, "zelvaneConfig.ini"},
       linkedMarker},
      {"another program's settings do not count", {"", "/x/data", "/u", installed, "otherConfig.ini"},
       "/x/data/zelvane"},
      {"a writable build folder is not enough", {"", "/x/data", "/u", plain, "zelvaneConfig.ini"},
       "/x/data/zelvane"},
      {"without XDG_DATA_HOME", {"", "", "/u", plain, "zelvaneConfig.ini"}, "/u/.local/share/zelvane"},
      {"no executable folder known", {"", "", "/u", "", "zelvaneConfig.ini"}, "/u/.local/share/zelvane"},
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

}  // namespace
}  // namespace zel
