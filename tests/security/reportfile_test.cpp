// Report files on disk: the rows of their modes and sectors, hostile names, and mode 3
// through a recording browser.
#include "security/reportfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "common/hostile_files.h"
#include "security_test_util.h"

namespace fs = std::filesystem;
using namespace zel;
using zeltest::ReadBytes;
using zeltest::WriteBytes;

namespace {

class ReportFileTest : public zeltest::SecurityTest {
 protected:
  void SetUp() override {
    SecurityTest::SetUp();
    env_.openInBrowser = [this](const std::string& url) {
      opened_.push_back(url);
      return true;
    };
  }
  static std::string Name(const char (&text)[12]) { return std::string(text, 11); }
  int Open(uint32_t word, const std::string& name11) {
    return OpenReportFile(ctx_, word, reinterpret_cast<const uint8_t*>(name11.data()));
  }
  fs::path Folder() const { return dir_ / "ReportFile"; }
  std::vector<std::string> opened_;
};

}  // namespace

TEST_F(ReportFileTest, CreateWriteAndReadSectors) {
  ASSERT_EQ(Open(0x00000400, Name("REPORT01TXT")), 0);
  EXPECT_EQ(ctx_.CurrentReportFile().path, (Folder() / "REPORT01.TXT").string());
  EXPECT_EQ(fs::file_size(Folder() / "REPORT01.TXT"), 1024u);
  uint8_t out[512], in[512];
  for (int i = 0; i < 512; ++i) out[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(WriteReportSector(ctx_, 1, out), 512);
  EXPECT_EQ(ReadReportSector(ctx_, 1, in), 512);
  EXPECT_EQ(std::memcmp(in, out, 512), 0);
  EXPECT_EQ(ReadReportSector(ctx_, 0, in), 512);
  EXPECT_EQ(in[0], 0);
  EXPECT_EQ(WriteReportSector(ctx_, 2, out), -1);
  EXPECT_EQ(ReadReportSector(ctx_, (1u << 23) + 1, in), -1) << "the byte offset does not wrap to sector 1";
  fs::remove(Folder() / "REPORT01.TXT");
  EXPECT_EQ(ReadReportSector(ctx_, 0, in), -2);
}

TEST_F(ReportFileTest, ModeOneKeepsCutsOrCreates) {
  fs::create_directories(Folder());
  WriteBytes(Folder() / "KEEP.DAT", std::string(1536, 'k'));
  ASSERT_EQ(Open(0x40000000, Name("KEEP\0\0\0\0DAT")), 0);
  EXPECT_EQ(ctx_.CurrentReportFile().size, 1536u);
  uint8_t buf[512];
  EXPECT_EQ(ReadReportSector(ctx_, 2, buf), 512);
  EXPECT_EQ(buf[0], 'k');
  EXPECT_EQ(ReadReportSector(ctx_, 3, buf), -1);

  WriteBytes(Folder() / "CUT.DAT", std::string(4096, 'c'));
  ASSERT_EQ(Open(0x40000200, Name("CUT\0\0\0\0\0DAT")), 0);
  EXPECT_EQ(fs::file_size(Folder() / "CUT.DAT"), 512u);

  ASSERT_EQ(Open(0x40000000, Name("NEW\0\0\0\0\0DAT")), 0);
  EXPECT_TRUE(fs::exists(Folder() / "NEW.DAT"));
  EXPECT_EQ(ReadReportSector(ctx_, 0, buf), -1);

  // Mode 0 empties an existing file and gives it the size.
  ASSERT_EQ(Open(0x00000200, Name("KEEP\0\0\0\0DAT")), 0);
  EXPECT_EQ(ReadBytes(Folder() / "KEEP.DAT"), std::string(512, '\0'));
}

TEST_F(ReportFileTest, NamePartsEndAtAZeroByte) {
  ASSERT_EQ(Open(0x00000000, Name("AB\0\0\0\0\0\0\0XY")), 0);
  EXPECT_EQ(ctx_.CurrentReportFile().path, (Folder() / "AB.").string());
}

// A name that would leave the report folder is refused: 255, size 0, no path.
TEST_F(ReportFileTest, HostileNamesAreRefused) {
  // "." + "." + "" is "..", the folder above; "" + "." + "" is the report folder itself.
  for (const std::string& name :
       {Name(".\0\0\0\0\0\0\0\0\0\0"), Name("../../etTXT"), Name("a\\b\0\0\0\0\0TXT"),
        Name("NAME\0\0\0\0/x\0"), Name("\0\0\0\0\0\0\0\0\0\0\0")}) {
    SCOPED_TRACE(name);
    ctx_.SetCurrentReportFile("/previous", 512);
    EXPECT_EQ(Open(0x00000400, name), 255);
    EXPECT_EQ(ctx_.CurrentReportFile().path, "");
    EXPECT_EQ(ctx_.CurrentReportFile().size, 0u);
    EXPECT_EQ(Open(0xC0000000, name), 255);
  }
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(fs::directory_iterator(Folder()), fs::directory_iterator()) << "nothing was created";
}

TEST_F(ReportFileTest, ModeThreeShowsOnlyAnExistingFileOfTheFolderInTheBrowser) {
  EXPECT_EQ(Open(0xC0000000, Name("MISSING TXT")), 0);
  EXPECT_TRUE(opened_.empty()) << "a missing file is not shown";
  fs::create_directories(Folder());
  WriteBytes(Folder() / "SHOW ME!.HTM", "<p>x</p>");
  EXPECT_EQ(Open(0xC0000400, Name("SHOW ME!HTM")), 0);
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], "file://" + Folder().string() + "/SHOW%20ME%21.HTM");
  EXPECT_EQ(ctx_.CurrentReportFile().size, 0u);
  uint8_t buf[512];
  EXPECT_EQ(ReadReportSector(ctx_, 0, buf), -1);
  fs::create_directories(Folder() / "DIR.X");
  fs::create_symlink("/etc/passwd", Folder() / "LINK.TXT");
  EXPECT_EQ(Open(0xC0000000, Name("DIR\0\0\0\0\0X\0\0")), 0);
  EXPECT_EQ(Open(0xC0000000, Name("LINK\0\0\0\0TXT")), 0);
  EXPECT_EQ(opened_.size(), 1u) << "folders and links are not shown";
}

