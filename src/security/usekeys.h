// Use-key generation: every root key and file key of one key set becomes a use key (a
// UseKkfRecord in a ".usekkf" file of the programmer's "KKF/ToUse/<serial>" folder), its key
// derived twice under fresh nonces and the programmer's identity and its use-key block sealed
// with the command head tag. Refusals are silent.
#pragma once
#include <string>

namespace zel {

class SecurityContext;

// Cuts path at its last separator ("/" or "\"): trailing separators are dropped first, then
// tail gets the text after the last one, path keeps the text before it, and the result is its
// 1-based position. Without a separator: -1, tail the whole text, path unchanged.
int SplitAtLastBackslash(std::string& path, std::string& tail);

// btnGenereteUseKeys: the key-set folder is UseKeySourceDir when that names a folder, else the
// one the user picks; it must be <program>/KKF/<valid serial>/<24 characters>. The
// programmer's earlier use keys move to "OldKkf/ToUse/<serial>". A use key that cannot be
// written is logged by name and the run goes on. Returns the number of use keys written, or -1
// when the run ended before any (no key root, cancelled, a folder that is not a key set).
int GenerateUseKeys(SecurityContext& ctx);

}  // namespace zel
