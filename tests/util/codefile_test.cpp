/*
 * Tests the code-file readers and the Intel HEX writer. Files that srec_cat and objcopy produce
 * must load byte for byte into an address window, and the writer's Intel HEX must read back both
 * through srec_cat and through LoadCodeFile. The format rules are tables of in-memory texts that
 * RunTable feeds to ParseIntelHex, ParseSRecord and ParseTiTxt. Each reader takes a window start
 * in first plus a window size; on success it sets first and last to the lowest and highest stored
 * address and returns last minus the window start, otherwise a negative code. The fixture gives
 * each test a temporary folder.
 */
#include "util/codefile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/hostile_files.h"
#include "util/filetimes.h"
#include "util/textfile.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

class CodeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs and separate tests out of each other's
    // folders; the folder is emptied first in case an earlier run left it behind.
    dir_ = fs::temp_directory_path() / ("zel_codefile_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  void Write(const std::string& name, const std::string& data) const {
    std::ofstream(Path(name), std::ios::binary) << data;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Runs a shell command in the test folder; the tools are given fixed file names.
  void Run(const std::string& cmd) const {
    // stderr goes into the same pipe, so a failing tool's message shows up in the assertion
    // output.
    const std::string full = "cd '" + dir_.string() + "' && " + cmd + " 2>&1";
    FILE* p = popen(full.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose returns the shell's exit status, so any nonzero exit of the tool fails the test.
    ASSERT_EQ(pclose(p), 0) << cmd << "\n" << out;
  }

  fs::path dir_;
};

std::vector<uint8_t> RandomData(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> d(n);
  for (auto& b : d) b = uint8_t(rng());
  return d;
}

std::string AsString(const std::vector<uint8_t>& d) { return std::string(d.begin(), d.end()); }

// Rewrites LF line ends as CR LF or CR, or puts a UTF-8 byte-order mark in front.
enum class Ends { LF, CRLF, CR, BomCRLF };
// Reshape runs on the tools' output so that the readers meet CR LF, a lone CR and a leading
// byte-order mark; LF text comes back unchanged.
std::string Reshape(const std::string& text, Ends ends) {
  if (ends == Ends::LF) return text;
  std::string out = ends == Ends::BomCRLF ? "\xEF\xBB\xBF" : "";
  for (char c : text) {
    if (c == '\n')
      out += ends == Ends::CR ? "\r" : "\r\n";
    else
      out += c;
  }
  return out;
}

// ---- Files made by srec_cat and objcopy, read back byte for byte ----------

struct RefCase {
  const char* what;
  const char* file;     // name of the file the tool writes (its extension picks the reader)
  const char* command;  // %B = base address, turns r.bin into the file
  uint32_t base;
  uint32_t size;
  Ends ends;
  bool direct;  // read with LoadSRecordFile (an extension LoadCodeFile does not take)
};

TEST_F(CodeFileTest, ReadsWhatReferenceToolsWrite) {
  const RefCase cases[] = {
      {"intel linear", "a.hex", "srec_cat r.bin -binary -offset %B -o a.hex -intel", 0x08000000, 200000,
       Ends::LF, false},
      {"intel across 64K, CRLF", "b.a79", "srec_cat r.bin -binary -offset %B -o b.a79 -intel", 0x0000FF00,
       600, Ends::CRLF, false},
      {"intel App file, CR", "c.ZelvaneApp", "srec_cat r.bin -binary -offset %B -o c.ZelvaneApp -intel",
       0x08000000, 5000, Ends::CR, false},
      {"intel, BOM", "d.zapp", "srec_cat r.bin -binary -offset %B -o d.zapp -intel", 0x100, 3000,
       Ends::BomCRLF, false},
      {"objcopy segment records + start", "e.hex",
       "objcopy -I binary -O ihex --change-addresses %B --set-start 0x1234 r.bin e.hex", 0x00010, 200000,
       Ends::LF, false},
      {"objcopy linear records + start", "f.zelapp",
       "objcopy -I binary -O ihex --change-addresses %B --set-start 0x20000000 r.bin f.zelapp", 0x20000000,
       70000, Ends::CRLF, false},
      {"S19 (S1)", "g.s19", "srec_cat r.bin -binary -offset %B -o g.s19 -motorola -address-length=2", 0x0100,
       40000, Ends::LF, false},
      {"S28 (S2), CRLF", "h.S28", "srec_cat r.bin -binary -offset %B -o h.S28 -motorola -address-length=3",
       0x00123456, 70000, Ends::CRLF, false},
      {"S37 (S3)", "i.s37", "srec_cat r.bin -binary -offset %B -o i.s37 -motorola -address-length=4",
       0x08000000, 70000, Ends::LF, true},
      {"TI-TXT", "j.txt", "srec_cat r.bin -binary -offset %B -o j.txt -ti-txt", 0x0000C000, 70000, Ends::LF,
       false},
      {"TI-TXT, CRLF + BOM", "k.TXT", "srec_cat r.bin -binary -offset %B -o k.TXT -ti-txt", 0x00001000, 333,
       Ends::BomCRLF, false},
  };
  // Each case gets its own seed, so no two cases load the same bytes.
  unsigned seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto data = RandomData(c.size, seed++);
    Write("r.bin", AsString(data));
    std::string cmd = c.command;
    char base[16];
    std::snprintf(base, sizeof base, "0x%X", c.base);
    // %B becomes the base in hex without leading zeros, for example 0x8000000 for 0x08000000.
    cmd.replace(cmd.find("%B"), 2, base);
    Run(cmd);
    Write(c.file, Reshape(Read(c.file), c.ends));

    // A window with 100 spare bytes on each side, prefilled with 0xFF.
    const uint32_t pad = c.base >= 100 ? 100 : c.base;
    const uint32_t start = c.base - pad;
    std::vector<uint8_t> buf(c.size + pad + 100, 0xFF);
    // last starts at a value no case expects, so a reader that leaves it unset fails.
    uint32_t first = start, last = 0x5A5A5A5A;
    const int r = c.direct ? LoadSRecordFile(Path(c.file), buf.data(), uint32_t(buf.size()), last, first)
                           : LoadCodeFile(Path(c.file), buf.data(), uint32_t(buf.size()), last, first);
    EXPECT_EQ(first, c.base);
    EXPECT_EQ(last, c.base + c.size - 1);
    // The result is the offset of the last stored byte from the window start; with pad 100 and
    // size 200000 it is 200099.
    EXPECT_EQ(r, int(last - start));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), buf.begin() + pad));
    // The spare bytes on both sides must keep their 0xFF, so the reader wrote nothing outside the
    // data.
    for (uint32_t i = 0; i < pad; ++i) ASSERT_EQ(buf[i], 0xFF);
    for (size_t i = pad + c.size; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xFF);

    // A window inside the data takes exactly its part.
    std::vector<uint8_t> part(1000, 0xFF);
    // The inner window starts a third of the way in and takes up to 1000 bytes; in the 333-byte
    // case it starts 111 bytes in and takes the remaining 222.
    const uint32_t inner = c.base + c.size / 3;
    const uint32_t n = std::min<uint32_t>(1000, c.size - c.size / 3);
    first = inner;
    const int r2 = c.direct ? LoadSRecordFile(Path(c.file), part.data(), n, last, first)
                            : LoadCodeFile(Path(c.file), part.data(), n, last, first);
    EXPECT_EQ(first, inner);
    EXPECT_EQ(last, inner + n - 1);
    // The file holds data on both sides of this window, so first and last must be exactly the
    // window's ends.
    EXPECT_EQ(r2, int(n - 1));
    EXPECT_TRUE(std::equal(part.begin(), part.begin() + n, data.begin() + c.size / 3));
  }
}

