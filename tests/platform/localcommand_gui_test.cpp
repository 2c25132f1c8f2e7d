#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QApplication>
#include <QDir>
#include <QThread>
#include <QLocalSocket>
#include <QShortcut>
#include <QSocketNotifier>
#include <QWidget>
#include <QtEndian>

#include "common/qt_test_util.h"
#include "common/test_dir.h"
#include "platform/hotkeys_qt.h"
#include "platform/localcommand_qt.h"
#include "platform/programdir.h"

namespace {

// Sends one word and waits for the answer while the server side runs in this thread's loop.
int32_t Ask(const QString& path, uint32_t word) {
  QLocalSocket s;
  s.connectToServer(path);
  if (!s.waitForConnected(30000)) return -100;
  char buf[4];
  qToLittleEndian<quint32>(word, buf);
  s.write(buf, 4);
  s.flush();
  for (int i = 0; i < 1500 && s.bytesAvailable() < 4; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    s.waitForReadyRead(10);
  }
  if (s.bytesAvailable() < 4) return -101;
  s.read(buf, 4);
  return qFromLittleEndian<qint32>(buf);
}

TEST(LocalCommand, AnswersOneForEveryWordAndIsPrivate) {
  QString path = QDir::tempPath() + "/zel_cmd_test_" + QString::number(::getpid()) + ".sock";
  std::vector<uint32_t> seen;
  zel::LocalCommandServer server(
      [&](uint32_t w) {
        seen.push_back(w);
        return 1;
      },
      nullptr, path);
  ASSERT_TRUE(server.IsListening());
  struct stat st {};
  ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u) << "socket must be private to its user";
  EXPECT_EQ(Ask(path, 0), 1);
  EXPECT_EQ(Ask(path, 1), 1);
  EXPECT_EQ(Ask(path, 0xFFFFFFFEu), 1);
  EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1, 0xFFFFFFFEu}));

  // A second program finds the socket in use and leaves it alone.
  zel::LocalCommandServer second([](uint32_t) { return 1; }, nullptr, path);
  EXPECT_FALSE(second.IsListening());
  EXPECT_EQ(Ask(path, 1), 1);
  EXPECT_EQ(seen.size(), 4u);
}

namespace fs = std::filesystem;

// A fresh folder with a short path, so a socket's path in it fits in a socket address.
fs::path ShortTestDir() {
  char dir[] = "/tmp/zcmdXXXXXX";
  return ::mkdtemp(dir) ? fs::path(dir) : fs::path();
}

struct stat Lstat(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) st.st_mode = 0;
  return st;
}

// The socket's folder is one that only this user reaches: the runtime folder when it is
// private, else a per-user folder in the temporary folder. Folders of others, links and
// files are never used.
TEST(LocalCommandFolder, OnlyAPrivateFolderOfThisUser) {
  const fs::path dir = ShortTestDir();
  const fs::path run = dir / "run", tmp = dir / "tmp";
  fs::create_directories(run);
  fs::create_directories(tmp);
  const fs::path own = tmp / (zel::ExecutableBaseName() + "-" + std::to_string(::geteuid()));
  auto folder = [&](const fs::path& runtime) {
    const zel::SocketPlace place = zel::ChooseSocketPlace(runtime.string(), tmp.string());
    if (place.path.empty()) return std::string();
    const fs::path path = place.path;
    EXPECT_EQ(path.filename(), zel::ExecutableBaseName() + ".sock");
    EXPECT_EQ(place.temporaryFolder, path.parent_path() == own);
    return path.parent_path().string();
  };

  ::chmod(run.c_str(), 0700);
  EXPECT_EQ(folder(run), run.string());
  EXPECT_FALSE(fs::exists(own));

  // No runtime folder, or one that others can reach: the per-user folder, made 0700.
  for (const fs::path& r : {fs::path(), dir / "missing"}) {
    EXPECT_EQ(folder(r), own.string());
    const struct stat st = Lstat(own);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
  ::chmod(run.c_str(), 0755);
  EXPECT_EQ(folder(run), own.string());

  // Our own folder that others could reach is made private again before use.
  ::chmod(own.c_str(), 0777);
  EXPECT_EQ(folder(fs::path()), own.string());
  EXPECT_EQ(Lstat(own).st_mode & 07777, 0700u);

  // A link (even to a private folder of ours) or a file in its place is refused.
  fs::remove_all(own);
  ::chmod(run.c_str(), 0700);
  fs::create_directory_symlink(run, own);
  EXPECT_EQ(folder(fs::path()), "");
  fs::remove(own);
  zeltest::WriteBytes(own, "x");
  EXPECT_EQ(folder(fs::path()), "");
  fs::remove(own);

  // Folders that belong to another user are refused (needs root to make one).
  if (::geteuid() == 0) {
    fs::create_directory(own);
    ::chmod(own.c_str(), 0700);
    ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(run.c_str(), 65534, 65534), 0);
    EXPECT_EQ(folder(run), "");
  }
  fs::remove_all(dir);
}

