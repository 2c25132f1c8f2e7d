// The main window's port side offscreen: the port menu with a socat pair and with the fake
// port, open and close from the menu and through the local command socket, the settings and
// line items reaching the engine, the hot keys, keys and resizes for the App, the captions
// of every menu item in both languages, the layout settings, the progress strip and the
// small chrome commands.
#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/un.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLocalSocket>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QScreen>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "appplatform/appplatform.h"
#include "appui/screen_qt.h"
#include "common/engine_hosts.h"
#include "common/no_window.h"
#include "common/qt_test_util.h"
#include "mainwindow/TZelvaneForm.h"
#include "platform/hotkeys_qt.h"
#include "platform/inifile.h"
#include "platform/localcommand_qt.h"
#include "platform/programdir.h"
#include "platform/serialport_fake.h"
#include "platform/uiservices.h"
#include "serial/portenum.h"
#include "serial/rscom.h"
#include "thumbsim1/sim.h"

namespace fs = std::filesystem;

namespace {

using zeltest::PumpUntil;

QString Gbk(const char* utf8) { return QString::fromUtf8(utf8); }

class PortMenuTest : public zeltest::GuiHomeTest {
 protected:
  PortMenuTest() : GuiHomeTest("mainwindow_portmenu_gui_test", "zel_portmenu_") {}

  // Ports for the fake: plain files listed as extra ports (the fake opens any name).
  std::vector<std::string> FakePorts(int n) {
    std::vector<std::string> paths;
    std::string env;
    for (int i = 0; i < n; ++i) {
      paths.push_back((home_ / ("ttyFAKE" + std::to_string(i))).string());
      std::ofstream(paths.back()) << "";
      env += (i ? ":" : "") + paths.back();
    }
    setenv("ZELVANE_EXTRA_PORTS", env.c_str(), 1);
    return paths;
  }
  // One request through the local command socket, as another program sends it.
  static int32_t Command(const QString& path, uint32_t word) {
    QLocalSocket s;
    s.connectToServer(path);
    if (!PumpUntil([&] { return s.state() == QLocalSocket::ConnectedState; }, 30000)) return -100;
    char out[4];
    qToLittleEndian<quint32>(word, out);
    s.write(out, 4);
    s.flush();
    if (!PumpUntil([&] { return s.bytesAvailable() >= 4; }, 30000)) return -101;
    char in[4];
    s.read(in, 4);
    return qFromLittleEndian<qint32>(in);
  }
  static bool FakeSaw(zel::FakeSerialPort* port, const std::string& call, int count = 1) {
    return port->WaitFor([&](const zel::FakeSerialPort::State& s) {
      return std::count(s.calls.begin(), s.calls.end(), call) >= count;
    });
  }
  static std::vector<std::string> FakeCalls(zel::FakeSerialPort* port) {
    return port->With([](zel::FakeSerialPort::State& s) { return s.calls; });
  }
};

}  // namespace

