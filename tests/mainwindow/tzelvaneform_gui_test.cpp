// The main window offscreen with a fresh program folder: start-up files, a second instance,
// a socat peer's bytes in every display format and in the receive log, and shut-down.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <sstream>
#include <thread>

#include "common/engine_hosts.h"
#include "common/hostile_files.h"
#include "common/qt_test_util.h"
#include "mainwindow/TZelvaneForm.h"
#include "mainwindow/rxview.h"
#include "platform/inifile.h"
#include "platform/programdir.h"
#include "platform/uiservices.h"
#include "platform/uiservices_qt.h"
#include "serial/rscom.h"
#include "thumbsim1/sim.h"
#include "util/textfile.h"

namespace fs = std::filesystem;

namespace {

using zeltest::PumpUntil;

std::string ReadAll(const fs::path& p) {
  std::string s;
  zel::ReadWholeFile(p, s);
  return s;
}

class FormTest : public zeltest::GuiHomeTest {
 protected:
  FormTest() : GuiHomeTest("mainwindow_gui_test", "zel_form_") {}

  fs::path BufferPath() const { return home_ / "ZelKpfSimBuffer.bin"; }
  bool SawMessage(const std::string& text) const {
    for (const auto& c : ui_.calls)
      if (c.kind == "MessageBox" && c.text.find(text) != std::string::npos) return true;
    return false;
  }
};

}  // namespace

TEST_F(FormTest, StartUpCreatesTheSettingsAndTheBufferOfTheConfiguredSize) {
  PutConfig("[FileSetting]\r\nMaxSimBinSizebuffersize=9437185\r\n");
  zel::rscom engine;
  auto* form = new TZelvaneForm(engine, zel::TheSim());
  EXPECT_TRUE(fs::exists(ConfigPath()));
  EXPECT_EQ(fs::file_size(BufferPath()), 10485760u);
  EXPECT_EQ(form->Settings().values.SimBufferSize, 10485760u);
  ASSERT_NE(form->SimDataPool(), nullptr);
  EXPECT_TRUE(ui_.calls.empty());
  EXPECT_NE(form->findChild<QPlainTextEdit*>("reResult"), nullptr);
  EXPECT_NE(form->findChild<QWidget*>("panelAppScr"), nullptr);
  auto* timer = form->findChild<QTimer*>("Timer1");
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->interval(), 110);
  EXPECT_TRUE(timer->isActive());
  EXPECT_NE(form->findChild<QWidget*>("ZelMainMenu"), nullptr);
  EXPECT_EQ(form->Engine().BaudRate.load(), 9600u);
  delete form;
  EXPECT_EQ(fs::file_size(BufferPath()), 0u);
}

TEST_F(FormTest, ASecondInstanceGetsFailedAAndClosesWritingNothing) {
  zel::rscom engine1, engine2;
  auto* first = new TZelvaneForm(engine1, zel::TheSim());
  ASSERT_TRUE(ui_.calls.empty());
  // The first instance's settings, as it keeps them: the second must leave them byte for byte.
  const std::string settings = "[FileSetting]\r\nlanguage=1\r\n; the first instance's\r\n";
  PutConfig(settings);
  const auto before = fs::last_write_time(ConfigPath());
  auto* second = new TZelvaneForm(engine2, zel::TheSim());
  ASSERT_FALSE(ui_.calls.empty());
  EXPECT_EQ(ui_.calls[0].text, "Create Buffer File FailedA!!!");
  EXPECT_EQ(ui_.calls[0].caption, BufferPath().string());
  // The close was posted; it goes ahead without writing and without a message.
  second->show();
  PumpUntil([&] { return !second->isVisible(); }, 5000);
  EXPECT_FALSE(second->isVisible());
  EXPECT_EQ(ui_.calls.size(), 1u);
  delete second;
  EXPECT_EQ(ReadAll(ConfigPath()), settings);
  EXPECT_EQ(fs::last_write_time(ConfigPath()), before);
  EXPECT_EQ(fs::file_size(BufferPath()), 8388608u) << "the refused instance leaves the holder's buffer alone";
  EXPECT_EQ(zeltest::NamesIn(home_), (std::vector<std::string>{"ZelKpfSimBuffer.bin", zel::ConfigIniName()}))
      << "no log and no other file";
  delete first;
  EXPECT_EQ(fs::file_size(BufferPath()), 0u);
}

