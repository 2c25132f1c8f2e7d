// Opening web pages, files and folders with the desktop's default application (xdg-open).
// The target is passed as one argument, never through a shell, and only web addresses
// (http, https) and local files or folders that exist are accepted.
#pragma once
#include <string>
#include <vector>

namespace zel {

enum class OpenTargetKind { Refused, WebAddress, LocalPath };

// What kind of target text is: an http(s) address, an existing local path (also as a
// file:// address), or anything else (refused).
OpenTargetKind ClassifyOpenTarget(const std::string& target);

// Starts `opener` (default "xdg-open", searched in PATH) with the target as its only argument
// and does not wait for it. Returns false when the target is refused or the start failed.
bool OpenWithDesktop(const std::string& target, const std::string& opener = "xdg-open");

// The command that opens the file path as text: the desktop's default application for
// text/plain (as "xdg-mime query default text/plain" names it), from its desktop entry in
// applications/ of $XDG_DATA_HOME or $XDG_DATA_DIRS: the Exec line split into its arguments,
// the file codes %f %F (path) and %u %U (its file:// address) filled in, "%%" a percent sign,
// the other codes dropped, and path appended when the line names no file. Empty when no
// application is set, its entry is not found or it runs in a terminal.
std::vector<std::string> TextEditorCommand(const std::string& path);

// Opens an existing regular file as text with that application and does not wait; never with
// the program its own type is associated with, so a saved file is never run. False when path
// is not an existing regular file; a missing application is not reported.
bool OpenAsText(const std::string& path);

// The file:// address of an absolute local path, every byte outside the unreserved set and
// "/" percent-encoded (blanks, "#", "?" and non-ASCII names survive the browser).
std::string FileUrl(const std::string& absolutePath);

// Starts the web browser (`browser`, default "sensible-browser", searched in PATH) with url as
// its only argument and does not wait. Only http(s) addresses and file:// addresses of
// existing local paths are accepted, so a file is shown as a page and never handed to the
// program its type is associated with. False when refused or the start failed.
bool OpenUrlInBrowser(const std::string& url, const std::string& browser = "sensible-browser");

}  // namespace zel
