// A local socket through which another program of the same user opens or closes the port.
// The client writes one 32-bit word (little-endian); the program answers with the 32-bit word 1.
// The socket is named after the program, is accessible to its user only and lives in a folder
// that only this user can reach: $XDG_RUNTIME_DIR, else a per-user folder in the temporary
// folder. Only a listener of the same user counts as another instance of the program.
#pragma once
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

class QLocalServer;

namespace zel {

// The folder for the socket: runtimeDir when it is a folder (not a link) of this user that no
// other user can reach; else "<tempDir>/<program>-<uid>", made with mode 0700 when missing and
// made 0700 again when it is ours but open to others. Empty when there is no such folder (the
// per-user name is taken by another user, a link or a file): the socket is then not offered.
std::string PrivateSocketFolder(const std::string& runtimeDir, const std::string& tempDir);

// The socket path for the running program ("<private folder>/zelvane.sock"); empty when there
// is no private folder.
QString LocalCommandSocketPath();

class LocalCommandServer : public QObject {
  Q_OBJECT
 public:
  // onWord handles a received word on the GUI thread and returns the answer.
  LocalCommandServer(std::function<int32_t(uint32_t)> onWord, QObject* parent = nullptr,
                     const QString& path = LocalCommandSocketPath());
  ~LocalCommandServer() override;

  // False when the socket could not be created (another instance owns it, or no folder).
  bool IsListening() const;
  QString Path() const { return path_; }

 private:
  void OnNewConnection();
  std::function<int32_t(uint32_t)> onWord_;
  QLocalServer* server_;
  QString path_;
};

}  // namespace zel
