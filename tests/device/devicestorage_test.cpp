// Device image storage: sectors, flash pages, half-word programming with its
// write counts, the top-of-flash view, and the three storage forms.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/hostile_files.h"
#include "common/test_dir.h"
#include "devicemodel_test_util.h"

using namespace zel;
using devtest::FlashImageOffset;
using devtest::ModelOnImage;

namespace {

// Reads the write count of the half-word at the address, failing the test when the read fails; the
// start value 0xDEAD is one no test expects, so an unset result shows up.
uint16_t Count(DeviceModel& m, uint32_t address) {
  uint16_t c = 0xDEAD;
  EXPECT_TRUE(m.ReadFlashWriteCount(address, &c));
  return c;
}

TEST(DeviceStorage, HalfWordProgramsOnceAndCountsEveryAttempt) {
  ModelOnImage t;
  const uint32_t a = 0x08078004;
  // Refused and accepted programming both return 2, so the refusal can only be seen through the
  // unchanged value, the count and the log.
  EXPECT_EQ(t.model.FlashWriteHalfWordWithNoFFFF(a, 0x1234), 2);
  EXPECT_EQ(t.model.SimFlashReadHalfWord(a), 0x1234);
  EXPECT_EQ(Count(t.model, a), 1);
  EXPECT_TRUE(t.log.empty());

  // Programming again is refused, logged, and still counted.
  EXPECT_EQ(t.model.FlashWriteHalfWordWithNoFFFF(a, 0x0000), 2);
  EXPECT_EQ(t.model.SimFlashReadHalfWord(a), 0x1234);
  EXPECT_EQ(Count(t.model, a), 2);
  ASSERT_EQ(t.log.size(), 1u);
  // The log entry names the refused operation and its address, written as ten hex digits.
  EXPECT_EQ(t.log[0], "FlashWriteHalfWordWithNoFFFF:0008078004");

  // An odd address selects the half-word it lies in.
  EXPECT_EQ(t.model.SimFlashReadHalfWord(a + 1), 0x1234);
}

TEST(DeviceStorage, ErasingKeepsCountsAndAllowsProgrammingAgain) {
  ModelOnImage t;
  const uint32_t page = 0x08010800;
  // Four kilobytes are two 2048-byte pages, so both the page and its neighbour are blank before
  // the two half-words on either side of their border are programmed.
  t.model.SimFlashEraseKeepCounts(page, 4);
  ASSERT_EQ(t.model.FlashWriteHalfWordWithNoFFFF(page + 0x7FE, 0xAAAA), 2);
  ASSERT_EQ(t.model.FlashWriteHalfWordWithNoFFFF(page + 0x800, 0xBBBB), 2);  // next page

  // One page erase returns 2, the same number a 2-kilobyte range erase returns.
  EXPECT_EQ(t.model.SimFlashErasePageKeepCounts(page + 0x123), 2);  // any address in the page
  for (uint32_t off = 0; off < 2048; off += 2) ASSERT_EQ(t.model.SimFlashReadHalfWord(page + off), 0xFFFF);
  EXPECT_EQ(t.model.SimFlashReadHalfWord(page + 0x800), 0xBBBB);  // neighbour untouched
  EXPECT_EQ(Count(t.model, page + 0x7FE), 1);                     // the erase kept the count
  EXPECT_EQ(t.model.FlashWriteHalfWordWithNoFFFF(page + 0x7FE, 0x5555), 2);
  EXPECT_EQ(t.model.SimFlashReadHalfWord(page + 0x7FE), 0x5555);
  EXPECT_EQ(Count(t.model, page + 0x7FE), 2);
  EXPECT_TRUE(t.log.empty());
}

TEST(DeviceStorage, EraseRangeWorksPageByPage) {
  struct Case {
    uint32_t kilobytes;
    int result;
    // The result equals the kilobytes asked for, and the pages erased are that number divided by
    // two and rounded up: 3 KB erases 2 pages, 6 KB erases 3, 0 KB erases none.
    int pagesErased;
  } cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 1}, {3, 3, 2}, {4, 4, 2}, {6, 6, 3}};
  for (const Case& c : cases) {
    ModelOnImage t;
    const uint32_t base = 0x08020000;
    // 8192 zero bytes fill the four 2048-byte pages from base, so an erased page reads 0xFFFF and
    // an untouched one reads 0x0000.
    uint8_t zeros[8192] = {};
    t.storage->mem.Write(FlashImageOffset(base), zeros, sizeof zeros);  // four programmed pages
    EXPECT_EQ(t.model.SimFlashEraseKeepCounts(base, c.kilobytes), c.result) << c.kilobytes;
    for (int p = 0; p < 4; ++p) {
      const uint16_t expect = p < c.pagesErased ? 0xFFFF : 0x0000;
      // Both the first and the last half-word of each page are checked, so an erase that stopped
      // partway through a page would fail.
      EXPECT_EQ(t.model.SimFlashReadHalfWord(base + 2048 * p), expect) << c.kilobytes << " page " << p;
      EXPECT_EQ(t.model.SimFlashReadHalfWord(base + 2048 * p + 2046), expect);
    }
  }
}