TEST_F(PortMenuTest, OpenAndCloseFromTheMenuShowWhatArrives) {
  StartPeer();
  PutConfig("[FileSetting]\r\nlanguage=1\r\n");
  zel::rscom engine;
  auto* form = new TZelvaneForm(engine, zel::TheSim());
  const int idx = form->Ports().IndexOf(port_);
  ASSERT_GE(idx, 0) << "the socat link is listed";
  form->Ports().PortItem(idx)->trigger();
  EXPECT_EQ(form->Ports().PortCaption(idx), port_ + "-Free") << "the path is not repeated";
  EXPECT_EQ(form->Ports().PortItem(idx)->text().toStdString(), port_ + "-Free");
  EXPECT_EQ(form->SubMenu("menuPortSelect")->title().toStdString(), "&PortClosed:" + port_);
  EXPECT_EQ(form->Item("menuOpenClosePort")->text(), "OpenPort");

  form->Item("menuOpenClosePort")->trigger();
  EXPECT_EQ(form->Settings().values.PortWanted, 1);
  EXPECT_EQ(form->SubMenu("menuPortSelect")->title().toStdString(), "&PortOpened:" + port_);
  EXPECT_EQ(form->Item("menuOpenClosePort")->text(), "ClosePort");
  const std::string caption = form->Ports().PortCaption(idx);
  EXPECT_EQ(caption, port_ + "-Used") << "the port the window holds open is in use";
  EXPECT_EQ(form->Ports().PortItem(idx)->text().toStdString(), caption);
  EXPECT_EQ(form->windowTitle().toStdString(), caption + "  " + form->CaptionTail());
  EXPECT_EQ(form->ApplicationTitle(), caption + "_tovirNex");
  ASSERT_TRUE(PumpUntil([&] { return engine.PortState.load() == zel::kPortOpen; }));
  const std::string hello = "hello from the peer\r\n";
  ASSERT_EQ(::write(peer_, hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
  EXPECT_TRUE(PumpUntil([&] { return form->Receive().Text().contains("hello from the peer"); }));

  form->Item("menuOpenClosePort")->trigger();
  EXPECT_EQ(form->Settings().values.PortWanted, 0);
  EXPECT_EQ(form->Item("menuOpenClosePort")->text(), "OpenPort");
  // The port shows as free once the engine has let it go, in the menu and the caption.
  EXPECT_TRUE(PumpUntil([&] { return form->Ports().PortCaption(idx) == port_ + "-Free"; }));
  EXPECT_EQ(form->windowTitle().toStdString(), port_ + "-Free  " + form->CaptionTail());
  EXPECT_FALSE(engine.IsPortOpen());
  // The port is released: its link opens again.
  int fd = ::open(port_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ::close(fd);
  delete form;
}

TEST_F(PortMenuTest, TheLocalCommandOpensReopensAndClosesTheSelectedPort) {
  StartPeer();
  zel::rscom engine;
  auto* form = new TZelvaneForm(engine, zel::TheSim());
  ASSERT_NE(form->Ports().CommandServer(), nullptr);
  ASSERT_TRUE(form->Ports().CommandServer()->IsListening());
  const QString path = form->Ports().CommandServer()->Path();
  EXPECT_EQ(path.toStdString(), (runtime_ / (zel::ExecutableBaseName() + ".sock")).string());
  struct stat st {};
  ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "only the user reaches the socket";
  const int idx = form->Ports().IndexOf(port_);
  ASSERT_GE(idx, 0);
  form->Ports().PortItem(idx)->trigger();
  ASSERT_EQ(form->Settings().SelectedPortName, port_);

  EXPECT_EQ(Command(path, 0), 1) << "bit 0 clear opens";
  EXPECT_EQ(form->Settings().values.PortWanted, 1);
  EXPECT_EQ(form->ApplicationTitle(), form->Ports().PortCaption(form->Ports().SelectedIndex()) + "_Zelvane");
  ASSERT_TRUE(PumpUntil([&] { return engine.PortState.load() == zel::kPortOpen; }));
  const std::string a = "first\r\n";
  ASSERT_EQ(::write(peer_, a.data(), a.size()), static_cast<ssize_t>(a.size()));
  EXPECT_TRUE(PumpUntil([&] { return form->Receive().Text().contains("first"); }));

  EXPECT_EQ(Command(path, 0x100), 1) << "bit 0 clear again reopens; the other bits are not used";
  EXPECT_EQ(form->Settings().values.PortWanted, 1);
  ASSERT_TRUE(PumpUntil([&] { return engine.PortState.load() == zel::kPortOpen; }));
  const std::string b = "second\r\n";
  ASSERT_EQ(::write(peer_, b.data(), b.size()), static_cast<ssize_t>(b.size()));
  EXPECT_TRUE(PumpUntil([&] { return form->Receive().Text().contains("second"); }));

  EXPECT_EQ(Command(path, 1), 1) << "bit 0 set closes";
  EXPECT_EQ(form->Settings().values.PortWanted, 0);
  EXPECT_TRUE(PumpUntil([&] { return !engine.IsPortOpen(); }));
  EXPECT_EQ(Command(path, 0xFFFFFFFF), 1) << "closing a closed port answers 1 too";
  EXPECT_EQ(form->Settings().values.PortWanted, 0);
  delete form;
  EXPECT_FALSE(fs::exists(path.toStdString())) << "the socket goes with the window";
}

// A close request while a main App runs that does not end: the App is asked to stop with a
// RunApp click's words and line, the caption keeps the port used, other clients are heard
// meanwhile, and the close words are answered after the limit with a line on stderr. The watch
// ends there: what the window shows is then the engine's state, the port still used until the
// App ends and the engine lets it go. A close without an App is answered when the port is free.
TEST_F(PortMenuTest, ACloseWordWaitsForTheRunningAppUpToTheLimit) {
  StartPeer();
  PutConfig("[FileSetting]\r\nlanguage=1\r\n");
  zel::rscom engine;
  zel::ThumbSim& sim = zel::TheSim();
  auto* form = new TZelvaneForm(engine, sim);
  const QString path = form->Ports().CommandServer()->Path();
  const int idx = form->Ports().IndexOf(port_);
  ASSERT_GE(idx, 0);
  form->Ports().PortItem(idx)->trigger();
  ASSERT_EQ(Command(path, 0), 1);
  ASSERT_TRUE(engine.IsPortOpen()) << "an open word is answered when the port is open";
  // A stand-in for a main App that does not stop when asked, until the test lets it end.
  zeltest::HeldApp app(engine);
  std::atomic<bool>& running = app.running;
  std::atomic<bool>& release = app.release;
  engine.AppRunState = 1;
  ASSERT_TRUE(PumpUntil([&] { return running.load(); }));

  ::testing::internal::CaptureStderr();
  auto closeWord = [&](QLocalSocket& s) {
    s.connectToServer(path);
    ASSERT_TRUE(PumpUntil([&] { return s.state() == QLocalSocket::ConnectedState; }));
    char word[4];
    qToLittleEndian<quint32>(1, word);
    s.write(word, 4);
    s.flush();
  };
  QLocalSocket closer, second;
  closeWord(closer);
  ASSERT_TRUE(PumpUntil([&] { return form->Settings().values.PortWanted == 0; }));
  EXPECT_EQ(engine.AppInputEvent.load(), zel::kAppInputStop);
  EXPECT_EQ(sim.Map.SimStopRequest.load() & 1, 1u);
  EXPECT_EQ(engine.BootStopRequest.load(), 1);
  const auto lines = engine.GetOutputLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(zel::kStopAppLine)), 1)
      << "the stop writes the RunApp click's line";
  EXPECT_TRUE(form->Ports().ClosePending());
  EXPECT_EQ(form->Ports().PortCaption(idx), port_ + "-Used") << "the App still holds the port";
  EXPECT_EQ(form->windowTitle().toStdString(), port_ + "-Used  " + form->CaptionTail());
  EXPECT_EQ(closer.bytesAvailable(), 0);
  // Another client is heard meanwhile; its close waits as well.
  closeWord(second);
  ASSERT_TRUE(PumpUntil([&] { return closer.bytesAvailable() >= 4 && second.bytesAvailable() >= 4; }, 60000))
      << "no answer after the limit";
  EXPECT_TRUE(running.load());
  EXPECT_TRUE(engine.IsPortOpen()) << "the answers came from the limit";
  for (QLocalSocket* s : {&closer, &second}) {
    char in[4];
    s->read(in, 4);
    EXPECT_EQ(qFromLittleEndian<qint32>(in), 1);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("The port " + port_ + " did not close in time"), std::string::npos) << err;
  // The watch has ended: the window shows the engine's state, and asks no more Apps to stop.
  EXPECT_FALSE(form->Ports().ClosePending()) << "the close is watched past its limit";
  EXPECT_EQ(form->Ports().PortCaption(idx), port_ + "-Used");
  EXPECT_EQ(form->Item("menuOpenClosePort")->text(), "OpenPort");

  // The App ends: the engine lets the port go, and the window follows.
  release = true;
  ASSERT_TRUE(PumpUntil([&] { return form->Ports().PortCaption(idx) == port_ + "-Free"; }));
  EXPECT_EQ(form->windowTitle().toStdString(), port_ + "-Free  " + form->CaptionTail());
  EXPECT_TRUE(zel::ProbeSerialPortFree(port_));
  // Open and close without an App: each answered when done.
  EXPECT_EQ(Command(path, 0), 1);
  EXPECT_TRUE(engine.IsPortOpen());
  EXPECT_EQ(form->Ports().PortCaption(idx), port_ + "-Used");
  EXPECT_EQ(Command(path, 1), 1);
  EXPECT_TRUE(zel::ProbeSerialPortFree(port_));
  EXPECT_EQ(form->Ports().PortCaption(idx), port_ + "-Free");
  delete form;
  sim.Map.SimStopRequest = 0;
}

// A close word during a run, and the window closes before the App has let the port go (as the
// close button or SIGTERM closes it): the client's answer comes once the engine has stopped and
// closed the port, not an end of the connection.
TEST_F(PortMenuTest, AnAnswerPutOffIsGivenWhenTheWindowCloses) {
  StartPeer();
  zel::rscom engine;
  zel::ThumbSim& sim = zel::TheSim();
  auto* form = new TZelvaneForm(engine, sim);
  const QString path = form->Ports().CommandServer()->Path();
  form->Ports().PortItem(form->Ports().IndexOf(port_))->trigger();
  ASSERT_EQ(Command(path, 0), 1);
  // An App that ignores the close's stop; it ends as the window closes.
  zeltest::HeldApp app(engine);
  std::atomic<bool>& running = app.running;
  std::atomic<bool>& release = app.release;
  engine.AppRunState = 1;
  ASSERT_TRUE(PumpUntil([&] { return running.load(); }));
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.toStdString().c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  const unsigned char close[4] = {1, 0, 0, 0};
  ASSERT_EQ(::send(s, close, 4, MSG_NOSIGNAL), 4);
  ASSERT_TRUE(PumpUntil([&] { return form->Ports().ClosePending(); }));
  release = true;
  delete form;  // the window's close, without serving its events first
  unsigned char answer[4] = {};
  ssize_t have = 0;
  pollfd p{s, POLLIN, 0};
  while (have < 4 && ::poll(&p, 1, 30000) > 0) {
    const ssize_t n = ::recv(s, answer + have, sizeof answer - have, 0);
    if (n <= 0) break;
    have += n;
  }
  ::close(s);
  ASSERT_EQ(have, 4) << "the connection ended without the answer";
  EXPECT_EQ(answer[0] | answer[1] << 8 | answer[2] << 16 | answer[3] << 24, 1);
  EXPECT_FALSE(engine.IsPortOpen());
  sim.Map.SimStopRequest = 0;
}

// A switch to another port waits for a running App, and more clients than the places for
// clients without a word write the open word meanwhile: each waits for its answer, none is
// closed unanswered, and every one is answered once the App has ended and the other port is open.
TEST_F(PortMenuTest, EveryClientWaitingForASwitchIsAnswered) {
  StartPeer();
  const std::string other = (home_ / "ttyW0").string(), otherPeer = (home_ / "ttyW1").string();
  pid_t otherSocat = zeltest::StartSocat(other, otherPeer);
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(other) && fs::exists(otherPeer); })) << "socat did not start";
  const int otherPeerFd = ::open(otherPeer.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(otherPeerFd, 0);
  setenv("ZELVANE_EXTRA_PORTS", (port_ + ":" + other).c_str(), 1);
  zel::rscom engine;
  zel::ThumbSim& sim = zel::TheSim();
  auto* form = new TZelvaneForm(engine, sim);
  const QString path = form->Ports().CommandServer()->Path();
  const int first = form->Ports().IndexOf(port_), second = form->Ports().IndexOf(other);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  form->Ports().PortItem(first)->trigger();
  ASSERT_EQ(Command(path, 0), 1);
  zeltest::HeldApp app(engine);
  engine.AppRunState = 1;
  ASSERT_TRUE(PumpUntil([&] { return app.running.load(); }));
  form->Ports().PortItem(second)->trigger();
  ASSERT_TRUE(form->Ports().RequestPending()) << "the switch waits for the App";

  constexpr int kClients = zel::LocalCommandServer::kMaxClients + 1;
  std::vector<int> clients;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.toStdString().c_str(), sizeof addr.sun_path - 1);
  const unsigned char open[4] = {0, 0, 0, 0};
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(clients.back(), 0);
    ASSERT_EQ(::connect(clients.back(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::send(clients.back(), open, 4, MSG_NOSIGNAL), 4);
  }
  // Every word has been read by the program: nothing of it is left in the socket.
  auto unread = [](int s) {
    int n = -1;
    return ::ioctl(s, SIOCOUTQ, &n) == 0 ? n : -1;
  };
  ASSERT_TRUE(PumpUntil([&] {
    return std::all_of(clients.begin(), clients.end(), [&](int s) { return unread(s) == 0; });
  })) << "a word was not read";
  for (int i = 0; i < kClients; ++i) {
    char c;
    EXPECT_TRUE(::recv(clients[i], &c, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN)
        << "client " << i << " was closed or answered while the switch waited";
  }
  EXPECT_TRUE(form->Ports().RequestPending());

  app.release = true;
  for (int i = 0; i < kClients; ++i) {
    unsigned char answer[4] = {};
    ssize_t have = 0;
    PumpUntil([&] {
      const ssize_t n = ::recv(clients[i], answer + have, sizeof answer - have, MSG_DONTWAIT);
      if (n > 0) have += n;
      return have == 4 || n == 0;
    });
    EXPECT_EQ(have, 4) << "client " << i << " got no answer";
    EXPECT_EQ(answer[0] | answer[1] << 8 | answer[2] << 16 | answer[3] << 24, 1) << "client " << i;
  }
  EXPECT_TRUE(engine.IsPortOpen());
  EXPECT_EQ(engine.PortInUse(), other);
  for (int s : clients) ::close(s);
  delete form;
  ::close(otherPeerFd);
  zeltest::StopSocat(otherSocat);
  sim.Map.SimStopRequest = 0;
}

TEST_F(PortMenuTest, SettingsLinesHotKeysAndReopensReachTheEngine) {
  const std::vector<std::string> ports = FakePorts(2);
  PutConfig("[FileSetting]\r\nlanguage=1\r\n[Comm]\r\nPortBps=9600\r\n");
  auto fake = std::make_unique<zel::FakeSerialPort>();
  zel::FakeSerialPort* port = fake.get();
  zel::rscom engine(std::move(fake));
  auto* form = new TZelvaneForm(engine, zel::TheSim());
  const int first = form->Ports().IndexOf(ports[0]), second = form->Ports().IndexOf(ports[1]);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  form->Ports().PortItem(first)->trigger();

  // Break asked for while no port is open is applied right after the open.
  ASSERT_NE(form->Ports().HotKeys(), nullptr);
  form->Ports().HotKeys()->Trigger(Qt::Key_F10);
  EXPECT_TRUE(engine.AsksWait()) << "the request waits for the port";
  form->Item("menuOpenClosePort")->trigger();
  ASSERT_TRUE(FakeSaw(port, "open:" + ports[0]));
  EXPECT_TRUE(FakeSaw(port, "break:1"));
  ASSERT_TRUE(PumpUntil([&] { return engine.PortState.load() == zel::kPortOpen; }));

  // Settings: each item writes its word, the engine reconfigures the open port, the log
  // shows the new settings text.
  struct Setting {
    const char* item;
    const char* text;
    std::function<bool(const zel::SerialSettings&)> applied;
  } settings[] = {
      {"menuStopBit2", "9600_8B_2_None", [](const zel::SerialSettings& s) { return s.stopBitsCode == 2; }},
      {"menubps57600", "57600_8B_2_None", [](const zel::SerialSettings& s) { return s.baudRate == 57600; }},
      {"menuDataBit6", "57600_6B_2_None", [](const zel::SerialSettings& s) { return s.dataBits == 6; }},
      {"menuParityOdd", "57600_6B_2_Odd", [](const zel::SerialSettings& s) { return s.parityCode == 1; }},
      {"menuParityMark", "57600_6B_2_Mark", [](const zel::SerialSettings& s) { return s.parityCode == 3; }},
      {"menuParityNone", "57600_6B_2_None", [](const zel::SerialSettings& s) { return s.parityCode == 0; }},
      {"menuDataBit7", "57600_7B_2_None", [](const zel::SerialSettings& s) { return s.dataBits == 7; }},
      {"menuParityEven", "57600_7B_2_Even", [](const zel::SerialSettings& s) { return s.parityCode == 2; }},
      {"menuParitySpace", "57600_7B_2_Space", [](const zel::SerialSettings& s) { return s.parityCode == 4; }},
      {"menuDoParityChecking", "57600_7B_2_Space",
       [](const zel::SerialSettings& s) { return s.parityCheck == 1; }},
      {"menuDataBit5", "57600_5B_2_Space", [](const zel::SerialSettings& s) { return s.dataBits == 5; }},
      // One and a half stop bits go with 5 data bits only.
      {"menuStopBit15", "57600_5B_1.5_Space",
       [](const zel::SerialSettings& s) { return s.stopBitsCode == 1; }},
      {"menuParityNone", "57600_5B_1.5_None", [](const zel::SerialSettings& s) { return s.parityCode == 0; }},
      {"menuNoParityChecking", "57600_5B_1.5_None",
       [](const zel::SerialSettings& s) { return s.parityCheck == 0; }},
      {"menubps2000000", "2000000_5B_1.5_None",
       [](const zel::SerialSettings& s) { return s.baudRate == 2000000; }},
      {"menuStopBit1", "2000000_5B_1_None", [](const zel::SerialSettings& s) { return s.stopBitsCode == 0; }},
      {"menuDataBit8", "2000000_8B_1_None", [](const zel::SerialSettings& s) { return s.dataBits == 8; }},
  };
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.item);
    form->Item(s.item)->trigger();
    EXPECT_EQ(form->Ports().SettingsText(), s.text);
    EXPECT_EQ(form->Item("menuComSettings")->text(), s.text);
    EXPECT_TRUE(form->Receive().Text().endsWith("\n" + QString(s.text) + "\n"))
        << "the settings text is logged";
    EXPECT_FALSE(form->Receive().Text().contains("\n\n"));
    EXPECT_TRUE(form->Item(s.item)->isChecked());
    EXPECT_TRUE(port->WaitFor([&](const zel::FakeSerialPort::State& st) {
      return !st.configured.empty() && s.applied(st.configured.back());
    })) << "the open port is reconfigured";
  }
  EXPECT_TRUE(form->Item("menuNoParityChecking")->isChecked());
  EXPECT_FALSE(form->Item("menuDoParityChecking")->isChecked()) << "the parity-checking items are exclusive";
  EXPECT_FALSE(form->Item("menubps57600")->isChecked());

  // Line items and the hot keys drive DTR, RTS and Break.
  struct Line {
    std::function<void()> act;
    const char* call;
    int count;
  } lines[] = {
      {[&] { form->Item("ClrDtr232312VTTL11")->trigger(); }, "dtr:0", 1},
      {[&] { form->Item("SetDtr232312VTTL01")->trigger(); }, "dtr:1", 2},
      {[&] { form->Item("ClrRts232312VTTL11")->trigger(); }, "rts:0", 1},
      {[&] { form->Item("SetRts232312VTTL01")->trigger(); }, "rts:1", 2},
      {[&] { form->Item("ClrBreak232312VTTL01")->trigger(); }, "break:0", 1},
      {[&] { form->Item("SetBreak232312VTTL11")->trigger(); }, "break:1", 2},
      {[&] { form->Ports().HotKeys()->Trigger(Qt::Key_F7); }, "dtr:0", 2},
      {[&] { form->Ports().HotKeys()->Trigger(Qt::Key_F6); }, "dtr:1", 3},
      {[&] { form->Ports().HotKeys()->Trigger(Qt::Key_F9); }, "rts:0", 2},
      {[&] { form->Ports().HotKeys()->Trigger(Qt::Key_F8); }, "rts:1", 3},
      {[&] { form->Ports().HotKeys()->Trigger(Qt::Key_F11); }, "break:0", 2},
  };
  for (const Line& l : lines) {
    SCOPED_TRACE(l.call);
    l.act();
    EXPECT_TRUE(FakeSaw(port, l.call, l.count));
  }
  EXPECT_FALSE(port->With([](zel::FakeSerialPort::State& s) { return s.brk; }));

  // Choosing the other port while open switches the engine without a separate close item.
  form->Ports().PortItem(second)->trigger();
  EXPECT_EQ(form->Settings().SelectedPortName, ports[1]);
  EXPECT_EQ(form->Settings().values.PortWanted, 1);
  EXPECT_TRUE(FakeSaw(port, "open:" + ports[1]));

  // The local command with bit 0 clear while open closes and opens again.
  const std::vector<std::string> before = FakeCalls(port);
  const long opens = std::count_if(before.begin(), before.end(),
                                   [](const std::string& c) { return c.rfind("open:", 0) == 0; });
  EXPECT_EQ(form->Ports().WMCopyData(0), 1);
  EXPECT_TRUE(FakeSaw(port, "open:" + ports[1], 2));
  const std::vector<std::string> calls = FakeCalls(port);
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& c) { return c.rfind("open:", 0) == 0; }),
            opens + 1);
  EXPECT_EQ(form->Ports().WMCopyData(1), 1);
  EXPECT_TRUE(PumpUntil([&] { return !port->With([](zel::FakeSerialPort::State& s) { return s.open; }); }));
  delete form;
}

