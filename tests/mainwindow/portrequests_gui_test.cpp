// The port's open and close requests in random sequences, against the window offscreen with its
// own engine and two socat pseudo-terminal ports: words through the local command socket (one at
// a time, several in one write, from several clients at once, before and after the engine's
// thread first wakes, and while the handler of another client's close serves the window's events
// to show its "Stop App" line) and menu clicks (OpenPort/ClosePort, the other port), with and
// without a running main App. Whenever the last word the test has sent is answered, the port's
// descriptor is open exactly when the last request asked for it, the other port is not held, the
// port menu and the caption say the same, and no App that was asked to stop still holds a port
// asked open (it would be closed and opened again after the answer); and so it stays. The
// sequences come from a fixed seed.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "appplatform/appplatform.h"
#include "common/engine_hosts.h"
#include "common/qt_test_util.h"
#include "mainwindow/TZelvaneForm.h"
#include "platform/localcommand_qt.h"
#include "serial/rscom.h"
#include "thumbsim1/sim.h"

namespace {

using zeltest::PumpUntil;

constexpr int kSequences = 30;
constexpr int kActionsPerSequence = 24;
constexpr int kClients = 3;

// One program that drives the port through the local command socket.
struct Client {
  int fd = -1;
  int outstanding = 0;  // words sent and not answered yet
  std::string answers;  // bytes of answers not taken yet
};

class PortRequestsTest : public zeltest::GuiHomeTest {
 protected:
  PortRequestsTest() : GuiHomeTest("mainwindow_portrequests_gui_test", "zel_portreq_") {}

  void TearDown() override {
    EndSequence();
    for (auto& [pid, peer] : pairs_) {
      ::close(peer);
      zeltest::StopSocat(pid);
    }
    GuiHomeTest::TearDown();
  }

  // Two socat pairs; the window lists the engine ends as its two extra ports.
  void StartPorts() {
    for (int i = 0; i < 2; ++i) {
      ports_[i] = (home_ / ("ttyR" + std::to_string(i))).string();
      const std::string peer = (home_ / ("ttyP" + std::to_string(i))).string();
      const pid_t pid = zeltest::StartSocat(ports_[i], peer);
      ASSERT_TRUE(PumpUntil([&] {
        return std::filesystem::exists(ports_[i]) && std::filesystem::exists(peer);
      })) << "socat did not start";
      const int fd = ::open(peer.c_str(), O_RDWR | O_NOCTTY);
      ASSERT_GE(fd, 0);
      pairs_.emplace_back(pid, fd);
    }
    setenv("ZELVANE_EXTRA_PORTS", (ports_[0] + ":" + ports_[1]).c_str(), 1);
  }