TEST_F(CodeFileTest, WrittenIntelHexReadsBackThroughSrecCat) {
  // 0x2000FFF0 lies 16 bytes below a 64 KiB boundary, so the writer must emit an extended address
  // record in the middle of the data.
  for (uint32_t base : {0x08010000u, 0x00000000u, 0x2000FFF0u}) {
    SCOPED_TRACE(base);
    const auto data = RandomData(150001, base);
    std::vector<std::string> lines;
    const uint32_t records = WriteIntelHex(lines, data.data(), uint32_t(data.size()), base);
    // The count covers data records only, at most 16 bytes each: 150001 bytes give 9376.
    EXPECT_EQ(records, (data.size() + 15) / 16);
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    // srec_cat wants an end-of-file record; the system's own files have none.
    Write("w.hex", text + ":00000001FF\n");
    char cmd[200];
    // The negative offset moves the data back to address 0, so w.bin must equal the input bytes
    // exactly.
    std::snprintf(cmd, sizeof cmd, "srec_cat w.hex -intel -offset -0x%X -o w.bin -binary", base);
    Run(cmd);
    EXPECT_EQ(Read("w.bin"), AsString(data));

    // Our own reader takes it without the end record.
    Write("own.hex", text);
    std::vector<uint8_t> buf(data.size(), 0);
    uint32_t first = base, last = 0;
    EXPECT_EQ(LoadCodeFile(Path("own.hex"), buf.data(), uint32_t(buf.size()), last, first),
              int(data.size() - 1));
    EXPECT_EQ(buf, data);
  }
}

