// The security manager's readers and writers against hostile files: a link planted where a
// file is written, a FIFO where a file is read, a write cut short by a file-size limit, and key
// folders that are links, files or open to others.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/hostile_files.h"
#include "security/commanddisk.h"
#include "security/commandfile.h"
#include "security/container.h"
#include "security/filehelpers.h"
#include "security/keyrecords.h"
#include "security/pathnames.h"
#include "security/randomfile.h"
#include "security/reportfile.h"
#include "security/rpffile.h"
#include "security/zelpkg.h"
#include "security_test_util.h"

namespace {

namespace fs = std::filesystem;
using zeltest::MakeFifo;
using zeltest::NamesIn;
using zeltest::ReturnsWithoutBlocking;

// Reads the whole file as raw bytes; a file that cannot be opened reads as an empty string, which
// never equals kVictimText.
std::string ReadAllOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// The default ofstream mode truncates, so the file holds exactly this text afterwards, whether or
// not it existed before.
void WriteText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Each test gets a folder outside dir_ holding victim.txt with known text; the tests check that
// its bytes and the folder's one name survive every hostile setup.
class HostileFilesTest : public zeltest::SecurityTest {
 protected:
  void SetUp() override {
    SecurityTest::SetUp();
    outside_ = zeltest::FreshTestDir("zel_outside_");
    victim_ = outside_ / "victim.txt";
    WriteText(victim_, kVictimText);
    // Random bytes asked of the test environment are all 0x5A, so writers that draw random data
    // give the same bytes on every run.
    env_.randomBytes = [](uint32_t n, uint8_t* buf) { std::memset(buf, 0x5A, n); };
  }
  void TearDown() override {
    // The outside folder goes first, while the base fixture still exists.
    fs::remove_all(outside_);
    SecurityTest::TearDown();
  }
  // A link at path to the outside file.
  void PlantLink(const fs::path& path) {
    // The parent folders are made first so a link can be planted where a writer has never made its
    // folder.
    fs::create_directories(path.parent_path());
    // Several writers share a target, so whatever the previous one left there, file or link, is
    // dropped before the new link is made.
    fs::remove(path);
    fs::create_symlink(victim_, path);
  }

