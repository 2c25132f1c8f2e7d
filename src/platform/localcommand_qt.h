// A local socket through which another program of the same user opens or closes the port.
// The client writes one 32-bit word (little-endian); the program answers with the 32-bit word 1.
// The socket is named after the program, is accessible to its user only and lives in a folder
// that only this user can reach: $XDG_RUNTIME_DIR, else a per-user folder in the temporary
// folder. Only a listener of the same user counts as another instance of the program.
//
// A request is one word and one answer, so the server holds few clients at once. A client that
// comes when every place is taken replaces the client heard from longest ago once that one has
// been silent for a second; while every place holds a client heard from more recently, newcomers
// wait in the kernel's queue of the socket until a place frees. A client that has sent nothing
// for a few seconds is dropped. A client that writes its word within a second of connecting is
// thus always answered; clients that connect and keep quiet never use the program's descriptors
// up, and give their places to waiting clients after a second.
//
// Words are handled one at a time, in the order they were heard, across clients: a word heard
// while another's handler runs (a handler may serve the window's events) waits until that
// handler has returned. A client is heard again only once its word is answered, and then after
// the words other clients had sent by then, so each client takes its turn. The handler may put
// its answer off (AnswerLater) and give it later (Answer): the client then waits aside, out of
// reach of the dropping rules, while other clients' words are handled. A client whose word has
// been heard is never closed before its answer; at most kMaxHeld clients are held at all, and
// past that newcomers wait in the kernel's queue until a held one has gone.
#pragma once
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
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

// The socket's place for these folders: in runtimeDir when it is the absolute path of a folder
// (not a link) of this user that no other user can reach and the socket's path fits in a
// socket address; else in
// "<tempDir>/<program>-<uid>", made with mode 0700 when missing and made 0700 again when it is
// ours but open to others. No place when that folder is taken by another user, a link or a
// file, or when the socket's path in it would be too long as well.
SocketPlace ChooseSocketPlace(const std::string& runtimeDir, const std::string& tempDir);

// The place for the running program, from $XDG_RUNTIME_DIR (a relative one counts as unset) and
// the temporary folder. When there is none, a line on stderr says why.
SocketPlace LocalCommandSocketPlace();

class LocalCommandServer : public QObject {
  Q_OBJECT
 public:
  // Clients held at once that have no word in hand; how long one keeps its place against
  // newcomers while it says nothing, and how long it may stay silent at all.
  static constexpr int kMaxClients = 8;
  static constexpr std::chrono::milliseconds kWriteGrace{1000};
  static constexpr std::chrono::milliseconds kIdleLimit{5000};
  // Clients held at once in all, those waiting for an answer included.
  static constexpr int kMaxHeld = 4 * kMaxClients;

  // onWord handles a received word on the GUI thread and returns the answer. This one listens
  // at the program's place (when another copy of the program listens there, it does not, and a
  // line on stderr names the place); of copies that start at the same moment exactly one
  // listens, the others say so (the look and the listen are made under a lock file beside the
  // socket, "<path>.lock", which its holder removes once it has listened). A folder of its own
  // in the temporary folder is removed at the end when it is empty. The socket removed at the
  // end is only the one this server bound, not one that another copy has put at the path since.
  explicit LocalCommandServer(std::function<int32_t(uint32_t)> onWord, QObject* parent = nullptr);
  // The same at path; its folder is left as it is.
  LocalCommandServer(std::function<int32_t(uint32_t)> onWord, QObject* parent, const QString& path);
  ~LocalCommandServer() override;

  // False when the socket could not be created (another instance owns it, or no folder).
  bool IsListening() const { return listenFd_ >= 0; }
  QString Path() const { return path_; }
  // The clients held now that have no word in hand (at most kMaxClients, and those answered
  // since the last newcomer).
  size_t ClientsHeld() const { return clients_.size(); }
  // The clients whose word has been heard and not answered yet.
  size_t ClientsAsking() const { return asking_.size(); }

  // Other limits than kWriteGrace and kIdleLimit, for tests: a long grace makes the order in
  // which clients come and write irrelevant, a short one lets a test pass it at once. The
  // clients held are judged by the new limits at once.
  void SetLimits(std::chrono::milliseconds writeGrace, std::chrono::milliseconds idleLimit);