// A buffer file that merely cannot be opened (read-only, a second name, a folder in its place)
// gives "Create Buffer File FailedA!!!" too, but the settings are still written at the close:
// only a second instance, seen by the buffer's lock, leaves them alone.
TEST_F(FormTest, ABufferFileThatCannotBeOpenedStillLetsTheSettingsBeSaved) {
  const char* kinds[] = {"read-only", "a second name", "a folder"};
  for (const std::string kind : kinds) {
    SCOPED_TRACE(kind);
    fs::remove_all(BufferPath());
    fs::remove(ConfigPath());
    if (kind == "read-only") {
      if (::geteuid() == 0) {
        std::printf("skipped: a read-only file is writable to root\n");
        continue;
      }
      std::ofstream(BufferPath()) << "";
      fs::permissions(BufferPath(), fs::perms::owner_read);
    } else if (kind == "a second name") {
      std::ofstream(home_ / "twin.bin") << "twin";
      fs::create_hard_link(home_ / "twin.bin", BufferPath());
    } else {
      fs::create_directory(BufferPath());
    }
    PutConfig("[FileSetting]\r\nlanguage=1\r\n");
    ui_.calls.clear();
    zel::rscom engine;
    auto* form = new TZelvaneForm(engine, zel::TheSim());
    ASSERT_FALSE(ui_.calls.empty());
    EXPECT_EQ(ui_.calls[0].text, "Create Buffer File FailedA!!!");
    form->show();
    PumpUntil([&] { return !form->isVisible(); }, 5000);
    EXPECT_FALSE(form->isVisible());
    delete form;
    zel::IniFile ini(ConfigPath());
    EXPECT_TRUE(ini.SectionExists("FormWindow")) << ReadAll(ConfigPath());
    EXPECT_EQ(ini.ReadInteger("FileSetting", "language", -1), 1);
    fs::remove(home_ / "twin.bin");
  }
}

// A settings file far too large to read (a sparse 100 GB file) is named in a box instead of
// ending the start-up with std::bad_alloc; the defaults stand in, and it is not overwritten:
// the close leaves it alone and goes ahead at once, with no box of a failed write.
TEST_F(FormTest, ASettingsFileTooLargeToReadIsNamedInABox) {
  {
    std::ofstream(ConfigPath()) << "";
    fs::resize_file(ConfigPath(), uintmax_t{100} << 30);
  }
  zel::rscom engine;
  auto* form = new TZelvaneForm(engine, zel::TheSim());
  ASSERT_FALSE(ui_.calls.empty());
  EXPECT_NE(ui_.calls[0].text.find(ConfigPath().string()), std::string::npos) << ui_.calls[0].text;
  EXPECT_NE(ui_.calls[0].text.find("too large"), std::string::npos) << ui_.calls[0].text;
  EXPECT_EQ(form->Settings().values.SimBufferSize, 8388608u);
  form->show();
  PumpUntil([&] { return form->FirstActivationDone(); }, 5000);
  form->close();
  EXPECT_FALSE(form->isVisible()) << "the close was refused";
  EXPECT_EQ(ui_.calls.size(), 1u) << ui_.calls.back().text;
  delete form;
  EXPECT_EQ(fs::file_size(ConfigPath()), uintmax_t{100} << 30);
}

