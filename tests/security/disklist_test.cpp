// Command-disk discovery over a fake sysfs tree and mount table: the disk list's entries, the
// two lookups with their rows, drive roots from the mount table, and the copy target that is
// resolved afresh by serial.
#include "security/disklist.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "device/devicemodel.h"
#include "fake_sysfs.h"
#include "security/securitycontext.h"
#include "security_test_util.h"

namespace fs = std::filesystem;
using namespace zel;
using zeltest::FakeDisk;

namespace {

// Serial of the programmer used in most tests; it is 30 characters long, and LookupRows and
// OneProgrammerIsFoundAndBecomesTheTarget vary exactly that length by one character either way.
constexpr char kSerial[] = "980123456789ABCDEF0123456789AB";
// A second well-formed serial: the other programmer in LookupRows, and a serial that no disk
// carries in DriveRootsFromTheMountTable.
constexpr char kSerial2[] = "98FEDCBA98765432100123456789CD";

// Points the environment's sysfs root and mount table into the test's own folder, so every lookup
// sees only the disks and mount lines a test creates there.
class DiskListTest : public zeltest::SecurityTest {
 protected:
  void SetUp() override {
    SecurityTest::SetUp();
    sysfs_ = dir_ / "sys";
    // The block folder has to exist: without it the list cannot be read and the count is -1 rather
    // than 0, as NoDiskListAndSplitCodes shows.
    fs::create_directories(sysfs_ / "block");
    env_.sysfsRoot = sysfs_.string();
    env_.mountInfo = (dir_ / "mountinfo").string();
    // Each test starts from the root and /proc lines; tests append to mounts_ and call WriteMounts
    // to publish the new table.
    mounts_ = zeltest::BaseMountLines();
    WriteMounts();
    // FindCommandDisk writes into the shared device model, so the id is cleared to keep one test's
    // result out of the next test's checks.
    TheDeviceModel().DeviceId.fill(0);
  }
  void WriteMounts() { zeltest::WriteMountInfo(env_.mountInfo, mounts_); }
  // USB disk with the fixture's default texts; n picks the host, the USB port and the numbers,
  // e.g. n=2 gives dev 8:32, port 1-2 and partition sdb1 at 8:33, so two disks never share a
  // folder.
  static FakeDisk Programmer(const std::string& name, const std::string& serial, int n) {
    FakeDisk d;
    d.name = name;
    d.dev = "8:" + std::to_string(16 * n);
    d.host = n;
    d.port = "1-" + std::to_string(n);
    d.serial = serial;
    d.partitions = {{name + "1", "8:" + std::to_string(16 * n + 1)}};
    return d;
  }
  // Flattens each entry to "block path" so that one comparison checks both the order and the path
  // text.
  std::vector<std::string> Paths() {
    std::vector<DiskEntry> entries;
    EXPECT_TRUE(ReadDiskList(env_.sysfsRoot, entries));
    std::vector<std::string> paths;
    for (const DiskEntry& e : entries) paths.push_back(e.block + " " + e.path);
    return paths;
  }

