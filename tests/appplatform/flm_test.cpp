// The FLM reader over flm_demo.flm (built by arm-none-eabi-gcc): the head
// against the symbols arm-none-eabi-readelf prints, the code area and the
// code dump against the bytes arm-none-eabi-objcopy extracts, the CRCs
// against python3 crcmod, the variants, and hostile files that must leave the
// buffer untouched.
#include "appstate/flm.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <map>
#include <sstream>

#include "common/crypto_test_util.h"
#include "device/deviceprofile.h"
#include "util/byteorder.h"
#include "util/crc.h"

using namespace zel;
using namespace zeltest;

namespace {

const std::string kDir = ZEL_THUMB_APP_DIR;
const std::string kDemo = kDir + "/flm_demo.flm";
constexpr uint32_t kCapacity = 0x4000;

struct ElfSymbol {
  uint32_t value, size, info, shndx;
  std::string type, name;
};

// The symbol table as arm-none-eabi-readelf -sW prints it.
std::vector<ElfSymbol> ReadelfSymbols(const std::string& path) {
  std::istringstream in(RunCommand("arm-none-eabi-readelf -sW '" + path + "'"));
  std::vector<ElfSymbol> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string num, value, size, type, bind, vis, ndx, name;
    if (!(l >> num >> value >> size >> type >> bind >> vis >> ndx) || num.back() != ':' ||
        !std::isdigit(uint8_t(num[0])))
      continue;
    std::getline(l >> std::ws, name);
    const uint32_t t = type == "OBJECT"    ? 1
                       : type == "FUNC"    ? 2
                       : type == "SECTION" ? 3
                       : type == "FILE"    ? 4
                                           : 0;
    const uint32_t b = bind == "GLOBAL" ? 1 : bind == "WEAK" ? 2 : 0;
    const uint32_t shndx = ndx == "UND" ? 0 : ndx == "ABS" ? 0xFFF1 : uint32_t(std::stoul(ndx));
    out.push_back({uint32_t(std::stoul(value, nullptr, 16)), uint32_t(std::stoul(size, nullptr, 0)),
                   b << 4 | t, shndx, type, name});
  }
  return out;
}

// One section's bytes as arm-none-eabi-objcopy extracts them.
Bytes ObjcopySection(const std::string& path, const std::string& section, const TempDir& dir) {
  const std::string out = (dir.Path() / (section + ".bin")).string();
  int st = 0;
  RunCommand("arm-none-eabi-objcopy -O binary --only-section=" + section + " '" + path + "' '" + out + "'",
             &st);
  EXPECT_EQ(st, 0);
  return ReadFile(out);
}

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%X", v);
  return b;
}

struct Segment {
  explicit Segment(uint32_t capacity, size_t size = kCapacity + 64, uint8_t fill = 0xA5) : bytes(size, fill) {
    PutLE32(bytes.data(), capacity);
  }
  uint32_t Head(uint32_t word) const { return GetLE32(bytes.data() + kFlmHeadOffset + 4 * word); }
  Bytes bytes;
};

int32_t Parse(const Bytes& file, Segment& seg, std::vector<std::string>* log = nullptr) {
  return ParseFlmImage(file.data(), file.size(), seg.bytes.data(), [log](const std::string& line) {
    if (log) log->push_back(line);
  });
}

}  // namespace

// The keystream under the default tag word (values from a textbook Fletcher-32
// over the four halves): files made today read the same tomorrow.
TEST(FlmReader, KeystreamOfTheDefaultTagWordIsPinned) {
  EXPECT_EQ(ActiveDeviceProfile().flmTagWord, 0x6C0E94D3u);
  EXPECT_EQ(CheckZelCTag(0), 0x95B500E2u);
  EXPECT_EQ(CheckZelCTag(1), 0x95B900E3u);
  EXPECT_EQ(CheckZelCTag(0x12345678), 0x2633698Eu);
  // {value, tag} as four little-endian halves.
  EXPECT_EQ(CheckZelCTag(0x12345678, 0x9ABCDEF0), Fletcher32("\x78\x56\x34\x12\xF0\xDE\xBC\x9A", 2));
}