TEST(DeviceStorage, OnlyTheLow19AddressBitsSelectTheByte) {
  ModelOnImage t;
  t.model.SimFlashErasePageKeepCounts(0x08000000);
  // 0x08080000 has its low 19 bits clear (0x80000 is 2^19), so it writes the same byte as
  // 0x08000000 and 0x00000000.
  ASSERT_EQ(t.model.FlashWriteHalfWordWithNoFFFF(0x08080000, 0xC0DE), 2);
  EXPECT_EQ(t.model.SimFlashReadHalfWord(0x08000000), 0xC0DE);
  EXPECT_EQ(t.model.SimFlashReadHalfWord(0x00000000), 0xC0DE);
  EXPECT_EQ(Count(t.model, 0x08000000), 1);
  uint8_t b[2];
  // The half-word is stored little-endian at the very start of the flash image: 0xDE, then 0xC0.
  ASSERT_TRUE(t.storage->mem.Read(kSimFlashOffset, b, 2));
  EXPECT_EQ(b[0], 0xDE);
  EXPECT_EQ(b[1], 0xC0);
  // The count sits at the same offset in the count map.
  ASSERT_TRUE(t.storage->mem.Read(kFlashCountMapOffset, b, 2));
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 0);
}

TEST(DeviceStorage, WriteCountWrapsFrom0xFFFF) {
  ModelOnImage t;
  const uint32_t a = 0x08001000;
  const uint8_t full[2] = {0xFF, 0xFF};
  // 0x1000 is the low 19 bits of address a, so this sets a's stored count to 0xFFFF before it is
  // programmed.
  t.storage->mem.Write(kFlashCountMapOffset + 0x1000, full, 2);
  // One more program turns the count of 0xFFFF into 0; it does not stop at the top.
  EXPECT_EQ(t.model.FlashWriteHalfWordWithNoFFFF(a, 1), 2);
  EXPECT_EQ(Count(t.model, a), 0);
}

