// The simulation buffer file: size, exclusive hold, mapping and the cut to zero at close.
#include "mainwindow/simbuffer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/hostile_files.h"
#include "common/test_dir.h"

namespace fs = std::filesystem;
using namespace zel;

namespace {

class SimBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own fresh folder, and TearDown removes it.
    dir_ = zeltest::FreshTestDir("zel_simbuf_");
    path_ = (dir_ / kSimBufferFileName).string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  std::string path_;
};

}  // namespace

TEST_F(SimBufferTest, CreatesMapsAndCutsToZeroAtClose) {
  SimBuffer b;
  // 8388608 bytes is 8 MiB. A new file is extended to that size and reads as zeros through the
  // mapping.
  ASSERT_EQ(b.Open(path_, 8388608), 0);
  EXPECT_EQ(fs::file_size(path_), 8388608u);
  ASSERT_NE(b.Data(), nullptr);
  EXPECT_EQ(b.Data()[0], 0);
  EXPECT_EQ(b.Data()[8388607], 0);
  b.Data()[12345] = 0x5A;
  {
    std::ifstream in(path_, std::ios::binary);
    in.seekg(12345);
    // A byte written through the mapping is read back by a separate stream.
    EXPECT_EQ(in.get(), 0x5A) << "the view is the file";
  }
  // Close keeps the file but cuts it to zero bytes, and Data is null afterwards.
  b.Close();
  EXPECT_TRUE(fs::exists(path_));
  EXPECT_EQ(fs::file_size(path_), 0u);
  EXPECT_EQ(b.Data(), nullptr);
}

TEST_F(SimBufferTest, ASecondHolderIsRefused) {
  SimBuffer first, second;
  ASSERT_EQ(first.Open(path_, 8388608), 0);
  // While the first holder has the file open, a second Open of the same path is refused.
  EXPECT_EQ(second.Open(path_, 8388608), kSimBufferOpenFailed);
  EXPECT_FALSE(second.IsOpen());
  // The refused Open does not cut the holder's file.
  EXPECT_EQ(fs::file_size(path_), 8388608u) << "the refused holder does not cut the file";
  first.Close();
  // Once the first holder has closed, the same object can open the file.
  EXPECT_EQ(second.Open(path_, 8388608), 0) << "free again once the first holder closed";
}

TEST_F(SimBufferTest, KeepsTheContentOfAnAbnormalEndAndALargerFile) {
  {
    std::ofstream out(path_, std::ios::binary);
    // A 9 MiB file stands for data left behind, with one marker byte.
    std::string data(9 * 1048576, '\0');
    data[100] = 'K';
    out << data;
  }
  SimBuffer b;
  // Opening at 8 MiB keeps the existing content and does not shrink the larger file.
  ASSERT_EQ(b.Open(path_, 8388608), 0);
  EXPECT_EQ(b.Data()[100], 'K');
  EXPECT_EQ(fs::file_size(path_), 9u * 1048576) << "a larger file is mapped, not shrunk";
}

TEST_F(SimBufferTest, RefusesASymlinkAndAFolder) {
  fs::path target = dir_ / "elsewhere.bin";
  std::ofstream(target) << "precious";
  fs::create_symlink(target, path_);
  SimBuffer b;
  EXPECT_EQ(b.Open(path_, 8388608), kSimBufferOpenFailed);
  // The symbolic link's target keeps its 8 bytes.
  EXPECT_EQ(fs::file_size(target), 8u);
  fs::remove(path_);
  fs::create_directories(path_);
  EXPECT_EQ(b.Open(path_, 8388608), kSimBufferOpenFailed);
}

TEST_F(SimBufferTest, AFifoOrADanglingLinkIsRefusedWithoutWaitingOrCreatingAnything) {
  zeltest::MakeFifo(path_);
  SimBuffer b;
  EXPECT_EQ(zeltest::ReturnsWithoutBlocking("fifo", [&] { return b.Open(path_, 8388608); }), kSimBufferOpenFailed);
  fs::remove(path_);
  fs::create_symlink(dir_ / "elsewhere.bin", path_);
  EXPECT_EQ(b.Open(path_, 8388608), kSimBufferOpenFailed);
  // A dangling link is refused without creating its target.
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere.bin"));
}

// A buffer file with a second name (a hard link to a file outside) or of another user is
// refused: the other file is neither filled with the App data pool nor emptied at close. Only
// a lock held by another process counts as "held by another instance".
TEST_F(SimBufferTest, ASecondNameOrAnotherOwnerIsRefusedAndIsNotHeldByAnother) {
  const fs::path outside = dir_ / "outside.bin";
  std::ofstream(outside) << "precious";
  // A hard link gives the buffer path a second name for the outside file.
  fs::create_hard_link(outside, path_);
  {
    SimBuffer b;
    EXPECT_EQ(b.Open(path_, 8388608), kSimBufferOpenFailed);
    EXPECT_FALSE(b.HeldByAnother());
  }
  // The outside file is neither filled nor cut.
  EXPECT_EQ(zeltest::ReadBytes(outside), "precious");
  fs::remove(path_);

  SimBuffer first, second;
  ASSERT_EQ(first.Open(path_, 8388608), 0);
  EXPECT_EQ(second.Open(path_, 8388608), kSimBufferOpenFailed);
  // The first holder's lock makes the second holder report HeldByAnother.
  EXPECT_TRUE(second.HeldByAnother());
  first.Close();

  // Giving the file to another user needs the right to chown, so this part is skipped when that
  // right is missing.
  if (!zeltest::CanGiveAway()) {
    std::printf("skipped: another user's buffer file needs root to chown\n");
    return;
  }
  std::ofstream(path_) << "their buffer";
  // Mode 0666 makes the file writable, so only its owner differs.
  ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
  ASSERT_EQ(::chown(path_.c_str(), zeltest::kOtherUid, zeltest::kOtherUid), 0);
  {
    SimBuffer b;
    EXPECT_EQ(b.Open(path_, 8388608), kSimBufferOpenFailed);
    EXPECT_FALSE(b.HeldByAnother());
  }
  // The other user's file keeps its content.
  EXPECT_EQ(zeltest::ReadBytes(path_), "their buffer");
}
