#include "platform/localcommand_qt.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/programdir.h"
#include "util/files.h"

namespace zel {
namespace {

// Connections waiting in the kernel for the server to take them: newcomers wait there while
// every place is taken, so a burst of several times the places is queued rather than refused.
constexpr int kBacklog = 32;
// Connections taken, and words handled, before the loop gets its turn again.
constexpr int kTurn = 2 * LocalCommandServer::kMaxClients;
// The pause before taking connections again after taking one failed (descriptors used up).
constexpr int kRetryMs = 200;

std::chrono::steady_clock::time_point Now() { return std::chrono::steady_clock::now(); }

// True when path is a folder (not a link) owned by this user that no other user can reach.
bool IsPrivateFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 0077) == 0;
}

// True when a socket can be bound at path (it fits in a socket address with its end mark).
bool FitsSocketAddress(const std::string& path) { return path.size() < sizeof(sockaddr_un{}.sun_path); }

sockaddr_un SocketAddress(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// Who listens on the socket at path.
enum class Listener { None, SameUser, OtherUser };

Listener ProbeListener(const std::string& path) {
  if (!FitsSocketAddress(path)) return Listener::None;
  const sockaddr_un addr = SocketAddress(path);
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

// How long a copy waits for another that is choosing at the same moment; the choice takes a
// few system calls, so only a copy stopped in the middle of it holds the lock that long.
constexpr std::chrono::seconds kChoiceWait{5};

// Who listens at a socket's path is decided under an exclusive lock of the file "<path>.lock"
// beside it: the look for a listener and the listen (or, at the end, the look at whose socket
// is at the path and its removal) are one step that no other copy's step overlaps. Without it,
// two copies that start at the same moment both find no listener and both listen, and the
// later rename puts the earlier copy's socket out of reach while that copy goes on as if it
// served. The lock is held for the step alone, not for the program's life, so a copy whose
// socket a cleaner of temporary files has removed does not keep a new copy from serving.
//
// The holder removes the file while it still holds the lock, so no file is left in the folder
// (the per-user folder in the temporary folder goes when empty). A copy that was waiting for
// the lock of a file removed meanwhile finds the path naming another file, or none, once it
// has the lock, and tries again with the file that is there now.
class ChoiceLock {
 public:
  explicit ChoiceLock(std::string path) : path_(std::move(path)) {
    const auto deadline = Now() + kChoiceWait;
    while (fd_ < 0) {
      const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) {
        openError_ = errno;
        return;
      }
      bool locked = false;
      while (!(locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0) && (errno == EWOULDBLOCK || errno == EINTR) &&
             Now() < deadline)
        ::usleep(1000);
      if (!locked) {
        ::close(fd);
        busy_ = true;
        return;
      }
      struct stat held {}, named {};
      if (::fstat(fd, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino)
        fd_ = fd;
      else
        ::close(fd);
    }
  }
  ~ChoiceLock() {
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    ::close(fd_);
  }
  ChoiceLock(const ChoiceLock&) = delete;
  ChoiceLock& operator=(const ChoiceLock&) = delete;

  // Another copy held the lock for all of kChoiceWait.
  bool Busy() const { return busy_; }
  // The errno of the failed open of the lock file (0 when it opened).
  int OpenError() const { return openError_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool busy_ = false;
  int openError_ = 0;
};

std::string ChoiceLockPath(const std::string& socketPath) { return socketPath + ".lock"; }

}  // namespace

SocketPlace ChooseSocketPlace(const std::string& runtimeDir, const std::string& tempDir) {
  const std::string name = "/" + ExecutableBaseName() + ".sock";
  SocketPlace place;
  // A relative runtime folder counts as none, as the base-directory rules say: it would put the
  // socket wherever the program was started from.
  if (runtimeDir.starts_with('/') && IsPrivateFolder(runtimeDir) && FitsSocketAddress(runtimeDir + name)) {
    place.path = runtimeDir + name;
    return place;
  }
  const std::string own = tempDir + "/" + ExecutableBaseName() + "-" + std::to_string(::geteuid());
  if (!FitsSocketAddress(own + name))
    place.refusal = "its path would be too long: " + own + name;
  else if (!IsUsable(MakePrivateFolder(own)))
    place.refusal = "no private folder for it";
  else
    place = {own + name, true, {}};
  return place;
}

SocketPlace LocalCommandSocketPlace() {
  SocketPlace place =
      ChooseSocketPlace(QFile::encodeName(qEnvironmentVariable("XDG_RUNTIME_DIR")).toStdString(),
                        QFile::encodeName(QDir::tempPath()).toStdString());
  if (place.path.empty())
    std::fprintf(stderr, "Local command socket not offered: %s\n", place.refusal.c_str());
  return place;
}

LocalCommandServer::LocalCommandServer(std::function<int32_t(uint32_t)> onWord, QObject* parent)
    : LocalCommandServer(std::move(onWord), parent, LocalCommandSocketPlace()) {}

LocalCommandServer::LocalCommandServer(std::function<int32_t(uint32_t)> onWord, QObject* parent,
                                       const QString& path)
    : LocalCommandServer(std::move(onWord), parent,
                         SocketPlace{QFile::encodeName(path).toStdString(), false, {}}) {}

LocalCommandServer::LocalCommandServer(std::function<int32_t(uint32_t)> onWord, QObject* parent,
                                       const SocketPlace& place)
    : QObject(parent),
      onWord_(std::move(onWord)),
      path_(QFile::decodeName(QByteArray::fromStdString(place.path))),
      removeFolder_(place.temporaryFolder),
      retryTimer_(new QTimer(this)),
      silenceTimer_(new QTimer(this)),
      resumeTimer_(new QTimer(this)) {
  if (removeFolder_) folderMark_ = MarkOf(place.path.substr(0, place.path.rfind('/')), false);
  retryTimer_->setSingleShot(true);
  connect(retryTimer_, &QTimer::timeout, this, [this] {
    if (listenNotifier_) listenNotifier_->setEnabled(true);
  });
  silenceTimer_->setSingleShot(true);
  connect(silenceTimer_, &QTimer::timeout, this, [this] { DropSilentClients(); });
  resumeTimer_->setSingleShot(true);
  connect(resumeTimer_, &QTimer::timeout, this, [this] {
    HearAll();
    HandleWords();
  });
  // A live socket of this user belongs to another running instance and is left alone: a line
  // on stderr says so, since the words of clients then reach that copy, not this one. One left
  // by a program that has ended, or one that another user listens on, is removed and the path
  // taken over. The look and the listen are one step under the choice lock, so of copies that
  // start together exactly one listens.
  if (place.path.empty()) return;
  std::optional<ChoiceLock> lock;
  lock.emplace(ChoiceLockPath(place.path));
  if (lock->OpenError() == ENOENT && removeFolder_) {
    // A copy that ended has just removed the per-user folder as empty: it is made again.
    const std::string folder = place.path.substr(0, place.path.rfind('/'));
    if (IsUsable(MakePrivateFolder(folder))) {
      folderMark_ = MarkOf(folder, false);
      lock.emplace(ChoiceLockPath(place.path));
    }
  }
  // Without a lock file (one that cannot be made), the choice is made as it was without it.
  if (!lock->Busy() && ProbeListener(place.path) != Listener::SameUser)
    Listen();
  else
    std::fprintf(stderr,
                 "Local command socket not offered: another copy of the program serves %s, so words sent "
                 "there reach that copy.\n",
                 place.path.c_str());
}

LocalCommandServer::~LocalCommandServer() {
  clients_.splice(clients_.end(), asking_);
  while (!clients_.empty()) Drop(clients_, clients_.begin());
  const std::string path = QFile::encodeName(path_).toStdString();
  if (listenFd_ >= 0) {
    listenNotifier_->setEnabled(false);
    ::close(listenFd_);
    // Only the socket this server bound goes. When it was removed (a cleaner of temporary files
    // does that) and another copy of the program listens at the path now, that copy's socket
    // stays. The look and the removal are one step under the choice lock, so a copy that
    // listens at the path in between keeps its socket.
    const ChoiceLock lock(ChoiceLockPath(path));
    if (socketMark_ && MarkOf(path, true) == socketMark_) ::unlink(path.c_str());
  }
  // Our folder in the temporary folder goes when nothing else is left in it, and only when it
  // is still the folder this server found or made.
  const std::string folder = path.substr(0, path.rfind('/'));
  if (folderMark_ && MarkOf(folder, false) == folderMark_) ::rmdir(folder.c_str());
}

std::optional<LocalCommandServer::FileMark> LocalCommandServer::MarkOf(const std::string& path,
                                                                       bool withChangeTime) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  FileMark mark{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), 0};
  if (withChangeTime) mark.changedNs = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  return mark;
}

