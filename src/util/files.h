// The one way the program opens, updates and replaces its files, and makes the folders that
// hold keys.
//
// - A writer never follows a symbolic link at the last component of a path: a link where a file
//   or folder is updated is refused, and a link where a file is replaced whole is replaced by
//   the new file. A reader refuses a link too, unless it reads a file the user chose
//   (Links::kFollow).
// - A reader never blocks on a FIFO or a device: the open is non-blocking, anything but a
//   regular file is refused, and only then is the descriptor made blocking again.
// - Every writer opens the folder it writes into once and creates, updates and renames its
//   files relative to that descriptor, so the folder it looked at is the folder written. Below
//   a guarded folder tree (the program's folder, GuardFolderTree) that folder is reached one
//   level at a time without following a link, and every level must be this user's own.
// - A file written whole is written to a new temporary file in its own folder and renamed over
//   the old one, so a failed write leaves the old file as it was, byte for byte. A failed
//   append leaves the file at its old length.
// - A file updated in place must be this user's and have no other name (no hard link), so an
//   update never reaches a file outside through a second name.
//
// Failures are reported as an invalid descriptor or a result code, with errno set; each caller
// turns them into its own failure code.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/fd.h"

namespace zel {

// Whether a reader follows a symbolic link at the file's name: only for a file the user chose
// (in a dialog or on a command line), as every desktop program does.
enum class Links { kRefuse, kFollow };

// Opens an existing regular file for reading. Invalid when the file is missing (ENOENT), is a
// link and links are refused (ELOOP), or is not a regular file (EISDIR for a folder, EINVAL for
// a FIFO, a device or a socket). The descriptor is blocking; its file position is at the start.
UniqueFd OpenForReading(const std::filesystem::path& path, Links links = Links::kRefuse);

// Marks root (a folder this user owns) as a tree the program writes its own files into. A
// writer whose folder lies below it reaches that folder from root one level at a time without
// following a link and refuses a level that is not this user's own folder. Marking the same
// root again does nothing.
void GuardFolderTree(const std::filesystem::path& root);

// Opens the folder a writer writes into (see GuardFolderTree): invalid when it is missing
// (ENOENT), a link below a guarded root (ELOOP or ENOTDIR) or another user's folder there
// (EPERM). Outside guarded trees the path is followed as given (a folder the user chose).
UniqueFd OpenFolderForWriting(const std::filesystem::path& folder);

// Opens a regular file for reading and writing in place (records or sectors are rewritten where
// they are). With create, a missing file is created empty with mode (the umask applies); an
// existing one keeps its mode. Refused as OpenForReading refuses, and also when the file has
// another name (EMLINK) or belongs to another user (EPERM).
UniqueFd OpenForUpdate(const std::filesystem::path& path, bool create = false, mode_t mode = 0600);
// The same for the file name in the folder open at dirFd.
UniqueFd OpenForUpdateIn(int dirFd, const std::string& name, bool create = false, mode_t mode = 0600);

// Creates a new, empty regular file at path with mode (the umask applies) for writing, in the
// folder opened as OpenFolderForWriting opens it: invalid when anything stands at path already
// (EEXIST, a link too) or the folder is refused.
UniqueFd CreateNewFile(const std::filesystem::path& path, mode_t mode);

// Adds bytes at the end of the file at path (a log), made with mode when missing. Refused as
// OpenForUpdate refuses. False on any failure; a write that fails part way is cut back, so the
// file keeps its old length.
bool AppendToFile(const std::filesystem::path& path, std::string_view bytes, mode_t mode);
// The same for the file name in the folder open at dirFd, and for a file opened for update.
bool AppendToFileIn(int dirFd, const std::string& name, std::string_view bytes, mode_t mode);
bool AppendToOpenFile(const UniqueFd& fd, std::string_view bytes);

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
// The same for the file name in the folder open at dirFd.
ReplaceResult ReplaceFileIn(int dirFd, const std::string& name, mode_t mode,
                            const std::function<bool(int fd)>& write);

// What MakePrivateFolder found.
enum class PrivateFolder {
  kRefused,    // a link, a file, another user's folder, or it could not be made (errno set)
  kCreated,    // made now, mode 0700
  kExisting,   // already there, a folder of this user that others cannot reach
  kTightened,  // already there, but open to others: set back to 0700 (worth a line in the log)
};

// Makes path a folder of this user that no one else can reach. The parent must exist. The
// folder is made and opened relative to its parent's descriptor without following a link, and
// checked and tightened through its own descriptor, so the folder checked is the one changed.
PrivateFolder MakePrivateFolder(const std::filesystem::path& path);
inline bool IsUsable(PrivateFolder f) { return f != PrivateFolder::kRefused; }
// The same, and the folder's descriptor (invalid when refused) for creating files in it.
UniqueFd OpenPrivateFolder(const std::filesystem::path& path, PrivateFolder* made);

}  // namespace zel