// The parts find their items by role and by the setting they stand for: each role is the item
// the form resource names, and each setting's items carry their values, whatever their names.
TEST_F(PortMenuTest, TheMenuItemsStandForTheirRolesAndValues) {
  PutConfig("[FileSetting]\r\nlanguage=1\r\n");
  zel::rscom engine;
  auto* form = new TZelvaneForm(engine, zel::TheSim());
  const TMenuItems& items = form->MenuItems();
  EXPECT_EQ(items.Menu(MenuRole::PortSelect).objectName(), "menuPortSelect");
  const struct {
    MenuRole role;
    const char* item;
  } roles[] = {{MenuRole::OpenClose, "menuOpenClosePort"},
               {MenuRole::PortSettings, "menuComSettings"},
               {MenuRole::RunApp, "menuLoadRunApp"},
               {MenuRole::NewVersion, "menuGetNewVersion"}};
  for (const auto& r : roles) EXPECT_EQ(&items.Item(r.role), form->Item(r.item)) << r.item;
  // Ticking a value ticks its item: the radio items keep one tick, the layout items one per bit.
  const struct {
    zel::MenuSetting setting;
    uint32_t value;
    std::vector<const char*> ticked, clear;
  } ticks[] = {
      {zel::MenuSetting::Baud, 460800, {"menubps460800"}, {"menubps9600", "menubps1200"}},
      {zel::MenuSetting::DataBits, 5, {"menuDataBit5"}, {"menuDataBit8"}},
      {zel::MenuSetting::StopBits, 1, {"menuStopBit15"}, {"menuStopBit1", "menuStopBit2"}},
      {zel::MenuSetting::Parity, 4, {"menuParitySpace"}, {"menuParityNone"}},
      {zel::MenuSetting::ParityCheck, 1, {"menuDoParityChecking"}, {"menuNoParityChecking"}},
      {zel::MenuSetting::AppSelectMode, 2, {"menuOpenCodeOnly"}, {"menuOpenAll"}},
      {zel::MenuSetting::LayoutFlag, 5, {"menuVerticalScrollBar", "menuWordWrap"}, {"menuHorizontalScrollBar"}},
      {zel::MenuSetting::AutoSaveLogs, 1, {"menuAutoSaveLogs"}, {}},
      {zel::MenuSetting::DisplayTips, 0, {}, {"menuDisplayTips"}},
  };
  for (const auto& t : ticks) {
    items.Tick(t.setting, t.value);
    for (const char* name : t.ticked) EXPECT_TRUE(form->Item(name)->isChecked()) << name;
    for (const char* name : t.clear) EXPECT_FALSE(form->Item(name)->isChecked()) << name;
  }
  // A value no item stands for leaves the radio item ticked before (a custom baud rate).
  items.Tick(zel::MenuSetting::Baud, 12345);
  EXPECT_TRUE(form->Item("menubps460800")->isChecked());
  delete form;
}

