// Key records from a Python writer through the readers, the serial and time-stamp helpers
// against their rows and Python's datetime, path tests and copying or moving key folders.
#include "security/keyrecords.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "security/pathnames.h"
#include "security_test_util.h"
#include "util/calendar.h"

namespace fs = std::filesystem;
using namespace zel;
using zeltest::ModeOf;
using zeltest::ReadBytes;
using zeltest::WriteBytes;

namespace {

// Fixture over zeltest::SecurityTest; its dir_ holds every file a test writes, and relative
// program paths resolve under it, as ExactPathsAreComparedAbsoluteAndNormal shows.
class KeyRecordsTest : public zeltest::SecurityTest {
 protected:
  // Full path of a name under dir_, as a string, the form the readers and path helpers take.
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
};

// Writes key records the way the key workflows lay them out, with crcmod's CRC-32/MPEG-2,
// and the damaged variants the readers must tell apart.
const char kWriter[] = R"(
import sys, os, struct, crcmod
crc = crcmod.predefined.mkCrcFun('crc-32-mpeg')
d = sys.argv[1]
def kkf(tag, first, last):
    r = bytearray(96)
    r[0:4] = tag
    r[4:36] = bytes(range(1, 33))
    r[36:40] = bytes.fromhex('a1b2c3d4')
    r[40:48] = b'Creator\0'
    r[48:52] = struct.pack('<I', 123456789)
    r[52:66] = bytes.fromhex('0123456789abcdef0123456789ab')
    r[66:68] = b'\x55\x55'
    r[68:84] = bytes(range(100, 116))
    r[84:88] = struct.pack('<I', crc(bytes(r[4:84])))
    r[88:92] = struct.pack('<HH', first, last)
    r[92:96] = b'\x55' * 4
    return r
def usekkf(tag, source):
    r = bytearray(156)
    r[0:4] = tag
    r[4:36] = bytes(range(50, 82))
    r[36:68] = source[36:68]
    r[68:84] = bytes(range(200, 216))
    r[84:88] = struct.pack('<I', crc(bytes(r[4:84])))
    r[88:96] = source[88:96]
    r[96:100] = struct.pack('<HH', 0, 999)
    r[100:116] = bytes(range(16))
    r[116:120] = bytes(4)
    r[120:128] = b'\xff' * 8
    r[128:152] = bytes(range(24))
    r[152:156] = struct.pack('<I', crc(bytes(r[96:152])))
    return r
def put(name, data):
    open(os.path.join(d, name), 'wb').write(bytes(data))
root = kkf(b'Root', 0, 999)
put('root.kkf', root)
put('file.kkf', kkf(b'File', 100, 199))
put('lower.kkf', kkf(b'root', 0, 999))
bad = bytearray(root); bad[50] ^= 1; put('crc.kkf', bad)
slot = bytearray(root); slot[88] = 7; slot[91] = 9; put('slot.kkf', slot)
put('short.kkf', root[:95])
put('long.kkf', root + b'\x00')
put('r.usekkf', usekkf(b'UseR', root))
put('f.usekkf', usekkf(b'UseF', root))
put('x.usekkf', usekkf(b'Usex', root))
blk = usekkf(b'UseR', root); blk[130] ^= 0x80; put('block.usekkf', blk)
put('root.usekkf', root + bytes(60))  # a root key is no use record: its block CRC fails
print('ok')
)";

}  // namespace