TEST(CodeFile, WriteIntelHexRecordLayout) {
  std::vector<uint8_t> data(0x20000, 0xA5);
  std::vector<std::string> lines;
  // 0x20000 bytes make 8192 data records plus two extended linear address records, one at the
  // start and one before offset 0x10000, so there are 8194 lines.
  EXPECT_EQ(WriteIntelHex(lines, data.data(), uint32_t(data.size()), 0), 8192u);
  ASSERT_EQ(lines.size(), 8194u);
  EXPECT_EQ(lines[0], ":020000040000FA");
  EXPECT_EQ(lines[4097], ":020000040001F9");  // right before the record at 0x10000
  EXPECT_EQ(lines[4098].substr(0, 9), ":10000000");
  EXPECT_EQ(lines.back().substr(0, 9), ":10FFF000");

  // A base that is not a multiple of 16 still never runs a record across 64 KiB.
  lines.clear();
  // From 0xFFF8 the first record takes only the 8 bytes up to the boundary; the upper address then
  // becomes 0001, and the remaining 32 bytes follow in two full records.
  WriteIntelHex(lines, data.data(), 40, 0x0000FFF8);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1].substr(0, 9), ":08FFF800");
  EXPECT_EQ(lines[2], ":020000040001F9");
  EXPECT_EQ(lines[3].substr(0, 9), ":10000000");
  EXPECT_EQ(lines[4].substr(0, 9), ":10001000");
}

TEST(CodeFile, FormatIntelHexRecord) {
  uint8_t rec[64] = {};
  std::string line;
  // A record's data starts at rec[4]; here the two bytes 08 00 form the body of an extended linear
  // address record.
  rec[4] = 0x08;
  rec[5] = 0x00;
  EXPECT_EQ(FormatIntelHexRecord(rec, line, 2, 0, 4), 2u);
  EXPECT_EQ(line, ":020000040800F2");  // as srec_cat writes it
  for (int i = 0; i < 32; ++i) rec[4 + i] = uint8_t(i);
  EXPECT_EQ(FormatIntelHexRecord(rec, line, 32, 0x1234, 0), 32u);
  // 32 data bytes make 75 characters: the colon, 8 characters of count, address and type, 64 of
  // data and 2 of checksum.
  EXPECT_EQ(line.size(), 75u);
  EXPECT_EQ(line.substr(0, 11), ":2012340000");
  // 33 bytes are over the limit, so the result is 0 and the line holds the text HexError.
  EXPECT_EQ(FormatIntelHexRecord(rec, line, 33, 0x1234, 0), 0u);
  EXPECT_EQ(line, "HexError");
  // A record of type 1 with no data is the end-of-file record.
  EXPECT_EQ(FormatIntelHexRecord(rec, line, 0, 0, 1), 0u);
  EXPECT_EQ(line, ":00000001FF");
}

// ---- The format rules, as tables over in-memory texts ----------------------

struct TextCase {
  const char* what;
  const char* text;
  uint32_t start, max;
  int result;
  uint32_t first, last;  // expected on success; on failure the values passed in stay
  std::vector<std::pair<uint32_t, uint8_t>> bytes;  // address, value expected in the window
};

using Parser = int (*)(std::string_view, uint8_t*, uint32_t, uint32_t&, uint32_t&);

// Each window is prefilled with 0xEE and last starts at 0xDEADBEEF, so any byte or value the
// parser leaves alone is visible.
void RunTable(Parser parse, const std::vector<TextCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> buf(c.max, 0xEE);
    uint32_t first = c.start, last = 0xDEADBEEF;
    const int r = parse(c.text, buf.data(), c.max, last, first);
    EXPECT_EQ(r, c.result);
    if (r >= 0) {
      EXPECT_EQ(first, c.first);
      EXPECT_EQ(last, c.last);
    } else {
      EXPECT_EQ(first, c.start);
      EXPECT_EQ(last, 0xDEADBEEFu);
    }
    // Bytes are indexed from the window start; an expected 0xEE means the parser must not have
    // written there.
    for (const auto& [a, v] : c.bytes) EXPECT_EQ(buf[a - c.start], v) << std::hex << a;
  }
}