// Each item calls the handler of its own name, which hands the value of the item's row on to
// the handler its setting shares: the name each built item records is the name of the member
// its row calls, and a click sets the row's value.
TEST_F(PortMenuTest, EachItemCallsTheHandlerOfItsName) {
  PutConfig("[FileSetting]\r\nlanguage=1\r\n");
  zel::rscom engine;
  auto* form = new TZelvaneForm(engine, zel::TheSim());
  using zel::MenuSetting;
  // The value a setting holds now (the layout flags: the bits).
  auto now = [&](MenuSetting setting) -> uint32_t {
    const zel::SerialSettings port = engine.AskedSettings();
    switch (setting) {
      case MenuSetting::DataBits:
        return port.dataBits;
      case MenuSetting::StopBits:
        return port.stopBitsCode;
      case MenuSetting::Parity:
        return port.parityCode;
      case MenuSetting::ParityCheck:
        return port.parityCheck;
      case MenuSetting::AppSelectMode:
        return static_cast<uint32_t>(form->Settings().values.AppSelectMode);
      case MenuSetting::LayoutFlag:
        return static_cast<uint32_t>(form->Settings().values.LayoutFlags);
      case MenuSetting::StatusBar:
        return static_cast<uint32_t>(form->Settings().values.StatusBarPosition);
      default:
        ADD_FAILURE() << "no reader for the setting";
        return 0;
    }
  };
  // In an order in which each click changes its setting's value.
  const struct {
    const char* item;
    const char* handler;
    MenuSetting setting;
    uint32_t value;  // for the layout flags: the bit toggled
  } items[] = {
      {"menuDataBit7", "menuDataBit7Click", MenuSetting::DataBits, 7},
      {"menuDataBit6", "menuDataBit6Click", MenuSetting::DataBits, 6},
      {"menuDataBit5", "menuDataBit55Click", MenuSetting::DataBits, 5},
      {"menuDataBit8", "menuDataBit8Click", MenuSetting::DataBits, 8},
      {"menuStopBit15", "menuStopBi15bitClick", MenuSetting::StopBits, 1},
      {"menuStopBit2", "menuStopBit2bitClick", MenuSetting::StopBits, 2},
      {"menuStopBit1", "menuStopBi1bitClick", MenuSetting::StopBits, 0},
      {"menuParityOdd", "menuParityOddClick", MenuSetting::Parity, 1},
      {"menuParityEven", "menuParityEvenClick", MenuSetting::Parity, 2},
      {"menuParityMark", "menuParityMarkClick", MenuSetting::Parity, 3},
      {"menuParitySpace", "menuParitySpaceClick", MenuSetting::Parity, 4},
      {"menuParityNone", "menuParityNoneClick", MenuSetting::Parity, 0},
      {"menuDoParityChecking", "menuDoParityCheckingClick", MenuSetting::ParityCheck, 1},
      {"menuNoParityChecking", "menuNoParityCheckingClick", MenuSetting::ParityCheck, 0},
      {"menuOpenAppOnly", "menuOpenAppOnlyClick", MenuSetting::AppSelectMode, 1},
      {"menuOpenCodeOnly", "menuOpenCodeOnlyClick", MenuSetting::AppSelectMode, 2},
      {"menuUseLastAppAndCode", "menuUseLastAppAndCodeClick", MenuSetting::AppSelectMode, 3},
      {"menuOpenAll", "menuOpenAllClick", MenuSetting::AppSelectMode, 0},
      {"menuVerticalScrollBar", "menuVerticalScrollBarClick", MenuSetting::LayoutFlag, 1},
      {"menuHorizontalScrollBar", "menuHorizontalScrollBarClick", MenuSetting::LayoutFlag, 2},
      {"menuWordWrap", "menuWordWrapClick", MenuSetting::LayoutFlag, 4},
      {"menuStatusBarTop", "menuStatusBarTopClick", MenuSetting::StatusBar, 0},
      {"menuStatusBarBottom", "menuStatusBarBottomClick", MenuSetting::StatusBar, 1},
  };
  for (const auto& i : items) {
    SCOPED_TRACE(i.item);
    QAction* item = form->Item(i.item);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->property("handler").toString(), i.handler);
    const uint32_t before = now(i.setting);
    const uint32_t expected = i.setting == MenuSetting::LayoutFlag ? before ^ i.value : i.value;
    ASSERT_NE(before, expected) << "the click would change nothing";
    item->trigger();
    EXPECT_EQ(now(i.setting), expected);
  }
  // The items without a value of their own call their own handlers, and the baud items share one.
  const struct {
    const char* item;
    const char* handler;
  } others[] = {
      {"menubps1200", "menubps1200Click"},
      {"menubps2000000", "menubps1200Click"},
      {"menuOpenClosePort", "menuOpenClosePortClick"},
      {"SetDtr232312VTTL01", "menuSetDtrClick"},
      {"ClrDtr232312VTTL11", "menuClrDtrClick"},
      {"SetRts232312VTTL01", "menuSetRtsClick"},
      {"ClrRts232312VTTL11", "menuClrRtsClick"},
      {"SetBreak232312VTTL11", "menuSetBreakClick"},
      {"ClrBreak232312VTTL01", "menuClrBreakClick"},
      {"menuLoadRunApp", "menuLoadRunAppClick"},
      {"menuOpenWorkDir", "menuOpenWorkDirClick"},
      {"menuZel350KeysManager", "menuZel350KeysManagerClick"},
      {"menuSelectFont", "menuSelectFontClick"},
      {"menuResetInterface", "menuResetInterfaceClick"},
      {"menuEnglish", "menuEnglishClick"},
      {"menuSimplifiedChinese", "menuSimplifiedChineseClick"},
      {"menuDB9PC1", "menuDB9PC1Click"},
      {"menuAbout", "menuAboutClick"},
  };
  for (const auto& o : others) {
    ASSERT_NE(form->Item(o.item), nullptr) << o.item;
    EXPECT_EQ(form->Item(o.item)->property("handler").toString(), o.handler) << o.item;
  }
  delete form;
}