  static constexpr const char* kVictimText = "the outside file, which must stay as it is\n";
  fs::path outside_, victim_;
};

// Eleven bytes of a report file's name: eight of the name, three of the extension.
std::string Name11(const std::string& name, const std::string& ext) {
  // Eleven NUL bytes with the name copied to the front and the extension to offset 8. For example,
  // "VICTIM","TXT" gives VICTIM, two NULs, then TXT. Name must be at most eight bytes and ext at
  // most three.
  std::string n(11, '\0');
  std::memcpy(n.data(), name.data(), name.size());
  std::memcpy(n.data() + 8, ext.data(), ext.size());
  return n;
}
// The pointer is valid only while s lives; every caller passes a string that outlives the call.
const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST_F(HostileFilesTest, AWriterNeverFollowsALinkPlantedAtItsTarget) {
  // Each writer either replaces the link by its file (replaced) or gives its failure code.
  struct Writer {
    const char* what;
    fs::path target;
    std::function<bool(const fs::path&)> call;  // true: the writer reported success
    bool replaced;
  };
  // One payload serves every writer; each takes only the length it passes.
  std::vector<uint8_t> payload(4 * zel::kCfPayloadSize, 0x11);
  const std::string input = (dir_ / "input.bin").string();
  // A 700-byte input for the copy, package and join writers.
  WriteText(input, std::string(700, 'i'));
  const std::vector<Writer> writers = {
      {"key file", dir_ / "KKF" / "ToSet" / "k.kkf",
       [&](const fs::path& p) { return zel::WriteKeyFile(p.string(), payload.data(), 96) == 96; }, true},
      {"whole file", dir_ / "SecApp_Sec.ZelApp",
       [&](const fs::path& p) { return zel::WriteWholeFile(p.string(), payload.data(), 50) == 50; }, true},
      {"container", dir_ / "PubKpf" / "000_x.Kpf",
       [&](const fs::path& p) {
         return zel::CfFileWrite(payload.data(), payload.size(), 700, p.string(), p.string(), 0) == 0;
       },
       true},
      {"random data file", dir_ / "SavedFiles" / "randomData1k.bin",
       [&](const fs::path& p) { return zel::WriteRandomFile(ctx_, p.string(), 1024) == 1024; }, true},
      {"copied file", dir_ / "SendKkf" / "Sendk.kkf",
       [&](const fs::path& p) { return zel::CopyWholeFile(input, p.string()) == 0; }, true},
      {"App package", dir_ / "x.ZelPkg",
       [&](const fs::path& p) { return zel::WritePackage(p.string(), {input}, 1 << 20) == 0; }, true},
      {"unpacked package entry", dir_ / "unpacked" / "input.bin",
       [&](const fs::path& p) {
         // The package is written beside the target folder, not through the link. Success means
         // one entry unpacked under the name input.bin, which is the link's name, so the expected
         // result is failure.
         const std::string pkg = (dir_ / "entry.ZelPkg").string();
         std::vector<std::string> names;
         return zel::WritePackage(pkg, {input}, 1 << 20) == 0 &&
                zel::UnpackPackage(pkg, p.parent_path().string(), 1 << 20, names, nullptr) == 1 &&
                names == std::vector<std::string>{"input.bin"};
       },
       false},
      {"PRE_LOAD.DAT", dir_ / "ReportFile" / "PRE_LOAD.DAT",
       [&](const fs::path& p) { return zel::WriteFileRange(p.string(), payload.data(), 8, 16) == 16; },
       false},
      {"joined command file", dir_ / "CmdKpf" / "joined.CmdKpf",
       [&](const fs::path& p) { return zel::ConcatFiles({input}, p.string()) >= 0; }, false},
      {"command-disk exchange (create)", dir_ / "disk" / "ZelCmd.bin",
       [&](const fs::path& p) { return zel::ExchangeCreate(p.string(), payload.data(), 512); }, false},
      {"command-disk exchange (update)", dir_ / "disk" / "ZelCmd.bin",
       [&](const fs::path& p) { return zel::ExchangeWrite(p.string(), payload.data(), 512); }, false},
      {"report file", dir_ / "ReportFile" / "VICTIM.TXT",
       [&](const fs::path&) {
         // The path is ignored: the target is the file this 11-byte name is expected to open in
         // ReportFile.
         const std::string name = Name11("VICTIM", "TXT");
         return zel::OpenReportFile(ctx_, 0x200, U8(name)) == 0;
       },
       false},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.what);
    PlantLink(w.target);
    const bool ok = w.call(w.target);
    // Checked whatever the writer reported: the victim never changes.
    EXPECT_EQ(ReadAllOf(victim_), kVictimText);
    // symlink_status looks at the target name itself, so a link still there is seen as a link, not
    // as the victim file.
    const fs::file_status st = fs::symlink_status(w.target);
    if (w.replaced) {
      EXPECT_TRUE(ok);
      EXPECT_TRUE(fs::is_regular_file(st)) << "the link is replaced by the new file";
    } else {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(fs::is_symlink(st));
    }
  }
}

TEST_F(HostileFilesTest, AnAppWritingAReportSectorThroughAPlantedLinkIsRefused) {
  // The report file is set while it is a regular file, then swapped for a link.
  const std::string name = Name11("VICTIM", "TXT");
  // Opened while still a regular file, so the refusal below must come at sector time, not at open
  // time.
  ASSERT_EQ(zel::OpenReportFile(ctx_, 0x200, U8(name)), 0);
  PlantLink(dir_ / "ReportFile" / "VICTIM.TXT");
  const std::vector<uint8_t> sector(512, 0xEE);
  std::vector<uint8_t> back(512);
  // Both the write and the read of a sector through the swapped-in link must give -2.
  EXPECT_EQ(zel::WriteReportSector(ctx_, 0, sector.data()), -2);
  EXPECT_EQ(zel::ReadReportSector(ctx_, 0, back.data()), -2);
  EXPECT_EQ(ReadAllOf(victim_), kVictimText);
}