// A runtime folder whose socket path would not fit in a socket address is passed over for
// the per-user folder; when that path is too long as well, the socket is not offered, with the
// reason, and no folder is made.
TEST(LocalCommandFolder, APathTooLongForASocketIsPassedOver) {
  const fs::path dir = ShortTestDir();
  const fs::path longRun = dir / std::string(150, 'r'), shortTmp = dir / "t",
                 longTmp = dir / std::string(150, 't');
  for (const fs::path& p : {longRun, shortTmp, longTmp}) fs::create_directories(p);
  ::chmod(longRun.c_str(), 0700);
  const std::string ownName = zel::ExecutableBaseName() + "-" + std::to_string(::geteuid());

  const zel::SocketPlace fallback = zel::ChooseSocketPlace(longRun.string(), shortTmp.string());
  EXPECT_EQ(fallback.path, (shortTmp / ownName / (zel::ExecutableBaseName() + ".sock")).string());
  EXPECT_TRUE(fallback.temporaryFolder);
  EXPECT_TRUE(fs::is_directory(shortTmp / ownName));

  const zel::SocketPlace none = zel::ChooseSocketPlace(longRun.string(), longTmp.string());
  EXPECT_EQ(none.path, "");
  EXPECT_NE(none.refusal.find("too long"), std::string::npos) << none.refusal;
  EXPECT_FALSE(fs::exists(longTmp / ownName));
  fs::remove_all(dir);
}

// A raw client socket connected to path without waiting for the server (-1 on failure).
int ConnectRaw(const QString& path) {
  const std::string p = path.toStdString();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(s);
    s = -1;
  }
  return s;
}

// True once the server has closed its end of the client socket s.
bool ClosedByServer(int s) {
  char c;
  return ::recv(s, &c, 1, MSG_DONTWAIT) == 0;
}

// Clients that connect and say nothing neither use the server up nor hold another client's
// answer back for long: it holds a few at once (a newcomer replaces the one heard from longest
// ago once that one has been silent for a second) and drops one that stays silent, half a word
// sent or none.
TEST(LocalCommand, SilentClientsAreBoundedAndDropped) {
  const QString path = QDir::tempPath() + "/zel_cmd_idle_" + QString::number(::getpid()) + ".sock";
  zel::LocalCommandServer server([](uint32_t) { return 1; }, nullptr, path);
  ASSERT_TRUE(server.IsListening());
  std::vector<int> idle;
  for (int i = 0; i < zel::LocalCommandServer::kMaxClients + 4; ++i) idle.push_back(ConnectRaw(path));
  ASSERT_EQ(std::count(idle.begin(), idle.end(), -1), 0);
  ASSERT_EQ(::send(idle.back(), "\x01\x02", 2, MSG_NOSIGNAL), 2);
  EXPECT_TRUE(zeltest::PumpUntil([&] { return ClosedByServer(idle[3]); }))
      << "more clients held than the bound";
  EXPECT_EQ(Ask(path, 0), 1) << "a silent client held the answer back";
  EXPECT_TRUE(zeltest::PumpUntil([&] {
    return std::all_of(idle.begin(), idle.end(), [](int s) { return ClosedByServer(s); });
  })) << "silent clients are kept";
  for (int s : idle) ::close(s);
}

// A word sent on the raw client socket s (false when it could not be sent whole).
bool SendWord(int s, uint32_t word) {
  unsigned char w[4];
  qToLittleEndian<quint32>(word, w);
  return ::send(s, w, 4, MSG_NOSIGNAL) == 4;
}

// True once the answer 1 has come on the raw client socket s.
bool AnsweredOne(int s) {
  unsigned char a[4];
  return ::recv(s, a, 4, MSG_DONTWAIT | MSG_PEEK) == 4 && ::recv(s, a, 4, 0) == 4 &&
         qFromLittleEndian<qint32>(a) == 1;
}

// A server at a path of its own that notes every word it answers, with a grace and an idle
// limit that no test waits for.
struct RecordingServer {
  explicit RecordingServer(const char* name)
      : path(QDir::tempPath() + "/zel_cmd_" + name + "_" + QString::number(::getpid()) + ".sock"),
        server(
            [this](uint32_t w) {
              seen.push_back(w);
              return 1;
            },
            nullptr, path) {
    server.SetLimits(std::chrono::hours(1), std::chrono::hours(1));
  }
  QString path;
  std::vector<uint32_t> seen;
  zel::LocalCommandServer server;
};

