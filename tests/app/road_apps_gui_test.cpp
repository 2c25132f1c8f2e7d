// RunApp end to end: the whole program (offscreen, its own program folder, Config.ini
// prepared) runs the road's test Apps against a socat pseudo-terminal peer, with the dialogs
// and message boxes scripted. Checked: the log, the files on disk, the peer's bytes and the
// programming-file calls.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/startup.h"
#include "appplatform/appimage.h"
#include "appplatform/appplatform.h"
#include "appstate/flm.h"
#include "appplatform/loadroad.h"
#include "appui/screen_qt.h"
#include "common/engine_clock.h"
#include "common/qt_test_util.h"
#include "mainwindow/TZelvaneForm.h"
#include "platform/localcommand_qt.h"
#include "platform/serialport.h"
#include "platform/inifile.h"
#include "platform/uiservices.h"
#include "platform/uiservices_qt.h"
#include "security/appservices_security.h"
#include "security/securitycontext.h"
#include "security/securityenvironment.h"
#include "serial/rscom.h"
#include "serial/stm32_emulator.h"
#include "thumbsim1/sim.h"
#include "tty_rate.h"
#include "util/byteorder.h"

namespace fs = std::filesystem;

namespace {

// The program's services, with the programming-file calls counted.
class CountingServices final : public zel::AppPackageServices {
 public:
  explicit CountingServices(zel::SecurityContext& ctx) : inner_(ctx) {}
  int32_t BuildZelPkg(const std::string& names) override { return inner_.BuildZelPkg(names); }
  int32_t SelectAppDataFile(const std::string& text, uint32_t n, uint32_t mode) override {
    ++selectCalls;
    return inner_.SelectAppDataFile(text, n, mode);
  }
  int32_t UnpackZelPkg(std::vector<std::string>& list) override { return inner_.UnpackZelPkg(list); }
  int32_t CreateKpfFile() override {
    ++kpfCalls;
    return inner_.CreateKpfFile();
  }
  int kpfCalls = 0;
  int selectCalls = 0;