TEST(DeviceStorage, WriteHalfWordsStopsAtTheFirstFailure) {
  ModelOnImage t;
  const uint32_t a = 0x08030000;
  t.model.SimFlashErasePageKeepCounts(a);
  const uint8_t src[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  // Four half-words take eight bytes from src, and the result on success is 4.
  EXPECT_EQ(t.model.SimFlashWriteHalfWords(a, src, 4), 4);
  // Each pair of source bytes is read little-endian: 0x01, 0x02 gives 0x0201.
  EXPECT_EQ(t.model.SimFlashReadHalfWord(a), 0x0201);
  EXPECT_EQ(t.model.SimFlashReadHalfWord(a + 6), 0x0807);

  // The third half-word's flash cannot be written: the first two stay.
  const uint32_t b = a + 0x100;
  t.storage->badWrites.push_back({FlashImageOffset(b + 4), FlashImageOffset(b + 6)});
  // Any failure makes the whole call return 0, even though the first two half-words were already
  // programmed.
  EXPECT_EQ(t.model.SimFlashWriteHalfWords(b, src, 4), 0);
  EXPECT_EQ(t.model.SimFlashReadHalfWord(b), 0x0201);
  EXPECT_EQ(t.model.SimFlashReadHalfWord(b + 2), 0x0403);
  EXPECT_EQ(t.model.SimFlashReadHalfWord(b + 4), 0xFFFF);
  EXPECT_EQ(t.model.SimFlashReadHalfWord(b + 6), 0xFFFF);
  EXPECT_EQ(Count(t.model, b + 4), 0);  // nothing changed, not counted
}

TEST(DeviceStorage, CountMapFailureProgramsButDoesNotCount) {
  ModelOnImage t;
  const uint32_t a = 0x08040000;
  t.model.SimFlashErasePageKeepCounts(a);
  // 0x40000 is the low 19 bits of address a, so only the count write for a fails.
  t.storage->badWrites.push_back({kFlashCountMapOffset + 0x40000, kFlashCountMapOffset + 0x40002});
  EXPECT_EQ(t.model.FlashWriteHalfWordWithNoFFFF(a, 0x4242), 0);
  EXPECT_EQ(t.model.SimFlashReadHalfWord(a), 0x4242);
  EXPECT_EQ(Count(t.model, a), 0);
}

TEST(DeviceStorage, SectorsRoundTripAndStayInsideTheImage) {
  ModelOnImage t;
  uint8_t out[512], in[512];
  for (int i = 0; i < 512; ++i) out[i] = uint8_t(i * 7 + 1);
  // Sectors are 512 bytes, and the last one ends exactly at kDeviceImageSize.
  const uint32_t lastSector = uint32_t(kDeviceImageSize / 512) - 1;
  // The first sector, two inside the image and the last one each round-trip; a return of 0 means
  // success and 1 means failure.
  for (uint32_t sector : {0u, 0x303800u, 0x3F9000u + 3 * 1024 + 1023, lastSector}) {
    EXPECT_EQ(t.model.SimDiskWriteSector(sector, out), 0) << sector;
    std::memset(in, 0, sizeof in);
    EXPECT_EQ(t.model.SimDiskReadSector(sector, in), 0);
    EXPECT_EQ(std::memcmp(in, out, 512), 0);
  }
  // A sector that was never written reads as zeros.
  std::memset(in, 0xAA, sizeof in);
  EXPECT_EQ(t.model.SimDiskReadSector(0x3E0000, in), 0);
  for (uint8_t b : in) ASSERT_EQ(b, 0);
  // Past the end of the image: failure, buffer untouched.
  std::memset(in, 0xAA, sizeof in);
  EXPECT_EQ(t.model.SimDiskReadSector(lastSector + 1, in), 1);
  EXPECT_EQ(t.model.SimDiskWriteSector(lastSector + 1, out), 1);
  // The largest sector number, whose byte offset does not fit in 32 bits, must fail as well and
  // not wrap to a valid sector.
  EXPECT_EQ(t.model.SimDiskReadSector(0xFFFFFFFFu, in), 1);
  for (uint8_t b : in) ASSERT_EQ(b, 0xAA);
}

TEST(DeviceStorage, FailedSectorReadLeavesTheBufferAsItWas) {
  ModelOnImage t;
  uint8_t out[512];
  std::memset(out, 0x11, sizeof out);
  ASSERT_EQ(t.model.SimDiskWriteSector(0x303801, out), 0);
  // A read that fails half-way must not deliver a mix of old and new bytes.
  t.storage->badReads.push_back({0x303801ull * 512 + 300, 0x303801ull * 512 + 301});
  uint8_t in[512];
  std::memset(in, 0x77, sizeof in);
  EXPECT_EQ(t.model.SimDiskReadSector(0x303801, in), 1);
  for (uint8_t b : in) ASSERT_EQ(b, 0x77);
}

TEST(DeviceStorage, TopViewFollowsEveryWriteOfTheModel) {
  ModelOnImage t;
  EXPECT_EQ(t.model.SimFlashTopView(), nullptr);  // null until mapped
  t.model.SimFlashMapView();
  const uint8_t* v = t.model.SimFlashTopView();
  ASSERT_NE(v, nullptr);
  // Index 0x8000 is address 0x08078000, so the view starts at 0x08070000 and runs up to
  // 0x0807FFFF.
  EXPECT_EQ(v[0x8000], 0xFF);  // 0x08078000

  ASSERT_EQ(t.model.FlashWriteHalfWordWithNoFFFF(0x08078000, 0x3412), 2);
  // The view shows the new bytes without being mapped again, in little-endian order.
  EXPECT_EQ(v[0x8000], 0x12);
  EXPECT_EQ(v[0x8001], 0x34);

  // A sector write into the flash image shows through the view too.
  uint8_t sector[512];
  std::memset(sector, 0x5A, sizeof sector);
  // The image sector that holds address 0x0807E000 is index 0xE000 in the view.
  const uint32_t sectorOfKeyPage = uint32_t((kSimFlashOffset + 0x7E000) / 512);
  ASSERT_EQ(t.model.SimDiskWriteSector(sectorOfKeyPage, sector), 0);
  EXPECT_EQ(v[0xE000], 0x5A);
  EXPECT_EQ(v[0xE1FF], 0x5A);

  t.model.SimFlashErasePageKeepCounts(0x0807E000);
  EXPECT_EQ(v[0xE000], 0xFF);

  t.model.SimFlashUnmapView();
  EXPECT_EQ(t.model.SimFlashTopView(), nullptr);
  t.model.SimFlashUnmapView();  // nothing to release: no effect
  EXPECT_EQ(t.model.SimFlashTopView(), nullptr);

  // A view that cannot be read stays null.
  t.storage->badReads.push_back({FlashImageOffset(0x0807FFFF), FlashImageOffset(0x0807FFFF) + 1});
  t.model.SimFlashMapView();
  EXPECT_EQ(t.model.SimFlashTopView(), nullptr);
}

// Without an image every operation gives its failure result and changes nothing.
TEST(DeviceStorage, NoImageGivesTheFailureResults) {
  DeviceModel m;  // the program's form: no image
  std::vector<std::string> log;
  m.SetLogSink([&](const std::string& l) { log.push_back(l); });
  EXPECT_FALSE(m.Storage().Present());

  uint8_t buf[512];
  std::memset(buf, 0x3C, sizeof buf);
  EXPECT_EQ(m.SimDiskReadSector(0, buf), 1);
  for (uint8_t b : buf) ASSERT_EQ(b, 0x3C);
  EXPECT_EQ(m.SimDiskWriteSector(0x303800, buf), 1);
  EXPECT_EQ(m.SimFlashErasePageKeepCounts(0x08078000), 0);
  EXPECT_EQ(m.SimFlashEraseKeepCounts(0x08078000, 4), 0);
  EXPECT_EQ(m.SimFlashEraseKeepCounts(0x08078000, 0), 0);
  EXPECT_EQ(m.FlashWriteHalfWordWithNoFFFF(0x08078000, 1), 0);
  EXPECT_EQ(m.SimFlashWriteHalfWords(0x08078000, buf, 4), 0);
  // Reads give 0 here, not the 0xFFFF of erased flash.
  for (uint32_t a : {0x08000000u, 0x0807E800u, 0x0807F100u, 0x0807FFFEu})
    EXPECT_EQ(m.SimFlashReadHalfWord(a), 0) << std::hex << a;
  uint16_t v;
  EXPECT_FALSE(m.ReadFlashHalfWord(0x08000000, &v));
  EXPECT_FALSE(m.ReadFlashWriteCount(0x08000000, &v));
  m.SimFlashMapView();
  EXPECT_EQ(m.SimFlashTopView(), nullptr);
  EXPECT_TRUE(log.empty());

  // The program's own instance is of this form.
  EXPECT_FALSE(TheDeviceModel().Storage().Present());
}

TEST(DeviceStorage, MemoryImageHoldsOnlyWrittenChunks) {
  MemoryImageStorage s;
  uint8_t b[4] = {1, 2, 3, 4};
  EXPECT_TRUE(s.Write(kDeviceImageSize - 2, b, 2));
  EXPECT_FALSE(s.Write(kDeviceImageSize - 2, b, 4));  // crosses the end
  EXPECT_FALSE(s.Read(kDeviceImageSize, b, 1));
  // A zero-length read at the end of the image succeeds, but a one-byte read there does not.
  EXPECT_TRUE(s.Read(kDeviceImageSize, b, 0));
  EXPECT_TRUE(s.Write(0xFFFE, b, 4));  // across a chunk border
  uint8_t r[4] = {};
  EXPECT_TRUE(s.Read(0xFFFE, r, 4));
  EXPECT_EQ(std::memcmp(r, b, 4), 0);
  // Three chunks were created: one at the end of the image and two for the write that crosses the
  // border; the refused write created none.
  EXPECT_EQ(s.ChunkCount(), 3u);
}

class SparseFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in the pattern in place, so after the call the string names the
    // new directory.
    std::string pattern = (std::filesystem::temp_directory_path() / "zeldevimgXXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // Errors from the removal are collected in ec and ignored, so cleanup never fails a test.
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
};

TEST_F(SparseFile, ImageFileKeepsWhatTheModelWrote) {
  const auto path = dir_ / "ZelKpfBuffer.bin";
  const uint32_t lastSector = uint32_t(kDeviceImageSize / 512) - 1;
  uint8_t sector[512];
  for (int i = 0; i < 512; ++i) sector[i] = uint8_t(255 - i);
  {
    DeviceModel m(std::make_unique<SparseFileStorage>(path.string()));
    ASSERT_TRUE(m.Storage().Present());
    EXPECT_EQ(m.SimFlashEraseKeepCounts(0x0807E800, 2), 2);
    EXPECT_EQ(m.FlashWriteHalfWordWithNoFFFF(0x0807E800, 0xBEEF), 2);
    EXPECT_EQ(m.SimDiskWriteSector(lastSector, sector), 0);
    EXPECT_EQ(m.SimDiskWriteSector(lastSector + 1, sector), 1);
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(uint64_t(st.st_size), kDeviceImageSize);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // st_blocks counts 512-byte units; using well under 16 MiB shows that the unwritten parts of the
  // file take no space.
  EXPECT_LT(uint64_t(st.st_blocks) * 512, 16ull << 20);  // sparse: a few written blocks only

  DeviceModel m(std::make_unique<SparseFileStorage>(path.string()));
  EXPECT_EQ(m.SimFlashReadHalfWord(0x0807E800), 0xBEEF);
  EXPECT_EQ(m.SimFlashReadHalfWord(0x0807E802), 0xFFFF);
  uint16_t c = 0;
  ASSERT_TRUE(m.ReadFlashWriteCount(0x0807E800, &c));
  EXPECT_EQ(c, 1);
  uint8_t in[512] = {};
  EXPECT_EQ(m.SimDiskReadSector(lastSector, in), 0);
  EXPECT_EQ(std::memcmp(in, sector, 512), 0);
  // Never written, inside the file: zeros.
  std::memset(in, 0xAA, sizeof in);
  EXPECT_EQ(m.SimDiskReadSector(5, in), 0);
  for (uint8_t b : in) ASSERT_EQ(b, 0);
}

TEST_F(SparseFile, ReadsPastTheEndOfAShortFileAreZeros) {
  const auto path = dir_ / "short.bin";
  SparseFileStorage s(path.string());
  uint8_t b[3] = {9, 8, 7};
  ASSERT_TRUE(s.Write(1000, b, 3));
  uint8_t r[8];
  std::memset(r, 0xEE, sizeof r);
  // The file ends at byte 1003, so bytes 998 and 999 are a hole and bytes 1003 to 1005 lie past
  // the end; both read as zeros.
  ASSERT_TRUE(s.Read(998, r, 8));  // 2 zeros, 3 bytes, 3 past the end
  const uint8_t expect[8] = {0, 0, 9, 8, 7, 0, 0, 0};
  EXPECT_EQ(std::memcmp(r, expect, 8), 0);
}

// The image is updated in place only when it is a regular file: a link planted at its name
// (even a dangling one) is refused and nothing outside changes; a FIFO is refused without waiting.
TEST_F(SparseFile, ALinkOrAFifoAtTheImageIsNoImage) {
  const auto outside = dir_ / "outside.bin";
  zeltest::WriteBytes(outside, "outside");
  std::filesystem::create_symlink(outside, dir_ / "linked.bin");
  std::filesystem::create_symlink(dir_ / "nowhere.bin", dir_ / "dangling.bin");
  zeltest::MakeFifo(dir_ / "fifo.bin");
  for (const char* name : {"linked.bin", "dangling.bin", "fifo.bin"}) {
    // If opening the FIFO blocked, ReturnsWithoutBlocking would fail the test instead of letting
    // it hang.
    const bool present = zeltest::ReturnsWithoutBlocking(
        name, [&] { return SparseFileStorage((dir_ / name).string()).Present(); });
    EXPECT_FALSE(present) << name;
  }
  EXPECT_EQ(zeltest::ReadBytes(outside), "outside");
  // The dangling link's target must not have been created through the link.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "nowhere.bin"));
}

TEST_F(SparseFile, UnopenableFileIsNoImage) {
  // A file in a folder that does not exist cannot be created, so the storage is not present and
  // every read and write fails.
  SparseFileStorage s((dir_ / "missing-folder" / "img.bin").string());
  EXPECT_FALSE(s.Present());
  uint8_t b[2] = {};
  EXPECT_FALSE(s.Read(0, b, 2));
  EXPECT_FALSE(s.Write(0, b, 2));
}

}  // namespace