TEST_F(KeyRecordsTest, RecordsFromAnIndependentWriterReadAsTheirKind) {
  // The writer prints only ok and a newline on success, so a Python error or a missing crcmod
  // module fails here before any row runs; the folder path goes in as the script's argument.
  ASSERT_EQ(zeltest::RunPython(dir_, kWriter, "'" + dir_.string() + "'"), "ok\n");
  // A folder named like a key file, which the reader must report as missing (-1) rather than as a
  // short record.
  fs::create_directory(dir_ / "folder.kkf");
  struct Row {
    const char* name;
    int kkf;
  };
  // Codes the rows pin: 1 for tag Root, 2 for File, 0 for any other tag such as lower-case root,
  // -3 for a CRC mismatch, -2 for a size it refuses, -1 for nothing readable. slot.kkf still reads
  // 1 because bytes 88..91 lie outside the CRC range 4..83, and long.kkf (97 bytes) reads 1 while
  // short.kkf (95 bytes) reads -2.
  for (const Row& r :
       {Row{"root.kkf", 1}, Row{"file.kkf", 2}, Row{"lower.kkf", 0}, Row{"crc.kkf", -3}, Row{"slot.kkf", 1},
        Row{"short.kkf", -2}, Row{"long.kkf", 1}, Row{"missing.kkf", -1}, Row{"folder.kkf", -1}}) {
    uint8_t buf[96] = {};
    EXPECT_EQ(ReadKkfFile(P(r.name), buf), r.kkf) << r.name;
  }
  uint8_t rec[96];
  ASSERT_EQ(ReadKkfFile(P("root.kkf"), rec), 1);
  // KkfRecord's fields must sit at the writer's offsets: check at 36, creator at 40, serial at 52,
  // so serial[13] is the writer's byte 65, 0xab.
  const auto* k = reinterpret_cast<const KkfRecord*>(rec);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(k->creator)), "Creator");
  EXPECT_EQ(k->check[0], 0xA1);
  EXPECT_EQ(k->serial[13], 0xAB);
  // Use records are 156 bytes: tags UseR and UseF read 3 and 4, an unknown tag 0. block.usekkf
  // flips bit 7 of byte 130, inside the second CRC's range 96..151, so the first CRC passes and -3
  // comes from the block CRC; a 96-byte key file reads -2.
  for (const Row& r : {Row{"r.usekkf", 3}, Row{"f.usekkf", 4}, Row{"x.usekkf", 0}, Row{"block.usekkf", -3},
                       Row{"root.usekkf", -3}, Row{"root.kkf", -2}, Row{"missing.usekkf", -1}}) {
    uint8_t buf[156] = {};
    EXPECT_EQ(ReadUseKkfFile(P(r.name), buf), r.kkf) << r.name;
  }
}

TEST(SerialHelpers, Rows) {
  // A valid serial is 98 followed by 28 hex digits, 30 characters in all.
  const std::string good = "98" + std::string("0123456789ABCDEF0123456789AB");
  struct Row {
    std::string text;
    bool valid;
  };
  // 29 and 31 characters, a non-hex G, a 99 prefix and empty text fail; lower-case hex passes.
  for (const Row& r :
       {Row{good, true}, Row{"98" + std::string(27, '0'), false}, Row{"98" + std::string(29, '0'), false},
        Row{"98" + std::string(27, '0') + "G", false}, Row{"99" + std::string(28, '0'), false},
        Row{"98abcdef" + std::string(22, 'f'), true}, Row{"", false}}) {
    EXPECT_EQ(IsValidDeviceSN(r.text), r.valid) << r.text;
  }
  // ShortSerial keeps characters 0..7 and 24..27: for good that is 98012345 plus 6789, giving
  // 980123456789.
  std::string s = good;
  EXPECT_TRUE(ShortSerial(s));
  EXPECT_EQ(s, "98012345" + good.substr(24, 4));
  EXPECT_EQ(s.size(), 12u);
  // Text that is no valid serial makes ShortSerial return false and leaves it as given.
  std::string bad = "99";
  EXPECT_FALSE(ShortSerial(bad));
  EXPECT_EQ(bad, "99");

  // Filled with 0x11 so the failed conversion can be seen to write nothing.
  uint8_t bytes[15];
  std::fill(std::begin(bytes), std::end(bytes), 0x11);
  EXPECT_FALSE(SerialTextToBytes("98xyz", bytes));
  EXPECT_EQ(bytes[0], 0x11) << "untouched";
  // The 30 hex digits pack two per byte into 15 bytes, lower case accepted: 98 gives 0x98, ab
  // gives 0xAB, the final 45 gives 0x45.
  const std::string lower = "98abcdef0123456789abcdef012345";
  ASSERT_TRUE(SerialTextToBytes(lower, bytes));
  EXPECT_EQ(bytes[0], 0x98);
  EXPECT_EQ(bytes[1], 0xAB);
  EXPECT_EQ(bytes[14], 0x45);
  // SerialBytesToText overwrites keep with upper-case hex; a first byte of 0x97 fails and leaves
  // the text from the earlier call.
  std::string text = "keep";
  ASSERT_TRUE(SerialBytesToText(bytes, text));
  EXPECT_EQ(text, UpperAscii(lower));
  bytes[0] = 0x97;
  EXPECT_FALSE(SerialBytesToText(bytes, text));
  EXPECT_EQ(text, UpperAscii(lower));
}