// Clients that connect in a burst, more than the places, and write their word only once all of
// them have connected: every word is answered. Those beyond the places wait in the kernel's
// queue until an answered client leaves, rather than pushing out a client that is about to
// write. A long grace makes the order in which the loop sees the clients irrelevant.
TEST(LocalCommand, EveryClientOfABurstIsAnswered) {
  RecordingServer burst("burst");
  auto& [path, seen, server] = burst;
  ASSERT_TRUE(server.IsListening());
  constexpr int kClients = 3 * zel::LocalCommandServer::kMaxClients;
  std::vector<int> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(ConnectRaw(path));
    ASSERT_GE(clients.back(), 0) << "connection " << i << " refused";
    // The server takes what it will of the connections so far.
    for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
  }
  EXPECT_EQ(server.ClientsHeld(), static_cast<size_t>(zel::LocalCommandServer::kMaxClients));
  for (int i = 0; i < kClients; ++i)
    EXPECT_TRUE(SendWord(clients[i], i)) << "client " << i << " was pushed out";
  // A client goes as soon as it has its answer, as a real one does.
  int answered = 0;
  EXPECT_TRUE(zeltest::PumpUntil([&] {
    for (int& c : clients) {
      if (c >= 0 && AnsweredOne(c)) {
        ::close(c);
        c = -1;
        ++answered;
      }
    }
    return answered == kClients;
  })) << answered
      << " of " << kClients << " answered";
  for (int c : clients)
    if (c >= 0) ::close(c);
  std::sort(seen.begin(), seen.end());
  std::vector<uint32_t> all(kClients);
  for (int i = 0; i < kClients; ++i) all[i] = i;
  EXPECT_EQ(seen, all);
}

// A newcomer takes the place of a silent client only once that client's grace has passed, and
// a client whose word has come is never taken for silent, even when the loop has not read the
// word yet.
TEST(LocalCommand, ANewcomerWaitsForTheGraceAndPushesOutOnlyASilentClient) {
  RecordingServer grace("grace");
  auto& [path, seen, server] = grace;
  ASSERT_TRUE(server.IsListening());
  constexpr int kPlaces = zel::LocalCommandServer::kMaxClients;
  std::vector<int> held;
  for (int i = 0; i < kPlaces; ++i) held.push_back(ConnectRaw(path));
  ASSERT_EQ(std::count(held.begin(), held.end(), -1), 0);
  ASSERT_TRUE(zeltest::PumpUntil([&] { return server.ClientsHeld() == static_cast<size_t>(kPlaces); }));
  auto closedByServer = [&] {
    std::vector<int> closed;
    for (int i = 0; i < kPlaces; ++i)
      if (ClosedByServer(held[i])) closed.push_back(i);
    return closed;
  };

  // Every place holds a client within its grace: the newcomer waits in the queue, its word unread.
  const int newcomer = ConnectRaw(path);
  ASSERT_GE(newcomer, 0);
  ASSERT_TRUE(SendWord(newcomer, 100));
  for (int turn = 0; turn < 20; ++turn) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(closedByServer(), std::vector<int>{}) << "a client within its grace was pushed out";

  // Once the grace has passed, the newcomer takes the place of the client heard from longest ago.
  server.SetLimits(std::chrono::milliseconds(0), std::chrono::hours(1));
  EXPECT_TRUE(zeltest::PumpUntil([&] { return AnsweredOne(newcomer); })) << "the newcomer was not answered";
  EXPECT_EQ(seen, std::vector<uint32_t>{100});
  EXPECT_EQ(closedByServer(), std::vector<int>{0});

  // Two clients have written, and the loop has not read their words yet, when every client has
  // been silent too long: those two stay and are answered, the silent ones go.
  ASSERT_TRUE(SendWord(held[1], 1));
  ASSERT_TRUE(SendWord(held[2], 2));
  server.SetLimits(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
  EXPECT_EQ(closedByServer(), (std::vector<int>{0, 3, 4, 5, 6, 7}));
  for (int i : {1, 2})
    EXPECT_TRUE(zeltest::PumpUntil([&] { return AnsweredOne(held[i]); })) << "client " << i;
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 100}));
  ::close(newcomer);
  for (int s : held) ::close(s);
}

// A flood of clients that connect and never write, far more than the places: the server never
// holds more than its places, goes on taking connections and answers a client that writes.
TEST(LocalCommand, AFloodOfSilentClientsNeverTakesTheSocketAway) {
  constexpr size_t kFlood = 1100;
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur < kFlood + 200) {
    rlimit more = files;
    more.rlim_cur = std::min<rlim_t>(files.rlim_max, kFlood + 200);
    if (::setrlimit(RLIMIT_NOFILE, &more) != 0 || more.rlim_cur < kFlood + 200)
      GTEST_SKIP() << "too few descriptors for the flood";
  }
  const QString path = QDir::tempPath() + "/zel_cmd_flood_" + QString::number(::getpid()) + ".sock";
  zel::LocalCommandServer server([](uint32_t) { return 1; }, nullptr, path);
  ASSERT_TRUE(server.IsListening());
  // A short grace, so that the flood passes through the places quickly.
  server.SetLimits(std::chrono::milliseconds(10), zel::LocalCommandServer::kIdleLimit);
  size_t mostHeld = 0;
  // A connection, made once the kernel's queue has room: while it is full, the server makes
  // room as the grace passes.
  auto connect = [&] {
    int s = -1;
    zeltest::PumpUntil([&] {
      mostHeld = std::max(mostHeld, server.ClientsHeld());
      return (s = ConnectRaw(path)) >= 0;
    });
    return s;
  };
  std::vector<int> silent;
  while (silent.size() < kFlood) {
    const int s = connect();
    if (s < 0) break;
    silent.push_back(s);
  }
  EXPECT_EQ(silent.size(), kFlood) << "the socket stopped taking connections";
  const int asking = connect();
  ASSERT_GE(asking, 0);
  EXPECT_TRUE(SendWord(asking, 0));
  EXPECT_TRUE(zeltest::PumpUntil([&] {
    mostHeld = std::max(mostHeld, server.ClientsHeld());
    return AnsweredOne(asking);
  })) << "a client among the flood is not answered";
  EXPECT_LE(mostHeld, static_cast<size_t>(zel::LocalCommandServer::kMaxClients));
  ::close(asking);
  for (int s : silent) ::close(s);
  if (files.rlim_cur < kFlood + 200) ::setrlimit(RLIMIT_NOFILE, &files);
}