// A malformed line (no colon, too short, a bad count, or a length that does not match, as with a
// trailing blank) is skipped. A bad checksum or a non-hex digit in an otherwise well-formed record
// fails with -1100, an unknown type fails with -102, and a text with no data in the window gives
// -1.
TEST(CodeFile, IntelHexRules) {
  // Under a segment base a record at offset 0xFFF8 wraps within its 64 KiB, so bytes 8..15 land at
  // 0x10000..0x10007 and the result is 0x1FFFF - 0x10000 = 0xFFFF; under a linear base the same
  // record runs on to 0x08010000. An end record clears the upper address, so the record after it
  // lands at 0x10.
  const std::vector<TextCase> cases = {
      {"plain record, lower case",
       ":0400100001020304e2\n",
       0,
       0x100,
       0x13,
       0x10,
       0x13,
       {{0x10, 1}, {0x13, 4}}},
      {"trailing blank makes the length wrong: skipped",
       ":0400100001020304E2 \n",
       0,
       0x100,
       -1,
       0,
       0,
       {{0x10, 0xEE}}},
      {"wrong checksum", ":0400100001020304E3\n", 0, 0x100, -1100, 0, 0, {}},
      {"non-hex digit in the body", ":04001000010203G4E2\n", 0, 0x100, -1100, 0, 0, {}},
      {"type above 5", ":00000006FA\n", 0, 0x100, -102, 0, 0, {}},
      {"no colon, short line, bad count: skipped",
       "0400100001020304E2\n:0400\n:0G00100001020304E2\n:0400100001020304E2\n",
       0,
       0x100,
       0x13,
       0x10,
       0x13,
       {}},
      {"end record in the middle resets the bases",
       ":020000040800F2\n:0100000011EE\n:00000001FF\n:0100100022CD\n",
       0,
       0x100,
       0x10,
       0x10,
       0x10,
       {{0x10, 0x22}, {0x0, 0xEE}}},
      {"linear: 0xFFF8 record runs on past 64 KiB",
       ":020000040800F2\n:10FFF800000102030405060708090A0B0C0D0E0F81\n",
       0x0800FFF0,
       0x20,
       0x17,
       0x0800FFF8,
       0x08010007,
       {{0x0800FFF8, 0}, {0x0800FFFF, 7}, {0x08010000, 8}, {0x08010007, 15}}},
      {"segment: 0xFFF8 record wraps to the segment start",
       ":020000021000EC\n:10FFF800000102030405060708090A0B0C0D0E0F81\n",
       0x10000,
       0x10000,
       0xFFFF,
       0x10000,
       0x1FFFF,
       {{0x1FFF8, 0}, {0x1FFFF, 7}, {0x10000, 8}, {0x10007, 15}}},
      {"all data outside the window", ":0400100001020304E2\n", 0x1000, 0x100, -1, 0, 0, {}},
      {"window at the top of the address space",
       ":02000004FFFFFC\n:04FFFC0001020304F7\n",
       0xFFFFFFF0,
       0x10,
       0xF,
       0xFFFFFFFC,
       0xFFFFFFFF,
       {{0xFFFFFFFF, 4}}},
      {"start address records ignored",
       ":0400000300001234B3\n:0400000508000123CB\n:0100000011EE\n",
       0,
       4,
       0,
       0,
       0,
       {{0, 0x11}}},
      {"extended address record with one byte", ":0100000408F3\n", 0, 0x100, -1100, 0, 0, {}},
      {"segment address record with three bytes", ":03000002100000EB\n", 0, 0x100, -1100, 0, 0, {}},
      {"empty text", "", 0, 0x100, -1, 0, 0, {}},
  };
  RunTable(ParseIntelHex, cases);
}

