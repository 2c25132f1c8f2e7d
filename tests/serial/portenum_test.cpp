// Port enumeration over a fake sysfs tree.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "serial/portenum.h"
#include "serial/rscom.h"

using namespace zel;
namespace fs = std::filesystem;

namespace {

class FakeSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zel-sysfs-XXXXXX";
    root = ::mkdtemp(tmpl);
    fs::create_directories(root / "class/tty");
    fs::create_directories(root / "devices");
  }
  void TearDown() override { fs::remove_all(root); }

  void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text << "\n";
  }
  // A tty with a device link to devDir (relative to devices/).
  void AddTty(const std::string& name, const std::string& devDir) {
    fs::path dev = root / "devices" / devDir;
    fs::create_directories(dev);
    fs::create_directories(root / "class/tty" / name);
    fs::create_directory_symlink(dev, root / "class/tty" / name / "device");
  }
  void AddVirtualTty(const std::string& name) { fs::create_directories(root / "class/tty" / name); }

  std::vector<SSerInfo> Enumerate(std::function<bool(const std::string&)> probe,
                                  std::vector<std::string> extra = {}) {
    PortEnumOptions o;
    o.sysClassTty = (root / "class/tty").string();
    o.devDir = "/fakedev";
    o.useEnvExtraPorts = false;
    o.extraPorts = std::move(extra);
    o.probeFree = std::move(probe);
    std::vector<SSerInfo> list(3);  // emptied first
    EnumSerialPorts(list, o);
    return list;
  }

  fs::path root;
};

TEST_F(FakeSysfs, ListsRealPortsWithUsbNamesAndSkipsPhantoms) {
  // A USB adapter: usb device 1-1 with product and manufacturer, the
  // interface 1-1:1.0 below it, the tty below that.
  Write(root / "devices/pci0/usb1/1-1/idVendor", "1a86");
  Write(root / "devices/pci0/usb1/1-1/product", "USB Serial");
  Write(root / "devices/pci0/usb1/1-1/manufacturer", "QinHeng");
  AddTty("ttyUSB0", "pci0/usb1/1-1/1-1:1.0/ttyUSB0");
  // A CDC device with only a manufacturer.
  Write(root / "devices/pci0/usb1/1-2/idVendor", "0483");
  Write(root / "devices/pci0/usb1/1-2/manufacturer", "Maker Inc");
  AddTty("ttyACM0", "pci0/usb1/1-2/1-2:1.0/tty/ttyACM0");
  // On-board UARTs: ttyS0 real, ttyS1 and ttyS10 phantoms (type 0), ttyS2 real.
  AddTty("ttyS0", "platform/serial8250/ttyS0");
  Write(root / "class/tty/ttyS0/type", "4");
  AddTty("ttyS1", "platform/serial8250/ttyS1");
  Write(root / "class/tty/ttyS1/type", "0");
  AddTty("ttyS10", "platform/serial8250/ttyS10");
  Write(root / "class/tty/ttyS10/type", "0");
  AddTty("ttyS2", "platform/serial8250/ttyS2");
  Write(root / "class/tty/ttyS2/type", "4");
  AddTty("ttyS11", "platform/serial8250/ttyS11");
  Write(root / "class/tty/ttyS11/type", "4");
  // Virtual terminals have no device link.
  AddVirtualTty("tty0");
  AddVirtualTty("ptmx");

  std::vector<std::string> probed;
  auto list = Enumerate(
      [&](const std::string& path) {
        probed.push_back(path);
        return path != "/fakedev/ttyS2";  // ttyS2 is held by another program
      },
      {"/tmp/link-a"});

  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0].portName, "ttyACM0");
  EXPECT_EQ(list[0].friendlyName, "Maker Inc (ttyACM0)");
  EXPECT_EQ(list[0].description, "Maker Inc");
  EXPECT_EQ(list[1].portName, "ttyS0");
  EXPECT_EQ(list[1].friendlyName, "ttyS0");
  EXPECT_EQ(list[1].description, "ttyS0");
  EXPECT_EQ(list[1].busy, 0u);
  EXPECT_EQ(list[2].portName, "ttyS2");  // natural order: ttyS2 before ttyS11
  EXPECT_EQ(list[2].busy, 1u);
  EXPECT_EQ(list[2].friendlyName, "");  // a busy port keeps its (empty) names
  EXPECT_EQ(list[2].description, "");
  EXPECT_EQ(list[3].portName, "ttyS11");
  EXPECT_EQ(list[4].portName, "ttyUSB0");
  EXPECT_EQ(list[4].friendlyName, "USB Serial (ttyUSB0)");
  EXPECT_EQ(list[4].description, "USB Serial");
  EXPECT_EQ(list[4].busy, 0u);
  EXPECT_EQ(list[5].portName, "/tmp/link-a");
  EXPECT_EQ(list[5].friendlyName, "/tmp/link-a");
  EXPECT_EQ(probed.front(), "/fakedev/ttyACM0");
  EXPECT_EQ(probed.back(), "/tmp/link-a");
}

TEST_F(FakeSysfs, MissingTreeGivesOnlyExtraPorts) {
  fs::remove_all(root / "class");
  auto list = Enumerate([](const std::string&) { return false; }, {"/x/a", "/x/b"});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].busy, 1u);
  EXPECT_EQ(list[1].portName, "/x/b");
}

// The engine opens a port name from the settings or the menu only when the
// system lists it, or a path named in ZELVANE_EXTRA_PORTS that is a character
// device: a regular file named there is not even opened.
TEST(EnginePortNames, UnlistedNamesAndNonDevicesAreRefusedWithoutOpening) {
  char tmpl[] = "/tmp/zel-portname-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const std::string plain = (dir / "plain").string();
  std::ofstream(plain) << "x";
  ::setenv("ZELVANE_EXTRA_PORTS", plain.c_str(), 1);
  int notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(notify, 0);
  ASSERT_GE(::inotify_add_watch(notify, plain.c_str(), IN_OPEN), 0);
  rscom engine;
  for (const std::string& name : {plain, std::string("zel-no-such-serial-port")}) {
    SCOPED_TRACE(name);
    engine.SetPortName(name);
    EXPECT_EQ(engine.OpenPort(), -1);
    EXPECT_FALSE(engine.IsPortOpen());
  }
  alignas(inotify_event) char buf[1024];
  EXPECT_LE(::read(notify, buf, sizeof buf), 0) << "the regular file was opened";
  ::close(notify);
  ::unsetenv("ZELVANE_EXTRA_PORTS");
  fs::remove_all(dir);
}

}  // namespace
