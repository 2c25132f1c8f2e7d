/*
 * Installs a Qt message handler that drops the unset-XDG_RUNTIME_DIR warning and hands every other
 * message to the handler it replaced, and removes a relative XDG_RUNTIME_DIR from the environment.
 */
#include "platform/qtmessages_qt.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstdlib>

namespace zel {
namespace {

QtMessageHandler previousHandler = nullptr;
// Set once, before the handler is installed.
bool dropRuntimeDirWarning = true;

void DropRuntimeDirWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (dropRuntimeDirWarning && type == QtWarningMsg &&
      message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to ")))
    return;
  previousHandler(type, context, message);
}

}  // namespace

int QtFatalMessageCount(const char* variable) {
  const QByteArray value = qgetenv(variable);
  if (value.isEmpty()) return 0;
  bool ok = false;
  // Base 0 reads "0x10" as 16 and "010" as 8; text that is no number gives 1, as Qt counts it.
  const int count = value.toInt(&ok, 0);
  return ok ? count : 1;
}

void DropUnsetRuntimeDirWarning() {
  // Once the handler is installed, later calls return here, so it never chains to itself.
  if (previousHandler) return;
  dropRuntimeDirWarning = QtFatalMessageCount("QT_FATAL_WARNINGS") <= 0;
  previousHandler = qInstallMessageHandler(DropRuntimeDirWarning);
}

void UnsetRelativeRuntimeDir() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir && dir[0] != '/') ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace zel
