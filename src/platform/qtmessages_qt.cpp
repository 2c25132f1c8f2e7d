#include "platform/qtmessages_qt.h"

#include <QString>
#include <QtGlobal>
#include <cstdlib>

namespace zel {
namespace {

QtMessageHandler previousHandler = nullptr;

void DropRuntimeDirWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg &&
      message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to ")))
    return;
  previousHandler(type, context, message);
}

}  // namespace

void DropUnsetRuntimeDirWarning() {
  if (previousHandler) return;
  previousHandler = qInstallMessageHandler(DropRuntimeDirWarning);
}

void UnsetRelativeRuntimeDir() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir && dir[0] != '/') ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace zel
