// A local socket through which another program of the same user opens or closes the port.
// The client writes one 32-bit word (little-endian); the program answers with the 32-bit word 1.
// The socket is named after the program, is accessible to its user only and lives in a folder
// that only this user can reach: $XDG_RUNTIME_DIR, else a per-user folder in the temporary
// folder. Only a listener of the same user counts as another instance of the program.
//
// A request is one word and one answer, so the server holds few clients at once: a client that
// comes when every place is taken replaces the client heard from longest ago, and a client that
// has sent nothing for a few seconds is dropped. Clients that connect and keep quiet thus never
// use the program's descriptors up, nor hold another client's answer back.
//
// The word's handler may put its answer off (AnswerLater) and give it later (Answer): the
// client then waits aside, out of reach of the dropping rules, and is heard again after it. At
// most kMaxClients wait so; past that the one waiting longest is closed unanswered.
#pragma once
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <string>

class QSocketNotifier;
class QTimer;

namespace zel {

// Where the socket goes.
struct SocketPlace {
  std::string path;              // "<folder>/<program>.sock"; empty when it is not offered
  bool temporaryFolder = false;  // the folder is the per-user one in the temporary folder
  std::string refusal;           // why it is not offered, when path is empty
};

// The socket's place for these folders: in runtimeDir when it is a folder (not a link) of this
// user that no other user can reach and the socket's path fits in a socket address; else in
// "<tempDir>/<program>-<uid>", made with mode 0700 when missing and made 0700 again when it is
// ours but open to others. No place when that folder is taken by another user, a link or a
// file, or when the socket's path in it would be too long as well.
SocketPlace ChooseSocketPlace(const std::string& runtimeDir, const std::string& tempDir);

// The place for the running program, from $XDG_RUNTIME_DIR and the temporary folder. When there
// is none, a line on stderr says why.
SocketPlace LocalCommandSocketPlace();

class LocalCommandServer : public QObject {
  Q_OBJECT
 public:
  // Clients held at once, and how long one may stay silent.
  static constexpr int kMaxClients = 8;
  static constexpr std::chrono::milliseconds kIdleLimit{5000};

  // onWord handles a received word on the GUI thread and returns the answer. This one listens
  // at the program's place; a folder of its own in the temporary folder is removed at the end
  // when it is empty.
  explicit LocalCommandServer(std::function<int32_t(uint32_t)> onWord, QObject* parent = nullptr);
  // The same at path; its folder is left as it is.
  LocalCommandServer(std::function<int32_t(uint32_t)> onWord, QObject* parent, const QString& path);
  ~LocalCommandServer() override;

  // False when the socket could not be created (another instance owns it, or no folder).
  bool IsListening() const { return listenFd_ >= 0; }
  QString Path() const { return path_; }

  // Called by onWord while it handles a word: the word's answer is not sent when onWord
  // returns (its result is then not used) but by Answer with the ticket returned here. 0 when
  // no word is being handled.
  uint64_t AnswerLater();
  // Sends the put-off answer of the ticket; nothing when that client has gone.
  void Answer(uint64_t ticket, int32_t answer);

 private:
  struct Client {
    uint64_t id = 0;
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
    unsigned char word[4] = {};
    int have = 0;  // bytes of the word received so far
    bool answerLater = false;  // onWord put the answer of the word it handles off
    std::chrono::steady_clock::time_point heard;
  };
  using ClientList = std::list<Client>;  // the client heard from longest ago first

  LocalCommandServer(std::function<int32_t(uint32_t)> onWord, QObject* parent, const SocketPlace& place);
  void Listen();
  void AcceptClients();
  void Admit(int fd);
  void Serve(uint64_t id);
  void Drop(ClientList::iterator c);
  void DropSilentClients();
  void PlanSilenceCheck();

  std::function<int32_t(uint32_t)> onWord_;
  QString path_;
  bool removeFolder_ = false;
  int listenFd_ = -1;
  QSocketNotifier* listenNotifier_ = nullptr;
  QTimer* retryTimer_ = nullptr;
  QTimer* silenceTimer_ = nullptr;
  ClientList clients_;
  ClientList waiting_;    // clients whose answer was put off, not heard meanwhile
  uint64_t serving_ = 0;  // the client whose word onWord handles (0 none)
  uint64_t nextId_ = 0;
};

}  // namespace zel