TEST_F(ReportFileTest, AFolderOfTheNameFailsTheOpen) {
  fs::create_directories(Folder() / "BUSY.DAT");
  EXPECT_EQ(Open(0x40000000, Name("BUSY\0\0\0\0DAT")), 255);
  EXPECT_EQ(ctx_.CurrentReportFile().path, (Folder() / "BUSY.DAT").string());
  EXPECT_EQ(ctx_.CurrentReportFile().size, 0u);
}

// The serial thread's sector calls and the GUI thread's opens share path and size safely.
TEST_F(ReportFileTest, SectorCallsRaceOpensWithoutTearing) {
  ASSERT_EQ(Open(0x00000400, Name("A\0\0\0\0\0\0\0DAT")), 0);
  ASSERT_EQ(Open(0x00000400, Name("B\0\0\0\0\0\0\0DAT")), 0);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    uint8_t buf[512];
    while (!stop) {
      const int r = ReadReportSector(ctx_, 1, buf);
      EXPECT_TRUE(r == 512 || r == -1) << r;
    }
  });
  for (int i = 0; i < 200; ++i) Open(0x40000000, Name(i % 2 ? "A\0\0\0\0\0\0\0DAT" : "B\0\0\0\0\0\0\0DAT"));
  stop = true;
  reader.join();
}