// A settings click goes one way: the port menu hands the engine the whole record and shows the
// result; it does not re-caption the window, so the RunApp item keeps saying what a click does
// while an App runs, and the record takes what the parts own when it is read.
TEST_F(PortMenuTest, ASettingsClickChangesTheRecordInForceAndLeavesTheRestOfTheWindow) {
  PutConfig("[FileSetting]\r\nlanguage=0\r\n[Comm]\r\nPortBps=38400\r\ncbDataBit=7\r\ncbParity=2\r\n");
  zel::rscom engine;
  auto* form = new TZelvaneForm(engine, zel::TheSim());
  form->ShowRunItem(zel::AppRunHost::RunItem::Running);
  engine.ApplyParamsRequest = 0;
  form->Item("menuStopBit2")->trigger();
  EXPECT_EQ(engine.ApplyParamsRequest.load(), 1) << "the engine is asked to apply the record";
  const zel::SerialSettings s = engine.AskedSettings();
  EXPECT_EQ(s.baudRate, 38400u);
  EXPECT_EQ(s.dataBits, 7u);
  EXPECT_EQ(s.stopBitsCode, 2u);
  EXPECT_EQ(s.parityCode, 2u);
  EXPECT_EQ(form->Item("menuLoadRunApp")->text(), Gbk("停止App")) << "the running App's item is left as it is";
  EXPECT_EQ(form->ApplicationTitle(), form->Ports().TitleCaption() + "_Zelvan");
  EXPECT_EQ(form->Settings().values.Port.stopBitsCode, 2u);
  EXPECT_EQ(form->Settings().values.Port.baudRate, 38400u);
  EXPECT_EQ(form->Settings().values.LanguageIndex, 0);
  EXPECT_EQ(engine.Language().Index(), 0) << "the engine reads the stored language from the start";
  form->menuEnglishClick();
  EXPECT_EQ(form->LanguageIndex(), 1);
  EXPECT_EQ(engine.Language().Index(), 1) << "the window's language is the engine's";
  EXPECT_EQ(form->Settings().values.LanguageIndex, 1);
  EXPECT_EQ(form->Item("menuLoadRunApp")->text(), "StopApp")
      << "a language change goes on showing what a click does, in the new language";
  // The auto-save switch is the receive pane's; the record takes it, and the close writes it.
  form->Item("menuAutoSaveLogs")->trigger();
  EXPECT_TRUE(form->Receive().AutoSaveLogs());
  EXPECT_TRUE(form->Settings().values.AutoSaveLogs);
  ASSERT_TRUE(form->FormClose());
  zel::IniFile ini(ConfigPath());
  EXPECT_EQ(ini.ReadInteger("Comm", "cbStopBit", -1), 2);
  EXPECT_EQ(ini.ReadInteger("FileSetting", "language", -1), 1);
  EXPECT_EQ(ini.ReadInteger("FileSetting", "menuAutoSaveLogs", -1), 1);
  delete form;
}

// An App that holds the port sets its own rate and frame while the user clicks baud rates: a
// click changes only what was asked (the marks, what the settings file keeps), never what is in
// force under the App, and the App's settings never become the user's. Once the App has let the
// port go, the user's frame and the last rate clicked are in force on the port.
TEST_F(PortMenuTest, AnAppsOwnSettingsAndTheUsersClicksEachStandInTheirPlace) {
  PutConfig("[FileSetting]\r\nlanguage=1\r\n");
  auto* port = new zel::FakeSerialPort;
  zel::rscom engine{std::unique_ptr<zel::SerialPort>(port)};
  auto* form = new TZelvaneForm(engine, zel::TheSim());
  zel::ThumbSim appSim;
  zeltest::NoWindow noWindow;
  zel::AppPlatform app(appSim, engine, noWindow.Parts(), noWindow.security, zel::kNoAppScreen,
                       zel::kNoDataPool, zel::kNoPackageServices);
  const zel::SerialSettings user = engine.AskedSettings();
  engine.SetSelectedPortName("ttyFakeA");
  engine.RequestOpen();
  ASSERT_TRUE(PumpUntil([&] { return engine.PortState.load() == zel::kPortOpen && !engine.AsksWait(); }));
  const auto same = [](const zel::SerialSettings& a, const zel::SerialSettings& b) {
    return a.baudRate == b.baudRate && a.dataBits == b.dataBits && a.stopBitsCode == b.stopBitsCode &&
           a.parityCode == b.parityCode && (a.parityCheck & 1) == (b.parityCheck & 1);
  };
  const auto onPort = [&] { return port->With([](zel::FakeSerialPort::State& s) { return s.configured.back(); }); };
  const char* baudItems[] = {"menubps9600", "menubps230400"};
  const uint32_t bauds[] = {9600, 230400};
  const zel::SerialSettings apps{57600, 7, 2, 2, 1};
  zel::SerialSettings asked = user;
  {
    zel::rscom::PortClaim appHoldsThePort(engine);
    appSim.Cpu.R[0] = apps.baudRate;
    app.HostCallDispatch(zel::HostCallGate(ZEL_SVC_BAUD_RATE));
    appSim.Cpu.R[0] = apps.dataBits | apps.stopBitsCode << 4 | apps.parityCheck << 6 | apps.parityCode << 8;
    app.HostCallDispatch(zel::HostCallGate(ZEL_SVC_FRAME_FORMAT));
    for (uint32_t round = 0; round < 6; ++round) {
      SCOPED_TRACE(round);
      form->Item(baudItems[round % 2])->trigger();
      asked.baudRate = bauds[round % 2];
      EXPECT_TRUE(same(engine.PortSettings(), apps)) << "a click changed what is in force under the App";
      EXPECT_TRUE(same(engine.AskedSettings(), asked)) << "the App's settings became the user's";
      EXPECT_EQ(onPort().baudRate, apps.baudRate);
    }
  }
  ASSERT_TRUE(PumpUntil([&] { return !engine.AsksWait() && same(engine.PortSettings(), asked) && same(onPort(), asked); }))
      << engine.PortSettings().baudRate << " " << engine.PortSettings().dataBits;
  engine.Shutdown();
  delete form;
}

