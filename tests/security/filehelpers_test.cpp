// File helpers: listings, byte ranges, whole files, rounding, padding and Fletcher-32.
#include "security/filehelpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "common/hostile_files.h"
#include "security_test_util.h"

namespace fs = std::filesystem;
using namespace zel;
using zeltest::ReadBytes;
using zeltest::WriteBytes;

namespace {

class FileHelpersTest : public zeltest::SecurityTest {
 protected:
  // The helpers take string paths, so P turns a name into a path inside the test folder.
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
};

}  // namespace

// Random words against a textbook Fletcher-32 (sums modulo 65535) written in Python; the
// block-folded sums can stand at 0xFFFF where the textbook one has 0, so halves are compared
// modulo 65535.
TEST_F(FileHelpersTest, Fletcher32AgreesWithATextbookVersionModulo65535) {
  // A fixed seed makes the words the same on every run.
  std::mt19937 rng(7);
  std::string args, expected;
  std::vector<std::vector<uint32_t>> inputs;
  // Counts just below, at and above 180, at 360, and small and large ones besides.
  for (uint32_t count : {1u, 2u, 179u, 180u, 181u, 360u, 1000u, 4097u}) {
    std::vector<uint32_t> w(count);
    for (auto& x : w) x = rng();
    // All-ones words drive the sums to the 0xFFFF-against-0 case that the modulo comparison allows
    // for.
    if (count == 181) std::fill(w.begin(), w.end(), 0xFFFFFFFFu);
    inputs.push_back(w);
    // Python reads each 32-bit word as two little-endian 16-bit halves, in the order they lie in
    // memory.
    std::string bytes(reinterpret_cast<const char*>(w.data()), w.size() * 4);
    WriteBytes(dir_ / ("w" + std::to_string(count)), bytes);
    args += " '" + (dir_ / ("w" + std::to_string(count))).string() + "'";
  }
  const std::string out = zeltest::RunPython(dir_, R"(
import sys, struct
for path in sys.argv[1:]:
    data = open(path, 'rb').read()
    s1 = s2 = 0
    for (w,) in struct.iter_unpack('<H', data):
        s1 = (s1 + w) % 65535
        s2 = (s2 + s1) % 65535
    print(s1, s2)
)",
                                             args);
  std::istringstream in(out);
  for (const auto& w : inputs) {
    uint32_t s1 = 0, s2 = 0;
    // Stops if Python printed fewer lines than there are inputs, and shows what it did print.
    ASSERT_TRUE(in >> s1 >> s2) << out;
    // The count is in 32-bit words, not bytes.
    const uint32_t f = Fletcher32(w.data(), static_cast<uint32_t>(w.size()));
    // The textbook sums start at 0; ours start at 0xFFFF, which is 0 modulo 65535.
    EXPECT_EQ((f & 0xFFFF) % 65535, s1) << w.size();
    EXPECT_EQ((f >> 16) % 65535, s2) << w.size();
  }
}

TEST(RoundUpAndPad, Rows) {
  struct Row {
    uint32_t value, unit, expected;
  };
  for (const Row& r : {Row{0, 8, 0}, Row{8, 8, 8}, Row{9, 8, 16}, Row{1, 1024, 1024},
                       Row{1048577, 1048576, 2097152}, Row{0xFFFFFFFFu, 8, 0}, Row{0xFFFFFFF9u, 8, 0}}) {
    EXPECT_EQ(RoundUpToMultiple(r.value, r.unit), r.expected) << r.value << "/" << r.unit;
    // Both variants have to agree on every row.
    EXPECT_EQ(RoundUpToMultipleB(r.value, r.unit), r.expected);
  }
  // The width counts the minus sign; a wider number is never cut; width 0 still prints "0"; the
  // smallest int64 is printed in full.
  EXPECT_EQ(PadLeftNumber(-5, 4), "  -5");
  EXPECT_EQ(PadLeftNumber(12345, 3), "12345");
  EXPECT_EQ(PadLeftNumber(7, 3), "  7");
  EXPECT_EQ(PadLeftNumber(256, 8), "     256");
  EXPECT_EQ(PadLeftNumber(0, 0), "0");
  EXPECT_EQ(PadLeftNumber(INT64_MIN, 1), "-9223372036854775808");
}

