// Random data files: names, pieces, replaced files, a full disk, and the menu workflow with
// the scripted dialogs.
#include "security/randomfile.h"

#include <gtest/gtest.h>

#include "common/hostile_files.h"
#include "platform/uiservices.h"
#include "security_test_util.h"

namespace fs = std::filesystem;
using namespace zel;

namespace {

// Fixture that answers dialogs through ui_ and replaces the random source with a counter,
// recording the size of each request in pieces_.
class RandomFileTest : public zeltest::SecurityTest {
 protected:
  void SetUp() override {
    SecurityTest::SetUp();
    env_.ui = &ui_;
    // Each byte is the low byte of a running count that carries over between requests, so in a
    // first write the byte at offset n is n mod 256 (offset 2048 reads 0).
    env_.randomBytes = [this](uint32_t n, uint8_t* buf) {
      pieces_.push_back(n);
      for (uint32_t i = 0; i < n; ++i) buf[i] = static_cast<uint8_t>(next_++);
    };
  }
  FakeUiServices ui_;
  std::vector<uint32_t> pieces_;
  uint32_t next_ = 0;
};

}  // namespace

// Sizes are named in whole kilobytes rounded down (2049 / 1024 = 2, 1000 gives 0k), and 0 is named
// as 1024k.
TEST(RandomFileName, Rows) {
  EXPECT_EQ(RandomDataFileName(0), "randomData1024k.bin");
  EXPECT_EQ(RandomDataFileName(1000), "randomData0k.bin");
  EXPECT_EQ(RandomDataFileName(2049), "randomData2k.bin");
  EXPECT_EQ(RandomDataFileName(1048576), "randomData1024k.bin");
}

TEST_F(RandomFileTest, WritesItsSizeInPiecesOf1024) {
  const std::string path = (dir_ / "r.bin").string();
  EXPECT_EQ(WriteRandomFile(ctx_, path, 2049), 2049);
  // 2049 bytes are asked for as two full pieces of 1024 and then a remainder of 1.
  EXPECT_EQ(pieces_, (std::vector<uint32_t>{1024, 1024, 1}));
  const std::string data = zeltest::ReadBytes(path);
  ASSERT_EQ(data.size(), 2049u);
  EXPECT_EQ(static_cast<uint8_t>(data[2048]), static_cast<uint8_t>(2048));
  pieces_.clear();
  EXPECT_EQ(WriteRandomFile(ctx_, path, 1000), 1000);
  EXPECT_EQ(pieces_, std::vector<uint32_t>{1000});
  EXPECT_EQ(fs::file_size(path), 1000u) << "an existing file is replaced by a shorter one";
  // A size of 0 writes 1048576 bytes, matching the 1024k name.
  EXPECT_EQ(WriteRandomFile(ctx_, path, 0), 1048576);
  EXPECT_EQ(fs::file_size(path), 1048576u);
  EXPECT_EQ(WriteRandomFile(ctx_, (dir_ / "no/such/folder").string(), 10), -1);
  // A failed write is reported, and the old file stays.
  const std::string old = zeltest::ReadBytes(path);
  // The lambda negates the result so that a -2 from the write becomes the child's answer of 2
  // under the 100-byte limit.
  EXPECT_EQ(zeltest::RunWithFileSizeLimit(100, [&] { return -int(WriteRandomFile(ctx_, path, 4096)); }), 2);
  EXPECT_EQ(zeltest::ReadBytes(path), old);
  // A device is never written or replaced.
  EXPECT_EQ(WriteRandomFile(ctx_, "/dev/full", 10), -1);
  // /dev/full must still be a character device afterwards, not a regular file put in its place.
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST_F(RandomFileTest, TheMenuWorkflowOffersTheNameAndWritesTheChosenFile) {
  window_.language.Set(1);
  const std::string chosen = (dir_ / "mine.bin").string();
  ui_.fileAnswers.push_back(chosen);
  EXPECT_EQ(CreateRandomFile(ctx_, "2049"), 2049);
  ASSERT_EQ(ui_.calls.size(), 1u);
  EXPECT_EQ(ui_.calls[0].kind, "SaveFile");
  EXPECT_EQ(ui_.calls[0].text, "Select File To Save");
  EXPECT_EQ(ctx_.sd1.Filter, "File format:bin|*.bin");
  // The initial folder is SavedFiles under the program folder, and the call creates it.
  EXPECT_EQ(ctx_.sd1.InitialDir, dir_.string() + "/SavedFiles/");
  EXPECT_TRUE(fs::is_directory(dir_ / "SavedFiles"));
  EXPECT_EQ(fs::file_size(chosen), 2049u);

  window_.language.Set(0);
  // The only queued file answer was used up by the first call, so this dialog is cancelled and the
  // result is 0.
  EXPECT_EQ(CreateRandomFile(ctx_, "0"), 0) << "cancelled";
  EXPECT_EQ(ctx_.sd1.Title, "选择要保存的文件");
  EXPECT_EQ(ctx_.sd1.FileName, "randomData1024k.bin");
  window_.language.Set(2);
  EXPECT_EQ(CreateRandomFile(ctx_, "1000"), 0);
  EXPECT_EQ(ctx_.sd1.Title, "选择要保存的文件") << "another language keeps the previous title";
  EXPECT_EQ(ctx_.sd1.FileName, "randomData0k.bin");
}

// Texts that are no number, and negative numbers, are shown before any dialog.
TEST_F(RandomFileTest, ANonNumberIsShownBeforeTheDialog) {
  // The texts are letters, an empty text, a trailing space, a negative number and 2^32, which is
  // one past the largest uint32_t.
  for (const char* text : {"abc", "", "12 ", "-1", "4294967296"}) {
    ui_.calls.clear();
    EXPECT_EQ(CreateRandomFile(ctx_, text), -3) << text;
    ASSERT_EQ(ui_.calls.size(), 1u) << text;
    EXPECT_EQ(ui_.calls[0].kind, "MessageBox");
    EXPECT_EQ(ui_.calls[0].text, "'" + std::string(text) + "' is not a valid integer value");
  }
}

TEST_F(RandomFileTest, AFailedWriteIsLoggedOnce) {
  window_.language.Set(1);
  const std::string chosen = (dir_ / "r.bin").string();
  ui_.fileAnswers.push_back(chosen);
  // The write fails part way (a file-size limit in a child process); the child answers 0 when
  // the code and the one line are right.
  EXPECT_EQ(zeltest::RunWithFileSizeLimit(
                100,
                [&] {
                  const int64_t r = CreateRandomFile(ctx_, "4096");
                  // The child answers 0 only when the result is -2 and the log holds exactly the
                  // one line.
                  return r == -2 && log_ == "Writing the random data file failed: " + chosen + "\n" ? 0 : 1;
                }),
            0);
}