void LocalCommandServer::SetLimits(std::chrono::milliseconds writeGrace,
                                   std::chrono::milliseconds idleLimit) {
  writeGrace_ = writeGrace;
  idleLimit_ = idleLimit;
  DropSilentClients();
}

// Binds and listens at path_. The socket is made private before it listens, so no other user
// can connect in between. It is bound under a name of its own beside the path and renamed onto
// the path once it listens, so a client that finds the path never finds it refusing (a client
// that waits for the path to appear and then connects, as a starting script does); where that
// name would not fit a socket address, it is bound at the path itself.
void LocalCommandServer::Listen() {
  const std::string path = QFile::encodeName(path_).toStdString();
  if (!FitsSocketAddress(path)) return;
  std::string bound = path + "." + std::to_string(::getpid());
  if (!FitsSocketAddress(bound)) bound = path;
  const sockaddr_un addr = SocketAddress(bound);
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return;
  ::unlink(bound.c_str());
  if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(s);
    return;
  }
  const bool ready = ::chmod(bound.c_str(), 0600) == 0 && ::listen(s, kBacklog) == 0 &&
                     (bound == path || ::rename(bound.c_str(), path.c_str()) == 0);
  socketMark_ = ready ? MarkOf(path, true) : std::nullopt;
  if (!socketMark_) {
    ::close(s);
    if (!ready) ::unlink(bound.c_str());
    return;
  }
  listenFd_ = s;
  listenNotifier_ = new QSocketNotifier(s, QSocketNotifier::Read, this);
  connect(listenNotifier_, &QSocketNotifier::activated, this, [this] { AcceptClients(); });
}

