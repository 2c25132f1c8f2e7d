// Opening web pages, files and folders with the desktop's default application (xdg-open).
// The target is passed as one argument, never through a shell, and only web addresses
// (http, https) and local files or folders that exist are accepted.
#pragma once
#include <string>

namespace zel {

enum class OpenTargetKind { Refused, WebAddress, LocalPath };

// What kind of target text is: an http(s) address, an existing local path (also as a
// file:// address), or anything else (refused).
OpenTargetKind ClassifyOpenTarget(const std::string& target);

// Starts `opener` (default "xdg-open", searched in PATH) with the target as its only argument
// and does not wait for it. Returns false when the target is refused or the start failed.
bool OpenWithDesktop(const std::string& target, const std::string& opener = "xdg-open");

// The file:// address of an absolute local path, every byte outside the unreserved set and
// "/" percent-encoded (blanks, "#", "?" and non-ASCII names survive the browser).
std::string FileUrl(const std::string& absolutePath);

// Starts the web browser (`browser`, default "sensible-browser", searched in PATH) with url as
// its only argument and does not wait. Only http(s) addresses and file:// addresses of
// existing local paths are accepted, so a file is shown as a page and never handed to the
// program its type is associated with. False when refused or the start failed.
bool OpenUrlInBrowser(const std::string& url, const std::string& browser = "sensible-browser");

}  // namespace zel
