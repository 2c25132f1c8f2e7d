// Where the program keeps the files that sit "beside the executable".
#pragma once
#include <filesystem>
#include <string>

namespace zel {

// The executable's own path (from /proc/self/exe).
std::filesystem::path ExecutablePath();

// The folder for the program's own files: $ZELVANE_HOME when set, else the
// executable's folder when it is writable, else $XDG_DATA_HOME/zelvane
// (~/.local/share/zelvane). The folder is created when missing.
std::filesystem::path ProgramDir();

// ProgramDir() as text with a trailing separator, for appending file names.
std::string ExeDir();

// The executable's file name without extension ("zelvane").
std::string ExecutableBaseName();

// Settings files named after the executable: "zelvaneConfig.ini", "zelvaneKeyFormConfig.ini".
std::string ConfigIniName();
std::string KeyFormConfigIniName();

}  // namespace zel