// A log line from another thread (an App's) reaches the log view on the GUI thread only, in
// the order the lines were given.
TEST_F(FormTest, ALogLineFromAnotherThreadIsAddedOnTheGuiThread) {
  zel::rscom engine;
  auto* form = new TZelvaneForm(engine, zel::TheSim());
  auto* view = form->findChild<QPlainTextEdit*>("reResult");
  ASSERT_NE(view, nullptr);
  // The receive view's first redraw after start-up clears the log view (it takes away the
  // view's placeholder text); the App's lines come after it, as in a run of the program.
  ASSERT_TRUE(PumpUntil([&] { return form->Receive().Redrawn(); }, 20000));
  std::atomic<int> offGui{0};
  QObject::connect(
      view, &QPlainTextEdit::textChanged, view,
      [&] {
        if (QThread::currentThread() != qApp->thread()) ++offGui;
      },
      Qt::DirectConnection);
  std::thread app([&] {
    form->AppendLogLine("first from the App");
    form->AppendLogLine("second from the App");
  });
  app.join();
  EXPECT_TRUE(PumpUntil([&] { return view->toPlainText().contains("second from the App"); }, 20000));
  EXPECT_EQ(offGui.load(), 0);
  const QString text = view->toPlainText();
  EXPECT_LT(text.indexOf("first from the App"), text.indexOf("second from the App"));
  EXPECT_GE(text.indexOf("first from the App"), 0);
  delete form;
}

// A log line stays in the view when the engine's lines are shown again, at its place among
// them (a render shows the view as it stood, with the engine's change); setting the header,
// which then stands for the whole view, or clearing the log lets it go.
TEST_F(FormTest, ALogLineKeepsItsPlaceAmongTheEngineLinesUntilTheHeaderIsSet) {
  zel::rscom engine;
  auto* form = new TZelvaneForm(engine, zel::TheSim());
  ASSERT_TRUE(PumpUntil([&] { return form->Receive().Redrawn(); }, 20000));
  TReceivePane& pane = form->Receive();
  const auto text = [&] { return pane.Text().toStdString(); };
  pane.SetLogHeaderText("head\r\n");
  engine.ClearOutputLines();
  EXPECT_EQ(text(), "head\n");
  pane.AppendLogLine("first log");
  engine.AppendOutputLine("out 1\r\n");
  EXPECT_EQ(text(), "head\n\nfirst log\nout 1\n");
  pane.AppendLogLine("second log");
  const std::string before = text();
  engine.AppendOutputLine("out 2");
  EXPECT_EQ(text(), before + "\nout 2");
  engine.DeleteLastOutputLine();
  EXPECT_EQ(text(), before);
  // A log line placed after an output line that went stands after the ones left.
  engine.DeleteLastOutputLine();
  EXPECT_EQ(text(), "head\n\nfirst log\nsecond log");
  pane.SetLogHeaderText("new head ");
  engine.ClearOutputLines();
  EXPECT_EQ(text(), "new head ");
  pane.AppendLogLine("gone");
  pane.ClearLog();
  engine.AppendOutputLine("out");
  EXPECT_EQ(text(), "new head out");
  delete form;
}