  // Called by onWord while it handles a word: the word's answer is not sent when onWord
  // returns (its result is then not used) but by Answer with the ticket returned here. 0 when
  // no word is being handled.
  uint64_t AnswerLater();
  // Sends the put-off answer of the ticket (when onWord has returned, if it is given before);
  // nothing when that client has gone. The client's next word is handled later, from the loop,
  // behind the words heard meanwhile.
  void Answer(uint64_t ticket, int32_t answer);
  // No connection and no word is taken any more (the program is ending); the answers put off can
  // still be given, and a client answered then is not heard again.
  void StopHearing();
  // After StopHearing: words heard and not handled yet get this answer, so that no client whose
  // word has been heard is left without one.
  void AnswerUnhandled(int32_t answer);

  // While one lives, words are heard but not handled: they are handled after it, in their order.
  // A step that serves the window's events (a stop's log line) is thus not split by a word.
  class HoldWords {
   public:
    explicit HoldWords(LocalCommandServer* server);
    ~HoldWords();
    HoldWords(const HoldWords&) = delete;
    HoldWords& operator=(const HoldWords&) = delete;

   private:
    LocalCommandServer* server_;
  };

 private:
  struct Client {
    uint64_t id = 0;
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
    unsigned char word[4] = {};
    int have = 0;  // bytes of the word received so far
    // A client whose word has been heard: not handled yet, handled now, or its answer put off.
    enum class Stage { Queued, Handled, PutOff } stage = Stage::Queued;
    uint64_t ticket = 0;                 // onWord put the answer of the word off (AnswerLater)
    std::optional<int32_t> earlyAnswer;  // given by Answer before onWord returned
    std::chrono::steady_clock::time_point heard;
  };
  using ClientList = std::list<Client>;

  // Which file a path named when this server took it. The change time tells a file made later
  // in its place apart also when the file system gives it the same inode number.
  struct FileMark {
    uint64_t dev = 0, ino = 0;
    int64_t changedNs = 0;
    bool operator==(const FileMark&) const = default;
  };
  static std::optional<FileMark> MarkOf(const std::string& path, bool withChangeTime);

  LocalCommandServer(std::function<int32_t(uint32_t)> onWord, QObject* parent, const SocketPlace& place);
  void Listen();
  void AcceptClients();
  void TakeConnections();
  bool ConnectionWaiting() const;
  bool Full() const;
  bool MakeRoom();
  bool FrontSilentFor(std::chrono::milliseconds limit);
  void Admit(int fd);
  void Serve(uint64_t id);
  void Hear(ClientList::iterator c);
  void HearAll();
  void HandleWords();
  void Finish(ClientList::iterator c, int32_t answer);
  void ResumeLater();
  void Drop(ClientList& list, ClientList::iterator c);
  void ResumeAccepting();
  void DropSilentClients();
  void PlanSilenceCheck();

  std::function<int32_t(uint32_t)> onWord_;
  QString path_;
  bool removeFolder_ = false;
  std::optional<FileMark> socketMark_, folderMark_;
  int listenFd_ = -1;
  // Taking connections is paused until a place frees (every place holds a client heard from
  // within writeGrace_, or kMaxHeld clients are held).
  bool waitingForRoom_ = false;
  std::chrono::milliseconds writeGrace_ = kWriteGrace, idleLimit_ = kIdleLimit;
  QSocketNotifier* listenNotifier_ = nullptr;
  QTimer* retryTimer_ = nullptr;
  QTimer* silenceTimer_ = nullptr;
  QTimer* resumeTimer_ = nullptr;  // handles the words heard, from the loop
  ClientList clients_;             // clients with no word in hand, the one heard from longest ago first
  ClientList asking_;              // clients whose word has been heard and not answered, in the order heard
  uint64_t serving_ = 0;           // the client whose word onWord handles (0 none)
  int holds_ = 0;                  // HoldWords alive
  bool hearing_ = true;            // connections and words are taken (until StopHearing)
  uint64_t nextId_ = 0;            // of clients and tickets
};

}  // namespace zel