TEST(FlmReader, AppendBytesAsTextStopsAtZeroOrCount) {
  struct Row {
    std::string bytes;
    uint32_t n, appended;
  };
  for (const Row& r : {Row{std::string("abc\0def", 7), 7, 3}, Row{"abcdef", 4, 4}, Row{"", 5, 0}}) {
    std::string text = "x";
    EXPECT_EQ(AppendBytesAsText(text, reinterpret_cast<const uint8_t*>(r.bytes.data()), r.n), r.appended);
    EXPECT_EQ(text, "x" + r.bytes.substr(0, r.appended));
  }
  const std::string big(70000, 'q');
  std::string text;
  EXPECT_EQ(AppendBytesAsText(text, reinterpret_cast<const uint8_t*>(big.data()), 0), 65536u)
      << "0 means 65536";
}

// The head's entries, unscrambled, are the function symbols readelf lists
// (the data object named Init is not taken); the missing entries keep the
// scrambled 0xFFFFFFFF pattern.
TEST(FlmReader, HeadEntriesAreTheSymbolsReadelfPrints) {
  const std::vector<ElfSymbol> symbols = ReadelfSymbols(kDemo);
  ASSERT_FALSE(symbols.empty());
  std::map<std::string, ElfSymbol> funcs;
  for (const ElfSymbol& s : symbols)
    if (s.type == "FUNC") funcs[s.name] = s;
  Segment seg(kCapacity);
  const Bytes file = ReadFile(kDemo);
  std::vector<std::string> log;
  const int32_t r = Parse(file, seg, &log);
  ASSERT_GT(r, 0x2000);
  for (uint32_t k = 0; k < 16; ++k) {
    const uint32_t addr = seg.Head(k), size = seg.Head(16 + k);
    const bool known = k < 9 && funcs.count(FlmEntryNames[k]);
    ASSERT_TRUE(k >= 9 || known) << FlmEntryNames[k];
    EXPECT_EQ(addr ^ CheckZelCTag(k), known ? funcs[FlmEntryNames[k]].value : 0xFFFFFFFFu) << k;
    EXPECT_EQ(size ^ CheckZelCTag(addr), known ? funcs[FlmEntryNames[k]].size : 0xFFFFFFFFu) << k;
  }
  for (uint32_t off = 0x80; off < 0x1E0; off += 4) ASSERT_EQ(seg.Head(off / 4), 0xFFFFFFFFu) << off;
  EXPECT_EQ(seg.Head(0x1F4 / 4), 0xFFFFFFFFu);
  EXPECT_EQ(seg.Head(0x1F8 / 4), 0xFFFFFFFFu);

  // The log: the two platform entries, then one line per data object, in
  // table order, then the code dump.
  std::vector<std::string> want;
  for (const ElfSymbol& s : symbols) {
    if (s.type == "FUNC" && s.name.compare(0, 6, "ZelCal") == 0)
      want.push_back("Func[" + s.name + "]@" + Hex(s.value) + " Len" + Hex(s.size));
    if (s.type == "OBJECT")
      want.push_back(s.name + "::1 " + Hex(s.value) + " " + Hex(s.size) + " " + Hex(s.info) + " 0 " +
                     Hex(s.shndx) + "\r\n");
  }
  ASSERT_EQ(log.size(), want.size() + 1);
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.end() - 1), want);
  EXPECT_NE(std::find(want.begin(), want.end(), "Init::1 FC C 1 0 2\r\n"), want.end())
      << "the data object named Init is listed as a data object";
}