TEST(CodeFile, SRecordRules) {
  // S1, S2 and S3 carry 2-, 3- and 4-byte addresses, and S0 and S9 are accepted without storing
  // anything. S4 and S6 give -102, and a record too short for its address gives -1100. When
  // nothing lands in the window the result is 0, with first at the window end and last at its
  // start: an empty range.
  const std::vector<TextCase> cases = {
      {"S1, S2, S3 records",
       "S0030000FC\nS1050010AABB85\nS2060000200102D6\nS307000000300304C1\nS9030000FC\n",
       0,
       0x100,
       0x31,
       0x10,
       0x31,
       {{0x10, 0xAA}, {0x11, 0xBB}, {0x20, 1}, {0x21, 2}, {0x30, 3}, {0x31, 4}}},
      {"nothing in the window gives 0 and an empty range",
       "S1050010AABB85\n",
       0x1000,
       0x100,
       0,
       0x1100,
       0x1000,
       {}},
      {"wrong checksum", "S1050010AABB86\n", 0, 0x100, -1100, 0, 0, {}},
      {"non-hex in the body", "S1050010AAXB85\n", 0, 0x100, -1100, 0, 0, {}},
      {"S4", "S4030000FC\n", 0, 0x100, -102, 0, 0, {}},
      {"S6", "S6030000FC\n", 0, 0x100, -102, 0, 0, {}},
      {"S2 too short for its address", "S2030000FC\n", 0, 0x100, -1100, 0, 0, {}},
      {"S3 too short for its address", "S304000000FB\n", 0, 0x100, -1100, 0, 0, {}},
      {"malformed lines skipped",
       "\nX1050010AABB84\nS105\nSX050010AABB84\nS1050010AABB85 \nS1050010AABB85\n",
       0,
       0x100,
       0x11,
       0x10,
       0x11,
       {}},
  };
  RunTable(ParseSRecord, cases);
}

TEST(CodeFile, TiTxtRules) {
  // Data before any @ line goes to the window start, and both q and Q end the text; without one
  // the result is -1 even though bytes were already stored. Pairs need a separating space (-104),
  // a non-hex pair gives -105, and an address with a non-hex digit or more than eight digits gives
  // -303.
  const std::vector<TextCase> cases = {
      {"three pairs", "@10\nAA BB CC\nq\n", 0, 0x100, 0x12, 0x10, 0x12, {{0x10, 0xAA}, {0x12, 0xCC}}},
      {"three pairs and a trailing space", "@10\nAA BB CC \nQ", 0, 0x100, 0x12, 0x10, 0x12, {{0x12, 0xCC}}},
      {"data before any address starts at the window start",
       "01 02\nq\n",
       0x40,
       0x10,
       1,
       0x40,
       0x41,
       {{0x41, 2}}},
      {"a lone last character is ignored", "@0\nAA B\nq\n", 0, 0x10, 0, 0, 0, {{0, 0xAA}, {1, 0xEE}}},
      {"two pairs without a space", "@0\nAABB\nq\n", 0, 0x10, -104, 0, 0, {}},
      {"a pair holding X", "@0\nAX BB\nq\n", 0, 0x10, -105, 0, 0, {}},
      {"no q line though bytes were stored", "@0\nAA BB\n", 0, 0x10, -1, 0, 0, {{0, 0xAA}}},
      {"empty text", "", 0, 0x10, -1, 0, 0, {}},
      {"@ with nothing after it", "@\nAA\nq\n", 0, 0x10, -1, 0, 0, {}},
      {"address with a non-hex digit", "@12G\nq\n", 0, 0x10, -303, 0, 0, {}},
      {"address of nine digits", "@100000000\nAA\nq\n", 0, 0x10, -303, 0, 0, {}},
      {"eight-digit address",
       "@FFFFFFFF\nAA BB\nq\n",
       0xFFFFFFF0,
       0x10,
       0xF,
       0xFFFFFFFF,
       0xFFFFFFFF,
       {{0xFFFFFFFF, 0xAA}}},
      {"lines that start with no hex digit are skipped", "@0\n\n; note\nAA\nq\n", 0, 0x10, 0, 0, 0, {}},
      {"nothing stored gives an empty range", "@1000\nAA\nq\n", 0, 0x10, 0, 0x10, 0, {}},
  };
  RunTable(ParseTiTxt, cases);

  // Addresses never wrap past 0xFFFFFFFF into a window that reaches over the top.
  std::vector<uint8_t> top(0x20, 0xEE);
  uint32_t tf = 0xFFFFFFF0, tl = 0;
  EXPECT_EQ(ParseTiTxt("@FFFFFFFF\nAA BB CC\nq\n", top.data(), 0x20, tl, tf), 0xF);
  EXPECT_EQ(tf, 0xFFFFFFFFu);
  EXPECT_EQ(tl, 0xFFFFFFFFu);
  EXPECT_EQ(top[0xF], 0xAA);
  EXPECT_EQ(top[0x10], 0xEE);
  std::fill(top.begin(), top.end(), 0xEE);
  tf = 0xFFFFFFF0;
  // The Intel record carries eight bytes from 0xFFFFFFFC, and only the first four fit below the
  // top.
  EXPECT_EQ(ParseIntelHex(":02000004FFFFFC\n:08FFFC000102030405060708D9\n", top.data(), 0x20, tl, tf), 0xF);
  EXPECT_EQ(tf, 0xFFFFFFFCu);
  EXPECT_EQ(tl, 0xFFFFFFFFu);
  EXPECT_EQ(top[0xF], 4);
  EXPECT_EQ(top[0x10], 0xEE);

  // A data line of 96 characters or more.
  std::string longLine = "@0\n";
  // 32 pairs with their spaces make 96 characters, which the reader refuses with -103 without
  // parsing the pairs.
  for (int i = 0; i < 32; ++i) longLine += "AA ";
  longLine += "\nq\n";
  std::vector<uint8_t> buf(0x100);
  uint32_t first = 0, last = 0;
  EXPECT_EQ(ParseTiTxt(longLine, buf.data(), 0x100, last, first), -103);
  // "AA" followed by 93 blanks makes 95 characters, under the limit, so the line is parsed and
  // fails with -105, the code a pair holding a non-hex character also gets.
  longLine = "@0\n" + std::string(95 - 2, ' ').insert(0, "AA") + "\nq\n";
  EXPECT_EQ(ParseTiTxt(longLine, buf.data(), 0x100, last, first), -105);  // 95 characters: walked
}

