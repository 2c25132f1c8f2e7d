#include "platform/qtmessages_qt.h"

#include <QString>
#include <QtGlobal>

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

}  // namespace zel
