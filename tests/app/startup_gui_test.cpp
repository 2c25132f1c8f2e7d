// Start-up: the six forms in their order, the hidden RSA service form, the security manager
// shown when it was open last time, and its visibility written back at close.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>

#include "app/startup.h"
#include "appplatform/appplatform.h"
#include "common/qt_test_util.h"
#include "common/test_security_environment.h"
#include "forms/TDB9HelpBox.h"
#include "forms/TFormAbout.h"
#include "mainwindow/TZelvaneForm.h"
#include "mainwindow/menurows_qt.h"
#include "mainwindow/simbuffer.h"
#include "platform/inifile.h"
#include "platform/programdir.h"
#include "platform/shellopen.h"
#include "platform/uiservices.h"
#include "rsa/TfmCppFunc.h"
#include "security/TKeysForm.h"
#include "security/TfrmSelectIndex.h"
#include "security/securitycontext.h"
#include "serial/rscom.h"
#include "thumbsim1/sim.h"

namespace fs = std::filesystem;

namespace {

class StartupTest : public zeltest::GuiHomeTest {
 protected:
  StartupTest() : GuiHomeTest("app_startup_gui_test", "zel_startup_") {}
  void TearDown() override {
    DestroyStartupForms();
    GuiHomeTest::TearDown();
  }
  // The security manager's environment: the program's, but for what a test puts in. It lives
  // to the end, as the program's contexts made over it do.
  static zeltest::TestSecurityEnvironment& Environment() {
    static zeltest::TestSecurityEnvironment environment;
    return environment;
  }
  zel::rscom engine_;
};

}  // namespace

TEST_F(StartupTest, CreatesTheSixFormsInOrder) {
  std::vector<std::string> order = CreateStartupForms(engine_, zel::TheSim(), Environment());
  EXPECT_EQ(order, (std::vector<std::string>{"ZelvaneForm", "KeysForm", "frmSelectIndex", order[3], order[4],
                                             order[5]}));
  ASSERT_EQ(order.size(), 6u);
  ASSERT_NE(ZelvaneForm, nullptr);
  ASSERT_NE(KeysForm, nullptr);
  ASSERT_NE(frmSelectIndex, nullptr);
  ASSERT_NE(DB9HelpBox, nullptr);
  ASSERT_NE(fmCppFunc, nullptr);
  ASSERT_NE(FormAbout, nullptr);
  EXPECT_EQ(order[3], DB9HelpBox->objectName().toStdString());
  EXPECT_EQ(order[4], fmCppFunc->objectName().toStdString());
  EXPECT_EQ(order[5], FormAbout->objectName().toStdString());
  ZelvaneForm->show();
  QApplication::processEvents();
  EXPECT_FALSE(fmCppFunc->isVisible()) << "the RSA service form is never shown";
  EXPECT_FALSE(KeysForm->isVisible());
  EXPECT_FALSE(DB9HelpBox->isVisible());
  EXPECT_TRUE(ui_.calls.empty());
  EXPECT_FALSE(engine_.ThreadRunning()) << "no port asked for: the engine stays parked";
}

// Every menu item of the started window answers its click: each carries a handler, submenus
// open, and the generated port items are connected too. A misspelt item name would leave one
// without and show here.
TEST_F(StartupTest, EveryMenuItemIsConnectedToAHandler) {
  const std::string port = (home_ / "ttyNone").string();
  setenv("ZELVANE_EXTRA_PORTS", port.c_str(), 1);
  CreateStartupForms(engine_, zel::TheSim(), Environment());
  struct Probe : QObject {  // reads the protected receiver count of any object
    static int Receivers(QAction* a) { return static_cast<Probe*>(static_cast<QObject*>(a))->receivers(SIGNAL(triggered(bool))); }
  };
  int items = 0, portItems = 0;
  std::function<void(const QList<QAction*>&)> walk = [&](const QList<QAction*>& actions) {
    for (QAction* a : actions) {
      if (a->menu()) {
        walk(a->menu()->actions());
        continue;
      }
      if (a->isSeparator()) continue;
      ++items;
      if (a->objectName().startsWith("menuComPortList")) ++portItems;
      EXPECT_GT(Probe::Receivers(a), 0) << a->objectName().toStdString() << " has no handler";
    }
  };
  const std::vector<QAction*>& top = ZelvaneForm->MenuRows().Items();
  walk(QList<QAction*>(top.begin(), top.end()));
  EXPECT_GE(items, 68);
  EXPECT_GE(portItems, 1);
  for (const char* name : {"menuOpenClosePort", "menuEnumPort", "menubps2000000", "menuDataBit5", "menuLoadRunApp",
                           "menuAbout", "ClrBreak232312VTTL01", "menuKeyOp2"}) {
    QAction* a = ZelvaneForm->Item(name);
    ASSERT_NE(a, nullptr) << name;
    EXPECT_GT(Probe::Receivers(a), 0) << name;
  }
}