TEST_F(FormTest, CloseWritesTheSettingsAndDestroyCutsTheBuffer) {
  PutConfig("[Comm]\r\nPortBps=57600\r\ncbStopBit=7\r\n[FileSetting]\r\ndisplayformat=2\r\nlanguage=1\r\n");
  zel::rscom engine;
  auto* form = new TZelvaneForm(engine, zel::TheSim());
  form->show();
  PumpUntil([&] { return form->FirstActivationDone(); }, 5000);
  form->Receive().menuHEXWithTimeStampCodeClick();
  form->close();
  EXPECT_FALSE(form->isVisible());
  zel::IniFile ini(ConfigPath());
  EXPECT_EQ(ini.ReadInteger("Comm", "PortBps", 0), 57600);
  EXPECT_EQ(ini.ReadInteger("Comm", "cbStopBit", -1), 0) << "an unknown stop-bit code is clamped";
  EXPECT_EQ(ini.ReadInteger("FileSetting", "displayformat", -1), 3);
  EXPECT_EQ(ini.ReadInteger("FileSetting", "language", -1), 1);
  EXPECT_EQ(ini.ReadString("edMultiStr", "edMultiStr25", "missing"), "");
  EXPECT_TRUE(ini.ValueExists("FormWindow", "WindowClientWidth" + std::to_string(form->logicalDpiX())));
  EXPECT_EQ(fs::status(ConfigPath()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::file_size(BufferPath()), 8388608u);
  delete form;
  EXPECT_EQ(fs::file_size(BufferPath()), 0u);
  EXPECT_TRUE(ui_.calls.empty());
}

// Values nobody can use (a window larger than any screen, or off it, a baud rate of -1, a
// display format of -1) come up in range, and the close writes the usable values back. The
// close asks the simulator the window was given to stop.
TEST_F(FormTest, OddSettingsComeUpInRangeAndAreWrittenBackSoAndCloseStopsTheGivenSimulator) {
  PutConfig(
      "[Comm]\r\nPortBps=-1\r\nStatusBarWidth=-40\r\n[FileSetting]\r\ndisplayformat=-1\r\n"
      "[FormWindow]\r\nWindowClientWidth96=32767\r\nWindowClientHeight96=32767\r\n"
      "WindowLeft96=-62\r\nWindowTop96=-62\r\n[reResult->Font->]\r\nSize=32767\r\n");
  zel::rscom engine;
  auto sim = std::make_unique<zel::ThumbSim>();
  auto* form = new TZelvaneForm(engine, *sim);
  EXPECT_EQ(engine.BaudRate.load(), 9600u);
  EXPECT_EQ(form->Receive().DisplayMode(), 0);
  EXPECT_EQ(form->Settings().values.StatusBarWidth, 16);
  form->show();
  PumpUntil([&] { return form->FirstActivationDone(); }, 5000);
  const QRect avail = form->screen()->availableGeometry();
  EXPECT_LE(form->width(), avail.width());
  EXPECT_LE(form->height(), avail.height());
  EXPECT_GE(form->x(), avail.x());
  EXPECT_GE(form->y(), avail.y());
  EXPECT_LE(form->Receive().View()->font().pointSize(), 72);
  form->close();
  EXPECT_EQ(sim->Map.SimStopRequest.load() & 1, 1u);
  zel::IniFile ini(ConfigPath());
  const std::string d = std::to_string(form->logicalDpiX());
  EXPECT_EQ(ini.ReadInteger("Comm", "PortBps", 0), 9600);
  EXPECT_EQ(ini.ReadInteger("FileSetting", "displayformat", -1), 0);
  EXPECT_LE(ini.ReadInteger("FormWindow", "WindowClientWidth" + d, 0), avail.width());
  EXPECT_GE(ini.ReadInteger("FormWindow", "WindowLeft" + d, -100), avail.x());
  EXPECT_LE(ini.ReadInteger("reResult->Font->", "Size", 0), 72);
  delete form;
}

// The window comes back where and as large as it was closed, through two restarts: what the
// close saves is what the next start restores, so nothing creeps.
TEST_F(FormTest, PositionAndSizeRoundTripThroughTwoRestarts) {
  QRect placed;
  for (int start = 0; start < 3; ++start) {
    zel::rscom engine;
    auto* form = new TZelvaneForm(engine, zel::TheSim());
    form->show();
    PumpUntil([&] { return form->FirstActivationDone(); }, 5000);
    if (start == 0) {
      form->resize(520, 410);
      form->move(60, 70);
      PumpUntil([&] { return form->pos() == QPoint(60, 70) && form->size() == QSize(520, 410); }, 2000);
      placed = form->frameGeometry();
    } else {
      EXPECT_EQ(form->frameGeometry(), placed) << "start " << start;
    }
    form->close();
    delete form;
  }
}

// Client sizes nobody's screen has: the whole window, menu bar included, fits the screen.
TEST_F(FormTest, AHugeStoredClientSizeGivesAWindowThatFitsTheScreenWhole) {
  std::string keys;
  for (const char* dpi : {"72", "96", "120", "144", "192"})
    keys += std::string("WindowClientWidth") + dpi + "=2147483647\r\nWindowClientHeight" + dpi +
            "=2147483647\r\n";
  PutConfig("[FormWindow]\r\n" + keys);
  zel::rscom engine;
  auto* form = new TZelvaneForm(engine, zel::TheSim());
  form->show();
  PumpUntil([&] { return form->FirstActivationDone(); }, 5000);
  const QRect avail = form->screen()->availableGeometry();
  EXPECT_TRUE(avail.contains(form->frameGeometry())) << form->frameGeometry().height() << " in " << avail.height();
  delete form;
}

// A settings file that was read at start and cannot be written at the close.
TEST_F(FormTest, AFailedSettingsWriteIsShownOnceAndTheNextCloseGoesAhead) {
  zel::rscom engine;
  auto* form = new TZelvaneForm(engine, zel::TheSim());
  fs::remove(ConfigPath());
  fs::create_directories(ConfigPath());  // a folder where the file was: no write can succeed
  form->show();
  form->close();
  EXPECT_TRUE(form->isVisible()) << "the first failed write keeps the window";
  ASSERT_EQ(ui_.calls.size(), 1u);
  EXPECT_EQ(ui_.calls[0].text, "Unable to write to " + ConfigPath().string());
  form->close();
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(ui_.calls.size(), 1u);
  delete form;
}

// A close event that reaches the window while its close's own box is open (sent to it from
// inside the box, once the program's dialogs have ended as a termination signal ends them) is
// the same close: the settings are written and their failure said once, and the window closes
// when the box has ended. Qt's close() holds a second close back by itself; an event that comes
// by another road must be held back as well.
TEST_F(FormTest, ACloseThatComesWhileTheClosesBoxIsOpenIsTheSameClose) {
  struct BoxThatMeetsAClose : zel::FakeUiServices {
    QWidget* window = nullptr;
    int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
      const int answer = FakeUiServices::MessageBox(text, caption, flags);
      if (window && calls.size() == 1) {
        EndDialogs();
        QCloseEvent again;
        QCoreApplication::sendEvent(window, &again);
      }
      return answer;
    }
  } ui;
  zel::SetUi(&ui);
  zel::rscom engine;
  auto* form = new TZelvaneForm(engine, zel::TheSim());
  fs::remove(ConfigPath());
  fs::create_directories(ConfigPath());  // a folder where the file was: no write can succeed
  form->show();
  ui.window = form;
  const fs::path err = home_ / "stderr.txt";
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  const int file = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, STDERR_FILENO);
  form->close();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(file);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(ui.calls.size(), 1u);
  std::ifstream in(err);
  std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(said, "Unable to write to " + ConfigPath().string() + ": the settings were not saved.\n");
  zel::SetUi(&ui_);
  delete form;
}