TEST(TimeStamps, FoldingRows) {
  struct Row {
    const char* text;
    bool ok;
    const char* formatted;  // FormatTimeStampMs of the parsed record
  };
  // Each parsed record is formatted with milliseconds, so a stamp without them ends in _000.
  // Underscores between fields are skipped while a hyphen fails the parse, fewer than eight digits
  // fail, and the day is never checked against the month.
  for (const Row& r : {
           Row{"20240131_235959", true, "20240131_235959_000"},
           Row{"20241301", true, "20240101_000000_000"},   // month 13 gives 1
           Row{"19990615", true, "20990615_000000_000"},   // year 1999 gives 2099
           Row{"20240100", true, "20240101_000000_000"},   // day 00 gives 1
           Row{"202401311", true, "20240131_000000_000"},  // nine digits: hour stays 0
           Row{"2024_01_31_12_34_56_789", true, "20240131_123456_789"},
           Row{"20240231_000000", true, "20240231_000000_000"},  // February 31 stays
           Row{"2024-01-31", false, ""},
           Row{"2024013", false, ""},
           Row{"", false, ""},
       }) {
    SystemTime st{};
    EXPECT_EQ(ParseTimeStamp(r.text, st), r.ok) << r.text;
    if (!r.ok) continue;
    std::string out;
    EXPECT_TRUE(FormatTimeStampMs(out, st));
    EXPECT_EQ(out, r.formatted) << r.text;
  }
  // Hour 24 folds to 0 without advancing the day, and FormatTimeStamp writes no milliseconds.
  SystemTime st{};
  st.wYear = 2024;
  st.wMonth = 5;
  st.wDay = 6;
  st.wHour = 24;
  std::string out;
  FormatTimeStamp(out, st);
  EXPECT_EQ(out, "20240506_000000");
  EXPECT_EQ(st.wHour, 0) << "the caller's record is folded too";
  // AppendZeroPadded pads to the width but never cuts: 7 at width 3 appends 007, 1234 appends all
  // four digits.
  std::string z = "x";
  AppendZeroPadded(z, 7, 3);
  AppendZeroPadded(z, 1234, 3);
  EXPECT_EQ(z, "x0071234");
}

