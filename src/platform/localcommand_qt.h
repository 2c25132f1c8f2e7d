// A local socket through which another program of the same user opens or closes the port.
// The client writes one 32-bit word (little-endian); the program answers with the 32-bit word 1.
// The socket lives in $XDG_RUNTIME_DIR (else the temporary folder), is named after the program
// and is accessible to its user only.
#pragma once
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

class QLocalServer;

namespace zel {

// The socket path for the running program ("<runtime dir>/zelvane.sock").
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