TEST_F(FormTest, APeersBytesAppearInEveryDisplayFormatAndInTheReceiveLog) {
  StartPeer();
  PutConfig("[Comm]\r\nPortStr=" + port_ +
            "\r\nBtnOpenPort=1\r\nPortBps=115200\r\n"
            "[FileSetting]\r\nmenuAutoSaveLogs=1\r\ndisplayformat=0\r\n");
  zel::rscom engine;
  auto* form = new TZelvaneForm(engine, zel::TheSim());
  EXPECT_EQ(form->Settings().SelectedPortName, port_);
  EXPECT_EQ(form->Settings().values.PortWanted, 1);
  ASSERT_TRUE(PumpUntil([&] { return engine.PortState.load() == zel::kPortOpen; }))
      << engine.PortState.load();

  // "AB", a control byte, the GBK text 中文, CR LF, "xyz".
  const std::string sent = std::string("AB\x01\xD6\xD0\xCE\xC4\r\nxyz", 12);
  Send(sent.substr(0, 4));  // the GBK pair is split between two writes
  PumpUntil([&] { return form->Receive().ReceivedCount() >= 4; });
  Send(sent.substr(4));
  QPlainTextEdit* view = form->Receive().View();
  auto text = [&] { return view->toPlainText(); };
  ASSERT_TRUE(PumpUntil([&] { return form->Receive().ReceivedCount() == sent.size(); }));
  PumpUntil([&] { return text() == QString::fromUtf8("AB 中文\nxyz"); }, 30000);
  EXPECT_EQ(text(), QString::fromUtf8("AB 中文\nxyz"));

  form->Item("menuDisplayHEX")->trigger();
  ASSERT_TRUE(PumpUntil([&] { return !form->Receive().RedrawRequested(); }));
  EXPECT_EQ(text(), "41 42 01 D6 D0 CE C4 0D 0A 78 79 7A ");

  form->Item("menuDisplayASCIIwithtimestampbefore0x0D")->trigger();
  ASSERT_TRUE(PumpUntil([&] { return !form->Receive().RedrawRequested(); }));
  EXPECT_TRUE(
      QRegularExpression(
          QString::fromUtf8("^AB 中文\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\]\\nxyz$"))
          .match(text())
          .hasMatch())
      << text().toStdString();

  form->Item("menuDisplayHEXwithtimestamp")->trigger();
  ASSERT_TRUE(PumpUntil([&] { return !form->Receive().RedrawRequested(); }));
  std::string fromView;
  for (const QString& line : text().split('\n', Qt::SkipEmptyParts)) {
    uint8_t b[128];
    uint32_t n = 0;
    ASSERT_EQ(zel::ParseReceiveLine(line.toStdString(), b, &n), 0) << line.toStdString();
    fromView.append(reinterpret_cast<char*>(b), n);
  }
  EXPECT_EQ(fromView, sent);

  // The receive log: receive lines with CR LF, whatever the display format.
  std::vector<fs::path> logs;
  for (const auto& e : fs::directory_iterator(home_))
    if (e.path().filename().string().rfind("ttyV0_", 0) == 0) logs.push_back(e.path());
  std::sort(logs.begin(), logs.end());
  ASSERT_FALSE(logs.empty());
  EXPECT_TRUE(QRegularExpression("^ttyV0_\\d{10}\\.txt$")
                  .match(QString::fromStdString(logs[0].filename().string()))
                  .hasMatch());
  std::string fromLog;
  for (const fs::path& p : logs) {
    std::string data = ReadAll(p);
    ASSERT_GE(data.size(), 2u);
    EXPECT_EQ(data.substr(data.size() - 2), "\r\n");
    for (const std::string& line : zel::SplitTextLines(data)) {
      uint8_t b[128];
      uint32_t n = 0;
      ASSERT_EQ(zel::ParseReceiveLine(line, b, &n), 0) << line;
      fromLog.append(reinterpret_cast<char*>(b), n);
    }
  }
  EXPECT_EQ(fromLog, sent);

  form->close();
  EXPECT_EQ(zel::IniFile(ConfigPath()).ReadInteger("Comm", "BtnOpenPort", -1), 1);
  delete form;
  EXPECT_FALSE(engine.ThreadRunning());
  EXPECT_EQ(fs::file_size(BufferPath()), 0u);
}