// The next answer on the raw client socket s, serving the loop meanwhile; -101 when none came.
int32_t AnswerOn(int s) {
  char buf[4];
  ssize_t have = 0;
  if (!zeltest::PumpUntil([&] {
        const ssize_t n = ::recv(s, buf + have, sizeof buf - have, MSG_DONTWAIT);
        if (n > 0) have += n;
        return have == 4;
      }))
    return -101;
  return qFromLittleEndian<qint32>(buf);
}

// True when nothing waits on the raw client socket s (no answer, and it is not closed).
bool NothingFor(int s) {
  char c;
  return ::recv(s, &c, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN;
}

// A word whose handler puts the answer off: the client waits aside while others are served,
// its next word is handled only after the answer, and a client waiting so is never closed
// unanswered, however many wait.
TEST(LocalCommand, AnAnswerPutOffComesWhenGivenAndOthersAreServedMeanwhile) {
  const QString path = QDir::tempPath() + "/zel_cmd_later_" + QString::number(::getpid()) + ".sock";
  zel::LocalCommandServer* server = nullptr;
  std::vector<uint32_t> seen;
  std::vector<uint64_t> later;
  server = new zel::LocalCommandServer(
      [&](uint32_t w) {
        seen.push_back(w);
        if (w == 1) later.push_back(server->AnswerLater());
        return w == 1 ? -5 : 7;
      },
      nullptr, path);
  ASSERT_TRUE(server->IsListening());
  EXPECT_EQ(server->AnswerLater(), 0u) << "no word is being handled";

  const int a = ConnectRaw(path);
  ASSERT_GE(a, 0);
  ASSERT_TRUE(SendWord(a, 1));
  ASSERT_TRUE(zeltest::PumpUntil([&] { return seen.size() == 1; }));
  ASSERT_EQ(later.size(), 1u);
  ASSERT_NE(later[0], 0u);
  EXPECT_TRUE(NothingFor(a)) << "the answer was not put off";
  ASSERT_TRUE(SendWord(a, 0));  // waits behind the answer
  EXPECT_EQ(Ask(path, 0), 7) << "another client waits for the put-off answer";
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 0}));

  server->Answer(later[0], 1);
  EXPECT_EQ(AnswerOn(a), 1);
  EXPECT_EQ(AnswerOn(a), 7) << "the word sent meanwhile is handled after the answer";
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 0, 0}));
  server->Answer(later[0], 1);  // answered already: nothing
  EXPECT_TRUE(NothingFor(a));

  // Twice as many waiting clients as there are places for clients without a word, and one
  // more: none is closed, each gets its answer when it is given.
  later.clear();
  std::vector<int> waiting;
  for (int i = 0; i <= 2 * zel::LocalCommandServer::kMaxClients; ++i) {
    waiting.push_back(ConnectRaw(path));
    ASSERT_GE(waiting.back(), 0);
    ASSERT_TRUE(SendWord(waiting.back(), 1));
    ASSERT_TRUE(zeltest::PumpUntil([&] { return later.size() == static_cast<size_t>(i + 1); }));
  }
  zeltest::PumpUntil([] { return false; }, 100);
  for (size_t i = 0; i < waiting.size(); ++i) EXPECT_TRUE(NothingFor(waiting[i])) << "client " << i;
  // A client that went away while it waited is dropped when its answer comes.
  ::close(waiting[1]);
  server->Answer(later[1], 1);
  for (size_t i = 0; i < waiting.size(); ++i) {
    if (i == 1) continue;
    server->Answer(later[i], 1);
    EXPECT_EQ(AnswerOn(waiting[i]), 1) << "client " << i;
  }
  server->Answer(later[0], 1);  // answered already: nothing
  EXPECT_TRUE(NothingFor(waiting[0]));
  EXPECT_EQ(Ask(path, 0), 7);
  // Clients still waiting when the server goes are closed unanswered.
  const int last = ConnectRaw(path);
  ASSERT_TRUE(SendWord(last, 1));
  ASSERT_TRUE(zeltest::PumpUntil([&] { return later.size() == waiting.size() + 1; }));
  delete server;
  EXPECT_TRUE(ClosedByServer(last));
  for (size_t i = 0; i < waiting.size(); ++i)
    if (i != 1) ::close(waiting[i]);
  ::close(last);
  ::close(a);
}