 private:
  zel::SecurityAppServices inner_;
};

std::string AppFile(const char* name) { return std::string(ZEL_THUMB_APP_DIR) + "/" + name + ".ZelvaneApp"; }

class RoadAppsTest : public zeltest::GuiHomeTest {
 protected:
  RoadAppsTest() : GuiHomeTest("app_road_apps_gui_test", "zel_roadapps_") {}
  void TearDown() override {
    if (ZelvaneForm) ZelvaneForm->close();
    DestroyStartupForms();
    zel::TheSim().Map.SimStopRequest = 0;
    if (rateFd_ >= 0) ::close(rateFd_);
    GuiHomeTest::TearDown();
  }
  // The program with the peer's port open and the counting services; morePorts (a ':' list)
  // are listed as ports too.
  void Start(const std::string& config = "[FileSetting]\r\nlanguage=1\r\n", const std::string& morePorts = "") {
    StartPeer();
    if (!morePorts.empty()) setenv("ZELVANE_EXTRA_PORTS", (port_ + ":" + morePorts).c_str(), 1);
    PutConfig(config);
    CreateStartupForms(engine_, zel::TheSim(), zel::TheSecurityEnvironment(),
                       [this](zel::SecurityContext& security) {
                         services = std::make_shared<CountingServices>(security);
                         return services;
                       });
    ZelvaneForm->show();
    QApplication::processEvents();
    road = ProgramLoadRoad();
    ASSERT_NE(road, nullptr);
    const int idx = ZelvaneForm->Ports().IndexOf(port_);
    ASSERT_GE(idx, 0);
    ZelvaneForm->Ports().PortItem(idx)->trigger();
    ZelvaneForm->Item("menuOpenClosePort")->trigger();
    ASSERT_TRUE(zeltest::PumpUntil([&] { return engine_.PortState.load() == zel::kPortOpen; }));
    // The receive view's first redraw clears the log view: let it happen before a road logs.
    ASSERT_TRUE(zeltest::PumpUntil([&] { return ZelvaneForm->Receive().Redrawn(); }));
  }
  // A descriptor of the port's own, opened while the program does not hold the port (it is
  // closed and opened again for it), through which zeltest::TtyOutputRate reads the tty's rate
  // while the program holds it. Closed at the test's end.
  int RateReader() {
    ZelvaneForm->Item("menuOpenClosePort")->trigger();
    EXPECT_TRUE(zeltest::PumpUntil([&] { return engine_.PortReleased(); }));
    rateFd_ = ::open(port_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(rateFd_, 0);
    ZelvaneForm->Item("menuOpenClosePort")->trigger();
    EXPECT_TRUE(zeltest::PumpUntil([&] { return engine_.PortState.load() == zel::kPortOpen; }));
    return rateFd_;
  }
  // The port at 115200 with road_tick running on it, and the user's choice of 57600 made while
  // it runs. Returns the RateReader descriptor, or -1 when a step did not come.
  int StartTickAndChoose57600() {
    Start("[FileSetting]\r\nlanguage=1\r\n[Comm]\r\nPortBps=115200\r\n");
    const int fd = RateReader();
    EXPECT_EQ(zeltest::TtyOutputRate(fd), 115200u);
    ui_.fileAnswers = {AppFile("road_tick")};
    ZelvaneForm->menuLoadRunAppClick();
    if (!zeltest::PumpUntil([&] { return engine_.AppRunState.load() == 2 && Shown("tick 2"); })) {
      ADD_FAILURE() << "road_tick did not run: " << Memo();
      return -1;
    }
    ZelvaneForm->Item("menubps57600")->trigger();
    return fd;
  }
  // The port settings item's text, as the menu shows it.
  std::string SettingsItem() const { return ZelvaneForm->Item("menuComSettings")->text().toStdString(); }
  // The bytes the peer receives within timeoutMs (serving the GUI meanwhile).
  std::string PeerBytes(size_t n, int timeoutMs = 10000) {
    std::string got;
    zeltest::PumpUntil(
        [&] {
          pollfd p{peer_, POLLIN, 0};
          while (got.size() < n && ::poll(&p, 1, 0) > 0) {
            char c;
            if (::read(peer_, &c, 1) != 1) break;
            got.push_back(c);
          }
          return got.size() >= n;
        },
        timeoutMs);
    return got;
  }
  std::string Memo() const { return ZelvaneForm->Receive().Text().toStdString(); }
  // Whether an output line begins with prefix.
  bool Shown(const std::string& prefix) const {
    const auto out = engine_.GetOutputLines();
    return std::any_of(out.begin(), out.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  // Reads what reaches a peer (peer_ by default) until it has been quiet for a while, so that
  // socat, blocked on the peer's full queue, can end with the test; returns the bytes read.
  size_t DrainPeer(int fd = -1) {
    if (fd < 0) fd = peer_;
    size_t got = 0;
    QElapsedTimer quiet;
    quiet.start();
    zeltest::PumpUntil(
        [&] {
          pollfd p{fd, POLLIN, 0};
          char buf[4096];
          ssize_t n;
          while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) && (n = ::read(fd, buf, sizeof buf)) > 0) {
            got += size_t(n);
            quiet.restart();
          }
          return quiet.elapsed() >= 300;
        },
        30000);
    return got;
  }
  // Runs RunApp on the App file (the answer of ui's App dialog, ui_ by default); step runs every
  // 20 ms inside the road's waits, from the window's thread. Returns when the road has ended; a watchdog stops the App after 20 s should nothing
  // else end it. True when the watchdog had to.
  bool RunRoadWithSteps(const char* app, const std::function<void()>& step, zel::FakeUiServices* ui = nullptr) {
    (ui ? *ui : ui_).fileAnswers.push_back(AppFile(app));
    std::atomic<bool> loadEnded{false}, watchdogFired{false};
    std::thread watchdog([&] {
      for (int ms = 0; ms < 20000 && !loadEnded.load(); ms += 10) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (loadEnded.load()) return;
      watchdogFired = true;
      zel::TheSim().Map.SimStopRequest.fetch_or(1);
    });
    QTimer steps;
    steps.setInterval(20);
    QObject::connect(&steps, &QTimer::timeout, ZelvaneForm, step);
    steps.start();
    ZelvaneForm->menuLoadRunAppClick();  // returns when the road has ended
    loadEnded = true;
    steps.stop();
    watchdog.join();
    return watchdogFired.load();
  }
  // Looked at from a step: true once the App has shown line and the engine's sent count has
  // stood still for a while since: the App's send waits for the line.
  class SendWaitsAfter {
   public:
    SendWaitsAfter(RoadAppsTest& t, std::string line) : t_(t), line_(std::move(line)) { still_.start(); }
    bool operator()() {
      if (!t_.Shown(line_)) return false;
      const uint32_t sent = t_.engine_.SentCount.load();
      if (sent != last_ || sent == 0) {
        last_ = sent;
        still_.restart();
        return false;
      }
      return still_.elapsed() >= 300;
    }

   private:
    RoadAppsTest& t_;
    std::string line_;
    uint32_t last_ = 0;
    QElapsedTimer still_;
  };
  // Runs the requested main App to its end line.
  bool MainAppEnds() {
    return zeltest::PumpUntil([&] {
      const auto lines = engine_.GetOutputLines();
      return engine_.AppRunState.load() == 0 && !lines.empty() &&
             lines.back().rfind("\r\nMcu App End...", 0) == 0;
    });
  }

  zel::rscom engine_;
  zel::LoadRoad* road = nullptr;
  std::shared_ptr<CountingServices> services;
  int rateFd_ = -1;
};

// One segment frame of the road's Apps: tag, index, count, then the bytes.
std::string Frame(char tag, uint8_t i, const std::string& bytes) {
  return std::string{tag, char(i), char(bytes.size())} + bytes;
}

TEST_F(RoadAppsTest, V1RoadPreparesItsSegmentsAndTheMainAppReadsThem) {
  Start();
  ui_.fileAnswers.push_back(AppFile("road_v1"));
  ui_.fileAnswers.push_back(std::nullopt);  // the data file of segment 1: cancelled
  ZelvaneForm->menuLoadRunAppClick();
  const std::string memo = Memo();
  EXPECT_NE(memo.find("Run PreLoadApp:road_v1___prepared___segments"), std::string::npos) << memo;
  EXPECT_NE(memo.find("Run LoadApp:road_v1___prepared___segments"), std::string::npos) << memo;
  EXPECT_NE(memo.find("Start Loader Segments:"), std::string::npos) << memo;
  EXPECT_NE(memo.find("  Load DataSegment@08100000h Len:000200h("), std::string::npos) << memo;
  EXPECT_NE(memo.find("Run IspApp:road_main___segments to the peer___ [2Page]"), std::string::npos) << memo;
  ASSERT_TRUE(road->MainAppPrepared()) << memo;
  EXPECT_EQ(services->kpfCalls, 1);
  EXPECT_EQ(services->selectCalls, 1);
  // The prepared file the pre-load App wrote, and what the loader and main Apps read.
  std::string data(512, '\0');
  for (int i = 0; i < 512; ++i) data[size_t(i)] = char(i * 7 + 3);
  EXPECT_EQ(zeltest::ReadBytes(home_ / "ReportFile" / "PRELRD00.DAT"), data);
  // Segment 1 has no file and became a NULL_SEGMENT (fill 0xFF); segment 2 got the fill
  // byte 0x5A from the pre-load App.
  std::string want;
  for (char tag : {'L', 'M'})
    want += Frame(tag, 0, data.substr(0, 64)) + Frame(tag, 1, std::string(64, '\xFF')) +
            Frame(tag, 2, std::string(64, 'Z'));
  ASSERT_TRUE(MainAppEnds());
  EXPECT_EQ(PeerBytes(want.size()), want);
}

TEST_F(RoadAppsTest, NegativeHandshakeEndsTheRoadAndRedrawsTheBanner) {
  Start();
  const struct {
    const char* app;
    const char* line;
  } rows[] = {{"handshake_err", "End LoadApp,ErrorCode:1A(26)"},
              {"handshake_min", "End LoadApp,ErrorCode:80000000(2147483648)"}};
  for (const auto& r : rows) {
    ASSERT_TRUE(ZelvaneForm->ScreenPanel().Screen().NewBanner(8, 8));
    ui_.fileAnswers.push_back(AppFile(r.app));
    ZelvaneForm->menuLoadRunAppClick();
    EXPECT_NE(Memo().find(r.line), std::string::npos) << Memo();
    {
      std::lock_guard<std::mutex> lock(ZelvaneForm->ScreenPanel().Screen().BannerBitmap.lock);
      EXPECT_EQ(ZelvaneForm->ScreenPanel().Screen().BannerBitmap.image.size(), QSize(1600, 256));
    }
    EXPECT_EQ(engine_.AppRunState.load(), 0);
  }
  EXPECT_EQ(services->kpfCalls, 0);
}

TEST_F(RoadAppsTest, StopDuringLongWaitsOfTheLoadingRoad) {
  Start();
  const struct {
    const char* send;  // what the peer sends once the App waits, before the stop
    const char* seen;  // the line the wait shows; the second click follows it
  } rows[] = {{"", "waiting"}, {"B", "byte 66"}};
  for (const auto& r : rows) {
    ui_.fileAnswers.push_back(AppFile("road_wait"));
    // The peer's byte comes while the pre-load App waits (the port is the App's then), and
    // the second click once the App has shown the line: each step follows the App's line,
    // not a time, so a busy machine cannot reorder them.
    engine_.ClearOutputLines();  // the lines looked at below are this row's
    auto shown = [&](const char* prefix) {
      const auto out = engine_.GetOutputLines();
      return std::any_of(out.begin(), out.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    bool sent = false, clicked = false;
    QTimer steps;
    steps.setInterval(20);
    QObject::connect(&steps, &QTimer::timeout, ZelvaneForm, [&] {
      if (clicked) return;
      if (*r.send && !sent && shown("waiting")) {
        sent = true;
        Send(r.send);
      }
      if (shown(r.seen)) {
        clicked = true;
        ZelvaneForm->menuLoadRunAppClick();
      }
    });
    steps.start();
    ZelvaneForm->menuLoadRunAppClick();  // returns when the road has ended
    steps.stop();
    EXPECT_TRUE(clicked);
    const auto out = engine_.GetOutputLines();
    EXPECT_NE(std::find(out.begin(), out.end(), "\r\nStop App\r\n"), out.end());
    EXPECT_EQ(road->LoaderBusyCount.load(), 0u);
    EXPECT_EQ(engine_.AppRunState.load(), 0);
    EXPECT_TRUE(shown(r.seen)) << r.seen;
  }
  EXPECT_EQ(services->kpfCalls, 0);
}

// A pre-load App runs on the window's thread: while its send waits for a peer that reads
// nothing, the wait serves the window's events, so RunApp's second click comes through and
// ends the load at once, where the line would be given up only after a minute. (A watchdog
// stops the App after 20 s should the click never come.)
TEST_F(RoadAppsTest, RunAppStopsAPreloadAppWhoseSendWaitsForTheLine) {
  Start();
  engine_.ClearOutputLines();
  bool clicked = false;
  SendWaitsAfter sendWaits(*this, "flooding");
  const bool watchdogFired = RunRoadWithSteps("road_load_flood", [&] {
    // The click once the sent count has stood still for a while: the send waits.
    if (clicked || !sendWaits()) return;
    clicked = true;
    ZelvaneForm->menuLoadRunAppClick();
  });
  EXPECT_TRUE(clicked) << "the window never served the click: " << Memo();
  EXPECT_FALSE(watchdogFired) << "the load ended only by the watchdog";
  EXPECT_TRUE(Shown(zel::kStopAppLine));
  EXPECT_EQ(road->LoaderBusyCount.load(), 0u);
  EXPECT_EQ(engine_.AppRunState.load(), 0);
  EXPECT_FALSE(road->MainAppPrepared());
  // What reaches the peer still is read, so socat can end with the test.
  DrainPeer();
}

TEST_F(RoadAppsTest, HostilePreloadIsRefusedAndTheLoaderReadsThePlacedSegment) {
  Start();
  ui_.fileAnswers.push_back(AppFile("hostile_preload"));
  ZelvaneForm->menuLoadRunAppClick();
  const std::string memo = Memo();
  EXPECT_TRUE(road->MainAppPrepared()) << memo;
  // The pre-load App's read of the unplaced segment was refused and ended it (its lines
  // stay in the log above the main App's).
  EXPECT_NE(memo.find("hostile read"), std::string::npos) << memo;
  EXPECT_NE(memo.find("Host call refused: "), std::string::npos) << memo;
  EXPECT_EQ(memo.find("hostile got"), std::string::npos) << memo;
  const std::string want = Frame('L', 0, std::string(64, '\x40')) + Frame('M', 0, std::string(64, '\x40'));
  ASSERT_TRUE(MainAppEnds());
  EXPECT_EQ(PeerBytes(want.size()), want);
}

TEST_F(RoadAppsTest, MainAppKeepsItsRateAndStopsAtTheSecondClick) {
  Start();
  const uint32_t before = engine_.BaudRate.load();
  ASSERT_NE(before, 57600u);
  ui_.fileAnswers.push_back(AppFile("road_baud"));
  ZelvaneForm->menuLoadRunAppClick();
  ASSERT_TRUE(MainAppEnds()) << Memo();
  // The App's own rate does not outlive its run: the user's rate is in force again, on the port
  // too.
  const int fd = zeltest::HeldDescriptorOf(port_);  // the program's own
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(zeltest::PumpUntil([&] { return zeltest::TtyOutputRate(fd) == before; }))
      << zeltest::TtyOutputRate(fd);
  EXPECT_EQ(engine_.BaudRate.load(), before);

  ui_.fileAnswers.push_back(AppFile("road_long"));
  ZelvaneForm->menuLoadRunAppClick();
  ASSERT_TRUE(zeltest::PumpUntil([&] { return engine_.AppRunState.load() == 2; }));
  ASSERT_TRUE(zeltest::PumpUntil([&] { return ZelvaneForm->Item("menuLoadRunApp")->text() == "StopApp"; }));
  ZelvaneForm->menuLoadRunAppClick();
  ASSERT_TRUE(MainAppEnds());
  const auto out = engine_.GetOutputLines();
  EXPECT_NE(std::find(out.begin(), out.end(), "\r\nStop App\r\n"), out.end());
  EXPECT_TRUE(zeltest::PumpUntil([&] { return ZelvaneForm->Item("menuLoadRunApp")->text() == "RunApp"; }));
  zeltest::PumpUntil([] { return false; }, 300);
  EXPECT_EQ(engine_.AppRunState.load(), 0) << "no new run after the stop";
  EXPECT_EQ(services->kpfCalls, 2);
}

// A close request while a main App runs: the App that ticks (road_tick) is asked to stop, and
// only once the port is let go does the command socket answer or the caption say it is free.
// The peer then gets no line that the App had not logged by then.
// How the close comes: one close word; an open word and then a close word in one write (the
// open, which waits for the App's end, must not undo the close); the menu item.
enum class CloseBy { SocketWord, OpenThenCloseWords, MenuItem };

class CloseDuringRunTest : public RoadAppsTest, public ::testing::WithParamInterface<CloseBy> {
 protected:
  // Everything the peer has been sent so far is added to peerBytes_; true when something came.
  bool ReadPeer() {
    bool got = false;
    pollfd p{peer_, POLLIN, 0};
    char buf[512];
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      const ssize_t n = ::read(peer_, buf, sizeof buf);
      if (n <= 0) break;
      peerBytes_.append(buf, static_cast<size_t>(n));
      got = true;
    }
    return got;
  }
  // The highest N of the "tick N" texts in text (0 for none).
  static unsigned long HighestTick(const std::string& text) {
    unsigned long high = 0;
    for (size_t at = text.find("tick "); at != std::string::npos; at = text.find("tick ", at + 1))
      high = std::max(high, std::strtoul(text.c_str() + at + 5, nullptr, 10));
    return high;
  }
  unsigned long HighestLoggedTick() const {
    unsigned long high = 0;
    for (const std::string& line : engine_.GetOutputLines()) high = std::max(high, HighestTick(line));
    return high;
  }
  std::string Caption() const { return ZelvaneForm->windowTitle().toStdString(); }
  bool CaptionSaysFree() const { return Caption().find(port_ + "-Free") != std::string::npos; }
  // Serves the GUI and reads the peer until it has been quiet for a while (a bound of tens of
  // seconds); true when it went quiet.
  bool ReadPeerUntilQuiet() {
    QElapsedTimer quiet;
    quiet.start();
    return zeltest::PumpUntil(
        [&] {
          if (ReadPeer()) quiet.restart();
          return quiet.elapsed() >= 400;
        },
        30000);
  }

  std::string peerBytes_;
};

TEST_P(CloseDuringRunTest, TheAnswerAndTheFreeCaptionComeOnceTheAppHasLetThePortGo) {
  Start();
  const int idx = ZelvaneForm->Ports().IndexOf(port_);
  ui_.fileAnswers.push_back(AppFile("road_tick"));
  ZelvaneForm->menuLoadRunAppClick();
  ASSERT_TRUE(zeltest::PumpUntil([&] {
    ReadPeer();
    return engine_.AppRunState.load() == 2 && peerBytes_.find("tick 3\r\n") != std::string::npos;
  })) << "the App ticks to the peer: " << Memo();

  // Whenever the caption says the port is free, nobody holds it.
  bool freeWhileHeld = false;
  auto watch = [&] {
    ReadPeer();
    if (CaptionSaysFree() && !zel::ProbeSerialPortFree(port_)) freeWhileHeld = true;
  };
  unsigned long loggedAtAnswer = 0;
  bool portFreeAtAnswer = false;
  bool captionFreeAtAnswer = false;
  if (GetParam() != CloseBy::MenuItem) {
    const std::string path = ZelvaneForm->Ports().CommandServer()->Path().toStdString();
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    const std::string words = GetParam() == CloseBy::SocketWord ? std::string("\1\0\0\0", 4)
                                                                 : std::string("\0\0\0\0\1\0\0\0", 8);
    ASSERT_EQ(::send(s, words.data(), words.size(), MSG_NOSIGNAL), static_cast<ssize_t>(words.size()));
    unsigned char answer[8] = {};
    ssize_t have = 0;
    const bool answered = zeltest::PumpUntil([&] {
      watch();
      const ssize_t n = ::recv(s, answer + have, words.size() - have, MSG_DONTWAIT);
      if (n > 0) have += n;
      if (have < static_cast<ssize_t>(words.size())) return false;
      // The moment the answer is there: what the App had logged, and whether the port is free.
      loggedAtAnswer = HighestLoggedTick();
      portFreeAtAnswer = zel::ProbeSerialPortFree(port_);
      captionFreeAtAnswer = CaptionSaysFree();
      return true;
    });
    ::close(s);
    ASSERT_TRUE(answered) << "no answer to the close word";
    for (size_t at = 0; at < words.size(); at += 4)
      EXPECT_EQ(answer[at] | answer[at + 1] << 8 | answer[at + 2] << 16 | answer[at + 3] << 24, 1);
  } else {
    ZelvaneForm->Item("menuOpenClosePort")->trigger();
    // The App cannot have ended yet: its end calls into this thread, which has not served it.
    EXPECT_EQ(ZelvaneForm->Ports().PortCaption(idx), port_ + "-Used") << "the port is still held";
    EXPECT_EQ(ZelvaneForm->Item("menuOpenClosePort")->text(), "OpenPort") << "the wish is the user's";
    ASSERT_TRUE(zeltest::PumpUntil([&] {
      watch();
      if (!CaptionSaysFree()) return false;
      loggedAtAnswer = HighestLoggedTick();
      portFreeAtAnswer = zel::ProbeSerialPortFree(port_);
      captionFreeAtAnswer = true;
      return true;
    })) << "the caption never says the port is free: " << Caption();
  }
  EXPECT_TRUE(portFreeAtAnswer) << "a second program would find the port in use";
  EXPECT_TRUE(captionFreeAtAnswer) << Caption();
  EXPECT_FALSE(freeWhileHeld) << "the caption said free while the port was held";
  EXPECT_EQ(ZelvaneForm->Settings().values.PortWanted, 0);
  EXPECT_EQ(engine_.AppRunState.load(), 0) << "the App has ended";

  // Lines still on their way through the pair may come; none the App had not logged at the
  // answer (every line is logged before it is sent).
  EXPECT_TRUE(ReadPeerUntilQuiet()) << "the peer never went quiet";
  EXPECT_TRUE(zel::ProbeSerialPortFree(port_)) << "the port was taken again after the close";
  EXPECT_TRUE(CaptionSaysFree()) << Caption();
  const unsigned long sent = HighestTick(peerBytes_);
  EXPECT_GE(sent, 3u);
  EXPECT_LE(sent, loggedAtAnswer) << "the App went on sending after the answer";
  // The stop leaves the RunApp click's line, before the App's end line.
  const auto out = engine_.GetOutputLines();
  const auto end = std::find_if(out.begin(), out.end(),
                                [](const std::string& l) { return l.rfind("\r\nMcu App End...", 0) == 0; });
  EXPECT_NE(end, out.end());
  EXPECT_EQ(std::count(out.begin(), out.end(), std::string(zel::kStopAppLine)), 1);
  EXPECT_NE(std::find(out.begin(), end, std::string(zel::kStopAppLine)), end) << "no Stop App line before the end";
  EXPECT_TRUE(zeltest::PumpUntil([&] { return ZelvaneForm->Item("menuLoadRunApp")->text() == "RunApp"; }));
}

INSTANTIATE_TEST_SUITE_P(Requests, CloseDuringRunTest,
                         ::testing::Values(CloseBy::SocketWord, CloseBy::OpenThenCloseWords, CloseBy::MenuItem),
                         [](const auto& info) {
                           return std::string(info.param == CloseBy::SocketWord           ? "SocketWord"
                                              : info.param == CloseBy::OpenThenCloseWords ? "OpenThenCloseWords"
                                                                                          : "MenuItem");
                         });

// The loader and main frames of road_v0 with segment 0's first bytes given.
std::string V0Frames(const std::string& head0) {
  std::string want;
  for (char tag : {'L', 'M'})
    want += Frame(tag, 0, head0) + Frame(tag, 1, std::string(64, '\x33')) +
            Frame(tag, 2, std::string(64, '\0')) + Frame(tag, 3, std::string(64, '\xFF')) +
            Frame(tag, 4, std::string(64, '\x77'));
  return want;
}

TEST_F(RoadAppsTest, V0RoadAsksForEveryFileAndLoadsBlanks) {
  Start();
  std::string data(100, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(0x20 + i);
  const fs::path bin = home_ / "data" / "v0data.bin";
  fs::create_directories(bin.parent_path());
  zeltest::WriteBytes(bin, data);
  // The App, the data file; the flash algorithm and the two data files after it cancelled,
  // each blank segment accepted.
  ui_.fileAnswers = {AppFile("road_v0"), bin.string(), std::nullopt, std::nullopt, std::nullopt};
  ui_.messageAnswers = {zel::IDOK, zel::IDOK, zel::IDOK};
  ZelvaneForm->menuLoadRunAppClick();
  EXPECT_TRUE(road->MainAppPrepared()) << Memo();
  EXPECT_EQ(ui_.calls.size(), 8u);
  EXPECT_EQ(ZelvaneForm->Settings().values.SegmentFileNames[0], bin.string());
  ASSERT_TRUE(MainAppEnds());
  EXPECT_EQ(PeerBytes(V0Frames(data.substr(0, 64)).size()), V0Frames(data.substr(0, 64)));
  EXPECT_EQ(services->kpfCalls, 1);

  // Mode 3 keeps the stored App and data file: only the missing files are asked for; a
  // blank segment refused ends the road.
  ui_.calls.clear();
  ZelvaneForm->Item("menuUseLastAppAndCode")->trigger();
  ui_.fileAnswers = {std::nullopt};
  ui_.messageAnswers = {zel::IDCANCEL};
  ZelvaneForm->menuLoadRunAppClick();
  ASSERT_EQ(ui_.calls.size(), 2u);
  EXPECT_EQ(ui_.calls[0].kind, "OpenFile");
  EXPECT_EQ(ui_.calls[1].kind, "MessageBox");
  EXPECT_EQ(engine_.AppRunState.load(), 0);
  EXPECT_EQ(services->kpfCalls, 1);
}

TEST_F(RoadAppsTest, V0RoadWithTheDefaultLoader) {
  Start();
  fs::copy_file(AppFile("v0_default"), home_ / zel::kDefaultV0LoaderName);
  ui_.fileAnswers = {AppFile("road_v0")};
  ZelvaneForm->menuLoadRunAppClick();
  const std::string memo = Memo();
  EXPECT_NE(memo.find("Run PreLoadApp:road_v0___four kinds___"), std::string::npos) << memo;
  EXPECT_TRUE(road->MainAppPrepared()) << memo;
  EXPECT_EQ(ui_.calls.size(), 1u) << "the App dialog only";
  std::string data(64, '\0');
  for (int i = 0; i < 64; ++i) data[size_t(i)] = char(i * 7 + 3);
  ASSERT_TRUE(MainAppEnds());
  EXPECT_EQ(PeerBytes(V0Frames(data).size()), V0Frames(data));
}

TEST_F(RoadAppsTest, PackageMadeByThePreloadAppRunsAgain) {
  Start();
  std::string data(200, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(0x90 ^ i);
  const fs::path bin = home_ / "data" / "pkgdata.bin";
  fs::create_directories(bin.parent_path());
  zeltest::WriteBytes(bin, data);
  const fs::path pkg = home_ / "out" / "made.ZelPkg";
  fs::create_directories(pkg.parent_path());
  // The App, the data file of segment 0, the package's name.
  ui_.fileAnswers = {AppFile("pkg_maker"), bin.string(), pkg.string()};
  ZelvaneForm->menuLoadRunAppClick();
  ASSERT_TRUE(road->MainAppPrepared()) << Memo();
  ASSERT_TRUE(fs::exists(pkg)) << Memo();
  ASSERT_TRUE(MainAppEnds());
  const std::string first = PeerBytes(2 * (3 + 64));
  EXPECT_EQ(first, Frame('L', 0, data.substr(0, 64)) + Frame('M', 0, data.substr(0, 64)));

  // The package on its own road: unpacked into the report folder, its PRE_LOAD.DAT used as
  // it is (the pre-load App's own dialogs are cancelled this time).
  fs::remove(home_ / "ReportFile" / "PRELRD00.DAT");
  ui_.fileAnswers = {pkg.string(), std::nullopt, std::nullopt};
  ZelvaneForm->menuLoadRunAppClick();
  const std::string memo = Memo();
  EXPECT_NE(memo.find("ImportFiles: [pkg_maker.ZelvaneApp] [PRE_LOAD.DAT] [PRELRD00.DAT]"), std::string::npos)
      << memo;
  EXPECT_NE(memo.find("[USERDATA.BIN]"), std::string::npos) << memo;
  ASSERT_TRUE(road->MainAppPrepared()) << memo;
  EXPECT_EQ(zeltest::ReadBytes(home_ / "ReportFile" / "PRELRD00.DAT"), data);
  ASSERT_TRUE(MainAppEnds());
  EXPECT_EQ(PeerBytes(first.size()), first);
  EXPECT_EQ(services->kpfCalls, 2);
}

TEST_F(RoadAppsTest, BrokenPackagesEndTheRoad) {
  Start();
  const std::string app = AppFile("road_v1");
  const fs::path pre = home_ / "pre.dat";
  zeltest::WriteBytes(pre, std::string(38912, '\0'));
  const struct {
    std::string args;  // entries and options of mkpkg.py
    const char* line;  // the road's last line, or "" when the package's reader decides
  } rows[] = {
      {"../evil.ZelvaneApp=" + app + " PRE_LOAD.DAT=" + pre.string(), ""},
      {"/tmp/evil.ZelvaneApp=" + app + " PRE_LOAD.DAT=" + pre.string(), ""},
      {"=" + app + " PRE_LOAD.DAT=" + pre.string(), ""},
      {".=" + app + " PRE_LOAD.DAT=" + pre.string(), ""},
      {"a.ZelvaneApp=" + app + " PRE_LOAD.DAT=" + pre.string() + " --bad-crc 1", "Files In ZelPkg <2"},
      {"a.ZelvaneApp=" + app + " PRE_LOAD.DAT=" + pre.string() + " PRELRD00.DAT=" + app + " --bad-crc 1",
       "ZelPkg PRE_LOAD.DAT Wrong"},
      {"a.ZelvaneApp=" + app + " PRE_LOAD.DAT=" + pre.string() + " --bad-flag 1", "Files In ZelPkg <2"},
      {"a.ZelvaneApp=" + app + " PRE_LOAD.DAT=" + pre.string() + " --truncate 5", "Files In ZelPkg <2"},
  };
  int n = 0;
  for (const auto& r : rows) {
    const fs::path pkg = home_ / ("p" + std::to_string(n++) + ".ZelPkg");
    const std::string cmd =
        "/usr/bin/python3 " + std::string(ZEL_THUMB_APP_SRC) + "/mkpkg.py " + pkg.string() + " " + r.args;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    ui_.fileAnswers = {pkg.string()};
    ZelvaneForm->menuLoadRunAppClick();
    const std::string memo = Memo();
    EXPECT_FALSE(road->MainAppPrepared()) << r.args << "\n" << memo;
    if (*r.line) {
      EXPECT_NE(memo.find(r.line), std::string::npos) << r.args << "\n" << memo;
    }
    EXPECT_FALSE(fs::exists(home_ / "evil.ZelvaneApp"));
    EXPECT_FALSE(fs::exists("/tmp/evil.ZelvaneApp"));
  }
  EXPECT_EQ(services->kpfCalls, 0);
}

// A secured App through the road: the securing road writes the copy and its key, returns 0
// and requests no run; the copy, run from the stored name, sends what the plain build sends.
TEST_F(RoadAppsTest, SecuringRoadRequestsNoRunAndTheCopyRunsAsThePlainBuild) {
  Start();
  ui_.fileAnswers = {AppFile("secured_road_plain")};
  ZelvaneForm->menuLoadRunAppClick();
  ASSERT_TRUE(MainAppEnds()) << Memo();
  const std::string plain = PeerBytes(11);
  ASSERT_EQ(plain.substr(0, 7), "hello\r\n");

  const fs::path app = home_ / "sec.ZelApp";
  fs::copy_file(AppFile("secured_road_1"), app);
  const std::string copy = (home_ / "sec_Sec.ZelApp").string();
  ui_.fileAnswers = {app.string()};
  EXPECT_EQ(road->RunAppClick(), 0);
  EXPECT_NE(Memo().find("ZelApp is Secured:" + copy), std::string::npos) << Memo();
  EXPECT_FALSE(road->MainAppPrepared());
  EXPECT_EQ(PeerBytes(1, 500), "") << "no run";
  EXPECT_EQ(engine_.AppRunState.load(), 0);
  const auto out = engine_.GetOutputLines();
  EXPECT_FALSE(std::any_of(out.begin(), out.end(),
                           [](const std::string& l) { return l.find("Mcu App") != std::string::npos; }));
  EXPECT_EQ(services->kpfCalls, 1) << "no programming file for a securing road";
  ASSERT_TRUE(fs::exists(copy));
  ASSERT_EQ(std::distance(fs::directory_iterator(home_ / zel::kAppKeyFolder), fs::directory_iterator()), 1);
  EXPECT_EQ(ZelvaneForm->Road().LastAppLoaderFileName, copy);

  // Mode 3 runs the stored copy without a dialog.
  ui_.calls.clear();
  ZelvaneForm->Item("menuUseLastAppAndCode")->trigger();
  ZelvaneForm->menuLoadRunAppClick();
  EXPECT_TRUE(ui_.calls.empty());
  ASSERT_TRUE(road->MainAppPrepared()) << Memo();
  ASSERT_TRUE(MainAppEnds()) << Memo();
  EXPECT_EQ(PeerBytes(plain.size()), plain);
  EXPECT_EQ(services->kpfCalls, 2);
}

// A package asked for after the segment was placed is built from the files as they are
// then; the placed segment and its descriptor stay as placed.
TEST_F(RoadAppsTest, PackageAfterPlacingLeavesTheSegmentUnchanged) {
  Start();
  const fs::path pkg = home_ / "out" / "late.ZelPkg";
  fs::create_directories(pkg.parent_path());
  ui_.fileAnswers = {AppFile("late_pkg"), pkg.string()};
  ZelvaneForm->menuLoadRunAppClick();
  ASSERT_TRUE(road->MainAppPrepared()) << Memo();
  EXPECT_TRUE(fs::exists(pkg)) << Memo();
  EXPECT_EQ(zeltest::ReadBytes(home_ / "ReportFile" / "PRELRD00.DAT"), std::string(512, '\xC3'));
  std::string data(64, '\0');
  for (int i = 0; i < 64; ++i) data[size_t(i)] = char(i * 7 + 3);
  const std::string want = Frame('L', 0, data) + Frame('A', 0, data) + Frame('M', 0, data);
  ASSERT_TRUE(MainAppEnds()) << Memo();
  EXPECT_EQ(PeerBytes(want.size()), want);
}

// A package's PRE_LOAD.DAT area naming an absolute path leaves only the name's last part
// stored: a later V0 road in mode 3 asks for the file instead of loading that path.
TEST_F(RoadAppsTest, AbsolutePathInAPackageAreaIsNotLoadedLater) {
  Start();
  ui_.fileAnswers = {AppFile("road_v1"), std::nullopt};
  ZelvaneForm->menuLoadRunAppClick();
  ASSERT_TRUE(MainAppEnds()) << Memo();
  const fs::path secret = home_ / "elsewhere" / "secret.bin";
  fs::create_directories(secret.parent_path());
  zeltest::WriteBytes(secret, std::string(100, 'S'));
  std::string pre = zeltest::ReadBytes(home_ / "ReportFile" / "PRE_LOAD.DAT");
  ASSERT_EQ(pre.size(), zel::kPreLoadDatSize);
  pre.replace(zel::kPreLoadAreasOffset, secret.string().size() + 1, secret.string() + '\0');
  const fs::path dat = home_ / "pre.dat", pkg = home_ / "abs.ZelPkg";
  zeltest::WriteBytes(dat, pre);
  const std::string cmd = "/usr/bin/python3 " + std::string(ZEL_THUMB_APP_SRC) + "/mkpkg.py " + pkg.string() +
                          " a.ZelvaneApp=" + AppFile("road_v1") + " PRE_LOAD.DAT=" + dat.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  ui_.fileAnswers = {pkg.string(), std::nullopt};
  ZelvaneForm->menuLoadRunAppClick();
  ASSERT_TRUE(road->MainAppPrepared()) << Memo();
  EXPECT_EQ(ZelvaneForm->Settings().values.SegmentFileNames[0], "secret.bin");
  ASSERT_TRUE(MainAppEnds()) << Memo();

  ui_.calls.clear();
  ZelvaneForm->Road().LastAppLoaderFileName = AppFile("road_v0");
  ZelvaneForm->Item("menuUseLastAppAndCode")->trigger();
  ui_.fileAnswers = {std::nullopt};
  ui_.messageAnswers = {zel::IDCANCEL};
  ZelvaneForm->menuLoadRunAppClick();
  ASSERT_GE(ui_.calls.size(), 1u);
  EXPECT_EQ(ui_.calls[0].kind, "OpenFile") << "segment 0's file is asked for";
  EXPECT_EQ(Memo().find(secret.string()), std::string::npos) << Memo();
  EXPECT_FALSE(road->MainAppPrepared());
}

// The App kit's flash_stm32 example through RunApp: its loader's pre-load run asks for the HEX file
// (the data-file selection, answered by the scripted dialog), its main App programs the STM32
// bootloader target emulator on the peer's end of the port. The target's flash holds the file, and
// the App's result line is the log's last line before the runner's end line.
TEST_F(RoadAppsTest, KitFlashStm32ProgramsTheTargetThroughRunApp) {
  engine_.SetClock(zeltest::StretchedClock());  // the target's replies must not time out
  Start();
  zeltest::Stm32Emulator emu(peer_);
  std::string data(3000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + 1);
  std::ofstream(home_ / "firmware.bin", std::ios::binary) << data;
  const std::string hex = (home_ / "firmware.hex").string();
  const std::string cmd =
      "srec_cat " + (home_ / "firmware.bin").string() + " -binary -offset 0x08000000 -o " + hex + " -intel";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  ui_.fileAnswers.push_back(std::string(ZEL_APPKIT_DIR) + "/flash_stm32.ZelvaneApp");
  ui_.fileAnswers.push_back(hex);
  ZelvaneForm->menuLoadRunAppClick();
  ASSERT_TRUE(MainAppEnds()) << Memo();
  ASSERT_TRUE(zeltest::PumpUntil([&] { return Memo().find("Mcu App End...") != std::string::npos; }))
      << Memo();
  const std::string memo = Memo();
  EXPECT_NE(memo.find("flash_stm32: data file chosen"), std::string::npos) << memo;
  std::vector<std::string> lines;
  std::istringstream in(memo);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  ASSERT_GE(lines.size(), 2u) << memo;
  EXPECT_EQ(lines.back().rfind("Mcu App End...", 0), 0u) << memo;
  EXPECT_EQ(lines[lines.size() - 2], "FLASH OK: 3000 bytes at 0x08000000 written and verified") << memo;
  std::vector<uint8_t> want(128 * 1024, 0xFF);
  std::copy(data.begin(), data.end(), want.begin());
  EXPECT_TRUE(emu.Flash() == want);
}

}  // namespace

// ---------------------------------------------------------------- the memo line by line

namespace {

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The memo after a road, in both languages: every line the road, the segment stage and the
// FLM reader log, once each and in road order.
class RoadMemoTest : public RoadAppsTest, public ::testing::WithParamInterface<int> {
 protected:
  void Start() { RoadAppsTest::Start("[FileSetting]\r\nlanguage=" + std::to_string(GetParam()) + "\r\n"); }
  const char* T(const char* zh, const char* en) const { return GetParam() == 0 ? zh : en; }
  std::vector<std::string> MemoLines() const { return SplitLines(Memo()); }
};

// The memo lines of one log entry: a CR LF inside it starts a new line, one at its end leaves
// an empty line after it.
void AddEntryLines(std::vector<std::string>& lines, const std::string& entry) {
  size_t pos = 0;
  for (size_t cut; (cut = entry.find("\r\n", pos)) != std::string::npos; pos = cut + 2)
    lines.push_back(entry.substr(pos, cut - pos));
  lines.push_back(entry.substr(pos));
}

// The lines the road logs after the loader run: the programming file's and the main App's.
void AddMainAppLines(std::vector<std::string>& want, const std::string& kpf, bool zh) {
  want.push_back((zh ? "创建位置000的Kpf:" : "Create Kpf File @[000]:") + kpf);
  want.push_back((zh ? "导入位置000的Kpf:" : "Load Kpf File @[000]:") + kpf);
  want.push_back("Zelvane Platform:");
  want.push_back(std::string(zh ? "运行下载App:" : "Run IspApp:") + "road_main___segments to the peer___ [2Page]");
  want.push_back("");
}

// A V0 road without the default loader: the data file, the flash algorithm (or its dialog
// cancelled), the two blank segments after it. The FLM reader's lines stand between the
// null segment and the FLM segment's own line, each once.
TEST_P(RoadMemoTest, V0RoadWithAndWithoutAnFlmFile) {
  Start();
  const std::string flm = std::string(ZEL_THUMB_APP_DIR) + "/flm_demo.flm";
  const fs::path bin = home_ / "data" / "v0data.bin";
  fs::create_directories(bin.parent_path());
  zeltest::WriteBytes(bin, std::string(100, 'D'));
  for (bool withFlm : {false, true}) {
    SCOPED_TRACE(withFlm ? "with the FLM file" : "without it");
    ui_.fileAnswers = {AppFile("road_v0"), bin.string()};
    ui_.fileAnswers.push_back(withFlm ? std::optional<std::string>(flm) : std::nullopt);
    ui_.fileAnswers.insert(ui_.fileAnswers.end(), {std::nullopt, std::nullopt});
    ui_.messageAnswers = {zel::IDOK, zel::IDOK, zel::IDOK};
    ZelvaneForm->Item("menuOpenAll")->trigger();
    ZelvaneForm->menuLoadRunAppClick();
    ASSERT_TRUE(road->MainAppPrepared()) << Memo();
    const std::vector<std::string> memo = MemoLines();
    ASSERT_TRUE(MainAppEnds());

    std::vector<std::string> want = {
        T("App文件:", "App File:") + AppFile("road_v0"),
        "Zelvane Platform:",
        T("开始装载数据段:", "Start Loader Segments:"),
        T("  装入数据段", "  Load DataSegment") + std::string("@08100000h Len:000064h(     100)[DATA]"),
        "    [v0data.bin] {" + (home_ / "data").string() + "}",
        T("    空数据段", "     NULL_SEGMENT") + std::string("@0x08200000 Len:0x000080(     128)"),
    };
    const std::string blank = T("  装空数据段", "  LoadBlankSegment");
    const std::string noFile = T("    [未曾选择文件]", "    [No File Selected]");
    if (withFlm) {
      std::vector<uint8_t> segment(0x4000, 0);
      zel::PutLE32(segment.data(), 0x4000);
      std::vector<std::string> entries;
      ASSERT_EQ(zel::LoadFlmFile(flm, segment.data(), [&](const std::string& e) { entries.push_back(e); }),
                0x210C);
      ASSERT_FALSE(entries.empty());
      for (const std::string& e : entries) AddEntryLines(want, e);
      want.push_back(T("  装.flm文件", "  Load [.Flm] File") +
                     std::string("@20000000h Len:00210Ch(    8460)[FLMV0_SEGMENT]"));
      want.push_back("    [flm_demo.flm] {" + std::string(ZEL_THUMB_APP_DIR) + "}");
      want.push_back(blank + "@08000000h Len:001000h(    4096)[ZDEMO32 512KB Flash]");
      want.push_back(noFile);
    } else {
      want.push_back(blank + "@20000000h Len:001000h(    4096)[FLMV0_SEGMENT]");
      want.push_back(noFile);
      want.push_back(blank + "@08000000h Len:000100h(     256)[Flm_DataSegment]");
      want.push_back(noFile);
    }
    want.push_back(blank + "@08400000h Len:001000h(    4096)[BLANK]");
    want.push_back(noFile);
    want.push_back(T("运行装载App:", "Run LoadApp:") + std::string("road_v0___four kinds___"));
    // The loader App's output lines, joined as the view joins them.
    want.push_back(std::string("road_v0 loader") + "L seg 00000000 00000064 00000040" +
                   "L seg 00000001 00000080 00000040" +
                   (withFlm ? "L seg 00000002 0000210C 00000040L seg 00000003 00001000 00000040"
                            : "L seg 00000002 00001000 00000040L seg 00000003 00000100 00000040") +
                   "L seg 00000004 00001000 00000040");
    AddMainAppLines(want, (home_ / "PubKpf" / "000_v0data.Kpf").string(), GetParam() == 0);
    EXPECT_EQ(memo, want);
  }
}

// A V1 road: the pre-load run, the prepared segments, the loader run. Each run's lines stand
// once, under its own run line: the loader run's view does not show the pre-load App's lines
// again after the header that holds them already.
TEST_P(RoadMemoTest, V1Road) {
  Start();
  ui_.fileAnswers = {AppFile("road_v1"), std::nullopt};
  ZelvaneForm->menuLoadRunAppClick();
  ASSERT_TRUE(road->MainAppPrepared()) << Memo();
  const std::vector<std::string> memo = MemoLines();
  ASSERT_TRUE(MainAppEnds());
  const std::string texts = "road_v1___prepared___segments";
  const std::string preload = "road_v1 pre-loadprelrd 512preload 1073741824select 0segment 1 without file";
  const std::string null = T("    空数据段", "     NULL_SEGMENT");
  std::vector<std::string> want = {
      T("App文件:", "App File:") + AppFile("road_v1"),
      T("运行预装载App:", "Run PreLoadApp:") + texts,
      preload,
      "Zelvane Platform:",
      T("开始装载数据段:", "Start Loader Segments:"),
      T("  装入数据段", "  Load DataSegment") + std::string("@08100000h Len:000200h(     512)[PREP]"),
      null + "@0x08200000 Len:0x001000(    4096)",
      null + "@0x08300000 Len:0x000040(      64)",
      T("运行装载App:", "Run LoadApp:") + texts,
      std::string("road_v1 loaderL seg 00000000 00000200 00000040L seg 00000001 00001000 00000040") +
          "L seg 00000002 00000040 00000040",
  };
  AddMainAppLines(want, (home_ / "PubKpf" / "000_Blankdata.Kpf").string(), GetParam() == 0);
  EXPECT_EQ(memo, want);
}

INSTANTIATE_TEST_SUITE_P(Languages, RoadMemoTest, ::testing::Values(0, 1));

}  // namespace

namespace {

// A stop while the main App's send waits for a peer that reads nothing (a target that hangs,
// a cable pulled in the middle of a transfer): the write gives up within a slice of the stop,
// so the run ends and the port is let go at once, where the line itself would be given up
// only after a minute without a byte taken. How the stop comes: RunApp's click, the close
// word, the ClosePort item, the window's close.
enum class StopBy { RunAppClick, CloseWord, ClosePortItem, WindowClose };

class StopDuringAStuckWriteTest : public RoadAppsTest, public ::testing::WithParamInterface<StopBy> {
 protected:
  // The engine's sent count has not moved for a while: the App's send waits for the line.
  bool SendWaits() {
    uint32_t last = engine_.SentCount.load();
    QElapsedTimer still;
    still.start();
    return zeltest::PumpUntil([&] {
      const uint32_t now = engine_.SentCount.load();
      if (now != last || now == 0) {
        last = now;
        still.restart();
      }
      return still.elapsed() >= 300;
    });
  }
};

TEST_P(StopDuringAStuckWriteTest, TheRunEndsAndThePortIsLetGoLongBeforeTheLineWouldBeGivenUp) {
  // Far below the minute after which a line that takes nothing fails a write.
  constexpr int kBoundMs = 20000;
  Start();
  ui_.fileAnswers.push_back(AppFile("road_flood"));
  ZelvaneForm->menuLoadRunAppClick();
  ASSERT_TRUE(zeltest::PumpUntil([&] { return engine_.AppRunState.load() == 2; })) << Memo();
  ASSERT_TRUE(SendWaits()) << "the App's sends never came to wait for the line";

  int client = -1;
  switch (GetParam()) {
    case StopBy::RunAppClick:
      ZelvaneForm->menuLoadRunAppClick();
      break;
    case StopBy::CloseWord: {
      const std::string path = ZelvaneForm->Ports().CommandServer()->Path().toStdString();
      client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ASSERT_GE(client, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
      ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
      ASSERT_EQ(::send(client, "\1\0\0\0", 4, MSG_NOSIGNAL), 4);
      break;
    }
    case StopBy::ClosePortItem:
      ZelvaneForm->Item("menuOpenClosePort")->trigger();
      break;
    case StopBy::WindowClose:
      ZelvaneForm->close();
      DestroyStartupForms();  // stops the engine, waiting (a bounded while) for its thread
      break;
  }
  const bool ended = zeltest::PumpUntil([&] { return engine_.AppRunState.load() == 0; }, kBoundMs);
  EXPECT_TRUE(ended) << "the run went on after the stop";
  if (GetParam() == StopBy::WindowClose) {
    EXPECT_FALSE(engine_.IsPortOpen()) << "the window went and the port stayed open";
    EXPECT_TRUE(zel::ProbeSerialPortFree(port_));
  } else {
    const auto out = engine_.GetOutputLines();
    EXPECT_NE(std::find(out.begin(), out.end(), std::string(zel::kStopAppLine)), out.end());
    EXPECT_TRUE(zeltest::PumpUntil(
        [&] {
          const auto lines = engine_.GetOutputLines();
          return !lines.empty() && lines.back().rfind("\r\nMcu App End...", 0) == 0;
        },
        kBoundMs));
  }
  if (client >= 0) {
    unsigned char answer[4] = {};
    ssize_t have = 0;
    bool releasedAtAnswer = false;
    const bool answered = zeltest::PumpUntil(
        [&] {
          const ssize_t n = ::recv(client, answer + have, sizeof answer - have, MSG_DONTWAIT);
          if (n > 0) have += n;
          if (have < 4) return false;
          releasedAtAnswer = engine_.PortReleased();
          return true;
        },
        kBoundMs);
    ::close(client);
    EXPECT_TRUE(answered) << "the close word was not answered";
    EXPECT_EQ(answer[0], 1);
    // Not the answer that the 10 s limit gives with the port still held.
    EXPECT_TRUE(releasedAtAnswer) << "the close word was answered with the port held";
  }
  if (GetParam() != StopBy::RunAppClick) {
    EXPECT_TRUE(zeltest::PumpUntil([&] { return engine_.PortReleased(); }, kBoundMs)) << "the port is still held";
    EXPECT_TRUE(zel::ProbeSerialPortFree(port_));
    EXPECT_EQ(zeltest::ExclusiveMode(port_), 0) << "the port was left exclusive";
  }
  DrainPeer();
}

INSTANTIATE_TEST_SUITE_P(Stops, StopDuringAStuckWriteTest,
                         ::testing::Values(StopBy::RunAppClick, StopBy::CloseWord, StopBy::ClosePortItem,
                                           StopBy::WindowClose),
                         [](const auto& info) {
                           switch (info.param) {
                             case StopBy::RunAppClick:
                               return std::string("RunAppClick");
                             case StopBy::CloseWord:
                               return std::string("CloseWord");
                             case StopBy::ClosePortItem:
                               return std::string("ClosePortItem");
                             case StopBy::WindowClose:
                               break;
                           }
                           return std::string("WindowClose");
                         });

}  // namespace

namespace {

// A client of the command socket: it connects and writes words; Answer looks for its answer
// without waiting.
class CommandClient {
 public:
  explicit CommandClient(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~CommandClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Connected() const { return fd_ >= 0; }
  bool Send(uint32_t word) {
    const uint8_t b[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
    return ::send(fd_, b, 4, MSG_NOSIGNAL) == 4;
  }
  // True once the whole answer word is there; *word is it.
  bool Answer(uint32_t* word) {
    const ssize_t n = ::recv(fd_, answer_ + have_, sizeof answer_ - have_, MSG_DONTWAIT);
    if (n > 0) have_ += size_t(n);
    if (have_ < sizeof answer_) return false;
    *word = uint32_t(answer_[0]) | uint32_t(answer_[1]) << 8 | uint32_t(answer_[2]) << 16 | uint32_t(answer_[3]) << 24;
    return true;
  }

 private:
  int fd_ = -1;
  uint8_t answer_[4] = {};
  size_t have_ = 0;
};

// A pre-load App runs on the window's thread, where its send that waits for a peer that reads
// nothing serves the window's events: a close made then (the close word, the ClosePort item) is
// a close during a run. It asks the App to stop, the log showing "Stop App", and the port is let
// go only once the App has ended; the close word is answered after that, and the program is
// idle again, the port free and shared.
enum class PreloadCloseBy { CloseWord, ClosePortItem, WindowClose };

// Closes the port as a user or another program does: the ClosePort item, or a client's close
// word (the client is kept in *client, to read its answer); or closes the window, which stops
// what runs and ends the program once it has ended.
void ClosePortBy(PreloadCloseBy how, std::unique_ptr<CommandClient>* client) {
  if (how == PreloadCloseBy::ClosePortItem) {
    ZelvaneForm->Item("menuOpenClosePort")->trigger();
    return;
  }
  if (how == PreloadCloseBy::WindowClose) {
    ZelvaneForm->close();
    return;
  }
  *client = std::make_unique<CommandClient>(ZelvaneForm->Ports().CommandServer()->Path().toStdString());
  ASSERT_TRUE((*client)->Connected());
  ASSERT_TRUE((*client)->Send(1));
}

class CloseDuringAPreloadSendTest : public RoadAppsTest, public ::testing::WithParamInterface<PreloadCloseBy> {};

TEST_P(CloseDuringAPreloadSendTest, TheAppStopsBeforeThePortIsLetGoAndTheAnswerComesAfter) {
  Start();
  engine_.ClearOutputLines();
  std::unique_ptr<CommandClient> client;
  bool closed = false;
  // The moment the port is first seen let go, and the moment of the answer: whether the App
  // still held the port then, and whether the stop's line was there.
  struct Moment {
    bool seen = false, appEnded = false, stopLine = false, released = false;
  } release, answer;
  uint32_t word = 0;
  const auto look = [&] {
    if (!release.seen && engine_.PortReleased())
      release = {true, !engine_.AppHoldsPort(), Shown(zel::kStopAppLine), true};
    if (client && !answer.seen && client->Answer(&word))
      answer = {true, !engine_.AppHoldsPort(), Shown(zel::kStopAppLine), engine_.PortReleased()};
  };
  SendWaitsAfter sendWaits(*this, "flooding");
  const bool watchdogFired = RunRoadWithSteps("road_load_flood", [&] {
    if (closed) return look();
    if (!sendWaits()) return;
    closed = true;
    ClosePortBy(GetParam(), &client);
  });
  ASSERT_TRUE(closed) << "the App's send never came to wait for the line: " << Memo();
  EXPECT_FALSE(watchdogFired) << "the close did not end the App: " << Memo();
  EXPECT_TRUE(zeltest::PumpUntil([&] {
    look();
    return release.seen && (!client || answer.seen);
  })) << "the port was never let go, or the close word never answered";
  EXPECT_TRUE(release.appEnded) << "the port was let go while the App still ran";
  EXPECT_TRUE(release.stopLine) << "the port was let go before the App was asked to stop";
  if (client) {
    EXPECT_EQ(word, 1u);
    EXPECT_TRUE(answer.released && answer.appEnded && answer.stopLine)
        << "answered with the port held, or before the App had ended";
  }
  // The program is idle again: the load ended by the stop, nothing runs, the port is free.
  const auto out = engine_.GetOutputLines();
  EXPECT_EQ(std::count(out.begin(), out.end(), std::string(zel::kStopAppLine)), 1);
  EXPECT_EQ(road->LoaderBusyCount.load(), 0u);
  EXPECT_FALSE(road->MainAppPrepared());
  EXPECT_EQ(engine_.AppRunState.load(), 0);
  EXPECT_FALSE(engine_.AppHoldsPort());
  EXPECT_EQ(ZelvaneForm->Item("menuLoadRunApp")->text(), "RunApp");
  EXPECT_EQ(ZelvaneForm->Settings().values.PortWanted, 0);
  EXPECT_TRUE(zel::ProbeSerialPortFree(port_));
  EXPECT_EQ(zeltest::ExclusiveMode(port_), 0) << "the port was left exclusive";
  DrainPeer();
}

INSTANTIATE_TEST_SUITE_P(Closes, CloseDuringAPreloadSendTest,
                         ::testing::Values(PreloadCloseBy::CloseWord, PreloadCloseBy::ClosePortItem),
                         [](const auto& info) {
                           return std::string(info.param == PreloadCloseBy::CloseWord ? "CloseWord" : "ClosePortItem");
                         });

// Another port chosen in the port menu while a pre-load App's send waits for the line: the
// engine switches only once the App has ended (here by RunApp's Cancel), so none of the App's
// bytes reaches the other port, which is open afterwards.
TEST_F(RoadAppsTest, APortSwitchDuringAPreloadSendWaitsForTheAppAndGivesTheOtherPortNoneOfItsBytes) {
  const std::string other = (home_ / "ttyW0").string(), otherPeer = (home_ / "ttyW1").string();
  pid_t otherSocat = zeltest::StartSocat(other, otherPeer);
  ASSERT_TRUE(zeltest::PumpUntil([&] { return fs::exists(other) && fs::exists(otherPeer); })) << "socat did not start";
  const int otherFd = ::open(otherPeer.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(otherFd, 0);
  Start("[FileSetting]\r\nlanguage=1\r\n", other);
  const int otherIndex = ZelvaneForm->Ports().IndexOf(other);
  ASSERT_GE(otherIndex, 0);
  size_t otherGot = 0;
  const auto readOther = [&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(otherFd, buf, sizeof buf)) > 0) otherGot += size_t(n);
  };
  bool switched = false, cancelled = false;
  QElapsedTimer sinceSwitch;
  SendWaitsAfter sendWaits(*this, "flooding");
  const bool watchdogFired = RunRoadWithSteps("road_load_flood", [&] {
    readOther();
    if (!switched) {
      if (!sendWaits()) return;
      switched = true;
      sinceSwitch.start();
      ZelvaneForm->Ports().PortItem(otherIndex)->trigger();
      return;
    }
    // The App goes on sending for a while after the switch, then RunApp's Cancel ends it.
    if (!cancelled && sinceSwitch.elapsed() >= 1500) {
      cancelled = true;
      ZelvaneForm->menuLoadRunAppClick();
    }
  });
  ASSERT_TRUE(switched) << Memo();
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(watchdogFired);
  EXPECT_TRUE(Shown(zel::kStopAppLine));
  // The switch is carried out once the App has ended.
  EXPECT_TRUE(zeltest::PumpUntil([&] {
    readOther();
    return engine_.PortInUse() == other && engine_.IsPortOpen() && zel::ProbeSerialPortFree(port_);
  })) << "the engine did not switch to the other port after the App";
  EXPECT_EQ(ZelvaneForm->Ports().SelectedName(), other);
  otherGot += DrainPeer(otherFd);
  EXPECT_EQ(otherGot, 0u) << "the App's bytes went to the other port";
  DrainPeer();
  ::close(otherFd);
  zeltest::StopSocat(otherSocat);
}

}  // namespace

namespace {

// What the window says while a load runs, also where the load waits in a dialog of its own or
// an App of it waits for the line: the RunApp item goes on offering what a click does (cancel
// the load, stop the main App) across a change of language, and the load counts as an App run
// that owns the segment table and the pool (the security manager's conversions refuse to
// overwrite them meanwhile), also between its Apps' runs.
class RecordingUi final : public zel::FakeUiServices {
 public:
  std::optional<std::string> OpenFile(const std::string& title, const std::string& filter,
                                      const std::string& initialDir) override {
    runActiveAtDialog.push_back(ZelvaneForm && ZelvaneForm->AppRunActive());
    return FakeUiServices::OpenFile(title, filter, initialDir);
  }
  std::vector<bool> runActiveAtDialog;
};

TEST_F(RoadAppsTest, TheWindowShowsTheLoadAndTheRunAcrossALanguageChange) {
  Start();
  RecordingUi ui;
  zel::SetUi(&ui);
  const auto runItem = [] { return ZelvaneForm->Item("menuLoadRunApp")->text().toStdString(); };
  // Each language in turn while something runs: the RunApp item's caption in Chinese, then in
  // English.
  const auto captionsNow = [&] {
    ZelvaneForm->SetLanguage(0);
    const std::string zh = runItem();
    ZelvaneForm->SetLanguage(1);
    return std::make_pair(zh, runItem());
  };

  // A pre-load App whose send waits for the line; the load is then cancelled.
  std::pair<std::string, std::string> loading;
  bool cancelled = false;
  SendWaitsAfter sendWaits(*this, "flooding");
  EXPECT_FALSE(RunRoadWithSteps(
      "road_load_flood",
      [&] {
        if (cancelled || !sendWaits()) return;
        loading = captionsNow();
        cancelled = true;
        ZelvaneForm->menuLoadRunAppClick();
      },
      &ui));
  ASSERT_TRUE(cancelled) << Memo();
  EXPECT_EQ(loading, std::make_pair(std::string("取消"), std::string("Cancel")));
  EXPECT_EQ(runItem(), "RunApp");
  EXPECT_EQ(ui.runActiveAtDialog, std::vector<bool>{true}) << "the App file's dialog";
  DrainPeer();

  // A V0 road without the default loader asks for its data files between its Apps' runs.
  ui.runActiveAtDialog.clear();
  ui.fileAnswers = {AppFile("road_v0")};
  ZelvaneForm->menuLoadRunAppClick();
  ASSERT_TRUE(road->MainAppPrepared()) << Memo();
  ASSERT_GE(ui.runActiveAtDialog.size(), 2u) << Memo();
  for (size_t i = 0; i < ui.runActiveAtDialog.size(); ++i)
    EXPECT_TRUE(ui.runActiveAtDialog[i]) << "dialog " << i << " of the load";
  ASSERT_TRUE(MainAppEnds());
  EXPECT_FALSE(ZelvaneForm->AppRunActive()) << "idle after the run";
  DrainPeer();

  // A main App runs: the item offers StopApp in either language.
  ui.fileAnswers = {AppFile("road_tick")};
  ZelvaneForm->menuLoadRunAppClick();
  ASSERT_TRUE(zeltest::PumpUntil([&] { return engine_.AppRunState.load() == 2 && runItem() == "StopApp"; })) << Memo();
  EXPECT_EQ(captionsNow(), std::make_pair(std::string("停止App"), std::string("StopApp")));
  ZelvaneForm->menuLoadRunAppClick();
  EXPECT_TRUE(MainAppEnds());
  EXPECT_TRUE(zeltest::PumpUntil([&] { return runItem() == "RunApp"; }));
  DrainPeer();
  zel::SetUi(&ui_);
}

}  // namespace

namespace {

// A load is one job on one port, from its first App to its last: road_letters' pre-load App
// says "S", waits, says "P"; its loader App says "L"; its main App "M". What is asked of the
// port during the pre-load App's wait is carried out only after the load, its main App
// included, so all four letters reach the port the load started on, in order.
class OneLoadOnePortTest : public RoadAppsTest {
 protected:
  // The other port (a second socat pair) is listed beside the peer's.
  void StartWithOtherPort() {
    other_ = (home_ / "ttyW0").string();
    const std::string otherPeer = (home_ / "ttyW1").string();
    otherSocat_ = zeltest::StartSocat(other_, otherPeer);
    ASSERT_TRUE(zeltest::PumpUntil([&] { return fs::exists(other_) && fs::exists(otherPeer); }))
        << "socat did not start";
    otherFd_ = ::open(otherPeer.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(otherFd_, 0);
    Start("[FileSetting]\r\nlanguage=1\r\n", other_);
  }
  void TearDown() override {
    if (otherFd_ >= 0) {
      DrainPeer(otherFd_);
      ::close(otherFd_);
    }
    if (otherSocat_ > 0) zeltest::StopSocat(otherSocat_);
    RoadAppsTest::TearDown();
  }
  // True while the pre-load App waits (it has said "S" and not yet "P").
  bool PreloadWaits() const { return Shown("pre-load waits") && !Shown("pre-load sent P"); }
  // A reopen not yet taken by the engine, or one taken only after the main App had ended.
  bool ReopenNotBeforeMainEnd() const {
    const bool taken = engine_.ReopenRequest.load() == 0;
    return !taken || Shown("\r\nMcu App End");
  }

  std::string other_;
  pid_t otherSocat_ = -1;
  int otherFd_ = -1;
};

TEST_F(OneLoadOnePortTest, APortSwitchDuringThePreloadAppIsCarriedOutAfterTheLoad) {
  StartWithOtherPort();
  const int otherIndex = ZelvaneForm->Ports().IndexOf(other_);
  ASSERT_GE(otherIndex, 0);
  bool switched = false, switchedDuringLoad = false, otherShownDuringLoad = false;
  EXPECT_FALSE(RunRoadWithSteps("road_letters", [&] {
    if (switched) {
      switchedDuringLoad |= engine_.PortInUse() == other_;
      // The window names the port in force, not the one the switch waits to open.
      otherShownDuringLoad |= ZelvaneForm->ApplicationTitle().find(other_) != std::string::npos ||
                              ZelvaneForm->windowTitle().toStdString().find(other_) != std::string::npos;
      return;
    }
    if (!PreloadWaits()) return;
    switched = true;
    ZelvaneForm->Ports().PortItem(otherIndex)->trigger();
  }));
  ASSERT_TRUE(switched) << Memo();
  ASSERT_TRUE(MainAppEnds()) << Memo();
  EXPECT_EQ(PeerBytes(4), "SPLM") << "the load's Apps did not all send on the port it started on";
  EXPECT_EQ(DrainPeer(otherFd_), 0u) << "bytes of the load went to the other port";
  EXPECT_FALSE(switchedDuringLoad) << "the switch was carried out between the load's Apps";
  EXPECT_FALSE(otherShownDuringLoad) << "the window named the other port while the load held the first";
  // The switch is carried out once the load has ended, and the window names it then.
  EXPECT_TRUE(zeltest::PumpUntil([&] { return engine_.PortInUse() == other_ && engine_.IsPortOpen(); }));
  EXPECT_EQ(ZelvaneForm->Ports().SelectedName(), other_);
  EXPECT_TRUE(zeltest::PumpUntil(
      [&] { return ZelvaneForm->windowTitle().toStdString().find(other_) != std::string::npos; }))
      << ZelvaneForm->windowTitle().toStdString();
}

TEST_F(OneLoadOnePortTest, AReopenWordDuringThePreloadAppIsAnsweredOnceCarriedOutAfterTheLoad) {
  Start();
  std::unique_ptr<CommandClient> client;
  bool asked = false, answered = false, orderKept = true;
  uint32_t word = 0;
  struct {
    bool mainEnded = false, open = false, reopenTaken = false;
  } atAnswer;
  const auto look = [&] {
    orderKept = orderKept && ReopenNotBeforeMainEnd();
    if (!client || answered || !client->Answer(&word)) return;
    answered = true;
    atAnswer = {Shown("\r\nMcu App End"), engine_.IsPortOpen(), engine_.ReopenRequest.load() == 0};
  };
  EXPECT_FALSE(RunRoadWithSteps("road_letters", [&] {
    if (asked) return look();
    if (!PreloadWaits()) return;
    asked = true;
    client = std::make_unique<CommandClient>(ZelvaneForm->Ports().CommandServer()->Path().toStdString());
    ASSERT_TRUE(client->Connected());
    ASSERT_TRUE(client->Send(0));
  }));
  ASSERT_TRUE(asked) << Memo();
  look();
  EXPECT_TRUE(zeltest::PumpUntil([&] {
    look();
    return answered;
  })) << "the reopen word was never answered";
  EXPECT_EQ(word, 1u);
  EXPECT_TRUE(orderKept) << "the port was reopened before the load's main App had ended";
  EXPECT_TRUE(atAnswer.mainEnded && atAnswer.reopenTaken && atAnswer.open)
      << "answered before the load had ended and the port had been opened again";
  EXPECT_EQ(PeerBytes(4), "SPLM");
}

// A close while a pre-load App waits in a box of its own: the close asks the load to stop and
// ends the box as its Cancel does, so the App and the load end and the port is let go without
// the user's answer.
// The program's own Qt dialogs and boxes, which wait as they wait for a user until the test
// answers them; only a load's App dialog is answered at once, with the App given.
class BoxUi final : public zel::QtUiServices {
 public:
  explicit BoxUi(QWidget* parent, const char* app = "road_box") : QtUiServices(parent), app_(app) {}
  std::optional<std::string> OpenFile(const std::string& title, const std::string& filter,
                                      const std::string& initialDir) override {
    if (title == zel::roadtext::kAppDialogTitle.zh || title == zel::roadtext::kAppDialogTitle.en)
      return AppFile(app_);
    return QtUiServices::OpenFile(title, filter, initialDir);
  }

 private:
  const char* app_;
};

QDialog* OpenBox() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) return d;
  return nullptr;
}

class CloseDuringABoxTest : public RoadAppsTest, public ::testing::WithParamInterface<PreloadCloseBy> {};

TEST_P(CloseDuringABoxTest, TheCloseEndsTheBoxTheAppAndThePort) {
  Start();
  BoxUi ui(ZelvaneForm);
  zel::SetUi(&ui);
  std::unique_ptr<CommandClient> client;
  bool closed = false, boxOutlived = false;
  QElapsedTimer sinceClose;
  // The close is made from inside the box's own event loop, as a user's click or a client's
  // word comes. Should the box outlive the close by 20 s, it is answered here, so that the
  // load can end.
  QTimer steps;
  steps.setInterval(20);
  QObject::connect(&steps, &QTimer::timeout, ZelvaneForm, [&] {
    if (closed) {
      if (QDialog* box = OpenBox(); box && sinceClose.elapsed() > 20000) {
        boxOutlived = true;
        box->reject();
      }
      return;
    }
    if (!OpenBox() || !Shown("box asks")) return;
    closed = true;
    sinceClose.start();
    ClosePortBy(GetParam(), &client);
  });
  steps.start();
  ZelvaneForm->menuLoadRunAppClick();  // returns when the load has ended
  uint32_t word = 0;
  const bool released = zeltest::PumpUntil([&] {
    return engine_.PortReleased() && !engine_.AppHoldsPort() && (!client || client->Answer(&word));
  });
  steps.stop();
  zel::SetUi(&ui_);
  ASSERT_TRUE(closed) << "the box never came: " << Memo();
  EXPECT_FALSE(boxOutlived) << "the box outlived the close: " << Memo();
  EXPECT_TRUE(released) << "the port was not let go: " << Memo();
  EXPECT_TRUE(Shown(zel::kStopAppLine));
  EXPECT_FALSE(road->MainAppPrepared());
  EXPECT_EQ(engine_.AppRunState.load(), 0);
  if (client) {
    EXPECT_EQ(word, 1u);
  }
  EXPECT_EQ(zeltest::ExclusiveMode(port_), 0) << "the port was left exclusive";
}

INSTANTIATE_TEST_SUITE_P(Closes, CloseDuringABoxTest,
                         ::testing::Values(PreloadCloseBy::CloseWord, PreloadCloseBy::ClosePortItem),
                         [](const auto& info) {
                           return std::string(info.param == PreloadCloseBy::CloseWord ? "CloseWord" : "ClosePortItem");
                         });

// A close made while the load waits in a dialog of its own between two of its Apps (a V0 road
// asks for its data files before its loader App runs): the load stops there, the dialog
// answering as its Cancel, no later App of it sends on the port, and the port is let go once
// the load has ended.
class ClosingUi final : public zel::FakeUiServices {
 public:
  std::optional<std::string> OpenFile(const std::string& title, const std::string& filter,
                                      const std::string& initialDir) override {
    // The first dialog is the App file's; the next ones are the load's own data-file dialogs.
    // The load asks on its own thread; the click is made on the window's, as a user's comes.
    if (++opened == 2) {
      zel::RunOnGuiThread([&] {
        portHeldAtClose = ZelvaneForm->Ports().PortWanted() == 1 && ZelvaneForm->AppRunActive();
        ZelvaneForm->Item("menuOpenClosePort")->trigger();
      });
      cancelsAtClose = cancels;
    }
    return FakeUiServices::OpenFile(title, filter, initialDir);
  }
  int opened = 0;
  bool portHeldAtClose = false;
  int cancelsAtClose = 0;
};

TEST_F(RoadAppsTest, ACloseWhileTheLoadWaitsInItsOwnDialogStopsTheLoadBeforeItsNextApp) {
  Start();
  ClosingUi ui;
  zel::SetUi(&ui);
  ui.fileAnswers = {AppFile("road_v0")};
  ZelvaneForm->menuLoadRunAppClick();
  zel::SetUi(&ui_);
  ASSERT_GE(ui.opened, 2) << "the load asked for no data file: " << Memo();
  EXPECT_TRUE(ui.portHeldAtClose);
  EXPECT_EQ(ui.cancelsAtClose, 1) << "the close did not end the dialog the load had open";
  EXPECT_FALSE(road->MainAppPrepared()) << Memo();
  const std::string memo = Memo();
  const size_t stop = memo.find("Stop App");
  EXPECT_NE(stop, std::string::npos) << memo;
  EXPECT_EQ(memo.find("Stop App", stop + 1), std::string::npos) << "more than one stop line: " << memo;
  EXPECT_EQ(memo.find("road_v0 loader"), std::string::npos) << "the loader App ran after the close: " << memo;
  EXPECT_TRUE(zeltest::PumpUntil([&] { return engine_.PortReleased() && !engine_.AppHoldsPort(); }));
  EXPECT_EQ(engine_.AppRunState.load(), 0);
  EXPECT_EQ(PeerBytes(1, 300), "") << "an App of the load sent after the close";
}

// A close made while the load waits in its first data-file dialog, with the program's own
// dialogs that wait as for a user: the close ends that dialog, and the stop stands until the
// load has ended, so none of the load's later boxes or dialogs (the blank segment's question,
// the next data files) is shown and its loader App never runs. The load ends as a stopped load
// ends, the port is let go and the close word is answered.
class CloseDuringADataFileDialogTest : public RoadAppsTest, public ::testing::WithParamInterface<PreloadCloseBy> {};

TEST_P(CloseDuringADataFileDialogTest, TheLoadEndsAndShowsNoFurtherDialog) {
  Start();
  BoxUi ui(ZelvaneForm, "road_v0");
  zel::SetUi(&ui);
  std::unique_ptr<CommandClient> client;
  bool closed = false, dialogOutlived = false;
  int shownAfterClose = 0;
  QList<QPointer<QDialog>> seen;  // a dialog gone leaves a null entry: one made later is new
  QElapsedTimer sinceClose;
  QTimer steps;
  steps.setInterval(20);
  QObject::connect(&steps, &QTimer::timeout, ZelvaneForm, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* d = qobject_cast<QDialog*>(w);
      if (!d || !d->isVisible() || seen.contains(d)) continue;
      seen.append(d);
      // Shown after the close: counted, and answered at once so that the load can go on.
      if (closed) {
        ++shownAfterClose;
        d->reject();
      }
    }
    if (!closed) {
      if (!qobject_cast<QFileDialog*>(OpenBox())) return;
      closed = true;
      sinceClose.start();
      ClosePortBy(GetParam(), &client);
      return;
    }
    if (QDialog* d = OpenBox(); d && sinceClose.elapsed() > 20000) {
      dialogOutlived = true;
      d->reject();
    }
  });
  steps.start();
  ZelvaneForm->menuLoadRunAppClick();  // returns when the load has ended
  const bool windowClose = GetParam() == PreloadCloseBy::WindowClose;
  bool windowClosed = false;
  // The window's close was put off while the load ran; it comes again now that the load has
  // unwound, and the window then goes.
  if (windowClose) windowClosed = zeltest::PumpUntil([&] { return !ZelvaneForm->isVisible(); });
  uint32_t word = 0;
  const bool released = zeltest::PumpUntil([&] {
    return (windowClose || engine_.PortReleased()) && !engine_.AppHoldsPort() && (!client || client->Answer(&word));
  });
  steps.stop();
  zel::SetUi(&ui_);
  ASSERT_TRUE(closed) << "the load showed no data-file dialog: " << Memo();
  EXPECT_EQ(windowClosed, windowClose) << "the window's close did not come once the load had ended";
  EXPECT_FALSE(dialogOutlived) << "the data-file dialog outlived the close";
  EXPECT_EQ(shownAfterClose, 0) << "a box or dialog of the stopped load was shown";
  EXPECT_EQ(Memo().find("Run LoadApp:"), std::string::npos) << "the loader App ran after the close: " << Memo();
  // The stop ended the dialog: no blank segment was loaded, and the log says none was.
  EXPECT_EQ(Memo().find("LoadBlankSegment"), std::string::npos) << Memo();
  EXPECT_EQ(Memo().find("No File Selected"), std::string::npos) << Memo();
  // The road's lines from before the close stay in the log, in road order; a close of the port
  // shows the stop's line once, under them (the window's close ends the program instead).
  const std::string memo = Memo();
  const size_t appFile = memo.find("App File:" + AppFile("road_v0"));
  const size_t segments = memo.find("Zelvane Platform:\nStart Loader Segments:");
  EXPECT_NE(appFile, std::string::npos) << memo;
  EXPECT_NE(segments, std::string::npos) << memo;
  EXPECT_LT(appFile, segments) << memo;
  if (!windowClose) {
    const size_t stop = memo.find("\nStop App\n");
    EXPECT_NE(stop, std::string::npos) << memo;
    EXPECT_LT(segments, stop) << memo;
    EXPECT_EQ(memo.find("Stop App", stop + 2), std::string::npos) << "more than one stop line: " << memo;
  }
  EXPECT_FALSE(road->MainAppPrepared());
  EXPECT_EQ(road->LoaderBusyCount.load(), 0u);
  EXPECT_EQ(ZelvaneForm->Item("menuLoadRunApp")->text(), "RunApp");
  EXPECT_TRUE(released) << "the port was not let go, or the close word not answered: " << Memo();
  if (client) {
    EXPECT_EQ(word, 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Closes, CloseDuringADataFileDialogTest,
                         ::testing::Values(PreloadCloseBy::CloseWord, PreloadCloseBy::ClosePortItem,
                                           PreloadCloseBy::WindowClose),
                         [](const auto& info) {
                           return std::string(info.param == PreloadCloseBy::CloseWord       ? "CloseWord"
                                              : info.param == PreloadCloseBy::ClosePortItem ? "ClosePortItem"
                                                                                            : "WindowClose");
                         });

// A close word while a main App runs and the user has a dialog of their own open (the window's
// font dialog, a file dialog the window asked for): the App ends and the port is let go, and
// the user's dialog stays open; the answer the user then gives is the one the window gets.
enum class UserDialog { Font, File };

class CloseBesideAUserDialogTest : public RoadAppsTest, public ::testing::WithParamInterface<UserDialog> {};

TEST_P(CloseBesideAUserDialogTest, TheAppEndsAndTheUsersDialogKeepsItsAnswer) {
  Start();
  BoxUi ui(ZelvaneForm, "road_long");
  zel::SetUi(&ui);
  ZelvaneForm->menuLoadRunAppClick();
  ASSERT_TRUE(zeltest::PumpUntil([&] { return engine_.AppRunState.load() == 2 && Shown("long main"); })) << Memo();
  const fs::path chosen = home_ / "chosen.bin";
  zeltest::WriteBytes(chosen, "x");
  const int fontSize = ZelvaneForm->Receive().LogFont().size + 5;

  std::unique_ptr<CommandClient> client;
  bool closed = false, gotWord = false, answered = false, openAtEnd = false, timedOut = false;
  uint32_t word = 0;
  QElapsedTimer sinceClose;
  // The close is made from inside the user's dialog's own event loop, once it is open; the
  // dialog is answered once the App has ended and the port is free (or after 30 s, to end).
  QTimer steps;
  steps.setInterval(20);
  QObject::connect(&steps, &QTimer::timeout, ZelvaneForm, [&] {
    QDialog* d = OpenBox();
    if (!d) return;
    if (answered) {
      // An answer the dialog did not take (or a box it raised) is not waited for.
      if (sinceClose.elapsed() > 60000) d->reject();
      return;
    }
    if (!closed) {
      closed = true;
      sinceClose.start();
      ClosePortBy(PreloadCloseBy::CloseWord, &client);
      return;
    }
    if (!gotWord) gotWord = client->Answer(&word);
    const bool ended = gotWord && engine_.PortReleased() && engine_.AppRunState.load() == 0;
    if (!ended && sinceClose.elapsed() < 30000) return;
    answered = true;
    timedOut = !ended;
    openAtEnd = ended;
    if (auto* f = qobject_cast<QFontDialog*>(d)) {
      QFont font = f->currentFont();
      font.setPointSize(fontSize);
      f->setCurrentFont(font);
    } else if (auto* f = qobject_cast<QFileDialog*>(d)) {
      // The name as typed: selectFile leaves a name field that has the focus as it is.
      if (QWidget* focused = f->focusWidget()) focused->clearFocus();
      f->selectFile(QString::fromStdString(chosen.string()));
    }
    d->accept();
  });
  steps.start();
  std::optional<std::string> file;
  // Opened as the user opens it, outside the App's job; returns once it is answered.
  if (GetParam() == UserDialog::Font)
    ZelvaneForm->Item("menuSelectFont")->trigger();
  else
    file = zel::Ui().OpenFile("Open", "All|*.*", home_.string());
  steps.stop();
  zel::SetUi(&ui_);
  ASSERT_TRUE(closed) << "the user's dialog never opened";
  EXPECT_FALSE(timedOut) << "the App did not end, the port was not let go or the word not answered: " << Memo();
  EXPECT_TRUE(openAtEnd) << "the close ended the user's dialog";
  EXPECT_EQ(word, 1u);
  EXPECT_TRUE(Shown(zel::kStopAppLine));
  if (GetParam() == UserDialog::Font)
    EXPECT_EQ(ZelvaneForm->Receive().LogFont().size, fontSize) << "the font chosen was not taken";
  else
    EXPECT_EQ(file, std::optional<std::string>(chosen.string())) << "the file chosen was not returned";
}

INSTANTIATE_TEST_SUITE_P(Dialogs, CloseBesideAUserDialogTest, ::testing::Values(UserDialog::Font, UserDialog::File),
                         [](const auto& info) { return std::string(info.param == UserDialog::Font ? "Font" : "File"); });

// An exception out of a load (here a stage that throws before its first App) still lets the
// port go and ends the load: a close asked afterwards is carried out, and a later load runs, its
// Apps all sending on the port.
TEST_F(RoadAppsTest, AnExceptionOutOfTheLoadLetsThePortGo) {
  Start();
  const auto realStage = road->Stages.BuildSegmentTable;
  road->Stages.BuildSegmentTable = [](zel::AppPlatform&) -> int { throw std::runtime_error("stage failed"); };
  ui_.fileAnswers = {AppFile("road_letters")};
  bool threw = false;
  try {
    ZelvaneForm->menuLoadRunAppClick();
  } catch (const std::runtime_error&) {
    threw = true;
  }
  road->Stages.BuildSegmentTable = realStage;
  ASSERT_TRUE(threw) << Memo();
  EXPECT_EQ(road->LoaderBusyCount.load(), 0u) << "the load counts as running still";
  EXPECT_EQ(ZelvaneForm->Item("menuLoadRunApp")->text(), "RunApp") << "the item still offers to cancel the load";
  ZelvaneForm->Item("menuOpenClosePort")->trigger();
  ASSERT_TRUE(zeltest::PumpUntil([&] { return engine_.PortReleased(); })) << "the close was never carried out";
  EXPECT_TRUE(zel::ProbeSerialPortFree(port_));

  ZelvaneForm->Item("menuOpenClosePort")->trigger();
  ASSERT_TRUE(zeltest::PumpUntil([&] { return engine_.PortState.load() == zel::kPortOpen; }));
  ui_.fileAnswers = {AppFile("road_letters")};
  ZelvaneForm->menuLoadRunAppClick();
  EXPECT_TRUE(road->MainAppPrepared()) << Memo();
  ASSERT_TRUE(MainAppEnds()) << Memo();
  EXPECT_EQ(PeerBytes(4), "SPLM");
}

// A rate chosen while a main App runs is carried out when the App has ended, and stays: the
// port, the menu and the saved settings all say it afterwards.
TEST_F(RoadAppsTest, ARateChosenWhileTheMainAppRunsIsInForceAfterIt) {
  const int fd = StartTickAndChoose57600();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(zeltest::PumpUntil([&] { return Shown("tick 4"); })) << Memo();
  ZelvaneForm->menuLoadRunAppClick();  // StopApp
  ASSERT_TRUE(MainAppEnds()) << Memo();

  EXPECT_TRUE(zeltest::PumpUntil([&] { return zeltest::TtyOutputRate(fd) == 57600; }))
      << "the port is at " << zeltest::TtyOutputRate(fd) << " after the App";
  EXPECT_TRUE(ZelvaneForm->Item("menubps57600")->isChecked());
  EXPECT_EQ(ZelvaneForm->Ports().SettingsText().rfind("57600_", 0), 0u) << ZelvaneForm->Ports().SettingsText();
  // The rate stays once the engine has taken up every request.
  ASSERT_TRUE(zeltest::PumpUntil([&] { return engine_.ApplyParamsRequest.load() == 0; }));
  EXPECT_EQ(zeltest::TtyOutputRate(fd), 57600u);
  ZelvaneForm->close();
  zel::IniFile ini(ConfigPath().string());
  EXPECT_EQ(ini.ReadInteger("Comm", "PortBps", -1), 57600);
  DrainPeer();
}

// A rate chosen while a main App runs, and then a close of the port before the App has ended:
// the close stops the App, and the rate is what the menu shows and the settings keep, and what
// the port is at when it opens again.
TEST_F(RoadAppsTest, ARateChosenBeforeACloseDuringTheMainAppOutlivesTheClose) {
  const int fd = StartTickAndChoose57600();
  ASSERT_GE(fd, 0);
  ZelvaneForm->Item("menuOpenClosePort")->trigger();  // ClosePort, the App still running
  ASSERT_TRUE(zeltest::PumpUntil([&] { return engine_.PortReleased() && engine_.AppRunState.load() == 0; }))
      << Memo();
  EXPECT_TRUE(Shown(zel::kStopAppLine));

  EXPECT_TRUE(ZelvaneForm->Item("menubps57600")->isChecked());
  EXPECT_TRUE(zeltest::PumpUntil([&] { return SettingsItem().rfind("57600_", 0) == 0; })) << SettingsItem();
  ASSERT_TRUE(ZelvaneForm->FormClose());  // the window's close saves the settings so
  zel::IniFile ini(ConfigPath().string());
  EXPECT_EQ(ini.ReadInteger("Comm", "PortBps", -1), 57600);

  ZelvaneForm->Item("menuOpenClosePort")->trigger();
  ASSERT_TRUE(zeltest::PumpUntil([&] {
    return engine_.PortState.load() == zel::kPortOpen && engine_.ApplyParamsRequest.load() == 0;
  }));
  EXPECT_EQ(zeltest::TtyOutputRate(fd), 57600u);
  DrainPeer();
}

// During a main App that sets its own 57600, the settings item says within a tick that 57600 is
// in force and the user's 115200 waits; choosing 115200 again leaves that one text. After the App
// the user's 115200 is in force on the tty and in the item.
TEST_F(RoadAppsTest, TheSettingsItemSaysAMainAppsOwnRateIsInForce) {
  Start("[FileSetting]\r\nlanguage=1\r\n[Comm]\r\nPortBps=115200\r\n");
  const int fd = RateReader();
  ASSERT_EQ(zeltest::TtyOutputRate(fd), 115200u);
  ui_.fileAnswers = {AppFile("road_own_rate")};
  ZelvaneForm->menuLoadRunAppClick();
  ASSERT_TRUE(zeltest::PumpUntil([&] { return engine_.AppRunState.load() == 2 && Shown("own rate 0"); })) << Memo();
  EXPECT_EQ(zeltest::TtyOutputRate(fd), 57600u);
  const std::string waits = "57600_8B_1_None -> 115200_8B_1_None (waits for the App)";
  EXPECT_TRUE(zeltest::PumpUntil([&] { return SettingsItem() == waits; })) << SettingsItem();
  ZelvaneForm->Item("menubps115200")->trigger();
  EXPECT_EQ(SettingsItem(), waits);
  EXPECT_TRUE(zeltest::PumpUntil([&] { return SettingsItem() == waits && engine_.AppRunState.load() == 2; }));
  ZelvaneForm->menuLoadRunAppClick();  // StopApp
  ASSERT_TRUE(MainAppEnds()) << Memo();
  EXPECT_TRUE(zeltest::PumpUntil([&] { return zeltest::TtyOutputRate(fd) == 115200 && SettingsItem() == "115200_8B_1_None"; }))
      << zeltest::TtyOutputRate(fd) << " " << SettingsItem();
}

// A rate chosen while the pre-load App of a load runs waits for the whole load: every App of
// road_rates tells the peer the rate SvcBaudRate(0) answers, the port stays at the load's rate
// until its main App has ended, and the settings item says meanwhile that the choice waits.
TEST_F(RoadAppsTest, ARateChosenDuringThePreloadAppWaitsForTheWholeLoad) {
  Start("[FileSetting]\r\nlanguage=1\r\n[Comm]\r\nPortBps=9600\r\n");
  const int fd = RateReader();
  ASSERT_EQ(zeltest::TtyOutputRate(fd), 9600u);
  const std::string waits = "9600_8B_1_None -> 115200_8B_1_None (waits for the App)";
  bool chosen = false;
  uint32_t otherRate = 0;   // a rate other than 9600 seen on the tty while the load held the port
  std::string otherText;    // an item text other than waits seen meanwhile
  const auto look = [&] {
    if (const uint32_t r = zeltest::TtyOutputRate(fd); r != 9600) otherRate = r;
    if (SettingsItem() != waits) otherText = SettingsItem();
  };
  EXPECT_FALSE(RunRoadWithSteps("road_rates", [&] {
    if (chosen) return look();
    if (!Shown("rates waits")) return;
    chosen = true;
    ZelvaneForm->Item("menubps115200")->trigger();
    look();
    Send("g");  // the pre-load App goes on
  }));
  ASSERT_TRUE(chosen) << Memo();
  // The main App has sent its rate and waits for the peer's byte.
  const std::string want = "P9600\r\nL9600\r\nM9600\r\n";
  std::string got;
  EXPECT_TRUE(zeltest::PumpUntil([&] {
    if (engine_.AppRunState.load() == 2) look();
    got += PeerBytes(1, 0);
    return got.size() >= want.size();
  })) << got;
  EXPECT_EQ(got, want) << "an App of the load did not read the load's rate";
  ASSERT_EQ(engine_.AppRunState.load(), 2) << Memo();
  look();
  EXPECT_EQ(otherRate, 0u) << "the tty left 9600 while the load held the port";
  EXPECT_EQ(otherText, "") << "the settings item did not say the choice waits";

  Send("e");  // the main App ends
  ASSERT_TRUE(MainAppEnds()) << Memo();
  EXPECT_TRUE(zeltest::PumpUntil([&] { return zeltest::TtyOutputRate(fd) == 115200; }))
      << "the port is at " << zeltest::TtyOutputRate(fd) << " after the load";
  EXPECT_TRUE(zeltest::PumpUntil([&] { return SettingsItem() == "115200_8B_1_None"; })) << SettingsItem();
  EXPECT_TRUE(ZelvaneForm->Item("menubps115200")->isChecked());
}

// A dialog of the user's own, opened from the window's menu while a load's pre-load App waits
// (road_rates: its pre-load App waits for the peer's byte and then sends "P9600\r\n", its loader
// "L9600\r\n", its main App "M9600\r\n" before it waits for the peer): the load goes on while
// the dialog is open (the byte is sent only then), and a close word ends it then, the dialog
// staying open with the answer the user then gives.
enum class OwnDialog { Font, About };
enum class WhileOpen { LoadRunsOn, CloseWordInTheWait };
struct OwnDialogCase {
  OwnDialog dialog;
  WhileOpen then;
};

class UserDialogDuringALoadTest : public RoadAppsTest, public ::testing::WithParamInterface<OwnDialogCase> {};

TEST_P(UserDialogDuringALoadTest, TheLoadGoesOnAndAStopEndsItWhileTheDialogIsOpen) {
  const OwnDialogCase c = GetParam();
  Start();
  BoxUi ui(ZelvaneForm, "road_rates");
  zel::SetUi(&ui);
  const int fontSize = ZelvaneForm->Receive().LogFont().size + 5;
  std::unique_ptr<CommandClient> client;
  const std::string load = "P9600\r\nL9600\r\nM9600\r\n";  // what the load's Apps send
  std::string peer;            // what the peer has received
  std::string peerAtOpen;      // ... when the dialog opened
  std::string peerAtClose;     // ... when the close word was sent
  bool asked = false, open = false, sent = false, closed = false, gotWord = false, endedWhileOpen = false;
  bool answered = false, timedOut = false;
  uint32_t word = 0;
  QElapsedTimer sinceOpen;
  const char* item = c.dialog == OwnDialog::Font ? "menuSelectFont" : "menuAbout";
  QTimer steps;
  steps.setInterval(20);
  QObject::connect(&steps, &QTimer::timeout, ZelvaneForm, [&] {
    pollfd p{peer_, POLLIN, 0};
    char ch;
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) && ::read(peer_, &ch, 1) == 1) peer.push_back(ch);
    if (!asked) {
      if (!Shown("rates waits")) return;
      asked = true;
      // The item's click, as the user makes it: its dialog runs its own loop until answered.
      QTimer::singleShot(0, ZelvaneForm, [&] { ZelvaneForm->Item(item)->trigger(); });
      return;
    }
    QDialog* d = OpenBox();
    if (!d || answered) return;
    if (!open) {
      open = true;
      peerAtOpen = peer;
      sinceOpen.start();
    }
    if (c.then == WhileOpen::LoadRunsOn && !sent) {
      sent = true;
      Send("g");  // the pre-load App goes on, while the dialog is open
      return;
    }
    const bool loadRanOn = peer == load && engine_.AppRunState.load() == 2;
    if (!closed && (c.then == WhileOpen::CloseWordInTheWait || loadRanOn)) {
      closed = true;
      peerAtClose = peer;
      ClosePortBy(PreloadCloseBy::CloseWord, &client);
      return;
    }
    if (closed && !gotWord) gotWord = client->Answer(&word);
    const bool ended = gotWord && engine_.PortReleased() && !road->LoadInProgress() &&
                       engine_.AppRunState.load() == 0;
    if (!ended && sinceOpen.elapsed() < 30000) return;
    answered = true;
    timedOut = !ended;
    endedWhileOpen = ended;
    if (auto* f = qobject_cast<QFontDialog*>(d)) {
      QFont font = f->currentFont();
      font.setPointSize(fontSize);
      f->setCurrentFont(font);
    }
    d->accept();
  });
  steps.start();
  ZelvaneForm->menuLoadRunAppClick();  // returns when the load has ended and the dialog is answered
  EXPECT_TRUE(zeltest::PumpUntil([&] { return answered; }, 40000)) << "the dialog was gone unanswered: " << Memo();
  steps.stop();
  zel::SetUi(&ui_);
  ASSERT_TRUE(open) << "the dialog never opened: " << Memo();
  EXPECT_EQ(peerAtOpen, "") << "the dialog did not open during the pre-load App's wait";
  EXPECT_FALSE(timedOut) << "the load did not go on or end while the dialog was open (peer got \"" << peer
                         << "\"): " << Memo();
  EXPECT_TRUE(endedWhileOpen);
  EXPECT_EQ(word, 1u);
  if (c.then == WhileOpen::LoadRunsOn) {
    EXPECT_EQ(peerAtClose, load) << "the load's Apps did not all run while the dialog was open";
  } else {
    EXPECT_EQ(peer, "") << "an App of the load sent after the close";
    EXPECT_TRUE(Shown(zel::kStopAppLine));
    EXPECT_FALSE(road->MainAppPrepared());
  }
  EXPECT_EQ(zeltest::ExclusiveMode(port_), 0) << "the port was left exclusive";
  if (c.dialog == OwnDialog::Font) {
    EXPECT_EQ(ZelvaneForm->Receive().LogFont().size, fontSize) << "the font chosen was not taken";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, UserDialogDuringALoadTest,
    ::testing::Values(OwnDialogCase{OwnDialog::Font, WhileOpen::LoadRunsOn},
                      OwnDialogCase{OwnDialog::Font, WhileOpen::CloseWordInTheWait},
                      OwnDialogCase{OwnDialog::About, WhileOpen::LoadRunsOn},
                      OwnDialogCase{OwnDialog::About, WhileOpen::CloseWordInTheWait}),
    [](const auto& info) {
      return std::string(info.param.dialog == OwnDialog::Font ? "Font" : "About") +
             (info.param.then == WhileOpen::LoadRunsOn ? "LoadRunsOn" : "CloseWordInTheWait");
    });

// The window's close during a load whose stage then throws: the close is carried out once the
// load has unwound, and the window goes.
TEST_F(RoadAppsTest, AWindowCloseDuringALoadThatThrowsEndsTheProgramOnceItHasUnwound) {
  Start();
  const auto realStage = road->Stages.BuildSegmentTable;
  // The stage says it has begun, waits for the close's stop, then throws.
  std::atomic<bool> stageBegun{false};
  road->Stages.BuildSegmentTable = [&stageBegun](zel::AppPlatform& app) -> int {
    stageBegun = true;
    for (int ms = 0; ms < 20000 && !(app.Sim.Map.SimStopRequest.load() & 1); ms += 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    throw std::runtime_error("stage failed");
  };
  ui_.fileAnswers = {AppFile("road_letters")};
  bool closeMade = false;
  QTimer steps;
  steps.setInterval(20);
  QObject::connect(&steps, &QTimer::timeout, ZelvaneForm, [&] {
    if (closeMade || !stageBegun.load()) return;
    closeMade = true;
    ZelvaneForm->close();  // as the window's close button asks
  });
  steps.start();
  bool threw = false;
  try {
    ZelvaneForm->menuLoadRunAppClick();
  } catch (const std::runtime_error&) {
    threw = true;
  }
  steps.stop();
  road->Stages.BuildSegmentTable = realStage;
  ASSERT_TRUE(closeMade);
  EXPECT_TRUE(threw);
  EXPECT_TRUE(zeltest::PumpUntil([&] { return !ZelvaneForm->isVisible(); }))
      << "the close made during the load was lost";
}


// The window's close while a main App runs and the settings cannot be written: the close's box
// keeps the window, and the App is stopped with its dialogs, as a close of the port stops them:
// its file dialog asked after the close is not shown (it answers as its Cancel), nor any later.
class SelectingUi final : public zel::FakeUiServices {
 public:
  std::optional<std::string> OpenFile(const std::string& title, const std::string& filter,
                                      const std::string& initialDir) override {
    if (title == zel::roadtext::kAppDialogTitle.en) return AppFile("road_select");
    // The App's dialog, asked on the App's thread: the first time, the window is closed first
    // (as its close button closes it), and the close's box has been answered when it returns.
    if (!closed.exchange(true)) zel::RunOnGuiThread([] { ZelvaneForm->close(); });
    if (!JobDialogsStopped()) ++shownAfterClose;
    return FakeUiServices::OpenFile(title, filter, initialDir);
  }
  std::atomic<bool> closed{false};
  std::atomic<int> shownAfterClose{0};
};

TEST_F(RoadAppsTest, AWindowCloseDuringAMainAppStopsItsDialogsWhenTheCloseKeepsTheWindow) {
  Start();
  // The settings file cannot be replaced: a folder stands in its place.
  fs::remove(ConfigPath());
  fs::create_directory(ConfigPath());
  SelectingUi ui;
  zel::SetUi(&ui);
  ZelvaneForm->menuLoadRunAppClick();
  ASSERT_TRUE(road->MainAppPrepared()) << Memo();
  ASSERT_TRUE(zeltest::PumpUntil([&] { return ui.closed.load(); })) << "the App asked for no file: " << Memo();
  ASSERT_TRUE(MainAppEnds()) << Memo();
  // The engine is done with the App once it has carried out a close of the port.
  ZelvaneForm->Item("menuOpenClosePort")->trigger();
  EXPECT_TRUE(zeltest::PumpUntil([&] { return engine_.PortReleased(); }));
  zel::SetUi(&ui_);
  int closeBoxes = 0;
  for (const auto& call : ui.calls) closeBoxes += call.kind == "MessageBox" && call.text.rfind("Unable to write", 0) == 0;
  EXPECT_EQ(closeBoxes, 1) << "the close did not say that it could not save";
  EXPECT_TRUE(ZelvaneForm->isVisible()) << "the close's box did not keep the window";
  EXPECT_EQ(ui.shownAfterClose.load(), 0) << "a dialog of the stopped App was shown after the close";
  fs::remove(ConfigPath());
}

}  // namespace