// Random stamps formatted by Python's datetime read back to the same seconds since 2000.
TEST_F(KeyRecordsTest, TimeStampsAgreeWithPythonsDatetime) {
  // Each line holds a stamp and its milliseconds since the start of 2000 as datetime computes
  // them; seed 5 gives the same 200 stamps on every run, spread over about 100 years.
  const std::string out = zeltest::RunPython(dir_, R"(
import datetime, random
random.seed(5)
base = datetime.datetime(2000, 1, 1)
for _ in range(200):
    t = base + datetime.timedelta(milliseconds=random.randrange(0, 100 * 365 * 86400 * 1000))
    print(t.strftime('%Y%m%d_%H%M%S_') + '%03d' % (t.microsecond // 1000), (t - base) // datetime.timedelta(milliseconds=1))
)");
  std::istringstream in(out);
  std::string stamp;
  uint64_t ms = 0;
  int rows = 0;
  // Reading stops at the first pair that does not parse; the count check below catches short or
  // empty output.
  while (in >> stamp >> ms) {
    SystemTime st{};
    ASSERT_TRUE(ParseTimeStamp(stamp, st)) << stamp;
    EXPECT_EQ(SystemTimeToMs2000(st), ms) << stamp;
    std::string again;
    // Formatting the parsed record must give back the exact text, milliseconds included.
    FormatTimeStampMs(again, st);
    EXPECT_EQ(again, stamp);
    ++rows;
  }
  EXPECT_EQ(rows, 200) << out;
}

TEST_F(KeyRecordsTest, PathTests) {
  // An upper-case extension, which the lower-case wildcard below still matches, so the match
  // ignores case.
  WriteBytes(dir_ / "a.KKF", "x");
  fs::create_directory(dir_ / "Folder");
  EXPECT_TRUE(PathExists(P("Folder")));
  // A trailing separator and a wildcard pattern both count as existing; a pattern with no match
  // does not.
  EXPECT_TRUE(PathExists(P("Folder/")));
  EXPECT_TRUE(PathExists(P("*.kkf")));
  EXPECT_FALSE(PathExists(P("*.rpf")));
  // FileExistsA is true only when the entry has the attribute asked for: the folder has
  // kAttrDirectory, the plain file kAttrArchive but not kAttrDirectory.
  EXPECT_TRUE(FileExistsA(P("Folder"), kAttrDirectory));
  EXPECT_FALSE(FileExistsA(P("a.KKF"), kAttrDirectory));
  EXPECT_TRUE(FileExistsA(P("a.KKF"), kAttrArchive));
  // Every trailing separator of either kind goes, so a path of separators only becomes empty;
  // AddTrailingBackslash replaces the trailing run with a single slash.
  std::string t = "a\\b//\\";
  TrimTrailingBackslash(t);
  EXPECT_EQ(t, "a\\b");
  t = "\\\\";
  TrimTrailingBackslash(t);
  EXPECT_EQ(t, "");
  t = "a/b\\\\";
  AddTrailingBackslash(t);
  EXPECT_EQ(t, "a/b/");
}

TEST_F(KeyRecordsTest, CopyAndMoveKeyFilesKeepModesAndSkipHiddenEntriesAndLinks) {
  // The source gets a subfolder, a dot file and a link back to itself, so a copy that followed the
  // link would recurse without end.
  const fs::path src = dir_ / "KKF" / "ToSet", dst = dir_ / "OldKkf" / "ToSet";
  fs::create_directories(src / "sub");
  WriteBytes(src / "a.kkf", "A");
  WriteBytes(src / "sub" / "b.kkf", "B");
  WriteBytes(src / ".hidden.kkf", "H");
  fs::permissions(src / "a.kkf", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(src / "sub" / "b.kkf", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directory_symlink(src, src / "loop");
  // A source spelt with a trailing backslash is accepted and 1 reports success; files come out at
  // 0600 and each folder the copy makes, OldKkf included, at 0700.
  EXPECT_EQ(CopyKeyFiles(src.string() + "\\", dst.string(), 0), 1);
  EXPECT_EQ(ReadBytes(dst / "a.kkf"), "A");
  EXPECT_EQ(ReadBytes(dst / "sub" / "b.kkf"), "B");
  EXPECT_FALSE(fs::exists(dst / ".hidden.kkf"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "loop"))) << "a link is not followed";
  EXPECT_EQ(ModeOf(dst / "a.kkf"), 0600u);
  EXPECT_EQ(ModeOf(dst / "sub" / "b.kkf"), 0600u);
  EXPECT_EQ(ModeOf(dir_ / "OldKkf"), 0700u);
  EXPECT_EQ(ModeOf(dst / "sub"), 0700u);

  // Moving walks the same way: top-level files leave the source, the subfolder is copied and
  // stays, the dot file is neither moved nor removed.
  const fs::path moved = dir_ / "Moved";
  EXPECT_EQ(MoveKeyFiles(src.string(), moved.string(), 0), 1);
  EXPECT_FALSE(fs::exists(src / "a.kkf")) << "files are moved";
  EXPECT_TRUE(fs::exists(src / "sub" / "b.kkf")) << "subfolders are copied, not moved";
  EXPECT_TRUE(fs::exists(src / ".hidden.kkf"));
  EXPECT_EQ(ReadBytes(moved / "a.kkf"), "A");
  EXPECT_EQ(ModeOf(moved / "a.kkf"), 0600u);

  // An empty source still reports 1 without making the target; a missing source reports 0.
  fs::create_directories(dir_ / "empty");
  EXPECT_EQ(CopyKeyFiles((dir_ / "empty").string(), (dir_ / "nothing").string(), 0), 1);
  EXPECT_FALSE(fs::exists(dir_ / "nothing")) << "an empty folder creates nothing";
  EXPECT_EQ(CopyKeyFiles((dir_ / "missing").string(), (dir_ / "nothing").string(), 0), 0);
}

TEST_F(KeyRecordsTest, KeyFilesAndTheirFoldersAreTheUsersAlone) {
  // Only the tag is set, the other 92 bytes are zero. WriteKeyFile returns the byte count written
  // and makes each missing folder on the way at 0700, the file at 0600.
  const uint8_t record[96] = {'R', 'o', 'o', 't'};
  const fs::path file = dir_ / "KKF" / "98ABC" / "set" / "x_RootKey.kkf";
  EXPECT_EQ(WriteKeyFile(file.string(), record, 96), 96);
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_EQ(ModeOf(dir_ / "KKF"), 0700u);
  EXPECT_EQ(ModeOf(dir_ / "KKF" / "98ABC" / "set"), 0700u);
}

TEST_F(KeyRecordsTest, ExactPathsAreComparedAbsoluteAndNormal) {
  // A relative path resolves under dir_; backslashes, a trailing separator, . and .. are
  // normalised, but case is kept, so two spellings differing in case compare unequal.
  EXPECT_EQ(NormalProgramPath(ctx_, "KKF\\98ABC\\"), dir_ / "KKF" / "98ABC");
  EXPECT_EQ(NormalProgramPath(ctx_, dir_.string() + "/KKF/./x/../98ABC"), dir_ / "KKF" / "98ABC");
  EXPECT_NE(NormalProgramPath(ctx_, "KKF/98abc"), NormalProgramPath(ctx_, "KKF/98ABC"))
      << "case still differs";
}