// Taking a connection can fail for want of descriptors: the server goes on listening at its
// path and answers once descriptors are free again.
// A handler that serves the window's events while it handles a word (a log line does): the
// client's next word, already sent, is heard only after this one is answered, and every word
// gets its own answer. Then the program ends: no word is heard any more, while an answer put
// off is still given.
TEST(LocalCommand, AHandlerThatServesEventsGetsTheNextWordAfterItsAnswer) {
  const QString path = QDir::tempPath() + "/zel_cmd_nested_" + QString::number(::getpid()) + ".sock";
  zel::LocalCommandServer* server = nullptr;
  std::vector<uint32_t> seen;
  int depth = 0, deepest = 0;
  uint64_t later = 0;
  server = new zel::LocalCommandServer(
      [&](uint32_t w) {
        seen.push_back(w);
        deepest = std::max(deepest, ++depth);
        for (int i = 0; i < 5; ++i) {
          QCoreApplication::processEvents();
          QThread::msleep(1);
        }
        if (w == 9) later = server->AnswerLater();
        --depth;
        return static_cast<int32_t>(w + 100);
      },
      nullptr, path);
  ASSERT_TRUE(server->IsListening());
  const int a = ConnectRaw(path);
  ASSERT_GE(a, 0);
  ASSERT_TRUE(SendWord(a, 1));
  ASSERT_TRUE(SendWord(a, 2));
  ASSERT_TRUE(SendWord(a, 3));
  EXPECT_EQ(AnswerOn(a), 101);
  EXPECT_EQ(AnswerOn(a), 102);
  EXPECT_EQ(AnswerOn(a), 103);
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(deepest, 1) << "a word was handled inside another";

  ASSERT_TRUE(SendWord(a, 9));
  ASSERT_TRUE(zeltest::PumpUntil([&] { return later != 0; }));
  server->StopHearing();
  const int b = ConnectRaw(path);
  ASSERT_GE(b, 0);
  ASSERT_TRUE(SendWord(b, 4));
  ASSERT_TRUE(SendWord(a, 5));
  zeltest::PumpUntil([] { return false; }, 100);
  EXPECT_TRUE(NothingFor(b)) << "a word heard after the end";
  server->Answer(later, 1);
  EXPECT_EQ(AnswerOn(a), 1);
  zeltest::PumpUntil([] { return false; }, 100);
  EXPECT_TRUE(NothingFor(a)) << "a word heard after the end";
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 3, 9}));
  delete server;
  ::close(a);
  ::close(b);
}

// Bytes of answers that have come on the raw client socket s and were not read yet.
int AnswerBytesOn(int s) {
  char buf[64];
  const ssize_t n = ::recv(s, buf, sizeof buf, MSG_DONTWAIT | MSG_PEEK);
  return n > 0 ? static_cast<int>(n) : 0;
}

// Two clients: X writes the words 1 and 2 in one write, Y writes 3 once X's 1 has been heard.
// Whether the answers come at once, while a handler serves the window's events, or put off and
// given together: the words are handled one at a time in the order heard (1, 3, 2: X's second
// word is read after its first one's answer, behind Y's), and each is handled only when every
// word heard before it has been answered or put off.
TEST(LocalCommand, WordsAreHandledOneAtATimeInTheOrderHeardAcrossClients) {
  enum class Handler { AnswersAtOnce, ServesEvents, PutsOff };
  for (Handler how : {Handler::AnswersAtOnce, Handler::ServesEvents, Handler::PutsOff}) {
    SCOPED_TRACE("handler " + std::to_string(static_cast<int>(how)));
    const QString path = QDir::tempPath() + "/zel_cmd_order_" + QString::number(::getpid()) + ".sock";
    zel::LocalCommandServer* server = nullptr;
    int x = -1, y = -1;
    std::vector<uint32_t> seen;
    // For each word handled, the answer bytes that had come on X and on Y by then.
    std::vector<std::pair<int, int>> answeredBefore;
    std::vector<uint64_t> later;
    int depth = 0, deepest = 0;
    server = new zel::LocalCommandServer(
        [&](uint32_t w) {
          seen.push_back(w);
          answeredBefore.emplace_back(AnswerBytesOn(x), AnswerBytesOn(y));
          deepest = std::max(deepest, ++depth);
          if (w == 1 && how != Handler::PutsOff) {
            EXPECT_TRUE(SendWord(y, 3));
            if (how == Handler::ServesEvents)
              for (int i = 0; i < 5; ++i) {
                QCoreApplication::processEvents();
                QThread::msleep(1);
              }
          }
          if (how == Handler::PutsOff && w != 2) later.push_back(server->AnswerLater());
          --depth;
          return static_cast<int32_t>(w + 100);
        },
        nullptr, path);
    server->SetLimits(std::chrono::hours(1), std::chrono::hours(1));
    ASSERT_TRUE(server->IsListening());
    x = ConnectRaw(path);
    y = ConnectRaw(path);
    ASSERT_GE(x, 0);
    ASSERT_GE(y, 0);
    ASSERT_TRUE(zeltest::PumpUntil([&] { return server->ClientsHeld() == 2; }));
    const unsigned char both[8] = {1, 0, 0, 0, 2, 0, 0, 0};
    ASSERT_EQ(::send(x, both, sizeof both, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof both));
    std::vector<int32_t> expectX = {101, 102}, expectY = {103};
    if (how == Handler::PutsOff) {
      ASSERT_TRUE(zeltest::PumpUntil([&] { return later.size() == 1; }));
      ASSERT_TRUE(SendWord(y, 3));
      ASSERT_TRUE(zeltest::PumpUntil([&] { return later.size() == 2; }));
      // Given one after the other, as the port's watch gives the answers of one request.
      server->Answer(later[0], 1);
      server->Answer(later[1], 1);
      expectX[0] = expectY[0] = 1;
    }
    // The answers are read only once every word has been handled.
    ASSERT_TRUE(zeltest::PumpUntil([&] { return seen.size() == 3; }));
    EXPECT_EQ(AnswerOn(x), expectX[0]);
    EXPECT_EQ(AnswerOn(x), expectX[1]);
    EXPECT_EQ(AnswerOn(y), expectY[0]);
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 3, 2}));
    EXPECT_EQ(deepest, 1) << "a word was handled inside another's handler";
    // When 3 is handled, X's 1 is answered (unless put off); when 2 is, Y's 3 is too.
    const int xAnswered = how == Handler::PutsOff ? 0 : 4;
    EXPECT_EQ(answeredBefore, (std::vector<std::pair<int, int>>{{0, 0}, {xAnswered, 0}, {4, 4}}));
    delete server;
    ::close(x);
    ::close(y);
  }
}

