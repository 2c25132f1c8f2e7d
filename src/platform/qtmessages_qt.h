// Qt's own messages that say nothing to a user of this program.
#pragma once

namespace zel {

// The count Qt reads from QT_FATAL_WARNINGS or QT_FATAL_CRITICALS (variable): with N above 0,
// Qt ends the process right after the Nth warning (critical) has been through the message
// handlers; with 0 or less, or the variable unset or empty, never. A value that is no number
// counts as 1, and "0x" or a leading 0 give a hexadecimal or octal number, as Qt reads it.
int QtFatalMessageCount(const char* variable);

// Qt's platform start looks into the runtime folder (for a sandbox's marker file) and warns
// "QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to ..." when XDG_RUNTIME_DIR is unset.
// The variable may be unset: the program then keeps its command socket in a folder of its own
// in the temporary folder. The call is inside the application object's constructor, so the
// warning is dropped instead: this passes every other message on to the handler in force
// before. With fatal warnings asked for (QT_FATAL_WARNINGS) nothing is dropped: Qt counts the
// warning all the same, and when it ends the process on it, it is the text that says why.
// Call before the application object is made.
void DropUnsetRuntimeDirWarning();

// A relative XDG_RUNTIME_DIR counts as unset, as the base-directory rules say: it is taken out
// of the environment, so that neither Qt's platform start (which would make that folder below
// the working folder) nor the command socket uses it. Call before the application object is
// made.
void UnsetRelativeRuntimeDir();

}  // namespace zel