// The extension picks the reader and is matched without regard to case. .elf, no extension at all,
// or an extension found only in a folder name gives -9 before any file is opened, while a known
// extension on a missing file or on a folder gives -100.
TEST_F(CodeFileTest, DispatchByExtension) {
  Write("x.HEX", ":0100000011EE\n");
  Write("x.elf", ":0100000011EE\n");
  Write("plain", ":0100000011EE\n");
  fs::create_directories(dir_ / "d.hex");
  Write("d.hex/file", ":0100000011EE\n");
  uint8_t buf[16];
  uint32_t first = 0, last = 0;
  EXPECT_EQ(LoadCodeFile(Path("x.HEX"), buf, 16, last, first), 0);
  EXPECT_EQ(buf[0], 0x11);
  EXPECT_EQ(LoadCodeFile(Path("x.elf"), buf, 16, last, first), -9);
  EXPECT_EQ(LoadCodeFile(Path("missing.elf"), buf, 16, last, first), -9);  // refused before opening
  EXPECT_EQ(LoadCodeFile(Path("plain"), buf, 16, last, first), -9);
  EXPECT_EQ(LoadCodeFile(Path("d.hex/file"), buf, 16, last, first), -9);
  for (const char* name : {"missing.hex", "missing.s19", "missing.txt", "missing.bin"})
    EXPECT_EQ(LoadCodeFile(Path(name), buf, 16, last, first), -100) << name;
  EXPECT_EQ(LoadCodeFile(Path("d.hex"), buf, 16, last, first), -100);  // a folder is no file
}

