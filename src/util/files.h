// The one way the program opens, updates and replaces its files, and makes the folders that
// hold keys.
//
// - Nothing here follows a symbolic link at the last component of a path: a link where a file
//   or folder is expected is refused, and a link where a file is replaced whole is replaced by
//   the new file.
// - A reader never blocks on a FIFO or a device: the open is non-blocking, anything but a
//   regular file is refused, and only then is the descriptor made blocking again.
// - A file written whole is written to a new temporary file in its own folder and renamed over
//   the old one, so a failed write leaves the old file as it was, byte for byte.
//
// Failures are reported as an invalid descriptor or a result code, with errno set; each caller
// turns them into its own failure code.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "util/fd.h"

namespace zel {

// Opens an existing regular file for reading. Invalid when the file is missing (ENOENT), is a
// link (ELOOP), or is not a regular file (EISDIR for a folder, EINVAL for a FIFO, a device or a
// socket). The descriptor is blocking; its file position is at the start.
UniqueFd OpenForReading(const std::filesystem::path& path);

// Opens a regular file for reading and writing in place (records or sectors are rewritten where
// they are). With create, a missing file is created empty with mode (the umask applies); an
// existing one keeps its mode. Refused as OpenForReading refuses.
UniqueFd OpenForUpdate(const std::filesystem::path& path, bool create = false, mode_t mode = 0600);

// Adds bytes at the end of the file at path (a log), made with mode when missing. Refused as
// OpenForUpdate refuses. False on any failure.
bool AppendToFile(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Where a whole-file replacement stopped.
enum class ReplaceResult {
  kOk,
  kCannotCreate,  // the target is no file, or the temporary file could not be made (missing folder,
                  // no permission)
  kWriteFailed,   // writing it failed (a full disk, a quota, a file-size limit), or the writer said so
  kCannotCommit,  // it could not be flushed or renamed over the target
};

// Writes the file at path whole: a new temporary file in the same folder is created with mode
// (O_EXCL, the umask applies), written, flushed to the disk and renamed over path; then the
// folder is flushed. A link at path is replaced by the file, never followed. On any failure the
// temporary file is removed and the file at path is left as it was.
ReplaceResult ReplaceFile(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600);
inline ReplaceResult ReplaceFile(const std::filesystem::path& path, const uint8_t* bytes, size_t n,
                                 mode_t mode = 0600) {
  return ReplaceFile(path, std::string_view(reinterpret_cast<const char*>(bytes), n), mode);
}

// The same, for content that is not at hand as one buffer: write gets the temporary file's
// descriptor (empty, open for reading and writing, position 0) and fills it as it likes (write, ftruncate and mmap,
// fallocate). It returns false to give up; the file at path then stays as it was. A writer
// that has its own failure codes keeps them in what it captures.
ReplaceResult ReplaceFileWith(const std::filesystem::path& path, mode_t mode,
                              const std::function<bool(int fd)>& write);

// What MakePrivateFolder found.
enum class PrivateFolder {
  kRefused,    // a link, a file, another user's folder, or it could not be made (errno set)
  kCreated,    // made now, mode 0700
  kExisting,   // already there, a folder of this user that others cannot reach
  kTightened,  // already there, but open to others: set back to 0700 (worth a line in the log)
};

// Makes path a folder of this user that no one else can reach. The parent must exist. An
// existing folder is checked without following a link, and checked and tightened through the
// handle it was opened with, so the folder checked is the one changed.
PrivateFolder MakePrivateFolder(const std::filesystem::path& path);
inline bool IsUsable(PrivateFolder f) { return f != PrivateFolder::kRefused; }

}  // namespace zel