TEST_F(HostileFilesTest, AReaderGivesItsFailureCodeForAFifoWithoutWaitingOnIt) {
  struct Reader {
    const char* what;
    // Each reader has its own failure code (-1, -105, -3, false, 255, or a success-shaped result
    // for the member and join cases), so each lambda checks its own.
    std::function<bool(const std::string& fifo)> refused;  // true: the reader's failure code came
  };
  // One zeroed buffer shared by all readers; only their return codes are checked, not what lands
  // in it.
  uint8_t buf[zel::kCfBlockSize * 2] = {};
  std::vector<uint8_t> header(zel::kRpfHeaderSize), body(4096);
  const std::string input = (dir_ / "input.bin").string();
  WriteText(input, std::string(700, 'i'));
  const std::vector<Reader> readers = {
      {"key file", [&](const std::string& f) { return zel::ReadKkfFile(f, buf) == -1; }},
      {"use key file", [&](const std::string& f) { return zel::ReadUseKkfFile(f, buf) == -1; }},
      {"PRE_LOAD.DAT and App keys",
       [&](const std::string& f) { return zel::ReadFileRange(f, buf, 0, 16) == -1; }},
      {"container", [&](const std::string& f) { return zel::CfFileRead(f, buf, sizeof buf) == -105; }},
      {"project file",
       [&](const std::string& f) {
         uint32_t b = 0;
         // b is an out value the reader sets; its value is not checked.
         return zel::ReadRpfFile(ctx_, f, header.data(), body.data(), body.size(), "00", "00", b) == -3;
       }},
      {"command-disk exchange", [&](const std::string& f) { return !zel::ExchangeRead(f, buf); }},
      {"disk attribute or mount table",
       [&](const std::string& f) {
         std::string text;
         return !zel::ReadSmallTextFile(f, text);
       }},
      {"App package",
       [&](const std::string& f) {
         std::vector<std::string> names;
         return zel::UnpackPackage(f, (dir_ / "unpacked").string(), 1 << 20, names, nullptr) == -1;
       }},
      {"package member",
       [&](const std::string& f) {
         const std::string pkg = (dir_ / "members.ZelPkg").string();
         std::vector<std::string> names;
         // Here "refused" means the package still writes and unpacks to exactly one entry, so the
         // FIFO member is left out while the readable input gets through.
         return zel::WritePackage(pkg, {f, input}, 1 << 20) == 0 &&
                zel::UnpackPackage(pkg, (dir_ / "members").string(), 1 << 20, names, nullptr) == 1;
       }},
      {"copy source",
       [&](const std::string& f) { return zel::CopyWholeFile(f, (dir_ / "copy").string()) == -1; }},
      {"joined command file input",
       [&](const std::string& f) {
         // The output is removed first so each run starts without an earlier joined file.
         fs::remove(dir_ / "joined");
         return zel::ConcatFiles({f, input}, (dir_ / "joined").string()) == 1;
       }},
      {"report file",
       [&](const std::string&) {
         // The path is ignored: this reader opens ReportFile/FIFO.TXT, which is made a FIFO below.
         const std::string name = Name11("FIFO", "TXT");
         return zel::OpenReportFile(ctx_, 0x40000000u, U8(name)) == 255;
       }},
  };
  // Both FIFOs exist before any reader runs: one under ReportFile for the report opener, one plain
  // path for all the others.
  fs::create_directories(dir_ / "ReportFile");
  MakeFifo(dir_ / "ReportFile" / "FIFO.TXT");
  const fs::path fifo = dir_ / "fifo";
  MakeFifo(fifo);
  for (const Reader& r : readers) {
    // A reader that opened a FIFO for reading in blocking mode would wait forever for a writer, so
    // each call goes through ReturnsWithoutBlocking.
    EXPECT_TRUE(ReturnsWithoutBlocking(r.what, [&] { return r.refused(fifo.string()); })) << r.what;
  }
}