// The code area holds the PrgCode and PrgData bytes objcopy extracts (and
// zeros for the NOBITS PrgData), scrambled; the dump shows them plain; the
// three CRCs agree with crcmod.
TEST(FlmReader, CodeAreaAndDumpAreTheBytesObjcopyExtracts) {
  TempDir dir;
  const Bytes code = ObjcopySection(kDemo, "PrgCode", dir);
  // objcopy writes both PrgData sections' image from the first one's address.
  const Bytes data = ObjcopySection(kDemo, "PrgData", dir);
  ASSERT_EQ(code.size(), 0xF8u);
  ASSERT_EQ(data.size(), 0x10u);
  Bytes plain = code;
  plain.insert(plain.end(), data.begin(), data.end());
  plain.insert(plain.end(), 4, 0);  // the NOBITS PrgData at 0x108
  const uint32_t T = uint32_t(plain.size());

  Segment seg(kCapacity);
  std::vector<std::string> log;
  ASSERT_EQ(Parse(ReadFile(kDemo), seg, &log), int32_t(0x2000 + T));
  EXPECT_EQ(seg.Head(0x1E0 / 4), T);
  EXPECT_EQ(seg.Head(0x1EC / 4), 0xF8u) << "I: the end of PrgCode";
  EXPECT_EQ(seg.Head(0x1F0 / 4), 0x108u) << "C: PrgCode and the copied PrgData";
  for (uint32_t o = 0; o < T; o += 2) {
    const uint16_t ks = uint16_t(CheckZelCTag(o));
    ASSERT_EQ(GetLE16(seg.bytes.data() + 0x2000 + o) ^ ks, GetLE16(plain.data() + o)) << o;
  }
  EXPECT_EQ(seg.bytes[0x2000 + T], 0xA5) << "nothing written past T";

  std::string dump = "Code dump:InsF8>Const108>Total10C\r\n";
  for (uint32_t o = 0; o < T; o += 2) {
    char b[32];
    if (o % 256 == 0) dump += (std::snprintf(b, sizeof b, "\\\\offset:0x%06X\r\n", o), b);
    dump += (std::snprintf(b, sizeof b, "0x%04X,", GetLE16(plain.data() + o)), b);
    if ((o / 2 + 1) % 8 == 0) dump += "\r\n";
  }
  EXPECT_EQ(log.back(), dump);

  // The device description at 0 is the file's DevDscr section.
  const Bytes dscr = ObjcopySection(kDemo, "DevDscr", dir);
  ASSERT_EQ(dscr.size(), kFlmDevDscrSize);
  EXPECT_TRUE(std::equal(dscr.begin(), dscr.end(), seg.bytes.begin()));

  // The CRCs: the STM32 CRC unit over little-endian words, seeded with the tag word.
  WriteFile(dir.Path() / "seg.bin", Bytes(seg.bytes.begin(), seg.bytes.begin() + 0x2000 + T));
  const std::string out = RunCommand(
      "/usr/bin/python3 - '" + (dir.Path() / "seg.bin").string() +
      "' <<'EOF'\n"
      "import crcmod, struct, sys\n"
      "seg = open(sys.argv[1], 'rb').read()\n"
      "tag = 0x6C0E94D3\n"
      "def crc(b, n):\n"
      "  f = crcmod.mkCrcFun(0x104C11DB7, initCrc=tag, rev=False, xorOut=0)\n"
      "  return f(b''.join(struct.pack('>I', w) for w in struct.unpack('<%dI' % n, b[:4*n])))\n"
      "T = struct.unpack_from('<I', seg, 0x13E0)[0]\n"
      "print('%08X %08X %08X' % (crc(seg[0x2000:], T // 4), crc(seg, 0x480), crc(seg[0x1200:], 127)))\n"
      "EOF");
  char want[64];
  std::snprintf(want, sizeof want, "%08X %08X %08X\n", seg.Head(0x1E4 / 4), seg.Head(0x1E8 / 4),
                seg.Head(0x1FC / 4));
  EXPECT_EQ(out, want);
}

// The variants and the file errors.
TEST(FlmReader, VariantsAndFileErrors) {
  TempDir dir;
  const Bytes demo = ReadFile(kDemo);
  WriteFile(dir.Path() / "truncated.flm", Bytes(demo.begin(), demo.begin() + 0x1000));
  WriteFile(dir.Path() / "short.flm", Bytes(demo.begin(), demo.begin() + 15));
  ASSERT_EQ(::mkfifo((dir.Path() / "fifo.flm").c_str(), 0600), 0);
  struct Row {
    std::string path;
    int32_t result;
    bool dscrCopied;
  };
  const Row rows[] = {
      {kDir + "/flm_demo_noprg.flm", 0x2000, true},
      {kDir + "/flm_demo_nosymtab.flm", -2, true},
      {kDir + "/flm_demo_baddscr.flm", 0x2000 + 0x10C, false},
      {(dir.Path() / "truncated.flm").string(), -1, false},
      {(dir.Path() / "short.flm").string(), -102, false},
      {(dir.Path() / "missing.flm").string(), -101, false},
      {dir.Path().string(), -101, false},
      {(dir.Path() / "fifo.flm").string(), -101, false},
  };
  for (const Row& r : rows) {
    Segment seg(kCapacity);
    const Bytes before = seg.bytes;
    std::vector<std::string> log;
    EXPECT_EQ(LoadFlmFile(r.path, seg.bytes.data(), [&](const std::string& l) { log.push_back(l); }),
              r.result)
        << r.path;
    EXPECT_EQ(GetLE32(seg.bytes.data()) != kCapacity, r.dscrCopied) << r.path;
    if (r.result < 0 && r.result != -2) {
      EXPECT_EQ(seg.bytes, before) << r.path;
    }
    if (r.result == 0x2000) {
      EXPECT_EQ(seg.Head(0x1E0 / 4), 0u);
      EXPECT_EQ(seg.Head(0x1EC / 4), 0u);
      EXPECT_EQ(seg.Head(0x1F0 / 4), 0u);
      for (const std::string& l : log)
        EXPECT_EQ(l.find("Code dump"), std::string::npos) << "no code, no dump";
    }
  }
}

