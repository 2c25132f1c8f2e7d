// Which paths the termios port opens: only serial ports the system lists, or
// paths named in ZELVANE_EXTRA_PORTS, and only character devices. A refused
// path is not opened at all (inotify would see the open). Each refusal says
// why (LastOpenError).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/serialport.h"

using namespace zel;
namespace fs = std::filesystem;

namespace {

class PortOpenCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zel-portopen-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    roots_.sysClassTty = (root_ / "sys/class/tty").string();
    roots_.devDir = (root_ / "dev").string();
    fs::create_directories(roots_.sysClassTty);
    fs::create_directories(roots_.devDir);
    // A pseudo-terminal stands for a real serial port: a character device.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    tty_ = ::ptsname(master_);
    regular_ = (root_ / "plain").string();
    std::ofstream(regular_) << "not a port";
    notify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(notify_, 0);
    ::unsetenv("ZELVANE_EXTRA_PORTS");
  }
  void TearDown() override {
    ::unsetenv("ZELVANE_EXTRA_PORTS");
    if (notify_ >= 0) ::close(notify_);
    if (master_ >= 0) ::close(master_);
    fs::remove_all(root_);
  }

  // A device file devDir/name linked to the pseudo-terminal; listed in the
  // fake sysfs when listed is true.
  std::string AddPort(const std::string& name, bool listed, const std::string& target = "") {
    fs::create_symlink(target.empty() ? tty_ : target, root_ / "dev" / name);
    if (listed) fs::create_directories(root_ / "sys/class/tty" / name);
    return (root_ / "dev" / name).string();
  }

  // Opens path through the termios port; *opened tells whether the file was
  // opened at all, *error why the open failed.
  int OpenWatched(const std::string& path, const std::string& watched, bool* opened, int* error = nullptr) {
    int wd = ::inotify_add_watch(notify_, watched.c_str(), IN_OPEN);
    EXPECT_GE(wd, 0) << watched;
    auto port = MakeTermiosSerialPort(roots_);
    int r = port->Open(path);
    if (error) *error = port->LastOpenError();
    port->Close();
    alignas(inotify_event) char buf[4096];
    *opened = ::read(notify_, buf, sizeof buf) > 0;
    ::inotify_rm_watch(notify_, wd);
    while (::read(notify_, buf, sizeof buf) > 0) {}
    return r;
  }

  fs::path root_;
  SerialPortRoots roots_;
  int master_ = -1;
  int notify_ = -1;
  std::string tty_;
  std::string regular_;
};

TEST_F(PortOpenCheck, OnlyListedCharacterDevicesAreOpened) {
  const std::string listed = AddPort("ttyFAKE0", true);
  const std::string unlisted = AddPort("watchdog", false);
  const std::string listedFile = AddPort("ttyFAKE1", true, regular_);
  const std::string listedMissing = AddPort("ttyFAKE2", true, (root_ / "gone").string());
  struct Case {
    const char* name;
    std::string path;
    std::string watched;
    int result;
    int error;  // LastOpenError
  };
  const Case cases[] = {
      {"listed serial port", listed, tty_, 0, 0},
      {"a name the system does not list", unlisted, tty_, -1, ENODEV},
      {"listed name on a regular file", listedFile, regular_, -1, ENOTTY},
      {"listed name on nothing", listedMissing, tty_, -1, ENOENT},
      {"a device outside the device folder", tty_, tty_, -1, ENODEV},
      {"a regular file outside", regular_, regular_, -1, ENOTTY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool opened = true;
    int error = -1;
    EXPECT_EQ(OpenWatched(c.path, c.watched, &opened, &error), c.result);
    EXPECT_EQ(opened, c.result == 0);
    EXPECT_EQ(error, c.error);
  }
  // A port another opener holds is busy: its flock (and, for an unprivileged
  // opener, its TIOCEXCL) refuses the second open.
  auto holder = MakeTermiosSerialPort(roots_);
  ASSERT_EQ(holder->Open(listed), 0);
  auto second = MakeTermiosSerialPort(roots_);
  EXPECT_EQ(second->Open(listed), -1);
  EXPECT_EQ(second->LastOpenError(), EBUSY);
  holder->Close();
  EXPECT_EQ(second->Open(listed), 0);
  EXPECT_EQ(second->LastOpenError(), 0);
  // Names are taken as they stand: no walking out of the device folder.
  EXPECT_FALSE(SerialPortPathAllowed(roots_.devDir + "/", roots_));
  EXPECT_FALSE(SerialPortPathAllowed(roots_.devDir + "/../dev/ttyFAKE0", roots_));
  EXPECT_FALSE(SerialPortPathAllowed(roots_.devDir + "/..", roots_));
  EXPECT_TRUE(SerialPortPathAllowed(listed, roots_));
}

TEST_F(PortOpenCheck, ExtraPortsMustBeCharacterDevicesToo) {
  ::setenv("ZELVANE_EXTRA_PORTS", (tty_ + ":" + regular_).c_str(), 1);
  bool opened = true;
  EXPECT_EQ(OpenWatched(regular_, regular_, &opened), -1);
  EXPECT_FALSE(opened) << "a regular file named as an extra port is refused without being opened";
  EXPECT_FALSE(ProbeSerialPortFree(regular_, roots_));
  EXPECT_EQ(OpenWatched(tty_, tty_, &opened), 0);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(ProbeSerialPortFree(tty_, roots_));
  // Only the exact path is named.
  EXPECT_FALSE(SerialPortPathAllowed(tty_ + "/", roots_));
}

TEST(ExtraPorts, EnvironmentListIsSplitOnColons) {
  ::setenv("ZELVANE_EXTRA_PORTS", ":/tmp/a::/tmp/b:", 1);
  EXPECT_EQ(ExtraPortsFromEnv(), (std::vector<std::string>{"/tmp/a", "/tmp/b"}));
  EXPECT_TRUE(IsExtraPort("/tmp/b"));
  EXPECT_FALSE(IsExtraPort("/tmp/B"));
  EXPECT_FALSE(IsExtraPort(""));
  ::unsetenv("ZELVANE_EXTRA_PORTS");
  EXPECT_TRUE(ExtraPortsFromEnv().empty());
  EXPECT_FALSE(IsExtraPort("/tmp/a"));
}

}  // namespace