// Words heard while words are held wait until the hold ends, and are handled then. Words heard
// and not handled when hearing stops (the program ends) are answered all the same.
TEST(LocalCommand, WordsHeardMeanwhileAreHandledAfterAHoldOrAnsweredAtTheEnd) {
  RecordingServer held("hold");
  auto& [path, seen, server] = held;
  ASSERT_TRUE(server.IsListening());
  const int a = ConnectRaw(path);
  ASSERT_GE(a, 0);
  {
    const zel::LocalCommandServer::HoldWords hold(&server);
    ASSERT_TRUE(SendWord(a, 5));
    ASSERT_TRUE(zeltest::PumpUntil([&] { return server.ClientsAsking() == 1; }));
    zeltest::PumpUntil([] { return false; }, 50);
    EXPECT_TRUE(seen.empty()) << "a word was handled during the hold";
    EXPECT_TRUE(NothingFor(a));
  }
  EXPECT_EQ(AnswerOn(a), 1);
  EXPECT_EQ(seen, std::vector<uint32_t>{5});

  {
    const zel::LocalCommandServer::HoldWords hold(&server);
    ASSERT_TRUE(SendWord(a, 6));
    ASSERT_TRUE(zeltest::PumpUntil([&] { return server.ClientsAsking() == 1; }));
    server.StopHearing();
  }
  zeltest::PumpUntil([] { return false; }, 50);
  EXPECT_TRUE(NothingFor(a));
  server.AnswerUnhandled(1);
  EXPECT_EQ(AnswerOn(a), 1);
  EXPECT_EQ(seen, std::vector<uint32_t>{5}) << "a word was handled after hearing stopped";
  ::close(a);
}

// At most kMaxHeld clients are held, those whose answers are put off included: a newcomer then
// waits in the kernel's queue, unread and not closed, and is heard once a held client has gone.
TEST(LocalCommand, ANewcomerWaitsWhileEveryHeldClientWaitsForItsAnswer) {
  const QString path = QDir::tempPath() + "/zel_cmd_held_" + QString::number(::getpid()) + ".sock";
  zel::LocalCommandServer* server = nullptr;
  std::vector<uint64_t> later;
  server = new zel::LocalCommandServer(
      [&](uint32_t) {
        later.push_back(server->AnswerLater());
        return 0;
      },
      nullptr, path);
  ASSERT_TRUE(server->IsListening());
  constexpr int kHeld = zel::LocalCommandServer::kMaxHeld;
  std::vector<int> clients;
  for (int i = 0; i <= kHeld; ++i) {
    clients.push_back(ConnectRaw(path));
    ASSERT_GE(clients.back(), 0) << "connection " << i << " refused";
    ASSERT_TRUE(SendWord(clients.back(), 0));
    if (i < kHeld) {
      ASSERT_TRUE(zeltest::PumpUntil([&] { return later.size() == static_cast<size_t>(i + 1); }));
    }
  }
  zeltest::PumpUntil([] { return false; }, 100);
  EXPECT_EQ(later.size(), static_cast<size_t>(kHeld)) << "more clients held than the bound";
  EXPECT_EQ(server->ClientsAsking(), static_cast<size_t>(kHeld));
  for (size_t i = 0; i < clients.size(); ++i) EXPECT_TRUE(NothingFor(clients[i])) << "client " << i;
  // The first one is answered and goes: the newcomer is heard.
  server->Answer(later[0], 1);
  EXPECT_EQ(AnswerOn(clients[0]), 1);
  ::close(clients[0]);
  ASSERT_TRUE(zeltest::PumpUntil([&] { return later.size() == static_cast<size_t>(kHeld + 1); }));
  for (int i = 1; i <= kHeld; ++i) {
    server->Answer(later[i], 1);
    EXPECT_EQ(AnswerOn(clients[i]), 1) << "client " << i;
    ::close(clients[i]);
  }
  delete server;
}

