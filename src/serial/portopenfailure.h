// Why a port could not be opened, in plain words: the line the headless runner prints when its
// --port does not open, and the line on stderr when the window's open fails.
#pragma once

#include <cstdint>
#include <string>

#include "serial/rscom.h"

namespace zel {

// The reason for the engine's last failed open (rscom::LastOpenFailure) of the port (a path, or
// a name under /dev as the engine opens it) with the settings described (such as "8N1 at 115200 baud"):
// "busy: another program holds it", "no such port", "no permission to open it" (with ": add yourself to the
// <group> group" when the port's group may read and write it and the user is not in that group), "not a
// serial port ...", and so on.
std::string PortOpenFailureText(const rscom::OpenFailure& f, const std::string& port,
                                const std::string& settings);

// The words for a port the user may not open: the advice to join the port's group when that
// group may read and write it (groupMayOpen) and the user is not in it.
std::string NoPermissionText(bool groupMayOpen, bool userInGroup, const std::string& groupName);

}  // namespace zel
