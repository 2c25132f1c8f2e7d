// App packages and the App data-file selection: what the App platform's
// loading road and a pre-load App (through SvcSystem) ask of the security
// manager. They run on the thread that runs the App; their dialogs run on
// the GUI thread through a blocking call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

class SecurityContext;

// list[0] the package path, list[1] (when present) the folder to unpack into,
// else the folder of the App platform's PreLoadDatPath. -1 empty list or the
// package cannot be opened; else the number of entries read, and the list
// holds the names of the entries whose CRC matched, in package order.
int32_t UnpackZelPkg(SecurityContext& ctx, std::vector<std::string>& list);

// Builds the App package that names (at most 512 characters) describes.
// 0 written or cancelled; -1 the package cannot be created; -889 / -888 the
// blocks of PRE_LOAD.DAT cannot be read.
int32_t BuildZelPkg(SecurityContext& ctx, const std::string& names);

// Lets the user choose the data file (mode 0) or flash-algorithm file
// (mode 1) of segment n (0..31); text: the App's text (at most 256
// characters). Any other mode gives -1; negative results are failures.
int32_t SelectAppDataFile(SecurityContext& ctx, const std::string& text, uint32_t n, uint32_t mode);

}  // namespace zel
