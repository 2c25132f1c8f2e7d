// Qt's own messages that say nothing to a user of this program.
#pragma once

namespace zel {

// Qt's platform start looks into the runtime folder (for a sandbox's marker file) and warns
// "QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to ..." when XDG_RUNTIME_DIR is unset.
// The variable may be unset: the program then keeps its command socket in a folder of its own
// in the temporary folder. The call is inside the application object's constructor, so the
// warning is dropped instead: this passes every other message on to the handler in force
// before. Call before the application object is made.
void DropUnsetRuntimeDirWarning();

// A relative XDG_RUNTIME_DIR counts as unset, as the base-directory rules say: it is taken out
// of the environment, so that neither Qt's platform start (which would make that folder below
// the working folder) nor the command socket uses it. Call before the application object is
// made.
void UnsetRelativeRuntimeDir();

}  // namespace zel