TEST_F(HostileFilesTest, AWriteCutShortByAFileSizeLimitKeepsTheOldFileWhole) {
  // The old files, then the same writers with more bytes than the limit lets through.
  const fs::path keyDir = dir_ / "KKF" / "ToSet";
  const fs::path key = keyDir / "old.kkf";
  const std::string oldKey(96, 'K');
  // The old files are written without any limit; their bytes are what every cut write must leave
  // behind.
  ASSERT_EQ(zel::WriteKeyFile(key.string(), U8(oldKey), 96), 96);
  const fs::path container = dir_ / "PubKpf" / "000_x.Kpf";
  fs::create_directories(container.parent_path());
  std::vector<uint8_t> payload(8 * zel::kCfPayloadSize, 0x22);
  ASSERT_EQ(zel::CfFileWrite(payload.data(), payload.size(), 100, container.string(), "x", 0), 0);
  // The container's old bytes are captured once, after the only unlimited write.
  const std::string oldContainer = ReadAllOf(container);
  const fs::path random = dir_ / "randomData1k.bin";
  WriteText(random, "old random data");

  struct Cut {
    const char* what;
    fs::path target;
    std::string old;
    // An exit status holds only 0..255, so each lambda negates the writer's negative failure code:
    // a return of -2 becomes status 2, which the loop expects.
    std::function<int()> write;  // the writer's result as the child's exit status
  };
  const std::vector<Cut> cuts = {
      {"key file", key, oldKey,
       [&] {
         const std::string fresh(96, 'N');
         return -int(zel::WriteKeyFile(key.string(), U8(fresh), 96));
       }},
      {"container (a full disk: -2)", container, oldContainer,
       [&] {
         return -zel::CfFileWrite(payload.data(), payload.size(), 6 * zel::kCfPayloadSize, container.string(),
                                  "x", 0);
       }},
      {"random data file", random, "old random data",
       [&] { return -int(zel::WriteRandomFile(ctx_, random.string(), 4096)); }},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> before = NamesIn(c.target.parent_path());
    // The write runs under a size limit of 50, smaller than each of the new files.
    const int result = zeltest::RunWithFileSizeLimit(50, c.write);
    EXPECT_EQ(result, 2) << "the writer's failure code for a failed write (-2)";
    EXPECT_EQ(ReadAllOf(c.target), c.old);
    // Comparing the folder's names before and after catches a temporary file left behind by the
    // cut write.
    EXPECT_EQ(NamesIn(c.target.parent_path()), before) << "no temporary file is left";
  }
}

TEST_F(HostileFilesTest, KeyFoldersArePrivateAndALinkOrAFileInTheirPlaceIsRefused) {
  // Open to others: set back to 0700 with one line.
  const fs::path kkf = dir_ / "KKF";
  fs::create_directory(kkf);
  // perms::all gives 0777, so the folder starts open to everyone.
  fs::permissions(kkf, fs::perms::all);
  EXPECT_TRUE(zel::CreateKeyFolders(kkf / "ToSet" / "98ABC", &ctx_));
  EXPECT_EQ(zeltest::ModeOf(kkf), 0700u);
  EXPECT_EQ(zeltest::ModeOf(kkf / "ToSet"), 0700u);
  EXPECT_EQ(zeltest::ModeOf(kkf / "ToSet" / "98ABC"), 0700u);
  // Tightening the three folders logs exactly one line, not one per folder.
  EXPECT_EQ(std::count(log_.begin(), log_.end(), '\n'), 1) << log_;
  EXPECT_NE(log_.find("set to 0700"), std::string::npos) << log_;

  // A link (to a folder outside) or a file where a key folder belongs: refused, one line each,
  // and nothing made through the link.
  struct Planted {
    const char* what;
    fs::path folder;
    std::function<void(const fs::path&)> plant;
  };
  // Three plantings: a link as the folder itself, a regular file as the folder, and a link as a
  // parent of the wanted folder.
  const std::vector<Planted> planted = {
      {"link", dir_ / "AppDescryptKey",
       [&](const fs::path& p) { fs::create_directory_symlink(outside_, p); }},
      {"file", dir_ / "SendKkf", [&](const fs::path& p) { WriteText(p, "a file"); }},
      {"link on the way", dir_ / "OldKkf",
       [&](const fs::path& p) { fs::create_directory_symlink(outside_, p); }},
  };
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.what);
    log_.clear();
    p.plant(p.folder);
    const fs::path wanted =
        std::string(p.what) == "link on the way" ? p.folder / "ToUse" / "98ABC" : p.folder;
    EXPECT_FALSE(zel::CreateKeyFolders(wanted, &ctx_));
    EXPECT_EQ(std::count(log_.begin(), log_.end(), '\n'), 1) << log_;
    EXPECT_NE(log_.find("refused"), std::string::npos) << log_;
  }
  // Nothing was made through either link into the outside folder.
  EXPECT_EQ(NamesIn(outside_), std::vector<std::string>{"victim.txt"});

  // A key written through a refused folder never lands outside.
  const std::string record(96, 'R');
  // After the loop, AppDescryptKey is still the link to outside_, so this key write must fail with
  // a negative result.
  EXPECT_LT(zel::WriteKeyFile((dir_ / "AppDescryptKey" / "x.AppKey").string(), U8(record), 96), 0);
  EXPECT_EQ(NamesIn(outside_), std::vector<std::string>{"victim.txt"});
}