TEST(LocalCommand, ListensOnWhenDescriptorsRunOut) {
  const QString path = QDir::tempPath() + "/zel_cmd_nofile_" + QString::number(::getpid()) + ".sock";
  zel::LocalCommandServer server([](uint32_t) { return 1; }, nullptr, path);
  ASSERT_TRUE(server.IsListening());
  std::vector<int> waiting;
  for (int i = 0; i < 4; ++i) waiting.push_back(ConnectRaw(path));
  ASSERT_EQ(std::count(waiting.begin(), waiting.end(), -1), 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The lowest free descriptor becomes the limit: every new descriptor is refused.
  const int lowestFree = ::dup(0);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const int refused = ::dup(0);
  // Each pass of the loop polls the listening socket, which has connections waiting.
  for (int i = 0; i < 3 && refused < 0; ++i) QCoreApplication::processEvents();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_LT(refused, 0);
  EXPECT_TRUE(server.IsListening());
  EXPECT_TRUE(fs::exists(fs::symlink_status(path.toStdString()))) << "the socket file was removed";
  for (int s : waiting) ::close(s);
  EXPECT_EQ(Ask(path, 0), 1);
}

// A live socket whose listener is another user is no instance of ours: the server takes
// the path over and answers its own user's clients.
TEST(LocalCommand, LiveSocketOfAnotherUserIsTakenOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  const fs::path dir = zeltest::FreshTestDir("zel_cmd_");
  const std::string path = (dir / "zelvane.sock").string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The credentials a client sees are those in force when listen() is called.
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(1);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(s, 4) != 0) ::_exit(2);
    char c = 1;
    if (::write(ready[1], &c, 1) != 1) ::_exit(3);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);

  std::vector<uint32_t> seen;
  {
    zel::LocalCommandServer server(
        [&](uint32_t w) {
          seen.push_back(w);
          return 1;
        },
        nullptr, QString::fromStdString(path));
    EXPECT_TRUE(server.IsListening());
    EXPECT_EQ(Ask(QString::fromStdString(path), 7), 1);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(seen, (std::vector<uint32_t>{7}));
  fs::remove_all(dir);
}

// Sets an environment variable (or unsets it, for nullptr) for its lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A copy that ends removes its own socket only. When a cleaner of temporary files has removed
// it and another copy listens at the same path, that copy stays reachable; when the cleaner took
// the per-user folder and another copy has made it again, the folder stays for that copy.
TEST(LocalCommand, ACopyThatEndsLeavesAnotherCopysSocketAndFolder) {
  const fs::path dir = ShortTestDir();
  ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  ScopedEnv tmp("TMPDIR", dir.c_str());
  const fs::path own = dir / (zel::ExecutableBaseName() + "-" + std::to_string(::geteuid()));
  const QString path = QString::fromStdString((own / (zel::ExecutableBaseName() + ".sock")).string());
  auto answer = [](uint32_t) { return 1; };

  // The socket is removed under a running copy; a second copy listens at the path.
  {
    auto first = std::make_unique<zel::LocalCommandServer>(answer);
    ASSERT_TRUE(first->IsListening());
    ASSERT_EQ(first->Path(), path);
    ASSERT_TRUE(fs::remove(path.toStdString()));
    zel::LocalCommandServer second(answer);
    ASSERT_TRUE(second.IsListening());
    first.reset();
    EXPECT_TRUE(fs::exists(fs::symlink_status(path.toStdString()))) << "the other copy's socket was removed";
    EXPECT_EQ(Ask(path, 0), 1);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(own))) << "the last copy leaves its empty folder behind";

  // The folder is removed under a running copy; another copy has just made it again and is
  // about to listen in it.
  {
    auto first = std::make_unique<zel::LocalCommandServer>(answer);
    ASSERT_TRUE(first->IsListening());
    fs::remove_all(own);
    ASSERT_TRUE(fs::create_directory(own));
    fs::permissions(own, fs::perms::owner_all);
    first.reset();
    EXPECT_TRUE(fs::is_directory(own)) << "the other copy's folder was removed";
    zel::LocalCommandServer second(answer);
    EXPECT_TRUE(second.IsListening());
    EXPECT_EQ(Ask(path, 0), 1);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(own)));
  fs::remove_all(dir);
}

// Puts fd at target (open across exec) and closes fd.
void MoveFd(int fd, int target) {
  if (fd == target) {
    ::fcntl(fd, F_SETFD, 0);
    return;
  }
  ::dup2(fd, target);
  ::close(fd);
}

// One line from fd, waiting up to 30 s for it ("" without one).
std::string LineFrom(int fd) {
  std::string line;
  char c = 0;
  while (line.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) != 1 || ::read(fd, &c, 1) != 1) return "";
    line += c;
  }
  return line.substr(0, line.size() - 1);
}

// The answer to a word sent on a raw connection to the socket at path (-1 without one).
int64_t AnswerAt(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  const unsigned char word[4] = {0, 0, 0, 0};
  unsigned char a[4];
  pollfd p{s, POLLIN, 0};
  const bool answered = ::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                        ::send(s, word, 4, MSG_NOSIGNAL) == 4 && ::poll(&p, 1, 30000) == 1 &&
                        ::recv(s, a, 4, MSG_WAITALL) == 4;
  ::close(s);
  return answered ? int64_t(a[0] | a[1] << 8 | a[2] << 16 | uint32_t(a[3]) << 24) : -1;
}