// A FIFO in place of a code file returns the reader's failure at once (nothing ever writes to
// it, so a blocking open would wait for ever), also when a link leads to it. A link to a good
// file (the user chose it: "firmware-latest.hex -> firmware-1.2.hex") reads as that file.
TEST_F(CodeFileTest, AFifoInPlaceOfACodeFileIsRefusedAndALinkIsFollowed) {
  Write("good.hex", ":0100000011EE\n");
  zeltest::MakeFifo(Path("pipe"));
  struct Case {
    const char* name;
    int fifo;  // result for a FIFO
  };
  // A FIFO gives -100 for the text formats and -101 for the binary reader.
  const Case cases[] = {{"c.hex", -100}, {"c.a79", -100}, {"c.s19", -100}, {"c.txt", -100}, {"c.bin", -101}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t buf[16] = {}, want[16] = {};
    uint32_t first = 0, last = 0, wantFirst = 0, wantLast = 0;
    zeltest::MakeFifo(Path(c.name));
    EXPECT_EQ(zeltest::ReturnsWithoutBlocking(
                  c.name, [&] { return LoadCodeFile(Path(c.name), buf, 16, last, first); }),
              c.fifo);
    fs::remove(Path(c.name));
    fs::create_symlink(Path("pipe"), Path(c.name));
    // A link to the FIFO must give the same result as the FIFO itself.
    EXPECT_EQ(zeltest::ReturnsWithoutBlocking(
                  c.name, [&] { return LoadCodeFile(Path(c.name), buf, 16, last, first); }),
              c.fifo);
    fs::remove(Path(c.name));
    // The same bytes in a plain file of that name, and through a link to good.hex.
    const std::string copy = std::string("copy_") + c.name;
    fs::copy_file(Path("good.hex"), Path(copy));
    // The copy is read under its own name first, giving the result and bytes that the link must
    // reproduce.
    const int direct = LoadCodeFile(Path(copy), want, 16, wantLast, wantFirst);
    fs::create_symlink(Path("good.hex"), Path(c.name));
    EXPECT_EQ(LoadCodeFile(Path(c.name), buf, 16, last, first), direct);
    EXPECT_EQ(std::memcmp(buf, want, sizeof buf), 0);
  }
  // The other whole-file readers of this layer: a FIFO refused, as false; a link followed only
  // by a reader of a chosen file.
  std::string data;
  FileTimesMs2000 times;
  zeltest::MakeFifo(Path("f"));
  EXPECT_FALSE(zeltest::ReturnsWithoutBlocking(
      "text", [&] { return ReadWholeFile(Path("f"), data, Links::kFollow); }));
  EXPECT_FALSE(zeltest::ReturnsWithoutBlocking("times", [&] { return ReadFileTimesMs2000(Path("f"), times); }));
  fs::create_symlink(Path("good.hex"), Path("l"));
  // Without Links::kFollow, ReadWholeFile refuses the link, while ReadFileTimesMs2000 below reads
  // through it.
  EXPECT_FALSE(ReadWholeFile(Path("l"), data));
  EXPECT_TRUE(ReadWholeFile(Path("l"), data, Links::kFollow));
  EXPECT_EQ(data, ":0100000011EE\n");
  EXPECT_TRUE(ReadFileTimesMs2000(Path("l"), times));
  EXPECT_NE(times.write, 0u);
}

TEST_F(CodeFileTest, BinaryFiles) {
  Write("ten.bin", "0123456789");
  Write("empty.bin", "");
  uint8_t buf[16];
  std::memset(buf, 0xEE, sizeof buf);
  uint32_t first = 0x1000, last = 0;
  // A binary file loads at the window start given in first, which stays unchanged, and is cut to
  // the window: 4 of its 10 bytes, result 3.
  EXPECT_EQ(LoadCodeFile(Path("ten.bin"), buf, 4, last, first), 3);
  EXPECT_EQ(first, 0x1000u);
  EXPECT_EQ(last, 0x1003u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "0123");
  EXPECT_EQ(buf[4], 0xEE);
  EXPECT_EQ(LoadBinFile(Path("ten.bin"), buf, 16, last, first), 9);
  EXPECT_EQ(last, 0x1009u);
  // An empty file and a zero-size window both give -103, and a missing file gives -100.
  EXPECT_EQ(LoadBinFile(Path("empty.bin"), buf, 16, last, first), -103);
  EXPECT_EQ(LoadBinFile(Path("ten.bin"), buf, 0, last, first), -103);
  EXPECT_EQ(LoadBinFile(Path("none.bin"), buf, 16, last, first), -100);
}

TEST(CodeFile, BufToAnsiString) {
  std::vector<uint8_t> big(10000, 'a');
  std::string s;
  // The string is capped at 8192 characters.
  EXPECT_EQ(BufToAnsiString(s, big.data(), uint32_t(big.size())), 8192u);
  EXPECT_EQ(s.size(), 8192u);
  const uint8_t name[8] = {'a', 'b', 'c', 0, 'x', 'y', 0, 0};
  // Copying stops at the first zero byte, or at the given length if that comes first.
  EXPECT_EQ(BufToAnsiString(s, name, 8), 3u);
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(BufToAnsiString(s, name, 2), 2u);
  EXPECT_EQ(s, "ab");
}

}  // namespace
}  // namespace zel
