// Report files on disk: the rows of their modes and sectors, hostile names, and mode 3
// through a recording browser.
#include "security/reportfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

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
    ctx_.openInBrowser = [this](const std::string& url) {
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
