#include "platform/localcommand_qt.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QtEndian>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/programdir.h"
#include "util/files.h"

namespace zel {
namespace {

// True when path is a folder (not a link) owned by this user that no other user can reach.
bool IsPrivateFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 0077) == 0;
}

// Who listens on the socket at path.
enum class Listener { None, SameUser, OtherUser };

Listener ProbeListener(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return Listener::None;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return Listener::None;
  Listener who = Listener::None;
  if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    // The peer's credentials are those of the process that listens.
    ucred cred{};
    socklen_t len = sizeof cred;
    who = ::getsockopt(s, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid()
              ? Listener::SameUser
              : Listener::OtherUser;
  } else if (errno == EAGAIN) {
    // A listener whose queue is full is alive, but whose it is cannot be told: leave it.
    who = Listener::SameUser;
  }
  ::close(s);
  return who;
}

}  // namespace

std::string PrivateSocketFolder(const std::string& runtimeDir, const std::string& tempDir) {
  if (!runtimeDir.empty() && IsPrivateFolder(runtimeDir)) return runtimeDir;
  std::string own = tempDir + "/" + ExecutableBaseName() + "-" + std::to_string(::geteuid());
  return IsUsable(MakePrivateFolder(own)) ? own : std::string();
}

QString LocalCommandSocketPath() {
  std::string dir =
      PrivateSocketFolder(QFile::encodeName(qEnvironmentVariable("XDG_RUNTIME_DIR")).toStdString(),
                          QFile::encodeName(QDir::tempPath()).toStdString());
  if (dir.empty()) {
    std::fprintf(stderr, "Local command socket not offered: no private folder for it\n");
    return QString();
  }
  return QFile::decodeName(QByteArray::fromStdString(dir + "/" + ExecutableBaseName() + ".sock"));
}

LocalCommandServer::LocalCommandServer(std::function<int32_t(uint32_t)> onWord, QObject* parent,
                                       const QString& path)
    : QObject(parent), onWord_(std::move(onWord)), server_(new QLocalServer(this)), path_(path) {
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // A live socket of this user belongs to another running instance and is left alone
  // (listening with access options would replace it). One left by a program that has ended,
  // or one that another user listens on, is removed and the path taken over.
  if (!path_.isEmpty() && ProbeListener(QFile::encodeName(path_).toStdString()) != Listener::SameUser) {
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