// Copies of the program that start at the same moment, each in a process of its own (this test
// run again as a copy, see RunCopy): in every round exactly one listens, the socket at the path
// is that copy's (a word sent there is answered by it), and the others say on stderr that
// another copy serves the path. When they have ended, neither the socket nor the lock file, nor
// a socket under a name of its own, is left in the folder.
TEST(LocalCommand, OfCopiesThatStartTogetherExactlyOneListens) {
  const fs::path dir = ShortTestDir();
  const fs::path errDir = zeltest::FreshTestDir("zel_cmd_copies_");
  const std::string path = (dir / "zelvane.sock").string();
  constexpr int kRounds = 40, kCopies = 3;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int go[2], end[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(end, O_CLOEXEC), 0);
    pid_t pids[kCopies];
    int outs[kCopies];
    for (int k = 0; k < kCopies; ++k) {
      int out[2];
      ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
      const std::string err = (errDir / ("copy" + std::to_string(k))).string();
      pids[k] = ::fork();
      ASSERT_GE(pids[k], 0);
      if (pids[k] == 0) {
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (errFd < 0) ::_exit(125);
        // Moved to numbers above the three first, then into place.
        const int g = ::fcntl(go[0], F_DUPFD_CLOEXEC, 10), e = ::fcntl(end[0], F_DUPFD_CLOEXEC, 10),
                  o = ::fcntl(out[1], F_DUPFD_CLOEXEC, 10), r = ::fcntl(errFd, F_DUPFD_CLOEXEC, 10);
        MoveFd(g, 0);
        MoveFd(o, 1);
        MoveFd(r, 2);
        MoveFd(e, 3);
        ::execl("/proc/self/exe", "localcommand_copy", "--copy", path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      ::close(out[1]);
      outs[k] = out[0];
    }
    ::close(go[0]);
    ::close(end[0]);
    ::close(go[1]);  // every copy starts now
    std::vector<pid_t> listening;
    for (int k = 0; k < kCopies; ++k) {
      const std::string said = LineFrom(outs[k]);
      EXPECT_TRUE(said == "listening" || said == "not listening") << "copy " << k << " said '" << said << "'";
      if (said == "listening") listening.push_back(pids[k]);
    }
    EXPECT_EQ(listening.size(), 1u) << "copies listening";
    if (listening.size() == 1) {
      EXPECT_EQ(AnswerAt(path), listening[0]) << "the listener is not the one reached";
    }
    for (int k = 0; k < kCopies; ++k) {
      if (!listening.empty() && pids[k] == listening[0]) continue;
      EXPECT_EQ(zeltest::ReadBytes(errDir / ("copy" + std::to_string(k))),
                "Local command socket not offered: another copy of the program serves " + path +
                    ", so words sent there reach that copy.\n")
          << "copy " << k;
    }
    ::close(end[1]);  // every copy ends now
    for (int k = 0; k < kCopies; ++k) {
      int status = 0;
      ASSERT_EQ(::waitpid(pids[k], &status, 0), pids[k]);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "copy " << k << " status " << status;
      ::close(outs[k]);
    }
    EXPECT_TRUE(fs::is_empty(dir)) << "left in the folder: " << fs::directory_iterator(dir)->path();
    if (::testing::Test::HasFailure()) break;
  }
  fs::remove_all(dir);
  fs::remove_all(errDir);
}

TEST(GlobalHotKeys, FallBackToWindowShortcutsWithoutX11) {
  QWidget w;
  std::vector<int> got;
  zel::GlobalHotKeys keys(&w, {Qt::Key_F6, Qt::Key_F11}, [&](int k) { got.push_back(k); });
  EXPECT_FALSE(keys.IsSystemWide());  // offscreen platform
  auto shortcuts = w.findChildren<QShortcut*>();
  ASSERT_EQ(shortcuts.size(), 2);
  for (QShortcut* s : shortcuts) emit s->activated();
  EXPECT_EQ(got, (std::vector<int>{Qt::Key_F6, Qt::Key_F11}));
}

}  // namespace

// A copy of the program's command socket in a process of its own (this test run again with
// "--copy PATH"): it waits until its standard input ends, so that the copies of a test start at
// one moment, makes its server at PATH, says "listening" or "not listening" on stdout, answers
// every word with its process id and ends when descriptor 3 ends.
int RunCopy(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  char c = 0;
  while (::read(0, &c, 1) > 0) {
  }
  zel::LocalCommandServer server([](uint32_t) { return static_cast<int32_t>(::getpid()); }, nullptr,
                                 QString::fromLocal8Bit(argv[2]));
  std::printf("%s\n", server.IsListening() ? "listening" : "not listening");
  std::fflush(stdout);
  QSocketNotifier end(3, QSocketNotifier::Read);
  QObject::connect(&end, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
  return app.exec();
}

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--copy") == 0) return RunCopy(argc, argv);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