void LocalCommandServer::AcceptClients() {
  TakeConnections();
  HandleWords();
}

void LocalCommandServer::TakeConnections() {
  if (!hearing_) return;
  for (int i = 0; i < kTurn; ++i) {
    // A place is made only for a connection that is there. Without one, taking connections
    // pauses until a place frees or a client's grace has passed; the newcomers wait in the
    // kernel's queue meanwhile.
    if (!ConnectionWaiting()) return;
    if (!MakeRoom()) {
      listenNotifier_->setEnabled(false);
      waitingForRoom_ = true;
      PlanSilenceCheck();
      return;
    }
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      Admit(fd);
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    // A connection that went away before it was taken, or a signal: take the next one.
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
    // Descriptors or memory used up (or any other failure): the client heard from longest ago
    // makes room when its grace has passed, and the socket goes on listening after a pause, so
    // a failure that lasts does not spin the loop.
    if (FrontSilentFor(writeGrace_)) Drop(clients_, clients_.begin());
    listenNotifier_->setEnabled(false);
    retryTimer_->start(kRetryMs);
    return;
  }
}

bool LocalCommandServer::ConnectionWaiting() const {
  pollfd p{listenFd_, POLLIN, 0};
  return ::poll(&p, 1, 0) != 0;  // a failed poll lets accept say what is wrong
}

// Every place for a client without a word is taken, or as many clients are held as may be.
bool LocalCommandServer::Full() const {
  return clients_.size() >= static_cast<size_t>(kMaxClients) ||
         clients_.size() + asking_.size() >= static_cast<size_t>(kMaxHeld);
}

// Frees a place when every place is taken: the client heard from longest ago goes when it has
// been silent for the grace. False when every place holds a client heard from within the grace,
// or the clients held are all waiting for their answers.
bool LocalCommandServer::MakeRoom() {
  while (Full() && FrontSilentFor(writeGrace_)) Drop(clients_, clients_.begin());
  return !Full();
}