TEST_F(FileHelpersTest, ListingsSortMatchInAnyCaseAndKeepHiddenEntriesApart) {
  for (const char* f : {"b.KKF", "a.kkf", "C.Kkf", ".hidden.kkf", "note.txt"}) WriteBytes(dir_ / f, "x");
  fs::create_directories(dir_ / "Sub.kkf");
  fs::create_directories(dir_ / ".secret.kkf");
  // The link is listed once by name, like any other entry.
  fs::create_directory_symlink(dir_, dir_ / "loop.kkf");  // a link to its own folder
  std::vector<std::string> names{"stale"};
  // The stale name is replaced and matching ignores case; folders and the link count here, but
  // .secret.kkf does not.
  EXPECT_EQ(ListFiles(P("*.kkf"), names), 6);
  EXPECT_EQ(names,
            (std::vector<std::string>{".hidden.kkf", "a.kkf", "b.KKF", "C.Kkf", "loop.kkf", "Sub.kkf"}));
  // The entries listing takes .secret.kkf in place of .hidden.kkf; both sort without regard to
  // case.
  EXPECT_EQ(ListDirEntries(P("*.KKF"), names), 6);
  EXPECT_EQ(names,
            (std::vector<std::string>{".secret.kkf", "a.kkf", "b.KKF", "C.Kkf", "loop.kkf", "Sub.kkf"}));
  // "?" matches exactly one character: a, b and C.
  EXPECT_EQ(ListFiles(P("?.kkf"), names), 3);
  EXPECT_EQ(ListFiles(P(".*"), names), 1) << "never \".\" nor \"..\"";
  EXPECT_EQ(names, std::vector<std::string>{".hidden.kkf"});
  EXPECT_EQ(ListFiles(P("*.rpf"), names), 0);
  EXPECT_TRUE(names.empty());
  // A missing folder gives 0 rather than an error.
  EXPECT_EQ(ListFiles(P("missing/*"), names), 0);
  // Backslashes separate components as well.
  EXPECT_EQ(ListFiles(dir_.string() + "\\Sub.kkf\\*", names), 0);
  WriteBytes(dir_ / "Sub.kkf" / "in.kkf", "y");
  // Once the folder holds a file, the backslash pattern finds it.
  EXPECT_EQ(ListFiles(dir_.string() + "\\Sub.kkf\\*", names), 1);
}

TEST_F(FileHelpersTest, ReadFileRangeCodes) {
  WriteBytes(dir_ / "f", "0123456789");
  uint8_t buf[16] = {};
  EXPECT_EQ(ReadFileRange(P("f"), buf, 6, 4), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "6789");
  std::fill(std::begin(buf), std::end(buf), 0xEE);
  // 6 + 5 passes the 10-byte end: -2, and the buffer is untouched.
  EXPECT_EQ(ReadFileRange(P("f"), buf, 6, 5), -2);
  EXPECT_EQ(buf[0], 0xEE) << "nothing read";
  // Zero bytes inside the file gives 0.
  EXPECT_EQ(ReadFileRange(P("f"), buf, 3, 0), 0);
  EXPECT_EQ(ReadFileRange(P("missing"), buf, 0, 1), -1);
  fs::create_directory(dir_ / "folder");
  EXPECT_EQ(ReadFileRange(P("folder"), buf, 0, 0), -1) << "a folder is not opened as a file";
}