TEST_F(StartupTest, SecurityManagerFollowsItsSettingAndTheLanguage) {
  std::ofstream(ConfigPath()) << "[KeysFormVisible]\nKeyFormSetting=1\n[FileSetting]\nlanguage=0\n";
  CreateStartupForms(engine_, zel::TheSim(), Environment());
  EXPECT_EQ(KeysForm->windowTitle(), QString::fromUtf8("KT350加密管理界面"))
      << "starts in the main window's language";
  ZelvaneForm->show();
  QApplication::processEvents();
  EXPECT_TRUE(KeysForm->isVisible());
  ZelvaneForm->menuEnglishClick();
  EXPECT_EQ(KeysForm->windowTitle(), "KT350 Security Manager");
  KeysForm->hide();
  DB9HelpBox->show();
  ZelvaneForm->close();
  zel::IniFile ini(ConfigPath());
  EXPECT_EQ(ini.ReadInteger("KeysFormVisible", "KeyFormSetting", -1), 0);
  EXPECT_EQ(ini.ReadInteger("DB9HelpBoxVisible", "KeyFormSetting", -1), 1);
  EXPECT_EQ(ini.ReadInteger("FileSetting", "language", -1), 1);
}

TEST_F(StartupTest, TheMenuOpensTheWorkFolderTheHelpBoxAndTheAboutBox) {
  // A stand-in for xdg-open that records its arguments.
  const fs::path record = home_ / "opened.txt";
  const std::string opener = (home_ / "opener").string();
  std::ofstream(opener) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" << record.string()
                        << ".tmp'\nmv '" << record.string() << ".tmp' '" << record.string() << "'\n";
  fs::permissions(opener, fs::perms::owner_all);
  CreateStartupForms(engine_, zel::TheSim(), Environment());
  ZelvaneForm->show();
  QApplication::processEvents();
  zeltest::TestSecurityEnvironment& environment = Environment();
  auto keep = environment.openFolder;
  environment.openFolder = [opener](const std::string& folder) {
    return zel::OpenWithDesktop(folder, opener);
  };
  ZelvaneForm->Item("menuOpenWorkDir")->trigger();
  for (int i = 0; i < 2000 && !fs::exists(record); ++i) {
    QApplication::processEvents();
    usleep(5000);
  }
  std::ifstream in(record);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "[" + zel::ExeDir() + "]") << "the program's folder, as one argument";
  environment.openFolder = keep;

  ZelvaneForm->Item("menuZel350KeysManager")->trigger();
  EXPECT_TRUE(KeysForm->isVisible());
  ZelvaneForm->Item("menuDB9PC1")->trigger();
  EXPECT_TRUE(DB9HelpBox->isVisible());
  EXPECT_FALSE(DB9HelpBox->isModal());
  bool aboutWasModal = false;
  QTimer::singleShot(0, FormAbout, [&] {
    aboutWasModal = FormAbout->isVisible() && FormAbout->isModal();
    FormAbout->reject();
  });
  ZelvaneForm->Item("menuAbout")->trigger();
  EXPECT_TRUE(aboutWasModal);
  EXPECT_FALSE(FormAbout->isVisible());
  EXPECT_TRUE(DB9HelpBox->isVisible()) << "the help box stays open beside the window";
}