// What may stand at the report folder's name: a link, a file or another user's folder is
// refused (255), nothing is written through it, and none of the calls writes a log line,
// not even when a folder open to others is set back to 0700.
TEST_F(ReportFileTest, ARefusedFolderIsNeverWrittenThroughAndNothingIsLogged) {
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  struct Case {
    const char* what;
    int want;
  };
  const Case cases[] = {{"a folder open to others", 0},
                        {"a link to a folder", 255},
                        {"a file", 255},
                        {"another user's folder", 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Folder());
    const std::string what = c.what;
    if (what == "a folder open to others") {
      fs::create_directories(Folder());
      fs::permissions(Folder(), fs::perms(0777));
    } else if (what == "a link to a folder") {
      fs::create_directory_symlink(outside, Folder());
    } else if (what == "a file") {
      WriteBytes(Folder(), "not a folder");
    } else {
      if (!zeltest::CanGiveAway()) {
        std::printf("skipped: another user's folder needs root to chown\n");
        continue;
      }
      fs::create_directories(Folder());
      ASSERT_EQ(::chmod(Folder().c_str(), 0777), 0);
      ASSERT_EQ(::chown(Folder().c_str(), zeltest::kOtherUid, zeltest::kOtherUid), 0);
    }
    EXPECT_EQ(Open(0x00000200, Name("VICTIM\0\0TXT")), c.want);
    uint8_t sector[512];
    std::memset(sector, 0xA5, sizeof sector);
    EXPECT_EQ(WriteReportSector(ctx_, 0, sector), c.want == 0 ? 512 : -1);
    if (c.want == 0) {
      EXPECT_EQ(zeltest::ModeOf(Folder()), 0700u);
    }
    EXPECT_EQ(zeltest::NamesIn(outside), std::vector<std::string>{});
  }
  EXPECT_EQ(log_, "");
}

// A report file with a second name (a hard link to a file outside) or of another user is
// refused by the open and by the sector calls; the other file keeps its bytes.
TEST_F(ReportFileTest, AReportFileWithASecondNameOrAnotherOwnerIsRefused) {
  const fs::path outside = dir_ / "outside.txt";
  const std::string old(1024, 'o');
  WriteBytes(outside, old);
  ASSERT_EQ(Open(0x00000400, Name("VICTIM\0\0TXT")), 0);
  // Linked after the open: the sector call is refused too.
  fs::remove(Folder() / "VICTIM.TXT");
  fs::create_hard_link(outside, Folder() / "VICTIM.TXT");
  uint8_t sector[512];
  std::memset(sector, 0xA5, sizeof sector);
  EXPECT_EQ(WriteReportSector(ctx_, 0, sector), -2);
  for (const uint32_t word : {0x00000200u, 0x40000000u, 0x80000200u}) {
    EXPECT_EQ(Open(word, Name("VICTIM\0\0TXT")), 255) << std::hex << word;
    EXPECT_EQ(ReadBytes(outside), old);
  }
  if (!zeltest::CanGiveAway()) {
    std::printf("skipped: another user's report file needs root to chown\n");
    return;
  }
  WriteBytes(Folder() / "THEIRS.TXT", old);
  ASSERT_EQ(::chmod((Folder() / "THEIRS.TXT").c_str(), 0666), 0);
  ASSERT_EQ(::chown((Folder() / "THEIRS.TXT").c_str(), zeltest::kOtherUid, zeltest::kOtherUid), 0);
  EXPECT_EQ(Open(0x00000200, Name("THEIRS\0\0TXT")), 255);
  EXPECT_EQ(ReadBytes(Folder() / "THEIRS.TXT"), old);
}

// A sector write past the end that fails on a full disk leaves the file at its old length.
TEST_F(ReportFileTest, AFailedSectorWriteLeavesTheOldLength) {
  const int got = zeltest::RunOnSmallDisk(dir_ / "disk", 64 * 1024, [&](const fs::path& disk) {
    env_.programDir = [disk] { return disk; };
    if (Open(0x40000000 | 512, Name("GROW\0\0\0\0DAT")) != 0) return 10;
    // The App was given more room than the disk has: sector 40 lies beyond the file's end.
    ctx_.SetCurrentReportFile((disk / "ReportFile" / "GROW.DAT").string(), 64 * 512);
    if (!zeltest::FillDisk(disk, "fill", 0)) return 11;
    uint8_t sector[512];
    std::memset(sector, 0x5A, sizeof sector);
    if (WriteReportSector(ctx_, 40, sector) != -2) return 12;
    return fs::file_size(disk / "ReportFile" / "GROW.DAT") == 512 ? 0 : 13;
  });
  if (got == zeltest::kNoSmallDisk) GTEST_SKIP() << "a full disk needs a mount namespace of our own (root)";
  EXPECT_EQ(got, 0);
}
