/*
 * Checks the CRC routines. It covers check values over the nine-byte text 123456789, the word
 * modes chosen by the second argument of CrcLengthWord, and the results for null, empty and short
 * input. It also checks that Crc16Unwind and Crc32Unwind undo a run, that the forge functions
 * yield bytes taking one register value to another, and how the lane search clamps its stride. The
 * main comparison runs a Python crcmod script over random data of many lengths, and a short
 * Fletcher-32 test follows outside the namespaces.
 */
#include "util/crc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "util/byteorder.h"

namespace zel {
namespace {

const uint8_t* Check() { return reinterpret_cast<const uint8_t*>("123456789"); }
const uint8_t* Eight() { return reinterpret_cast<const uint8_t*>("12345678"); }

TEST(Crc, CatalogueCheckValues) {
  EXPECT_EQ(Crc6(Check(), 9), 0x06);
  EXPECT_EQ(Crc8(Check(), 9), 0xF4);
  EXPECT_EQ(Crc16(Check(), 9), 0x31C3);
  // Mode 0 with seed 0 equals Crc16; the Python mapping below shows that mode 0 is the unreflected
  // 0x1021 CRC and mode 8 the reflected one with a final complement, as in the x-25 and kermit
  // definitions.
  EXPECT_EQ(Crc16Ex(Check(), CrcLengthWord(9, 0), 0), 0x31C3u);
  EXPECT_EQ(Crc16Ex(Check(), CrcLengthWord(9, 0), 0xFFFF), 0x29B1u);
  EXPECT_EQ(Crc16Ex(Check(), CrcLengthWord(9, 8), 0xFFFF), 0x906Eu);
  EXPECT_EQ(Crc16Ex(Check(), CrcLengthWord(9, 8), 0), 0xDE76u);
  EXPECT_EQ(Crc16Double(Check(), 9), 0xFBE145CFu);
  EXPECT_EQ(Crc32(Check(), 9), 0x0376E6E7u);
  EXPECT_EQ(Crc32Word(0x12345678, 0xFFFFFFFF), 0xDF8A8A2Bu);
}

TEST(Crc, WordModes) {
  // Crc32WordsInit starts from 0xFFFFFFFF: mode 0 equals Crc32OverWords with that seed, and mode 1
  // equals Crc32 over the plain bytes.
  EXPECT_EQ(Crc32WordsInit(Eight(), CrcLengthWord(2, 0)), 0xFEFC54F9u);
  EXPECT_EQ(Crc32WordsInit(Eight(), CrcLengthWord(2, 1)), 0x49E3C2FBu);
  EXPECT_EQ(Crc32(Eight(), 8), 0x49E3C2FBu);
  EXPECT_EQ(Crc32WordsInit(Eight(), CrcLengthWord(2, 2)), 0xF75CD921u);
  EXPECT_EQ(Crc32OverWords(Eight(), 8, 0xFFFFFFFF), 0xFEFC54F9u);
  // Crc32OverWords takes a byte count and uses whole 4-byte words only, so 11 bytes give the same
  // result as 8; a negative count returns the seed.
  EXPECT_EQ(Crc32OverWords(Eight(), 11, 0xFFFFFFFF), 0xFEFC54F9u);  // trailing bytes ignored
  EXPECT_EQ(Crc32OverWords(Eight(), -4, 0x1234), 0x1234u);

  EXPECT_EQ(Crc16Ex(Eight(), CrcLengthWord(8, 1), 0), 0xEA17u);
  EXPECT_EQ(Crc16Ex(Eight(), CrcLengthWord(8, 2), 0), 0x0C2Au);
  EXPECT_EQ(Crc16Ex(Eight(), CrcLengthWord(8, 3), 0), 0x3D4Du);
  // In a word mode, fewer than 4 bytes leave the register as passed in, upper bits included.
  EXPECT_EQ(Crc16Ex(Eight(), CrcLengthWord(3, 1), 0xABCD1234), 0xABCD1234u);  // fewer than 4 bytes
}

TEST(Crc, EdgeResults) {
  EXPECT_EQ(Crc16Ex(Check(), CrcLengthWord(9, 5), 0x12345678), 0x12345A69u);
  // Mode 5 gives the same result with a null pointer, so it reads no data, and the upper 16 bits
  // of the register pass through unchanged.
  EXPECT_EQ(Crc16Ex(nullptr, CrcLengthWord(100, 5), 0x12345678), 0x12345A69u);  // no data read
  EXPECT_EQ(Crc16Ex(Check(), CrcLengthWord(0, 0), 0x12345678), 0x12345678u);
  // With length 0, mode 8 turns seed 0xFFFF into 0, matching x-25 over empty data.
  EXPECT_EQ(Crc16Ex(Check(), CrcLengthWord(0, 8), 0xFFFF), 0u);
  // Crc6 and Crc8 give 0 for a null pointer even with a nonzero length.
  EXPECT_EQ(Crc6(nullptr, 100), 0);
  EXPECT_EQ(Crc8(nullptr, 100), 0);
  EXPECT_EQ(Crc32Seeded(Check(), 0, 0xCAFEBABE), 0xCAFEBABEu);
}

TEST(Crc, UnwindingGivesBackTheStartRegister) {
  std::mt19937 rng(5);
  std::vector<uint8_t> data(64 * 4);
  for (auto& b : data) b = uint8_t(rng());
  for (int n = 0; n <= 64; ++n) {
    const uint32_t r16 = rng() & 0xFFFF;
    const uint32_t after16 = Crc16Ex(data.data(), CrcLengthWord(uint32_t(n), 0), r16);
    // Crc16Unwind counts bytes, while Crc32Unwind, like Crc32Words, counts 4-byte words, so the
    // 256-byte buffer covers n up to 64 for both.
    ASSERT_EQ(Crc16Unwind(data.data(), n, after16), r16) << n;
    const uint32_t r32 = rng();
    const uint32_t after32 = Crc32Words(data.data(), CrcLengthWord(uint32_t(n), 0), r32);
    ASSERT_EQ(Crc32Unwind(data.data(), n, after32), r32) << n;
  }
  // A negative count returns the register unchanged.
  EXPECT_EQ(Crc16Unwind(data.data(), -3, 0x1234), 0x1234);
  EXPECT_EQ(Crc32Unwind(data.data(), -3, 0x12345678), 0x12345678u);
}

TEST(Crc, ForgingReachesTheWantedRegister) {
  std::mt19937 rng(9);
  for (int k = 0; k < 20000; ++k) {
    const uint16_t R = uint16_t(rng()), W = uint16_t(rng());
    // Crc16Forge packs its two bytes low byte first into a non-negative int32; fed to mode 0 from
    // R they give W.
    const int32_t f = Crc16Forge(R, W);
    ASSERT_GE(f, 0);
    const uint8_t two[2] = {uint8_t(f), uint8_t(f >> 8)};
    ASSERT_EQ(Crc16Ex(two, CrcLengthWord(2, 0), R), W);

    const uint32_t R32 = rng(), W32 = rng();
    uint8_t rb[4], wb[4], out[4];
    PutLE32(rb, R32);
    PutLE32(wb, W32);
    ASSERT_EQ(Crc32Forge(rb, wb, out), 1);
    ASSERT_EQ(Crc32Seeded(out, 4, R32), W32);
    // What Apps receive: the swapped word, which Crc32Word takes from R to W.
    ASSERT_EQ(Crc32Word(ByteSwap32(GetLE32(out)), R32), W32);
  }
}

// FindByteInLane checks every stride-th byte and returns the lane index of the first match, or -1
// if no lane holds the value.
TEST(Crc, FindByteInLane) {
  std::vector<uint8_t> table(1024, 0xEE);
  table[2 * 7] = 0x42;      // index 7 at stride 2
  table[4 * 3 + 1] = 0x43;  // off every lane of stride 4
  table[1 * 5] = 0x44;
  table[4 * 9] = 0x45;
  EXPECT_EQ(FindByteInLane(0x42, table.data(), 2), 7);
  EXPECT_EQ(FindByteInLane(0x43, table.data(), 4), -1);
  EXPECT_EQ(FindByteInLane(0x44, table.data(), 0), 5);  // stride clamped up to 1
  EXPECT_EQ(FindByteInLane(0x45, table.data(), 9), 9);  // stride clamped down to 4
}

// ---- Against python3-crcmod, over random data of many lengths -------------

struct Sample {
  std::vector<uint8_t> data;
  uint32_t seed16, seed32;
};

std::string Hex(const std::vector<uint8_t>& d) {
  static const char* k = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) {
    s += k[b >> 4];
    s += k[b & 15];
  }
  // An empty sample is written as "-" so that each input line keeps three fields for the script's
  // split.
  return s.empty() ? "-" : s;
}

// The reference: catalogue definitions from crcmod's predefined table, plain
// crcmod functions for arbitrary seeds, binascii.crc_hqx as a second CRC-16,
// and a bitwise model for the 6-bit CRC (crcmod has no 6-bit width).
const char* kPython = R"PY(
import sys, binascii, crcmod, crcmod.predefined as P
x = P.mkCrcFun('xmodem'); f = P.mkCrcFun('crc-ccitt-false'); x25 = P.mkCrcFun('x-25')
c8 = P.mkCrcFun('crc-8'); mpeg = P.mkCrcFun('crc-32-mpeg')
def c6(d):
    r = 0
    for b in d:
        r ^= b
        for _ in range(8):
            r = (r >> 1) ^ 0x30 if r & 1 else r >> 1
    return r
def perm(d, order):
    out = bytearray()
    for i in range(0, len(d) // 4 * 4, 4):
        out += bytes(d[i + o] for o in order)
    return bytes(out)
def rev8(b): return int('{:08b}'.format(b)[::-1], 2)
for line in sys.stdin:
    h, s16, s32 = line.split()
    d = b'' if h == '-' else bytes.fromhex(h)
    s16 = int(s16); s32 = int(s32)
    x16 = crcmod.mkCrcFun(0x11021, initCrc=s16, rev=False, xorOut=0)
    x32 = crcmod.mkCrcFun(0x104C11DB7, initCrc=s32, rev=False, xorOut=0)
    m3 = bytes(rev8(b) for b in perm(d, [3, 2, 1, 0]))
    vals = [c6(d), c8(d), x(d), f(d), x25(d), P.mkCrcFun('kermit')(d) ^ 0xFFFF,
            x16(d), binascii.crc_hqx(d, s16), mpeg(d), x32(d),
            x16(perm(d, [3, 2, 1, 0])), x16(perm(d, [1, 0, 3, 2])), x16(m3),
            x32(perm(d, [3, 2, 1, 0])), x32(perm(d, [2, 3, 0, 1]))]
    print(' '.join(str(v) for v in vals))
)PY";

TEST(Crc, MatchesCrcmodOnRandomData) {
  namespace fs = std::filesystem;
  std::mt19937 rng(1234);
  std::vector<Sample> samples;
  // Lengths such as 3, 5 and 7 leave bytes after the last whole word, which the word modes drop.
  for (int len : {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 64, 255, 256, 511, 512, 1000, 4096})
    for (int rep = 0; rep < 3; ++rep) {
      Sample s;
      s.data.resize(size_t(len));
      for (auto& b : s.data) b = uint8_t(rng());
      s.seed16 = rng() & 0xFFFF;
      s.seed32 = rng();
      samples.push_back(std::move(s));
    }
  const fs::path dir = fs::temp_directory_path() / ("zel_crc_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream(dir / "ref.py") << kPython;
    std::ofstream in(dir / "in.txt");
    for (const auto& s : samples) in << Hex(s.data) << ' ' << s.seed16 << ' ' << s.seed32 << '\n';
  }
  const std::string cmd =
      "/usr/bin/python3 '" + (dir / "ref.py").string() + "' < '" + (dir / "in.txt").string() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // Any nonzero exit of the script fails the test and shows its output.
  ASSERT_EQ(pclose(p), 0) << out;
  fs::remove_all(dir);

  std::istringstream lines(out);
  for (const auto& s : samples) {
    // Each output line holds 15 values in the script's order: CRC-6, CRC-8, three CRC-16 catalogue
    // forms and kermit complemented, two seeded CRC-16s, CRC-32 MPEG, a seeded CRC-32, then the
    // CRCs over permuted words.
    std::vector<uint64_t> ref(15);
    for (auto& v : ref) ASSERT_TRUE(lines >> v);
    const uint8_t* d = s.data.data();
    const uint32_t len = uint32_t(s.data.size());
    const uint32_t words = len / 4;
    SCOPED_TRACE("length " + std::to_string(len));
    EXPECT_EQ(Crc6(d, len), ref[0]);
    EXPECT_EQ(Crc8(d, len), ref[1]);
    EXPECT_EQ(Crc16(d, len), ref[2]);
    EXPECT_EQ(Crc16Ex(d, CrcLengthWord(len, 0), 0xFFFF) & 0xFFFF, ref[3]);
    EXPECT_EQ(Crc16Ex(d, CrcLengthWord(len, 8), 0xFFFF), ref[4]);
    EXPECT_EQ(Crc16Ex(d, CrcLengthWord(len, 8), 0), ref[5]);
    if (len) {
      EXPECT_EQ(Crc16Ex(d, CrcLengthWord(len, 0), s.seed16), ref[6]);
      // binascii.crc_hqx is a second reference for the same seeded CRC-16.
      EXPECT_EQ(Crc16Ex(d, CrcLengthWord(len, 0), s.seed16), ref[7]);
    }
    EXPECT_EQ(Crc32(d, len), ref[8]);
    EXPECT_EQ(Crc32Seeded(d, len, s.seed32), ref[9]);
    if (words) {
      // Modes 1 and 2 read each 4-byte word in byte orders 3,2,1,0 and 1,0,3,2; mode 3 uses
      // 3,2,1,0 and also reverses the bits of each byte.
      EXPECT_EQ(Crc16Ex(d, CrcLengthWord(len, 1), s.seed16), ref[10]);
      EXPECT_EQ(Crc16Ex(d, CrcLengthWord(len, 2), s.seed16), ref[11]);
      EXPECT_EQ(Crc16Ex(d, CrcLengthWord(len, 3), s.seed16), ref[12]);
    }
    // Crc32Words counts words and Crc32OverWords counts bytes, and both read each word in byte
    // order 3,2,1,0.
    EXPECT_EQ(Crc32Words(d, CrcLengthWord(words, 0), s.seed32), ref[13]);
    EXPECT_EQ(Crc32OverWords(d, int32_t(len), s.seed32), ref[13]);
    // Mode 1 keeps memory order, so it equals the seeded byte CRC over the whole words; mode 2
    // below uses order 2,3,0,1.
    EXPECT_EQ(Crc32Words(d, CrcLengthWord(words, 1), s.seed32), Crc32Seeded(d, words * 4, s.seed32));
    EXPECT_EQ(Crc32Words(d, CrcLengthWord(words, 2), s.seed32), ref[14]);
  }
}

}  // namespace
}  // namespace zel

// Fletcher-32 (the host calls' and the flash-algorithm reader's checksum).
TEST(Fletcher32, KnownVectors) {
  // Empty input gives 0xFFFFFFFF, and so does a run of 400 all-ones words.
  EXPECT_EQ(zel::Fletcher32(nullptr, 0), 0xFFFFFFFFu);
  EXPECT_EQ(zel::Fletcher32("abcd", 1), 0x2926C6C4u);
  const uint32_t oneZero[2] = {1, 0};
  EXPECT_EQ(zel::Fletcher32(oneZero, 2), 0x00040001u);
  std::vector<uint32_t> ff(400, 0xFFFFFFFFu);
  EXPECT_EQ(zel::Fletcher32(ff.data(), 400), 0xFFFFFFFFu);
}