// Files updated in place: a second name (a hard link to the outside file) is refused by every
// in-place writer, and the outside file keeps its bytes.
TEST_F(HostileFilesTest, AnInPlaceWriterNeverReachesAFileThroughASecondName) {
  // A hard link shares the victim's data, so a writer that opens the name in place would change
  // the victim's bytes.
  std::vector<uint8_t> payload(512, 0x33);
  struct Writer {
    const char* what;
    fs::path target;
    std::function<bool(const fs::path&)> call;  // true: the writer reported success
  };
  const std::vector<Writer> writers = {
      {"PRE_LOAD.DAT", dir_ / "ReportFile" / "PRE_LOAD.DAT",
       [&](const fs::path& p) { return zel::WriteFileRange(p.string(), payload.data(), 8, 16) == 16; }},
      {"report file", dir_ / "ReportFile" / "VICTIM.TXT",
       [&](const fs::path&) {
         const std::string name = Name11("VICTIM", "TXT");
         return zel::OpenReportFile(ctx_, 0x200, U8(name)) == 0;
       }},
      {"report file kept (mode 1)", dir_ / "ReportFile" / "VICTIM.TXT",
       [&](const fs::path&) {
         const std::string name = Name11("VICTIM", "TXT");
         return zel::OpenReportFile(ctx_, 0x40000000u, U8(name)) == 0;
       }},
      {"command-disk exchange (update)", dir_ / "disk" / "ZelCmd.bin",
       [&](const fs::path& p) { return zel::ExchangeWrite(p.string(), payload.data(), 512); }},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.what);
    fs::create_directories(w.target.parent_path());
    // create_hard_link throws if the name already exists, so any earlier file there is removed
    // first.
    fs::remove(w.target);
    fs::create_hard_link(victim_, w.target);
    EXPECT_FALSE(w.call(w.target));
    EXPECT_EQ(ReadAllOf(victim_), kVictimText);
    // Dropped again so the next writer that shares this path starts without the second name.
    fs::remove(w.target);
  }
}

// The program's folders swapped for a link to a folder outside: every writer into them is
// refused, and nothing is made outside.
TEST_F(HostileFilesTest, AProgramFolderThatIsALinkIsNeverWrittenThrough) {
  const std::string input = (dir_ / "input.bin").string();
  WriteText(input, std::string(700, 'i'));
  const std::string pkg = (dir_ / "in.ZelPkg").string();
  // The package is built while dir_ is still a plain folder, before any program folder is swapped.
  ASSERT_EQ(zel::WritePackage(pkg, {input}, 1 << 20), 0);
  std::vector<uint8_t> payload(512, 0x44);
  struct Folder {
    const char* what;
    fs::path folder;
    std::function<bool()> call;  // true: the writer reported success
  };
  const std::vector<Folder> folders = {
      {"report folder", dir_ / "ReportFile",
       [&] {
         const std::string name = Name11("VICTIM", "TXT");
         return zel::OpenReportFile(ctx_, 0x200, U8(name)) == 0;
       }},
      {"package import into the report folder", dir_ / "ReportFile",
       [&] {
         std::vector<std::string> names;
         // The trailing slash gives the target as a folder.
         return zel::UnpackPackage(pkg, (dir_ / "ReportFile").string() + "/", 1 << 20, names, nullptr) >= 0;
       }},
      {"PRE_LOAD.DAT", dir_ / "ReportFile",
       [&] {
         return zel::WriteFileRange((dir_ / "ReportFile" / "PRE_LOAD.DAT").string(), payload.data(), 0, 16) ==
                16;
       }},
      {"saved files", dir_ / "SavedFiles",
       [&] {
         return zel::WriteRandomFile(ctx_, (dir_ / "SavedFiles" / "random.bin").string(), 1024) == 1024;
       }},
      {"key folder", dir_ / "KKF",
       [&] {
         return zel::WriteKeyFile((dir_ / "KKF" / "ToSet" / "k.kkf").string(), payload.data(), 96) == 96;
       }},
  };
  for (const Folder& f : folders) {
    SCOPED_TRACE(f.what);
    // Whatever the previous case left there is removed; remove_all on a link removes only the
    // link, not the outside folder behind it.
    fs::remove_all(f.folder);
    fs::create_directory_symlink(outside_, f.folder);
    EXPECT_FALSE(f.call());
    EXPECT_EQ(NamesIn(outside_), std::vector<std::string>{"victim.txt"});
    EXPECT_EQ(ReadAllOf(victim_), kVictimText);
    // fs::remove deletes only the link, so outside_ and the victim survive into the next case.
    fs::remove(f.folder);
  }
}