TEST_F(FormTest, AFailedOpenReturnsThePortToClosed) {
  StartPeer();
  PutConfig("[Comm]\r\nPortStr=" + port_ + "\r\nBtnOpenPort=1\r\n");
  // The port disappears before the window opens it.
  StopPeer();
  zel::rscom engine;
  auto* form = new TZelvaneForm(engine, zel::TheSim());
  EXPECT_EQ(form->Settings().values.PortWanted, 1);
  ASSERT_TRUE(PumpUntil([&] { return form->Settings().values.PortWanted == 0; }));
  EXPECT_EQ(form->Item("menuOpenClosePort")->text(),
            form->LanguageIndex() == 0 ? QString::fromUtf8("打开串口") : "OpenPort");
  delete form;
}

TEST_F(FormTest, ShutDownWaitsForARunningAppThatCallsIntoTheWindow) {
  StartPeer();
  PutConfig("[Comm]\r\nPortStr=" + port_ + "\r\nBtnOpenPort=1\r\n");
  zel::rscom engine;
  auto* form = new TZelvaneForm(engine, zel::TheSim());
  ASSERT_TRUE(PumpUntil([&] { return engine.PortState.load() == zel::kPortOpen; }));
  // A stand-in for the main App: it runs on the serial thread, calls into the GUI thread
  // over and over and uses the data pool until it is asked to stop.
  std::atomic<bool> appEnded{false};
  std::atomic<int> guiCalls{0};
  uint8_t* pool = form->SimDataPool();
  zeltest::ScriptedRunner standIn(engine, [&](zel::rscom& e) {
    if (e.AppRunState.load() <= 0) return -1;
    e.OnSerialThreadFlag = 1;
    e.AppInputEvent = zel::kAppInputNone;
    while (e.AppInputEvent.load() != zel::kAppInputStop) {
      e.SyncCall([&] { ++guiCalls; });
      pool[0] = static_cast<uint8_t>(pool[0] + 1);
    }
    e.AppRunState = 0;
    appEnded = true;
    return 0;
  });
  engine.AppRunState = 1;
  ASSERT_TRUE(PumpUntil([&] { return guiCalls.load() > 10; }));
  form->close();
  delete form;
  EXPECT_TRUE(appEnded.load());
  EXPECT_FALSE(engine.ThreadRunning());
  EXPECT_EQ(fs::file_size(BufferPath()), 0u);
}