  // A fresh engine (its thread not started) and window with the first port selected and
  // closed, a main App that runs until it is asked to stop (and the test does not hold it) or
  // the test ends it, and the clients connected. The log view sends a client's words when a
  // "Stop App" line appears, if the test has armed it.
  void StartSequence() {
    sim_.Map.SimStopRequest = 0;
    engine_ = std::make_unique<zel::rscom>();
    form_ = new TZelvaneForm(*engine_, sim_);
    runner_ = std::make_unique<zeltest::ScriptedRunner>(*engine_, [this](zel::rscom& e) {
      int32_t requested = 1;
      if (!e.AppRunState.compare_exchange_strong(requested, 2)) return -1;
      // As the App platform starts a run: a stop of an earlier run is not this one's.
      e.AppInputEvent = zel::kAppInputNone;
      auto asked = [&] {
        return ((sim_.Map.SimStopRequest.load() & 1) != 0 || e.AppInputEvent.load() == zel::kAppInputStop) &&
               !holdApp_.load();
      };
      while (!asked() && !endApp_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // The run has ended before the word that told it to end is taken back: a test that sees
      // the word taken back never sees the ending App as one that still runs.
      e.AppRunState = 0;
      endApp_ = false;
      return 0;
    });
    const int first = form_->Ports().IndexOf(ports_[0]);
    ASSERT_GE(first, 0);
    ASSERT_GE(form_->Ports().IndexOf(ports_[1]), 0);
    form_->Ports().PortItem(first)->trigger();
    ASSERT_EQ(form_->Ports().PortWanted(), 0);
    auto* log = form_->findChild<QPlainTextEdit*>("reResult");
    ASSERT_NE(log, nullptr);
    QObject::connect(log, &QPlainTextEdit::textChanged, form_, [this] {
      if (interloper_ && StopLines() > stopLinesArmed_) {
        Client& c = *interloper_;
        interloper_ = nullptr;
        ++interlopers_;
        SendWords(c, interloperWords_);
      }
    });
    for (Client& c : clients_) {
      c = Client{};
      Connect(c);
    }
  }

  void Connect(Client& c) {
    const std::string path = form_->Ports().CommandServer()->Path().toStdString();
    if (c.fd >= 0) ::close(c.fd);
    c.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(c.fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(c.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  }

  void EndSequence() {
    for (Client& c : clients_) {
      if (c.fd >= 0) ::close(c.fd);
      c.fd = -1;
    }
    interloper_ = nullptr;
    holdApp_ = false;
    endApp_ = true;
    delete form_;
    form_ = nullptr;
    runner_.reset();
    engine_.reset();
    endApp_ = false;
  }

  // Words in one write of one client: 0 opens, 1 closes.
  void SendWords(Client& c, const std::vector<uint32_t>& words) {
    std::string bytes;
    for (uint32_t w : words)
      for (int k = 0; k < 4; ++k) bytes += static_cast<char>(w >> (8 * k));
    ssize_t sent = ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // A client silent for a few seconds has been dropped (the server's idle limit): it comes again.
    if (sent < 0 && c.outstanding == 0) {
      Connect(c);
      sent = ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    ASSERT_EQ(sent, static_cast<ssize_t>(bytes.size()));
    c.outstanding += static_cast<int>(words.size());
    words_ += static_cast<int>(words.size());
  }

  int Outstanding() const {
    int n = 0;
    for (const Client& c : clients_) n += c.outstanding;
    return n;
  }

  // Takes the answers that have come; a word answered with anything but 1 is a mismatch.
  void ReadAnswers() {
    for (Client& c : clients_) {
      char buf[64];
      ssize_t n;
      while ((n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
        c.answers.append(buf, static_cast<size_t>(n));
      while (c.answers.size() >= 4) {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v |= uint32_t(static_cast<unsigned char>(c.answers[k])) << (8 * k);
        c.answers.erase(0, 4);
        --c.outstanding;
        if (v != 1) Mismatch("an answer other than 1");
      }
    }
  }

  void Mismatch(const std::string& what) {
    if (++mismatchKinds_[what] <= 3) ADD_FAILURE() << what;
  }

  // What the test can see of the port against what was last asked: the window's wish, which
  // every word and click sets as it is made.
  bool Check() {
    const int before = mismatches();
    const TPortMenu& ports = form_->Ports();
    const bool wanted = ports.PortWanted() != 0;
    const std::string selected = ports.SelectedName();
    const std::string other = selected == ports_[0] ? ports_[1] : ports_[0];
    auto held = [&] { return zeltest::HeldDescriptorOf(selected) >= 0; };
    // An open word answered while a running App kept the port open is carried out when the App
    // ends: the port is closed and opened again then, and may be seen closed in between; it
    // must come back. A port asked closed is never excused.
    auto reopening = [&] {
      return wanted && (engine_->PortState.load() == zel::kPortOpening || engine_->ReopenRequest.load() != 0);
    };
    if (held() != wanted && held() != wanted && !(reopening() && PumpUntil(held)))
      Mismatch(wanted ? "the port asked open is closed" : "the port asked closed is held");
    // An App asked to stop lets the port go when it ends: an open answered while it still holds
    // the port, its reopen waiting, sees the port closed and opened again after its answer.
    if (wanted && engine_->AppRunState.load() == 2 && engine_->ReopenRequest.load() != 0 &&
        (sim_.Map.SimStopRequest.load() & 1) != 0)
      Mismatch("an open was answered while the App asked to stop still holds the port");
    if (zeltest::HeldDescriptorOf(other) >= 0) Mismatch("the other port is held");
    const std::string caption = selected + (wanted ? "-Used" : "-Free");
    if (ports.PortCaption(ports.SelectedIndex()) != caption) Mismatch("the port's entry says otherwise");
    if (ports.PortCaption(ports.IndexOf(other)) != other + "-Free")
      Mismatch("the other port's entry says used");
    if (form_->windowTitle().toStdString() != caption + "  " + form_->CaptionTail())
      Mismatch("the caption says otherwise");
    if (form_->SubMenu("menuPortSelect")->title().toStdString() !=
            (wanted ? "&PortOpened:" : "&PortClosed:") + selected ||
        form_->Item("menuOpenClosePort")->text() != (wanted ? "ClosePort" : "OpenPort"))
      Mismatch("the port menu says otherwise");
    ++checks_;
    return mismatches() == before;
  }

  int mismatches() const {
    int n = 0;
    for (const auto& [what, count] : mismatchKinds_) n += count;
    return n;
  }

  // Serves the window until every word sent is answered. A switch to the other port waits for
  // a running App to end: when a word waits for it, the App ends by itself; an App held against
  // its stop ends once it has been asked to stop and a word waits. When the last
  // answer comes, the port is checked, and again a little later (nothing may change until the
  // next request).
  void Settle() {
    if (Outstanding() == 0) return;
    const bool answered = PumpUntil([&] {
      ReadAnswers();
      if (Outstanding() == 0) return true;
      if (holdApp_.load() && (sim_.Map.SimStopRequest.load() & 1) != 0) holdApp_ = false;
      if (engine_->ReopenRequest.load() != 0 && engine_->AppRunState.load() == 2 &&
          form_->Ports().PortWanted())
        endApp_ = true;
      return false;
    });
    if (!answered) {
      Mismatch("a word was not answered");
      return;
    }
    if (!Check()) return;
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
      QThread::msleep(2);
    }
    Check();
  }

  std::vector<uint32_t> RandomWords(int most) {
    std::vector<uint32_t> words(1 + rng_() % most);
    for (uint32_t& w : words) w = rng_() % 2;
    return words;
  }

  size_t StopLines() const {
    const std::vector<std::string> lines = engine_->GetOutputLines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), std::string(zel::kStopAppLine)));
  }

  // A close word of client x during a run (the port asked open first, and a run started), and
  // another client's words sent when the close's "Stop App" line shows, while the close's
  // handler serves the window's events. The App does not end before it has been asked to stop
  // and a word waits, so an answer given meanwhile is seen.
  void CloseWithAnotherClientsWordsDuringItsStop(Client& x) {
    if (!form_->Ports().PortWanted()) {
      SendWords(x, {0});
      Settle();
    }
    // A reopen that waits for the running App would have the settling end that App before the
    // close is taken (so the close would find no App to stop): the App ends first, and the reopen
    // is carried out.
    if (engine_->ReopenRequest.load() != 0 && engine_->AppRunState.load() == 2) endApp_ = true;
    // An App the test has told to end ends first (a slow App thread may not have seen it yet).
    PumpUntil([&] { return !endApp_.load() || engine_->AppRunState.load() != 2; });
    endApp_ = false;
    if (form_->Ports().PortWanted() && engine_->AppRunState.load() == 0) {
      sim_.Map.SimStopRequest = 0;
      engine_->BootStopRequest = 0;
      engine_->AppRunState = 1;
      ++runs_;
      PumpUntil([&] { return engine_->AppRunState.load() != 1; });
    }
    if (!form_->Ports().PortWanted() || engine_->AppRunState.load() != 2) return;
    Client* others[] = {&clients_[0], &clients_[1], &clients_[2]};
    std::vector<Client*> rest;
    for (Client* o : others)
      if (o != &x) rest.push_back(o);
    interloperWords_ = RandomWords(2);
    stopLinesArmed_ = StopLines();
    interloper_ = rest[rng_() % rest.size()];
    holdApp_ = true;
    SendWords(x, {1});
    Settle();
    if (interloper_) Mismatch("the close wrote no Stop App line");
    interloper_ = nullptr;
    holdApp_ = false;
  }

  void RandomAction() {
    Client& c = clients_[rng_() % kClients];
    switch (rng_() % 11) {
      case 0:
      case 1:
      case 2:  // one word
        SendWords(c, RandomWords(1));
        break;
      case 3:  // several words in one write
        SendWords(c, RandomWords(3));
        break;
      case 4:  // several clients at once
        for (Client& each : clients_)
          if (rng_() % 3) SendWords(each, RandomWords(2));
        break;
      case 5:
      case 6:  // OpenPort or ClosePort
        ++clicks_;
        form_->Item("menuOpenClosePort")->trigger();
        break;
      case 7: {  // the other port
        ++clicks_;
        const TPortMenu& ports = form_->Ports();
        ports.PortItem(ports.IndexOf(ports.SelectedName() == ports_[0] ? ports_[1] : ports_[0]))->trigger();
        break;
      }
      case 8:  // RunApp on the port asked open
        if (form_->Ports().PortWanted() && engine_->AppRunState.load() == 0) {
          ++runs_;
          sim_.Map.SimStopRequest = 0;
          engine_->BootStopRequest = 0;
          engine_->AppRunState = 1;
        }
        break;
      case 9:  // a close during a run, and another client's words while its stop's line shows
        CloseWithAnotherClientsWordsDuringItsStop(c);
        return;
      default:  // the App ends by itself
        if (engine_->AppRunState.load() == 2) endApp_ = true;
        break;
    }
    Settle();
  }

  std::string ports_[2];
  std::vector<std::pair<pid_t, int>> pairs_;
  zel::ThumbSim& sim_ = zel::TheSim();
  std::unique_ptr<zel::rscom> engine_;
  TZelvaneForm* form_ = nullptr;
  std::unique_ptr<zeltest::ScriptedRunner> runner_;
  std::atomic<bool> endApp_{false};
  std::atomic<bool> holdApp_{false};  // the App does not end when asked to stop
  // The client whose words the log view sends when a "Stop App" line beyond stopLinesArmed_
  // appears (nullptr: none).
  Client* interloper_ = nullptr;
  std::vector<uint32_t> interloperWords_;
  size_t stopLinesArmed_ = 0;
  int interlopers_ = 0;
  Client clients_[kClients];
  std::mt19937 rng_{0x64u};
  int words_ = 0, clicks_ = 0, runs_ = 0, checks_ = 0;
  std::map<std::string, int> mismatchKinds_;
};

}  // namespace

TEST_F(PortRequestsTest, AfterEveryAnswerThePortIsWhatTheLastRequestAsked) {
  PutConfig("[FileSetting]\r\nlanguage=1\r\n");
  StartPorts();
  for (int sequence = 0; sequence < kSequences && !HasFatalFailure(); ++sequence) {
    SCOPED_TRACE("sequence " + std::to_string(sequence));
    StartSequence();
    // Before the engine's thread first wakes: words of several clients, handled together.
    for (Client& c : clients_)
      if (rng_() % 2) SendWords(c, RandomWords(2));
    Settle();
    for (int action = 0; action < kActionsPerSequence; ++action) RandomAction();
    EndSequence();
  }
  std::string kinds;
  for (const auto& [what, count] : mismatchKinds_) kinds += "; " + what + ": " + std::to_string(count);
  std::printf(
      "[ property ] %d sequences, %d words (%d sent during a stop's line), %d clicks, %d App runs, "
      "%d checks, %d mismatches%s\n",
      kSequences, words_, interlopers_, clicks_, runs_, checks_, mismatches(), kinds.c_str());
  EXPECT_EQ(mismatches(), 0);
}