// A thread swaps the key folder for a link to a folder outside and back, as fast as it can,
// while keys are written: the folder checked is the folder written, so no key ever lands
// outside. The number of writes bounds the test, not a clock.
TEST_F(HostileFilesTest, AKeyFolderSwappedForALinkDuringTheWriteNeverSendsTheKeyOutside) {
  const fs::path kkf = dir_ / "KKF";
  const fs::path spare = dir_ / "KKF.link";
  // The real folders exist before the race starts; spare is a link to the outside folder.
  ASSERT_TRUE(zel::CreateKeyFolders(kkf / "ToSet", &ctx_));
  fs::create_directory_symlink(outside_, spare);
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    while (!stop.load())
      if (::renameat2(AT_FDCWD, kkf.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
  });
  const std::string record(96, 'S');
  // At most 3000 writes, stopping at once if a second name appears outside; i % 8 cycles through
  // k0.kkf..k7.kkf.
  for (int i = 0; i < 3000 && NamesIn(outside_).size() == 1; ++i)
    zel::WriteKeyFile((kkf / ("k" + std::to_string(i % 8) + ".kkf")).string(), U8(record), 96);
  stop = true;
  swapper.join();
  // At least one swap must have happened, or the race was never run.
  EXPECT_GT(swaps.load(), 0);
  EXPECT_EQ(NamesIn(outside_), std::vector<std::string>{"victim.txt"});
}

// On a full disk a package entry whose write fails keeps the entry that was there, and
// PRE_LOAD.DAT written past its end keeps its old length.
TEST_F(HostileFilesTest, AWriteThatFailsOnAFullDiskLeavesTheOldFile) {
  const std::string big = (dir_ / "ENTRY.BIN").string();
  // A 40000-byte entry, much larger than the 2000-byte ENTRY.BIN it must fail to replace.
  WriteText(big, std::string(40000, 'n'));
  const std::string pkg = (dir_ / "big.ZelPkg").string();
  ASSERT_EQ(zel::WritePackage(pkg, {big}, 1 << 20), 0);
  // The lambda's result names the step that failed: 10 the disk could not be filled, 11 the unpack
  // did not return 1, 12 the old entry changed, 13 the write past the end reported success, 14
  // PRE_LOAD.DAT changed length; 0 means every step held.
  const int got = zeltest::RunOnSmallDisk(dir_ / "disk", 64 * 1024, [&](const fs::path& disk) {
    const fs::path into = disk / "ReportFile";
    fs::create_directories(into);
    const std::string good(2000, 'g');
    WriteText(into / "ENTRY.BIN", good);
    WriteText(into / "PRE_LOAD.DAT", std::string(1024, 'p'));
    if (!zeltest::FillDisk(disk, "fill", 8 * 1024)) return 10;
    std::vector<std::string> names;
    if (zel::UnpackPackage(pkg, into.string(), 1 << 20, names, nullptr) != 1) return 11;
    if (ReadAllOf(into / "ENTRY.BIN") != good) return 12;
    if (!zeltest::FillDisk(disk, "fill2", 0)) return 10;
    std::vector<uint8_t> tail(8 * 1024, 0x77);
    // The write starts at 32 KiB, far past the 1024-byte end, on a disk filled again, so it must
    // fail and the file must keep 1024 bytes.
    if (zel::WriteFileRange((into / "PRE_LOAD.DAT").string(), tail.data(), 32 * 1024, tail.size()) >= 0)
      return 13;
    if (fs::file_size(into / "PRE_LOAD.DAT") != 1024) return 14;
    return 0;
  });
  // Without a small disk of its own the test is skipped rather than failed.
  if (got == zeltest::kNoSmallDisk) GTEST_SKIP() << "a full disk needs a mount namespace of our own (root)";
  EXPECT_EQ(got, 0);
}

}  // namespace