namespace {

// Produces ring records as the serial thread would (the engine's thread is not running).
void Produce(zel::rscom& e, const std::string& bytes, uint32_t ms) {
  for (size_t off = 0; off < bytes.size(); off += 128) {
    const uint32_t w = e.RxWriteCount.load();
    zel::RxRecord& r = e.RxRing[w & zel::kRxRingMask];
    r.length = static_cast<uint32_t>(std::min<size_t>(128, bytes.size() - off));
    std::memcpy(r.data, bytes.data() + off, r.length);
    r.time = ms;
    e.RxWriteCount.store(w + 1);
  }
}

}  // namespace

TEST_F(FormTest, TheLogViewKeepsTheNewestDataUnderItsCapWithOneNoteLine) {
  PutConfig("[FileSetting]\r\ndisplayformat=3\r\n");
  zel::rscom engine;
  auto* form = new TZelvaneForm(engine, zel::TheSim());
  form->Receive().SetReceiveViewCap(8192);
  for (int i = 0; i < 300; ++i) {
    Produce(engine, std::string(100, static_cast<char>(i)), static_cast<uint32_t>(i));
    if (i % 50 == 0) form->Receive().Timer1Timer();
  }
  form->Receive().Timer1Timer();
  const QString text = form->Receive().Text();
  EXPECT_LE(text.size(), 8192);
  const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
  ASSERT_GT(lines.size(), 2);
  EXPECT_TRUE(lines[0].contains("older received data dropped")) << lines[0].toStdString();
  EXPECT_EQ(text.count("dropped"), 1);
  EXPECT_TRUE(lines.last().startsWith("[")) << lines.last().toStdString();
  EXPECT_TRUE(lines.last().contains(" 0100]2B 2B ")) << "the newest record (299 = 0x12B) is shown";
  EXPECT_LE(form->Receive().HistoryBytes(), 8192u);
  EXPECT_EQ(form->Receive().ReceivedCount(), 30000u);
  // A re-render shows the kept history under one note line as well.
  form->Receive().menuAsciiClick();
  form->Receive().Timer1Timer();
  EXPECT_TRUE(form->Receive().Text().startsWith("[... "));
  delete form;
}