// A capacity that cuts the code: PrgCode is clipped, PrgData dropped, and
// an odd end at the buffer's last byte scrambles only that byte.
TEST(FlmReader, SmallCapacitiesClipAndStayInsideTheBuffer) {
  const Bytes file = ReadFile(kDemo);
  struct Row {
    uint32_t capacity;
    int32_t result;
  };
  for (const Row& r : {Row{0x2081, 0x2081}, Row{0x2080, 0x2080}, Row{0x2000, 0x2000}, Row{0x1FFF, -1}}) {
    Segment seg(r.capacity);
    const Bytes before = seg.bytes;
    EXPECT_EQ(Parse(file, seg), r.result) << std::hex << r.capacity;
    for (size_t i = r.capacity; i < seg.bytes.size(); ++i)
      ASSERT_EQ(seg.bytes[i], 0xA5) << "byte " << i << " past the capacity " << r.capacity;
    if (r.result < 0) {
      EXPECT_EQ(seg.bytes, before);
    }
  }
}

// Files whose ranges point outside the file or overflow: -1, nothing written.
TEST(FlmReader, HostileFilesAreRefusedBeforeAnythingIsWritten) {
  const Bytes demo = ReadFile(kDemo);
  const uint32_t shoff = GetLE32(demo.data() + 0x20);
  auto section = [&](uint32_t i) { return shoff + 40 * i; };
  // Section numbers of flm_demo.flm (readelf -S): 1 PrgCode, 13.. .symtab, .strtab, .shstrtab.
  const uint32_t symtab = GetLE16(demo.data() + 0x30) - 3;
  const uint32_t symOff = GetLE32(demo.data() + section(symtab) + 16);
  struct Row {
    const char* what;
    uint32_t at;
    uint32_t value;
    int width;
  };
  const Row rows[] = {
      {"identification", 7, 1, 1},
      {"section headers beyond the file", 0x20, 0xFFFFFF00, 4},
      {"name table index", 0x32, 0x40, 2},
      {"PrgCode beyond the file", section(1) + 16, uint32_t(demo.size()) - 8, 4},
      {"PrgCode end overflows", section(1) + 12, 0xFFFFE000, 4},
      {"section name beyond its table", section(1), 0x10000, 4},
      {".symtab beyond the file", section(symtab) + 20, 0x7FFFFFF0, 4},
      {".symtab string table index", section(symtab) + 24, 0x99, 4},
      {"symbol name beyond its table", symOff + 16 * 20, 0x7FFFFFFF, 4},
  };
  for (const Row& r : rows) {
    Bytes file = demo;
    for (int b = 0; b < r.width; ++b) file[r.at + b] = uint8_t(r.value >> (8 * b));
    Segment seg(kCapacity);
    const Bytes before = seg.bytes;
    EXPECT_EQ(Parse(file, seg), -1) << r.what;
    EXPECT_EQ(seg.bytes, before) << r.what;
  }
}

// A function named like an entry point but turned into a data object is not taken.
TEST(FlmReader, OnlyFunctionsBecomeEntries) {
  Bytes file = ReadFile(kDemo);
  const uint32_t shoff = GetLE32(file.data() + 0x20);
  const uint32_t symtab = GetLE16(file.data() + 0x30) - 3;
  const uint32_t symOff = GetLE32(file.data() + shoff + 40 * symtab + 16);
  const uint32_t count = GetLE32(file.data() + shoff + 40 * symtab + 20) / 16;
  const std::vector<ElfSymbol> symbols = ReadelfSymbols(kDemo);
  ASSERT_EQ(symbols.size(), count);
  for (uint32_t k = 0; k < count; ++k)
    if (symbols[k].name == "Init" && symbols[k].type == "FUNC") file[symOff + 16 * k + 12] = 0x11;
  Segment seg(kCapacity);
  ASSERT_GT(Parse(file, seg), 0);
  EXPECT_EQ(seg.Head(0) ^ CheckZelCTag(0), 0xFFFFFFFFu);
}
