#include "platform/localcommand_qt.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QtEndian>

#include "platform/programdir.h"

namespace zel {

QString LocalCommandSocketPath() {
  QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (dir.isEmpty() || !QDir(dir).exists()) dir = QDir::tempPath();
  return dir + "/" + QString::fromStdString(ExecutableBaseName()) + ".sock";
}

LocalCommandServer::LocalCommandServer(std::function<int32_t(uint32_t)> onWord, QObject* parent, const QString& path)
    : QObject(parent), onWord_(std::move(onWord)), server_(new QLocalServer(this)), path_(path) {
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // A live socket belongs to another running instance and is left alone (listening with
  // access options would replace it). One left by a program that has ended is removed.
  QLocalSocket probe;
  probe.connectToServer(path_);
  bool alive = probe.waitForConnected(200);
  probe.abort();
  if (!alive) {
    QLocalServer::removeServer(path_);
    server_->listen(path_);
  }
  connect(server_, &QLocalServer::newConnection, this, &LocalCommandServer::OnNewConnection);
}

LocalCommandServer::~LocalCommandServer() { server_->close(); }

bool LocalCommandServer::IsListening() const { return server_->isListening(); }

void LocalCommandServer::OnNewConnection() {
  while (QLocalSocket* s = server_->nextPendingConnection()) {
    connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    connect(s, &QLocalSocket::readyRead, this, [this, s] {
      while (s->bytesAvailable() >= 4) {
        char buf[4];
        s->read(buf, 4);
        uint32_t word = qFromLittleEndian<quint32>(buf);
        int32_t answer = onWord_(word);
        char out[4];
        qToLittleEndian<qint32>(answer, out);
        s->write(out, 4);
        s->flush();
      }
    });
  }
}

}  // namespace zel