TEST_F(FormTest, TimerShowsTheModemLinesAndHoldsNoTickWhileAnAppRuns) {
  zel::rscom engine;
  auto* form = new TZelvaneForm(engine, zel::TheSim());
  engine.PortState = zel::kPortOpen;  // as the engine reports an open port
  engine.ModemStatus = 0x10 | 0x80;
  engine.ModemStatusChanged = 1;
  form->Receive().Timer1Timer();
  EXPECT_EQ(form->Receive().StatusText(2), "CTS=1 DSR=0 DCD=1 RI=0 ");
  EXPECT_EQ(engine.ModemStatusChanged.load(), 0);
  // While the main App runs nothing is taken from the ring.
  form->SetAppRunning(true);
  Produce(engine, "abc", 5);
  form->Receive().Timer1Timer();
  EXPECT_EQ(engine.RxPending(), 1u);
  form->SetAppRunning(false);
  form->Receive().Timer1Timer();
  EXPECT_EQ(engine.RxPending(), 0u);
  EXPECT_EQ(form->Receive().StatusText(0), "R:3");
  engine.PortState = zel::kPortParked;
  delete form;
}

// The auto-save item is the receive log's switch: a click flips the switch and the item's
// check mark, and while it is off the tick takes what arrives without writing a receive log.
TEST_F(FormTest, TheAutoSaveItemSwitchesTheReceiveLog) {
  PutConfig("[FileSetting]\r\nmenuAutoSaveLogs=1\r\n");
  zel::rscom engine;
  auto* form = new TZelvaneForm(engine, zel::TheSim());
  QAction* item = form->Item("menuAutoSaveLogs");
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->isChecked());
  auto logged = [&] {
    std::string all;
    for (const auto& e : fs::directory_iterator(home_))
      if (QRegularExpression("_\\d{10}\\.txt$")
              .match(QString::fromStdString(e.path().filename().string()))
              .hasMatch())
        all += ReadAll(e.path());
    return all;
  };
  Produce(engine, "on", 1);
  form->Receive().Timer1Timer();
  EXPECT_NE(logged().find("]6F 6E \r\n"), std::string::npos) << logged();
  item->trigger();
  EXPECT_FALSE(item->isChecked());
  EXPECT_FALSE(form->Settings().values.AutoSaveLogs);
  const std::string before = logged();
  Produce(engine, "off", 2);
  form->Receive().Timer1Timer();
  EXPECT_EQ(form->Receive().ReceivedCount(), 5u);
  EXPECT_EQ(logged(), before) << "no receive log while the switch is off";
  item->trigger();
  EXPECT_TRUE(item->isChecked());
  EXPECT_TRUE(form->Settings().values.AutoSaveLogs);
  delete form;
}

TEST_F(FormTest, StartUpAppliesThePortSettingsToTheMenusAndTheSettingsText) {
  PutConfig(
      "[Comm]\r\nPortBps=57600\r\ncbDataBit=9\r\ncbStopBit=2\r\ncbParity=3\r\nU2fParity=1\r\n"
      "[FileSetting]\r\nlanguage=1\r\nAppListIndex=2\r\n");
  zel::rscom engine;
  auto* form = new TZelvaneForm(engine, zel::TheSim());
  EXPECT_EQ(form->Ports().SettingsText(), "57600_8B_2_Mark");
  EXPECT_EQ(engine.DataBits.load(), 8u) << "a data-bit count outside 5..8 becomes 8";
  EXPECT_TRUE(form->Item("menubps57600")->isChecked());
  EXPECT_TRUE(form->Item("menuDataBit8")->isChecked());
  EXPECT_TRUE(form->Item("menuStopBit2")->isChecked());
  EXPECT_TRUE(form->Item("menuParityMark")->isChecked());
  EXPECT_TRUE(form->Item("menuOpenCodeOnly")->isChecked());
  EXPECT_TRUE(form->Item("menuDoParityChecking")->isChecked());
  EXPECT_FALSE(form->Item("menuNoParityChecking")->isChecked()) << "the parity-checking items are exclusive";
  EXPECT_EQ(form->Item("menuComSettings")->text(), "57600_8B_2_Mark");
  EXPECT_EQ(form->Item("menuDisplayHEX")->text(), "&2HEX");
  form->menuSimplifiedChineseClick();
  EXPECT_EQ(form->Item("menuDisplayHEX")->text(), QString::fromUtf8("&2十六进制显示"));
  EXPECT_EQ(form->LanguageIndex(), 0);
  delete form;
}
