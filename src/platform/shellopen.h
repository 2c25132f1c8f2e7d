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

}  // namespace zel