// Whether the client heard from longest ago has been silent for limit. Bytes it sent that the
// loop has not handed over yet count as heard (its notifier hands them over next), so a client
// whose word has come is never dropped for silence.
bool LocalCommandServer::FrontSilentFor(std::chrono::milliseconds limit) {
  for (size_t turns = clients_.size(); turns > 0 && Now() - clients_.front().heard >= limit; --turns) {
    const auto c = clients_.begin();
    char byte;
    if (::recv(c->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return true;  // nothing, or gone
    c->heard = Now();
    clients_.splice(clients_.end(), clients_, c);
  }
  return false;
}

void LocalCommandServer::Admit(int fd) {
  Client& c = clients_.emplace_back();
  c.id = ++nextId_;
  c.fd = fd;
  c.heard = Now();
  c.notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  const uint64_t id = c.id;
  connect(c.notifier, &QSocketNotifier::activated, this, [this, id] { Serve(id); });
  // A client that wrote at once has its word heard now, before later arrivals can push it out.
  Hear(std::prev(clients_.end()));
  PlanSilenceCheck();
}

// The notifier's call: what the client sent is read, and a whole word handled in its turn.
void LocalCommandServer::Serve(uint64_t id) {
  if (!hearing_) return;
  const auto c = std::find_if(clients_.begin(), clients_.end(), [id](const Client& w) { return w.id == id; });
  if (c == clients_.end()) return;
  Hear(c);
  HandleWords();
  PlanSilenceCheck();
}

// Reads what a client without a word in hand sent, up to one whole word: a client's next word is
// read only after its answer. A whole word puts the client at the end of the words heard.
void LocalCommandServer::Hear(ClientList::iterator c) {
  for (;;) {
    const ssize_t n = ::recv(c->fd, c->word + c->have, sizeof c->word - c->have, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {  // the client closed its end, or its connection failed
      Drop(clients_, c);
      return;
    }
    c->have += static_cast<int>(n);
    c->heard = Now();
    clients_.splice(clients_.end(), clients_, c);
    if (c->have < 4) continue;
    c->have = 0;
    c->notifier->setEnabled(false);
    c->stage = Client::Stage::Queued;
    c->ticket = 0;
    c->earlyAnswer.reset();
    asking_.splice(asking_.end(), clients_, c);
    // Its place among the clients without a word is free: connections waiting for one are taken.
    ResumeAccepting();
    return;
  }
}

// Reads every client without a word in hand, the one heard from longest ago first: a client just
// answered is at the end, so the words others had sent by then come before its next one.
void LocalCommandServer::HearAll() {
  if (!hearing_) return;
  std::vector<uint64_t> ids;
  for (const Client& c : clients_) ids.push_back(c.id);
  for (uint64_t id : ids) {
    const auto c =
        std::find_if(clients_.begin(), clients_.end(), [id](const Client& w) { return w.id == id; });
    if (c != clients_.end()) Hear(c);
  }
  PlanSilenceCheck();
}

// Handles the words heard, one at a time in their order. Not while a word is handled (its handler
// may serve the window's events, and a word heard then waits until it has returned) nor while
// words are held; the loop gets its turn after a few.
void LocalCommandServer::HandleWords() {
  for (int words = 0; hearing_ && serving_ == 0 && holds_ == 0;) {
    const auto c = std::find_if(asking_.begin(), asking_.end(),
                                [](const Client& w) { return w.stage == Client::Stage::Queued; });
    if (c == asking_.end()) break;
    if (words++ == kTurn) {
      ResumeLater();
      break;
    }
    const uint64_t id = c->id;
    c->stage = Client::Stage::Handled;
    serving_ = id;
    const int32_t answer = onWord_(qFromLittleEndian<quint32>(c->word));
    serving_ = 0;
    const auto after =
        std::find_if(asking_.begin(), asking_.end(), [id](const Client& w) { return w.id == id; });
    if (after == asking_.end()) continue;
    if (after->ticket == 0) {
      Finish(after, answer);
    } else if (after->earlyAnswer) {
      Finish(after, *after->earlyAnswer);
    } else {
      // The client waits aside, unheard, until Answer: its next word comes after the answer.
      after->stage = Client::Stage::PutOff;
    }
    // The words others sent by now come before the answered client's next one.
    HearAll();
  }
  PlanSilenceCheck();
}

// Sends a word's answer; the client is heard again from now on, as one that has just been heard
// from. A client that does not read its answers, or has gone, is dropped.
void LocalCommandServer::Finish(ClientList::iterator c, int32_t answer) {
  char out[4];
  qToLittleEndian<qint32>(answer, out);
  c->heard = Now();
  clients_.splice(clients_.end(), asking_, c);
  if (::send(c->fd, out, sizeof out, MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(sizeof out)) {
    Drop(clients_, c);
    return;
  }
  c->notifier->setEnabled(hearing_);
}

void LocalCommandServer::ResumeLater() {
  if (hearing_ && !resumeTimer_->isActive()) resumeTimer_->start(0);
}

uint64_t LocalCommandServer::AnswerLater() {
  for (Client& c : asking_)
    if (c.id == serving_ && serving_ != 0) {
      if (c.ticket == 0) c.ticket = ++nextId_;
      return c.ticket;
    }
  return 0;
}

void LocalCommandServer::Answer(uint64_t ticket, int32_t answer) {
  const auto c =
      std::find_if(asking_.begin(), asking_.end(), [ticket](const Client& w) { return w.ticket == ticket; });
  if (ticket == 0 || c == asking_.end()) return;
  if (c->stage == Client::Stage::Handled) {  // its handler has not returned yet
    c->earlyAnswer = answer;
    return;
  }
  Finish(c, answer);
  // Its next word, and those heard meanwhile, are handled from the loop: the caller may be
  // answering several clients in their order, and a word handled now would come between.
  ResumeLater();
  PlanSilenceCheck();
}

void LocalCommandServer::AnswerUnhandled(int32_t answer) {
  if (hearing_) return;
  for (auto c = asking_.begin(); c != asking_.end();) {
    const auto next = std::next(c);
    if (c->stage == Client::Stage::Queued) Finish(c, answer);
    c = next;
  }
}

LocalCommandServer::HoldWords::HoldWords(LocalCommandServer* server) : server_(server) {
  if (server_) ++server_->holds_;
}

LocalCommandServer::HoldWords::~HoldWords() {
  if (server_ && --server_->holds_ == 0) server_->ResumeLater();
}

void LocalCommandServer::Drop(ClientList& list, ClientList::iterator c) {
  // The notifier may be the one whose signal runs now: it is switched off here and deleted
  // from the loop.
  c->notifier->setEnabled(false);
  c->notifier->deleteLater();
  ::close(c->fd);
  list.erase(c);
  // A place is free: connections waiting for one are taken again.
  ResumeAccepting();
}

void LocalCommandServer::StopHearing() {
  hearing_ = false;
  if (listenNotifier_) listenNotifier_->setEnabled(false);
  for (Client& c : clients_) c.notifier->setEnabled(false);
  silenceTimer_->stop();
  retryTimer_->stop();
  resumeTimer_->stop();
}

void LocalCommandServer::ResumeAccepting() {
  if (!waitingForRoom_ || !hearing_) return;
  waitingForRoom_ = false;
  listenNotifier_->setEnabled(true);
}

void LocalCommandServer::DropSilentClients() {
  while (FrontSilentFor(idleLimit_)) Drop(clients_, clients_.begin());
  // The client heard from longest ago has had its grace: a waiting newcomer may take its place.
  ResumeAccepting();
  PlanSilenceCheck();
}

// Wakes up when the client heard from longest ago has been silent for the limit, or for the
// grace while newcomers wait for a place.
void LocalCommandServer::PlanSilenceCheck() {
  if (clients_.empty() || !hearing_) {
    silenceTimer_->stop();
    return;
  }
  const auto due = clients_.front().heard + (waitingForRoom_ ? writeGrace_ : idleLimit_) - Now();
  silenceTimer_->start(std::max<std::chrono::milliseconds>(std::chrono::ceil<std::chrono::milliseconds>(due),
                                                           std::chrono::milliseconds(0)));
}

}  // namespace zel