TEST_F(StartupTest, TheAppPlatformServesHostCallsAndRunAppStopsARunningApp) {
  CreateStartupForms(engine_, zel::TheSim(), Environment());
  zel::ThumbSim& sim = zel::TheSim();
  ASSERT_TRUE(sim.HostCallHook);
  // SvcSystem selector 4 reads and rewrites the security manager's slot box.
  KeysForm->edSlotNo->setText("12345");
  sim.Cpu.R[0] = 4;
  sim.Cpu.R[1] = 0;
  EXPECT_EQ(sim.HostCallHook(sim, 0x20010001), 1);
  EXPECT_EQ(sim.Cpu.R[0], 345u);
  EXPECT_EQ(KeysForm->edSlotNo->text().toStdString(), "345");
  // RunApp while the main App runs is a stop request.
  engine_.AppRunState = 2;
  ZelvaneForm->menuLoadRunAppClick();
  EXPECT_EQ(engine_.AppInputEvent.load(), zel::kAppInputStop);
  EXPECT_EQ(sim.Map.SimStopRequest.load() & 1, 1u);
  EXPECT_EQ(engine_.BootStopRequest.load(), 1);
  ASSERT_FALSE(engine_.GetOutputLines().empty());
  EXPECT_EQ(engine_.GetOutputLines().back(), "\r\nStop App\r\n");
  sim.Map.SimStopRequest = 0;
  engine_.BootStopRequest = 0;
  engine_.AppRunState = 0;
}

// The security manager works on the App platform's one state (the loader texts a programming
// file carries are kept there only) and reaches the main window as its host.
TEST_F(StartupTest, TheSecurityManagerSharesThePlatformsStateAndTheWindow) {
  CreateStartupForms(engine_, zel::TheSim(), Environment());
  zel::SecurityContext& security = zel::TheSecurityContext();
  EXPECT_EQ(security.AttachedAppState(), &TheAppPlatform()->State);
  for (const zel::AppHost* host : {&security.host, &TheAppPlatform()->Host}) {
    EXPECT_EQ(&host->gui, static_cast<zel::GuiThreadHost*>(ZelvaneForm));
    EXPECT_EQ(&host->log, static_cast<zel::AppLogHost*>(ZelvaneForm));
    EXPECT_EQ(&host->screen, static_cast<zel::AppScreenHost*>(&ZelvaneForm->ScreenPanel()));
    EXPECT_EQ(&host->chrome, static_cast<zel::AppChromeHost*>(ZelvaneForm));
    EXPECT_EQ(&host->run, static_cast<zel::AppRunHost*>(ZelvaneForm));
    EXPECT_EQ(&host->settings, &ZelvaneForm->Road());
  }
  ZelvaneForm->Road().SetSegmentFileName(4, "/data/four.hex");
  EXPECT_EQ(security.SegmentFileName(4), "/data/four.hex");
  ZelvaneForm->menuSimplifiedChineseClick();
  EXPECT_EQ(security.LanguageIndex(), 0);
  // One language choice, the window's, read by every reader: the engine (and its bootloader
  // client), the App platform and the security manager, and the App screen.
  const zel::LanguageChoice& language = ZelvaneForm->Language();
  EXPECT_EQ(&engine_.Language(), &language);
  EXPECT_EQ(&TheAppPlatform()->Host.log.Language(), &language);
  EXPECT_EQ(&ZelvaneForm->ScreenPanel().Screen().Language(), &language);
  KeysForm->edSlotNo->setText("042");
  EXPECT_EQ(TheAppPlatform()->SecurityCtx().SlotBox().SlotText(), "042") << "the App's slot is the security manager's box";
}

// Under a file-size limit the program starts and a write over the limit fails with EFBIG
// (here the buffer file's size, "Create Buffer File FailedB!!!") instead of SIGXFSZ killing the
// process; a program folder others can write into is refused with a message naming it.
TEST_F(StartupTest, AFileSizeLimitFailsWritesInsteadOfKillingAndAnOpenFolderIsRefused) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_DFL);
    rlimit rl{512 * 1024, 512 * 1024};
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(2);
    if (!PrepareProcess().empty()) ::_exit(3);
    zel::SimBuffer buffer;
    const int rc = buffer.Open((home_ / zel::kSimBufferFileName).string(), 8388608);
    ::_exit(rc == zel::kSimBufferSizeFailed ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  fs::permissions(home_, fs::perms(0777));
  const std::string problem = PrepareProcess();
  EXPECT_NE(problem.find(home_.string()), std::string::npos) << problem;
  EXPECT_NE(problem.find("Other users can write into it."), std::string::npos) << problem;
  fs::permissions(home_, fs::perms(0700));
  EXPECT_EQ(PrepareProcess(), "");
}