  fs::path sysfs_;
  std::vector<std::string> mounts_;
};

const std::string kDevice = "Disk&Ven_TOVIR350&Prod_TISP_CommandDisk&Rev_0.0";

TEST_F(DiskListTest, EntriesInNaturalOrderWithBusDeviceAndInstance) {
  FakeDisk other = Programmer("sdaa", "abc123", 3);
  // The control byte and the blank come out as underscores, and the model's trailing blanks are
  // dropped while its inner ones become underscores, as the expected path shows.
  other.vendor = "Gen ric\x01";
  other.model = "Flash  Disk     ";
  other.rev = "1.00";
  // The LUN becomes the instance tail, "&2".
  other.lun = "2";
  zeltest::AddFakeDisk(sysfs_, other);
  zeltest::AddFakeDisk(sysfs_, Programmer("sdb", kSerial, 2));
  FakeDisk ata;
  ata.name = "sda";
  ata.dev = "8:0";
  ata.usb = false;
  ata.serial = "wd-123";
  ata.vendor = "ATA";
  ata.model = "WDC WD10";
  zeltest::AddFakeDisk(sysfs_, ata);
  // Disks without a serial do not appear in the list: sdc and sdd are missing from the expected
  // rows, as is loop0.
  FakeDisk noSerial = Programmer("sdc", "", 4);
  zeltest::AddFakeDisk(sysfs_, noSerial);
  FakeDisk ataNoSerial = ata;
  ataNoSerial.name = "sdd";
  ataNoSerial.host = 5;
  ataNoSerial.serial = "";
  zeltest::AddFakeDisk(sysfs_, ataNoSerial);
  fs::create_directories(sysfs_ / "block" / "loop0");  // not a SCSI disk

  // Natural order puts sdaa after sdb; serials are upper-cased, and the ATA disk is on the OTHER
  // bus.
  EXPECT_EQ(Paths(), (std::vector<std::string>{
                         "sda OTHER\\Disk&Ven_ATA&Prod_WDC_WD10&Rev_0.0\\WD-123&0",
                         "sdb USBSTOR\\" + kDevice + "\\" + kSerial + "&0",
                         "sdaa USBSTOR\\Disk&Ven_Gen_ric_&Prod_Flash__Disk&Rev_1.00\\ABC123&2",
                     }));
  EXPECT_EQ(GetDiskCount(ctx_), 3);
  std::string path, bus, device, serial;
  // Returns 1 for index 1 and splits the path at its two backslashes.
  EXPECT_EQ(GetDiskEntry(ctx_, 1, path, bus, device, serial), 1);
  EXPECT_EQ(path, "USBSTOR\\" + kDevice + "\\" + kSerial + "&0");
  EXPECT_EQ(bus, "USBSTOR");
  EXPECT_EQ(device, kDevice);
  EXPECT_EQ(serial, kSerial);  // the "&0" tail cut
  // An index not below the count: -count, texts untouched.
  path = bus = device = serial = "x";
  // Index 3 with a count of 3 gives -3.
  EXPECT_EQ(GetDiskEntry(ctx_, 3, path, bus, device, serial), -3);
  EXPECT_EQ(path + bus + device + serial, "xxxx");
  // The non-USB disk is never the programmer, even with the programmer's texts.
  EXPECT_EQ(FindCommandDiskIndex(ctx_, "WD-123"), -10);
}

TEST_F(DiskListTest, NoDiskListAndSplitCodes) {
  // Root with no block folder: every call gives -1, nothing is logged and the box keeps its text.
  env_.sysfsRoot = (dir_ / "nosys").string();
  EXPECT_EQ(GetDiskCount(ctx_), -1);
  EXPECT_EQ(FindCommandDiskIndex(ctx_, kSerial), -1);
  std::string box = "unchanged";
  EXPECT_EQ(FindCommandDisk(ctx_, box), -1);
  EXPECT_EQ(log_, "");
  EXPECT_EQ(box, "unchanged");
  env_.sysfsRoot = sysfs_.string();
  // An empty list counts 0, yet FindCommandDisk still gives -1; -2 is kept for a list that has
  // disks but no programmer.
  EXPECT_EQ(GetDiskCount(ctx_), 0);
  EXPECT_EQ(FindCommandDisk(ctx_, box), -1);

  // Paths without one or both separators, and an entry that vanished between the two reads.
  std::vector<std::vector<DiskEntry>> reads;
  // Hands out the queued reads in turn and repeats the last one, so a second read inside
  // GetDiskEntryFrom can see a different list.
  auto reader = [&](std::vector<DiskEntry>& out) {
    out = reads.front();
    if (reads.size() > 1) reads.erase(reads.begin());
    return true;
  };
  std::string path, bus, device, serial;
  reads = {{{"USBSTOR", "sdb", {}}}};
  // No backslash at all: -1000.
  EXPECT_EQ(GetDiskEntryFrom(reader, 0, path, bus, device, serial), -1000);
  reads = {{{"USBSTOR\\Disk", "sdb", {}}}};
  // One backslash: -1001, with bus already filled from the text before it.
  EXPECT_EQ(GetDiskEntryFrom(reader, 0, path, bus, device, serial), -1001);
  EXPECT_EQ(bus, "USBSTOR");
  // The first read has two entries, the second only one, so index 1 is gone by the second read:
  // -2, and path stays as it was.
  reads = {{{"A\\B\\C", "sdb", {}}, {"A\\B\\D", "sdc", {}}}, {{"A\\B\\C", "sdb", {}}}};
  path = "x";
  EXPECT_EQ(GetDiskEntryFrom(reader, 1, path, bus, device, serial), -2);
  EXPECT_EQ(path, "x");
}

TEST_F(DiskListTest, OneProgrammerIsFoundAndBecomesTheTarget) {
  zeltest::AddFakeDisk(sysfs_, Programmer("sdb", kSerial, 1));
  std::string box;
  // Returns index 0 and fills both the box and the context's CommandDiskSerial, logging one line.
  EXPECT_EQ(FindCommandDisk(ctx_, box), 0);
  EXPECT_EQ(box, kSerial);
  EXPECT_EQ(ctx_.CommandDiskSerial, kSerial);
  EXPECT_EQ(log_, std::string("Found KT350:") + kSerial + "\n");
  // The sixteen bytes that the found serial has to produce in both DeviceId and SDKeyPool.
  const uint8_t id[16] = {0x98, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD,
                          0xEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0x98};
  EXPECT_TRUE(std::equal(id, id + 16, TheDeviceModel().DeviceId.begin()));
  EXPECT_TRUE(std::equal(id, id + 16, TheDeviceModel().SDKeyPool.begin()));
  EXPECT_EQ(FindCommandDiskIndex(ctx_, kSerial), 0);
  // A 29-character prefix of the serial is no match; -10 is the not-found code.
  EXPECT_EQ(FindCommandDiskIndex(ctx_, std::string(kSerial).substr(0, 29)), -10);
}

// Rows of the lookups: two programmers, a serial of 31 characters, a device text in another
// letter case, a serial that is not hexadecimal, a lower-case serial.
TEST_F(DiskListTest, LookupRows) {
  FakeDisk lower = Programmer("sdb", "98abcdef", 1);
  lower.model = "TISP Commanddisk";  // another letter case: not the programmer
  zeltest::AddFakeDisk(sysfs_, lower);
  zeltest::AddFakeDisk(sysfs_, Programmer("sdc", "98X123456789ABCDEF0123456789AB", 2));  // not hex
  zeltest::AddFakeDisk(sysfs_, Programmer("sdd", std::string(kSerial) + "C", 3));        // 31
  zeltest::AddFakeDisk(sysfs_, Programmer("sde", kSerial2, 4));
  zeltest::AddFakeDisk(sysfs_, Programmer("sdf", "980123456789abcdef0123456789ac", 5));  // upper-cased
  std::string box;
  // FindCommandDisk passes over sdb and sdc and takes sdd at index 2; the box gets only the first
  // 30 characters, while the context keeps all 31.
  EXPECT_EQ(FindCommandDisk(ctx_, box), 2);
  EXPECT_EQ(box, kSerial);
  EXPECT_EQ(ctx_.CommandDiskSerial, std::string(kSerial) + "C");
  // The index lookup still refuses the 31-character serial, and no disk carries plain kSerial.
  EXPECT_EQ(FindCommandDiskIndex(ctx_, std::string(kSerial) + "C"), -10);
  EXPECT_EQ(FindCommandDiskIndex(ctx_, kSerial), -10);
  EXPECT_EQ(FindCommandDiskIndex(ctx_, kSerial2), 3);
  // sdf's lower-case serial is found by its upper-cased text.
  EXPECT_EQ(FindCommandDiskIndex(ctx_, "980123456789ABCDEF0123456789AC"), 4);
  // The index lookup finds sdc, although FindCommandDisk passed it over.
  EXPECT_EQ(FindCommandDiskIndex(ctx_, "98X123456789ABCDEF0123456789AB"), 1);

  // Only disks that are not the programmer: "No Found Zel350", nothing changed.
  fs::remove_all(sysfs_);
  fs::create_directories(sysfs_ / "block");
  zeltest::AddFakeDisk(sysfs_, lower);
  log_.clear();
  // Filled with 7 so it can be seen that nothing overwrote it.
  TheDeviceModel().DeviceId.fill(7);
  box = "kept";
  ctx_.CommandDiskSerial = "kept";
  EXPECT_EQ(FindCommandDisk(ctx_, box), -2);
  EXPECT_EQ(log_, "No Found Zel350\n");
  EXPECT_EQ(box, "kept");
  EXPECT_EQ(ctx_.CommandDiskSerial, "kept");
  EXPECT_EQ(TheDeviceModel().DeviceId[0], 7);
  EXPECT_EQ(FindCommandDiskIndex(ctx_, kSerial), -10);
}

TEST_F(DiskListTest, DriveRootsFromTheMountTable) {
  FakeDisk d = Programmer("sdb", kSerial, 1);
  d.partitions.push_back({"sdb2", "8:18"});
  zeltest::AddFakeDisk(sysfs_, d);
  bool listed = false;
  // The disk is listed but has no mount line: empty root, with listed true.
  EXPECT_EQ(CommandDiskMount(ctx_, kSerial, &listed), "");
  EXPECT_TRUE(listed);
  // No disk has this serial, so listed comes back false.
  EXPECT_EQ(CommandDiskMount(ctx_, kSerial2, &listed), "");
  EXPECT_FALSE(listed);

  // A bind mount of a sub-folder comes first and is passed over; the escaped blank decodes.
  mounts_.push_back(zeltest::MountLine(30, "8:18", "/sub dir", "/mnt/bind"));
  // The partition's mount; MountLine escapes the blank and the backslash, and the root comes back
  // decoded with a slash appended.
  mounts_.push_back(zeltest::MountLine(31, "8:17", "/", "/media/user/ZEL 350\\x"));
  // A mount of the whole disk further down, which is not the one chosen here.
  mounts_.push_back(zeltest::MountLine(32, "8:16", "/", "/media/second"));
  WriteMounts();
  EXPECT_EQ(CommandDiskMount(ctx_, kSerial, &listed), "/media/user/ZEL 350\\x/");
  EXPECT_TRUE(listed);
  // The whole disk mounted without partitions, and a mount point "/".
  mounts_ = zeltest::BaseMountLines();
  // Whole disk mounted at "/": the result is "/" without a second slash.
  mounts_.push_back(zeltest::MountLine(33, "8:16", "/", "/"));
  WriteMounts();
  EXPECT_EQ(CommandDiskMount(ctx_, kSerial), "/");
  // No mount table at all: not mounted.
  env_.mountInfo = (dir_ / "missing").string();
  // Without a mount table the disk is still listed, since the list comes from sysfs, but it has no
  // root.
  EXPECT_EQ(CommandDiskMount(ctx_, kSerial, &listed), "");
  EXPECT_TRUE(listed);

  EXPECT_EQ(DecodeMountField("a\\040b\\011c\\134d\\012"), "a b\tc\\d\n");
  // An escape needs three octal digits; a short one stays as it is.
  EXPECT_EQ(DecodeMountField("\\04"), "\\04");
  // A digit 8 is not octal, so the text is kept unchanged.
  EXPECT_EQ(DecodeMountField("\\849x"), "\\849x");
}

// The command files' copy target follows the disk by its serial to its current node and mount.
TEST_F(DiskListTest, CopyTargetFollowsTheSerial) {
  fs::create_directories(dir_ / "m0");
  fs::create_directories(dir_ / "m1");
  zeltest::AddFakeDisk(sysfs_, Programmer("sdb", kSerial, 1));
  mounts_.push_back(zeltest::MountLine(40, "8:17", "/", (dir_ / "m0").string()));
  WriteMounts();
  ctx_.CommandDiskSerial = kSerial;
  // With no drive recorded the folder is empty even though the serial is set.
  EXPECT_EQ(ctx_.CommandDiskFolder(), "") << "no root key was accepted";
  ctx_.CommandDiskDrive = (dir_ / "m0").string() + "/";
  // The drive is stored with a trailing slash; the folder comes back without it.
  EXPECT_EQ(ctx_.CommandDiskFolder(), (dir_ / "m0").string());

  zeltest::RemoveFakeDisk(sysfs_, Programmer("sdb", kSerial, 1));
  // Once the disk leaves sysfs the folder is empty, although the drive is still recorded; it is
  // worked out again on each call.
  EXPECT_EQ(ctx_.CommandDiskFolder(), "");
  zeltest::AddFakeDisk(sysfs_, Programmer("sdc", kSerial, 2));
  mounts_ = zeltest::BaseMountLines();
  mounts_.push_back(zeltest::MountLine(41, "8:33", "/", (dir_ / "m1").string()));
  WriteMounts();
  // The same serial returns as sdc (partition 8:33) mounted at m1, and the folder follows it
  // there.
  EXPECT_EQ(ctx_.CommandDiskFolder(), (dir_ / "m1").string());
}

TEST(DiskListEnvironment, TheContextTakesItsSourcesFromTheEnvironment) {
  zel::DoNothingWindow noWindow;
  {
    zel::ProgramSecurityEnvironment env;
    SecurityContext ctx(noWindow.Parts(), env);
    // Whatever the runner's own environment holds, the default applies only when the variable is
    // unset.
    EXPECT_EQ(ctx.env.SysfsRoot(),
              std::getenv("ZELVANE_SYSFS_ROOT") ? std::getenv("ZELVANE_SYSFS_ROOT") : "/sys");
  }
  // The third argument 1 overwrites any value already set.
  setenv("ZELVANE_SYSFS_ROOT", "/x/sys", 1);
  setenv("ZELVANE_MOUNTINFO", "/x/mountinfo", 1);
  zel::ProgramSecurityEnvironment env;
  SecurityContext ctx(noWindow.Parts(), env);
  EXPECT_EQ(ctx.env.SysfsRoot(), "/x/sys");
  EXPECT_EQ(ctx.env.MountInfo(), "/x/mountinfo");
  // Removed again so that other tests, and the last check, see the defaults.
  unsetenv("ZELVANE_SYSFS_ROOT");
  unsetenv("ZELVANE_MOUNTINFO");
  zel::ProgramSecurityEnvironment plainEnv;
  SecurityContext plain(noWindow.Parts(), plainEnv);
  EXPECT_EQ(plain.env.SysfsRoot(), "/sys");
  EXPECT_EQ(plain.env.MountInfo(), "/proc/self/mountinfo");
}

}  // namespace
