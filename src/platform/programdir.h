// Where the program keeps the files that sit "beside the executable".
#pragma once
#include <filesystem>
#include <string>

namespace zel {

// The executable's own path (from /proc/self/exe).
std::filesystem::path ExecutablePath();

// The folder for the program's own files: $ZELVANE_HOME when set; else the executable's
// folder when it is a portable copy (a file "zelvane.portable" beside the executable) or an
// existing installation (the settings file is there already); else $XDG_DATA_HOME/zelvane
// when that is an absolute path, or ~/.local/share/zelvane, the home folder taken from the
// password database when HOME is not set. The folder is created when missing, the last level
// with mode 0700, and becomes a guarded folder tree (util/files.h). Empty when no home folder
// is known.
std::filesystem::path ProgramDir();

// The user's home folder: $HOME, or the password database's entry when HOME is not set; empty
// when neither names one.
std::string HomeFolder();

// Why dir cannot be the program's folder, as a message naming it: missing or no folder,
// another user's, or writable by others (a planted file there could be read or mapped as the
// program's own). Empty when it is this user's folder and no one else can write into it.
std::string ProgramDirProblem(const std::filesystem::path& dir);

// What ProgramDir() decides from: the environment and the executable's folder.
struct ProgramDirSources {
  std::string zelvaneHome;  // $ZELVANE_HOME
  std::string xdgDataHome;  // $XDG_DATA_HOME
  std::string home;         // $HOME
  std::filesystem::path exeDir;
  std::string configName;  // the settings file that marks an existing installation
};
// The folder ProgramDir() uses for these sources (nothing is created).
std::filesystem::path ChooseProgramDir(const ProgramDirSources& from);

// The file that makes the executable's folder the program's folder.
inline constexpr const char* kPortableMarkerName = "zelvane.portable";

// ProgramDir() as text with a trailing separator, for appending file names.
std::string ExeDir();

// The executable's file name without extension ("zelvane").
std::string ExecutableBaseName();

// Settings files named after the executable: "zelvaneConfig.ini", "zelvaneKeyFormConfig.ini".
std::string ConfigIniName();
std::string KeyFormConfigIniName();

}  // namespace zel