TEST_F(PortMenuTest, ReEnumeratingKeepsTheSelectionOrTakesTheFirst) {
  const std::vector<std::string> ports = FakePorts(3);
  zel::rscom engine;
  auto* form = new TZelvaneForm(engine, zel::TheSim());
  const int third = form->Ports().IndexOf(ports[2]);
  ASSERT_GE(third, 0);
  form->Ports().PortItem(third)->trigger();
  EXPECT_TRUE(form->Ports().PortItem(third)->isChecked());
  EXPECT_EQ(engine.GetSelectedPortName(), ports[2]);
  form->Item("menuEnumPort")->trigger();
  EXPECT_EQ(form->Settings().SelectedPortName, ports[2]) << "the selected port is still listed";
  const int count = static_cast<int>(form->Ports().PortCount());
  EXPECT_EQ(form->Ports().PortItem(count), nullptr) << "one item per listed port";
  EXPECT_EQ(form->SubMenu("menuPortSelect")->actions().size(), count) << "the old items are gone";
  for (int i = 0; i < count; ++i) {
    ASSERT_NE(form->Ports().PortItem(i), nullptr);
    EXPECT_EQ(form->Ports().PortItem(i)->objectName().toStdString(), "menuComPortList" + std::to_string(i));
  }
  setenv("ZELVANE_EXTRA_PORTS", ports[1].c_str(), 1);
  form->Ports().menuEnumPortClick(false);
  EXPECT_EQ(form->Ports().SelectedIndex(), 0) << "else the first port";
  std::vector<zel::SSerInfo> machine;
  setenv("ZELVANE_EXTRA_PORTS", "", 1);
  zel::EnumSerialPorts(machine);
  if (machine.empty()) {
    form->Ports().menuEnumPortClick(false);
    EXPECT_EQ(form->Ports().SelectedIndex(), -1);
    form->ApplyLanguage(form->LanguageIndex());
    EXPECT_EQ(form->Ports().PortItem(0), nullptr);
    EXPECT_EQ(engine.GetSelectedPortName(), "");
    EXPECT_TRUE(form->windowTitle().startsWith("NoPort  "));
    EXPECT_EQ(form->ApplicationTitle(), "NoPort_Zelvan");
    form->Item("menuOpenClosePort")->trigger();
    EXPECT_EQ(form->Settings().values.PortWanted, 0) << "the menu item does nothing without a port";
  }
  delete form;
}

namespace {

// The captions of the language table, and of the items that keep their resource captions.
struct CaptionRow {
  const char* item;
  const char* english;
  const char* chinese;
};
const CaptionRow kCaptions[] = {
    {"menuMiscSetting", "SystemSettings", "系统设置"},
    {"menuOpenWorkDir", "Open Work Directory", "打开工作目录"},
    {"menuZel350KeysManager", "Open KT350 Secure Manager", "显示KT350加密管理界面"},
    {"menuOpenAppCodeMode", "SelectAppCodeMode", "文件选择方式"},
    {"menuOpenAll", "ReSelectAppAndCode", "重新选择App和Code文件"},
    {"menuOpenAppOnly", "SelectAppOnly", "只重新选择App文件"},
    {"menuOpenCodeOnly", "SelectCodeOnly", "只重新选择Code文件"},
    {"menuUseLastAppAndCode", "UseLastAppAndCode,No Select", "用上次的文件,不重新选择"},
    {"menuSelectFont", "Set Display Font of Window", "设置窗口显示字体"},
    {"menuDisplayTips", "Display Tips", "显示小提示"},
    {"menuResetInterface", "Reset Windows Position", "复位窗口位置"},
    {"menuScrollBarStyle", "ScrollBar Style", "横竖滚动条设置"},
    {"menuVerticalScrollBar", "Vertical ScrollBar", "竖滚动条"},
    {"menuHorizontalScrollBar", "Horizontal ScrollBar", "横滚动条"},
    {"menuStatusBarPosition", "StatusBarPosition", "状态窗口位置"},
    {"menuStatusBarTop", "StatusBar OnTop", "状态窗口在顶"},
    {"menuStatusBarBottom", "StatusBar OnBottom", "状态窗口在底"},
    {"menuStatusBarLeft", "StatusBar OnLeft", "状态窗口在左"},
    {"menuStatusBarRight", "StatusBar OnRight", "状态窗口在右"},
    {"menuDB9PC1", "Help For RS232 Level", "串口通信帮助信息"},
    {"menuAbout", "About", "关于..."},
    {"menuLoadRunApp", "RunApp", "启动App"},
    {"menuStopApp", "Stop", "停止"},
    {"menuLineCmds", "PortCmds", "串口控制"},
    {"menuSetPortPara", "PortSetting:", "串口设置:"},
    {"menuDisplayFormat", "Display Format", "接收显示方式"},
    {"menuDisplayASCII", "&0ASCII", "&0直接显示"},
    {"menuDisplayASCIIwithtimestampbefore0x0D", "&1ASCII with timestamp before 0x0D", "&1带时间戳的直接显示"},
    {"menuDisplayHEX", "&2HEX", "&2十六进制显示"},
    {"menuDisplayHEXwithtimestamp", "&3HEX with timestamp", "&3带时间戳的十六进制显示"},
    {"menuAutoSaveLogs", "AutoSaveReceivedBytesToFile", "自动保存接收内容到文件"},
    {"menuEnumPort", "EnumPort", "搜串口"},
    // Kept from the form resource in both languages.
    {"menuEnglish", "English", "English"},
    {"menuSimplifiedChinese", "Simplified Chinese", "Simplified Chinese"},
    {"menuWordWrap", "WordWrap", "WordWrap"},
    {"menubps", "bps", "bps"},
    {"menubps115200", "115200", "115200"},
    {"menuDataBit", "DataBit", "DataBit"},
    {"menuStopBit", "StopBit", "StopBit"},
    {"menuStopBit15", "1.5", "1.5"},
    {"menuParity", "Parity", "Parity"},
    {"menuParityMark", "Mark", "Mark"},
    {"menuParityChecking", "ParityChecking", "ParityChecking"},
    {"SetDtr232312VTTL01", "SetDtr(F6)", "SetDtr(F6)"},
    {"ClrBreak232312VTTL01", "ClrBreak(F11)", "ClrBreak(F11)"},
};

}  // namespace

TEST_F(PortMenuTest, EveryMenuItemIsCaptionedInBothLanguages) {
  PutConfig("[FileSetting]\r\nlanguage=1\r\n");
  zel::rscom engine;
  auto* form = new TZelvaneForm(engine, zel::TheSim());
  auto check = [&](int language) {
    for (const CaptionRow& r : kCaptions) {
      QAction* a = form->Item(r.item);
      ASSERT_NE(a, nullptr) << r.item;
      EXPECT_EQ(a->text(), Gbk(language == 0 ? r.chinese : r.english)) << r.item << " in " << language;
    }
  };
  check(1);
  EXPECT_EQ(form->CaptionTail().rfind("--ZelvaneV0.109--", 0), 0u);
  const std::string englishTail = form->CaptionTail();
  EXPECT_TRUE(form->Item("menuGetNewVersion")->text().startsWith("GetNewVersionFrom "));
  const QString text = form->Receive().Text();
  form->menuSimplifiedChineseClick();
  check(0);
  EXPECT_TRUE(form->Item("menuGetNewVersion")->text().startsWith(Gbk("从")));
  EXPECT_TRUE(form->Item("menuGetNewVersion")->text().endsWith(Gbk("下载新版本")));
  EXPECT_EQ(form->CaptionTail().rfind(englishTail, 0), 0u) << "the Chinese tail adds the site's Chinese name";
  EXPECT_GT(form->CaptionTail().size(), englishTail.size());
  EXPECT_EQ(form->Receive().Text(), text) << "switching the language leaves the receive view";
  // The RunApp item's other states are worded in the window's language too.
  using RunItem = zel::AppRunHost::RunItem;
  const struct {
    RunItem state;
    const char *english, *chinese;
  } runItems[] = {{RunItem::Running, "StopApp", "停止App"}, {RunItem::Loading, "Cancel", "取消"},
                  {RunItem::Idle, "RunApp", "启动App"}};
  for (const auto& r : runItems) {
    form->ShowRunItem(r.state);
    EXPECT_EQ(form->Item("menuLoadRunApp")->text(), QString::fromUtf8(r.chinese));
  }
  form->menuEnglishClick();
  check(1);
  for (const auto& r : runItems) {
    form->ShowRunItem(r.state);
    EXPECT_EQ(form->Item("menuLoadRunApp")->text(), QString(r.english));
  }
  EXPECT_EQ(form->CaptionTail(), englishTail);
  delete form;
}