// A sparse file of 4 GiB + 10 bytes is 4 GiB + 10 bytes long, not 10.
TEST_F(FileHelpersTest, SizesAreSeenIn64Bits) {
  // 2^32 + 10, so both the size and the offsets below need more than 32 bits.
  const uint64_t size = (uint64_t{1} << 32) + 10;
  { std::ofstream(dir_ / "big").put('\0'); }
  fs::resize_file(dir_ / "big", size);
  const uint8_t mark[4] = {1, 2, 3, 4};
  // Offset 0xFFFFFFF0 plus 4 bytes lies inside the file, so its length stays the same.
  EXPECT_EQ(WriteFileRange(P("big"), mark, 0xFFFFFFF0u, 4), 4);
  EXPECT_EQ(fs::file_size(dir_ / "big"), size) << "a longer file keeps its length";
  uint8_t buf[16] = {};
  // The read ends exactly at 2^32, still inside the file; buf[3] is the mark's last byte.
  EXPECT_EQ(ReadFileRange(P("big"), buf, 0xFFFFFFF0u, 16), 16);
  EXPECT_EQ(buf[3], 4);
  EXPECT_EQ(ReadFileRange(P("big"), buf, 5, 10), 10);
}

TEST_F(FileHelpersTest, WriteFileRangeGrowsOrKeepsTheFile) {
  const uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // Writing at 1024 into a new file makes it 1040 bytes long.
  EXPECT_EQ(WriteFileRange(P("new"), data, 1024, 16), 16);
  const std::string grown = ReadBytes(dir_ / "new");
  ASSERT_EQ(grown.size(), 1040u);
  EXPECT_EQ(grown.substr(1024), std::string(reinterpret_cast<const char*>(data), 16));
  WriteBytes(dir_ / "hundred", std::string(100, 'a'));
  // Writing inside a longer file replaces 4 bytes and keeps all 100.
  EXPECT_EQ(WriteFileRange(P("hundred"), data, 10, 4), 4);
  EXPECT_EQ(ReadBytes(dir_ / "hundred"), std::string(10, 'a') + "\x01\x02\x03\x04" + std::string(86, 'a'));
  fs::create_directory(dir_ / "folder");
  EXPECT_EQ(WriteFileRange(P("folder"), data, 0, 4), -1);
}

TEST_F(FileHelpersTest, WriteWholeFileCodesAndMode) {
  const uint8_t data[5] = {'h', 'e', 'l', 'l', 'o'};
  WriteBytes(dir_ / "f", "a much longer old content");
  // The shorter content cuts away the old tail.
  EXPECT_EQ(WriteWholeFile(P("f"), data, 5), 5);
  EXPECT_EQ(ReadBytes(dir_ / "f"), "hello");
  EXPECT_EQ(WriteWholeFile(P("key.kkf"), data, 5, 0600), 5);
  EXPECT_EQ(zeltest::ModeOf(dir_ / "key.kkf"), 0600u);
  fs::permissions(dir_ / "f", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  // The mode is applied to a file that already exists as well.
  EXPECT_EQ(WriteWholeFile(P("f"), data, 5, 0600), 5);
  EXPECT_EQ(zeltest::ModeOf(dir_ / "f"), 0600u) << "an existing file gets the mode too";
  fs::create_directory(dir_ / "folder");
  EXPECT_EQ(WriteWholeFile(P("folder"), data, 5), -1);
  // A missing parent folder gives -1.
  EXPECT_EQ(WriteWholeFile(P("missing/f"), data, 5), -1);
  EXPECT_EQ(WriteWholeFile(P(std::string(256, 'n')), data, 5), -1) << "a name over 255 bytes";
  // A device is never written or replaced; a write that fails part way keeps the old file.
  EXPECT_EQ(WriteWholeFile("/dev/full", data, 5), -1);
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
  const std::string big(4096, 'b');
  // With a 100-byte size limit the 4096-byte write fails part way; the lambda negates
  // WriteWholeFile's code, so 2 is expected.
  EXPECT_EQ(
      zeltest::RunWithFileSizeLimit(
          100,
          [&] { return -int(WriteWholeFile(P("f"), reinterpret_cast<const uint8_t*>(big.data()), 4096)); }),
      2);
  // The failed write has left the earlier content in place.
  EXPECT_EQ(ReadBytes(dir_ / "f"), "hello");
}