// Qt's own dialog texts follow the language: Chinese while it is 0, English again after.
TEST_F(PortMenuTest, QtsOwnDialogTextsFollowTheLanguage) {
  PutConfig("[FileSetting]\r\nlanguage=0\r\n");
  zel::rscom engine;
  auto* form = new TZelvaneForm(engine, zel::TheSim());
  struct Text {
    const char* context;
    const char* english;
  };
  const Text texts[] = {{"QFileDialog", "Look in:"}, {"QFileDialog", "Files of type:"},
                        {"QPlatformTheme", "Open"}, {"QPlatformTheme", "Cancel"}};
  for (const Text& t : texts)
    EXPECT_NE(QCoreApplication::translate(t.context, t.english), QString(t.english)) << t.english;
  form->menuEnglishClick();
  for (const Text& t : texts) EXPECT_EQ(QCoreApplication::translate(t.context, t.english), QString(t.english));
  form->menuSimplifiedChineseClick();
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString::fromUtf8("取消"));
  delete form;
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Cancel"))
      << "the translation goes with the window";
}

TEST_F(PortMenuTest, ALanguageOtherThanTheTwoKeepsTheResourceCaptions) {
  PutConfig("[FileSetting]\r\nlanguage=2\r\n");
  zel::rscom engine;
  auto* form = new TZelvaneForm(engine, zel::TheSim());
  EXPECT_EQ(form->LanguageIndex(), 2);
  EXPECT_EQ(form->CaptionTail(), "");
  for (const CaptionRow& r : kCaptions) EXPECT_EQ(form->Item(r.item)->text(), Gbk(r.english)) << r.item;
  EXPECT_EQ(form->Ports().SettingsText(), "9600_8B_1_None") << "the settings text is still built";
  delete form;
}

TEST_F(PortMenuTest, LayoutFromTheSettingsAndTheMenus) {
  PutConfig("[Comm]\r\nreResultWordWraps=5\r\nStatusBarPosition=6\r\nStatusBarWidth=150\r\n");
  zel::rscom engine;
  auto* form = new TZelvaneForm(engine, zel::TheSim());
  form->show();
  form->resize(800, 500);
  QApplication::processEvents();
  auto panel = [&] { return form->ScreenPanel().Panel()->geometry(); };
  auto log = [&] { return form->Receive().View()->geometry(); };
  // 6 AND 3 = 2: docked left, 150 wide.
  EXPECT_EQ(panel().width(), 150);
  EXPECT_LT(panel().x(), log().x());
  EXPECT_EQ(form->Receive().View()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(form->Receive().View()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_NE(form->Receive().View()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_TRUE(form->Item("menuWordWrap")->isChecked());
  EXPECT_TRUE(form->Item("menuVerticalScrollBar")->isChecked());
  EXPECT_FALSE(form->Item("menuHorizontalScrollBar")->isChecked());
  // With word wrap on the horizontal bar changes only its check mark.
  form->Item("menuHorizontalScrollBar")->trigger();
  EXPECT_EQ(form->Road().LayoutFlags, 7);
  EXPECT_TRUE(form->Item("menuHorizontalScrollBar")->isChecked());
  EXPECT_EQ(form->Receive().View()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  form->Item("menuWordWrap")->trigger();
  EXPECT_EQ(form->Road().LayoutFlags, 3);
  EXPECT_EQ(form->Receive().View()->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_NE(form->Receive().View()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  form->Item("menuVerticalScrollBar")->trigger();
  EXPECT_EQ(form->Road().LayoutFlags, 2);
  EXPECT_EQ(form->Receive().View()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_FALSE(form->Item("menuVerticalScrollBar")->isChecked());
  // Top and bottom: the panel's height is the width setting.
  form->Item("menuStatusBarTop")->trigger();
  QApplication::processEvents();
  EXPECT_EQ(form->Settings().values.StatusBarPosition, 0);
  EXPECT_EQ(panel().height(), 150);
  EXPECT_LT(panel().y(), log().y());
  EXPECT_EQ(panel().width(), log().width());
  form->Item("menuStatusBarBottom")->trigger();
  QApplication::processEvents();
  EXPECT_EQ(form->Settings().values.StatusBarPosition, 1);
  EXPECT_GT(panel().y(), log().y());
  EXPECT_TRUE(form->Item("menuStatusBarBottom")->isChecked());
  EXPECT_EQ(form->ScreenPanel().Screen().BannerBitmap.image.width(), panel().width());
  EXPECT_EQ(form->ScreenPanel().Screen().BannerBitmap.image.height(), 150);
  form->close();
  zel::IniFile ini(home_ / zel::ConfigIniName());
  EXPECT_EQ(ini.ReadInteger("Comm", "reResultWordWraps", -1), 2);
  EXPECT_EQ(ini.ReadInteger("Comm", "StatusBarPosition", -1), 1);
  EXPECT_EQ(ini.ReadInteger("Comm", "StatusBarWidth", -1), 150);
  delete form;
}

TEST_F(PortMenuTest, HotKeysAreWindowShortcutsOffscreenAndDriveTheLines) {
  zel::rscom engine;
  auto* form = new TZelvaneForm(engine, zel::TheSim());
  ASSERT_NE(form->Ports().HotKeys(), nullptr);
  EXPECT_FALSE(form->Ports().HotKeys()->IsSystemWide()) << "no X server: shortcuts of the window";
  const QList<QShortcut*> shortcuts = form->findChildren<QShortcut*>();
  ASSERT_EQ(shortcuts.size(), 6);
  // Without a port each key's request waits, in the order pressed, for the next open.
  struct Key {
    Qt::Key key;
    uint32_t mask;
  } keys[] = {
      {Qt::Key_F7, zel::kLineClrDtr},   {Qt::Key_F6, zel::kLineSetDtr},  {Qt::Key_F9, zel::kLineClrRts},
      {Qt::Key_F8, zel::kLineSetRts},   {Qt::Key_F10, zel::kLineSetBreak}, {Qt::Key_F11, zel::kLineClrBreak},
  };
  std::vector<uint32_t> asked;
  for (const Key& k : keys) {
    SCOPED_TRACE(k.key);
    QShortcut* sc = nullptr;
    for (QShortcut* s : shortcuts)
      if (s->key() == QKeySequence(k.key)) sc = s;
    ASSERT_NE(sc, nullptr);
    emit sc->activated();
    asked.push_back(k.mask);
    EXPECT_EQ(engine.PendingLineAsks(), asked);
  }
  form->Ports().HotKeyPressed(0x74);  // F5
  form->Ports().HotKeyPressed(0x7B);  // F12
  EXPECT_EQ(engine.PendingLineAsks(), asked);
  delete form;
}

TEST_F(PortMenuTest, KeysAndResizesReachTheApp) {
  zel::rscom engine;
  auto* form = new TZelvaneForm(engine, zel::TheSim());
  form->show();
  QApplication::processEvents();
  auto press = [&](int key, const QString& text = {}, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : form;
    QKeyEvent e(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(target, &e);
  };
  struct Case {
    int key;
    QString text;
    int event;
  } cases[] = {
      {Qt::Key_Up, "", 16},       {Qt::Key_Down, "", 17},        {Qt::Key_Left, "", 18},
      {Qt::Key_Right, "", 19},    {Qt::Key_Backspace, "\b", 20}, {Qt::Key_Delete, "\x7f", 20},
      {Qt::Key_Return, "\r", 21}, {Qt::Key_Enter, "\r", 21},     {Qt::Key_Escape, "\x1b", 22},
      {Qt::Key_0, "0", 0},        {Qt::Key_9, "9", 9},           {Qt::Key_A, "a", 10},
      {Qt::Key_A, "A", 10},       {Qt::Key_F, "f", 15},          {Qt::Key_C, "C", 12},
  };
  for (const Case& c : cases) {
    engine.AppInputEvent = zel::kAppInputStop;  // a pending stop is replaced by a key
    press(c.key, c.text);
    EXPECT_EQ(engine.AppInputEvent.load(), c.event) << c.key << " " << c.text.toStdString();
  }
  engine.AppInputEvent = zel::kAppInputNone;
  press(Qt::Key_G, "g");
  press(Qt::Key_F5);
  EXPECT_EQ(engine.AppInputEvent.load(), zel::kAppInputNone) << "other keys post nothing";

  // Resizes: posted only when nothing is pending and no main App has run since the load.
  engine.AppInputEvent = zel::kAppInputNone;
  form->resize(form->width() + 20, form->height());
  EXPECT_TRUE(PumpUntil([&] { return engine.AppInputEvent.load() == 40; }, 30000));
  engine.AppInputEvent = 5;
  form->resize(form->width() + 20, form->height());
  QApplication::processEvents();
  form->FormResize();
  EXPECT_EQ(engine.AppInputEvent.load(), 5) << "a pending event stays";
  engine.AppInputEvent = zel::kAppInputNone;
  engine.OnSerialThreadFlag = 1;
  form->FormResize();
  EXPECT_EQ(engine.AppInputEvent.load(), zel::kAppInputNone);
  engine.OnSerialThreadFlag = 0;
  delete form;
}

TEST_F(PortMenuTest, TheProgressStripFollowsTheCaption) {
  zel::rscom engine;
  auto* form = new TZelvaneForm(engine, zel::TheSim());
  form->show();
  form->resize(800, 400);
  QApplication::processEvents();
  EXPECT_FALSE(form->ProgressStrip()->isVisible());
  const std::string caption = form->CaptionText();
  form->ScreenPanel().SetProgress(100, 200, "50%");
  form->RefreshCaption();
  QApplication::processEvents();
  EXPECT_EQ(form->windowTitle().toStdString(), "50% " + caption);
  ASSERT_TRUE(form->ProgressStrip()->isVisible());
  const zel::ProgressBarLayout bar = form->ProgressBar();
  ASSERT_TRUE(bar.shown);
  EXPECT_EQ(bar.outerRight, form->width() - 4 - 108);
  const QImage img = form->ProgressStrip()->grab().toImage();
  ASSERT_EQ(img.height(), TProgressStrip::kHeight);
  const int midY = (bar.barTop + bar.barBottom) / 2;
  EXPECT_EQ(img.pixelColor(bar.barLeft + static_cast<int>(bar.length) / 2, midY), QColor(255, 0, 0))
      << "red fill";
  EXPECT_EQ(img.pixelColor(bar.barLeft, midY), QColor(0, 255, 255)) << "the outline inverts the red beneath";
  EXPECT_EQ(img.pixelColor(bar.outerLeft, 0), QColor(255, 0, 0)) << "the frame";
  EXPECT_NE(img.pixelColor(bar.barRight + 3, midY), QColor(255, 0, 0)) << "the rest of the frame is empty";
  // Above the total: a full bar.
  form->ScreenPanel().SetProgress(900, 200, "50%");
  form->RefreshCaption();
  EXPECT_EQ(form->ProgressBar().barRight, bar.outerRight);
  // A narrow window keeps the percentage and drops the bar.
  form->resize(300, 400);
  QApplication::processEvents();
  form->RefreshCaption();
  EXPECT_FALSE(form->ProgressStrip()->isVisible());
  EXPECT_TRUE(form->windowTitle().startsWith("50% "));
  form->ScreenPanel().SetProgress(900, 0, "50%");
  form->RefreshCaption();
  EXPECT_EQ(form->windowTitle().toStdString(), caption);
  delete form;
}

TEST_F(PortMenuTest, ChromeCommandsFontResetAndTheNeighbourForms) {
  zel::rscom engine;
  auto* form = new TZelvaneForm(engine, zel::TheSim());
  auto* keys = new QWidget(form, Qt::Window);
  auto* help = new QWidget(form, Qt::Window);
  auto* about = new QDialog(form);
  // The security manager as the window asks it: the language it reads from the window when
  // told of it, and the work-folder requests.
  struct KeysManager : zel::SecurityManagerWindow {
    TZelvaneForm* window = nullptr;
    int language = -1;
    int openDir = 0;
    void LanguageChanged() override { language = window->LanguageIndex(); }
    void OpenWorkFolder() override { ++openDir; }
  } manager;
  manager.window = form;
  NeighbourForms n;
  n.keysForm = keys;
  n.db9HelpBox = help;
  n.formAbout = about;
  n.keysManager = &manager;
  form->SetNeighbourForms(n);
  EXPECT_EQ(manager.language, form->LanguageIndex()) << "the security manager takes the window's language";
  form->show();
  form->resize(300, 500);  // narrow: the menu takes more rows than at 600
  QApplication::processEvents();

  // The width becomes 600 pixels and the window keeps its outer height; the menu takes fewer
  // rows at the new width, so the client area below it grows by what they leave. The whole
  // window is on the screen.
  ASSERT_TRUE(PumpUntil([&] { return form->width() == 300 && form->centralWidget()->y() > 0; }, 30000))
      << form->width() << " " << form->centralWidget()->y();
  const int outerHeight = form->height();
  const int menuHeight = form->centralWidget()->y();
  form->Item("menuResetInterface")->trigger();
  EXPECT_TRUE(PumpUntil([&] { return form->width() == 600 && form->centralWidget()->y() < menuHeight; }, 30000))
      << "the menu's rows at 600 pixels: " << form->width() << " " << form->centralWidget()->y();
  EXPECT_EQ(form->height(), outerHeight) << "the outer height changed";
  EXPECT_TRUE(form->screen()->availableGeometry().contains(form->frameGeometry()));

  zel::FontChoice chosen;
  chosen.name = "DejaVu Serif";
  chosen.size = 15;
  chosen.italic = true;
  ui_.fontAnswers.push_back(chosen);
  form->Item("menuSelectFont")->trigger();
  EXPECT_EQ(form->Receive().View()->font().family(), "DejaVu Serif");
  EXPECT_EQ(form->Receive().View()->font().pointSize(), 15);
  EXPECT_TRUE(form->Receive().View()->font().italic());
  form->Item("menuSelectFont")->trigger();  // cancelled: nothing changes
  EXPECT_EQ(form->Receive().View()->font().family(), "DejaVu Serif");
  EXPECT_EQ(
      std::count_if(ui_.calls.begin(), ui_.calls.end(), [](const auto& c) { return c.kind == "ChooseFont"; }),
      2);

  form->Item("menuOpenWorkDir")->trigger();
  EXPECT_EQ(manager.openDir, 1);
  form->Item("menuZel350KeysManager")->trigger();
  EXPECT_TRUE(keys->isVisible());
  form->Item("menuDB9PC1")->trigger();
  EXPECT_TRUE(help->isVisible());
  EXPECT_FALSE(help->isModal()) << "the help box is not modal";
  bool wasModal = false;
  QTimer::singleShot(0, about, [&] {
    wasModal = about->isVisible() && about->isModal();
    about->accept();
  });
  form->Item("menuAbout")->trigger();
  EXPECT_TRUE(wasModal) << "the About box is shown modally and the item returns when it closes";
  EXPECT_FALSE(about->isVisible());
  delete form;
}
