#include "crypto/sha1.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "common/crypto_test_util.h"

using namespace zel;
using namespace zeltest;

namespace {

// The chaining value after the given whole blocks.
Bytes Chain(const Bytes& blocks) {
  Sha1Context ctx;
  EXPECT_EQ(Sha1Init(&ctx), 0);
  for (size_t i = 0; i + 64 <= blocks.size(); i += 64) EXPECT_EQ(Sha1Block(&ctx, blocks.data() + i), 0);
  Bytes out(20);
  EXPECT_EQ(Sha1Output(&ctx, out.data()), 0);
  return out;
}

// FIPS 180-4 padding: 0x80, zeros, the bit length as a big-endian 64-bit value.
Bytes Pad(Bytes m) {
  const uint64_t bits = uint64_t(m.size()) * 8;
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  for (int i = 7; i >= 0; --i) m.push_back(uint8_t(bits >> (8 * i)));
  return m;
}

// A FIPS digest (big-endian words) as this library reports it: each word's bytes reversed.
std::string WordsReversed(const std::string& hex) {
  Bytes b = FromHex(hex);
  for (size_t i = 0; i < b.size(); i += 4) std::swap(b[i], b[i + 3]), std::swap(b[i + 1], b[i + 2]);
  return ToHex(b);
}

}  // namespace

TEST(Sha1, InitialValueIsReportedLeastSignificantByteFirst) {
  EXPECT_EQ(ToHex(Chain({})), "0123456789abcdeffedcba9876543210f0e1d2c3");
}

// FIPS 180 examples: "abc" (one block) and the 448-bit message (two blocks).
TEST(Sha1, FipsExamples) {
  EXPECT_EQ(ToHex(Chain(Pad(Str("abc")))), "363e99a96a81064771253eba6cc250789dd8d09c");
  const Bytes two = Pad(Str("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"));
  ASSERT_EQ(two.size(), 128u);
  EXPECT_EQ(ToHex(Chain(two)), WordsReversed("84983e441c3bd26ebaae4aa1f95129e5e54670f1"));
}

// The context's template: constants and the three round functions.
TEST(Sha1, TemplateHoldsConstantsAndRoundFunctions) {
  Sha1Context ctx;
  Sha1Init(&ctx);
  EXPECT_EQ(ctx.k[0], 0x5A827999u);
  EXPECT_EQ(ctx.k[3], 0xCA62C1D6u);
  EXPECT_EQ(ctx.f[1], ctx.f[3]);
  // Ch selects y where x is 1, z elsewhere; Maj is the bitwise majority; Parity is XOR.
  EXPECT_EQ(ctx.f[0](0xF0F0F0F0u, 0x12345678u, 0x9ABCDEF0u), 0x1A3C5E70u);
  EXPECT_EQ(ctx.f[2](0xFF00FF00u, 0x0F0F0F0Fu, 0x00FF00FFu), 0x0F0F0F0Fu);
  EXPECT_EQ(ctx.f[1](1u, 2u, 4u), 7u);
}

// Random messages, padded here, against Python's hashlib.
TEST(Sha1, RandomPaddedMessagesMatchHashlib) {
  TempDir dir;
  ByteSource rnd(99);
  std::vector<Bytes> msgs;
  std::ostringstream lines;
  for (int n = 0; n < 40; ++n) {
    size_t len = rnd.Below(n < 20 ? 130 : 3000);
    if (n < 4) len = size_t(55 + n);  // around the one-block padding edge
    msgs.push_back(rnd.Take(len));
    lines << (len ? ToHex(msgs.back()) : "-") << "\n";
  }
  WriteFile(dir.Path() / "msgs", Str(lines.str()));
  int st = 0;
  const std::string out = RunCommand(
      "/usr/bin/python3 -c 'import hashlib,sys\n"
      "for l in open(sys.argv[1]):\n"
      "  l=l.strip(); print(hashlib.sha1(bytes.fromhex(\"\" if l==\"-\" else l)).hexdigest())' '" +
          (dir.Path() / "msgs").string() + "'",
      &st);
  ASSERT_EQ(st, 0);
  std::istringstream ref(out);
  for (const Bytes& m : msgs) {
    std::string digest;
    ref >> digest;
    EXPECT_EQ(ToHex(Chain(Pad(m))), WordsReversed(digest)) << "length " << m.size();
  }
}

// Keyed one-block digest: effects on both buffers.
TEST(Sha1, KeyedBlockLeavesKeyXor5CAndMessageTail) {
  ByteSource rnd(5);
  const Bytes key0 = rnd.Take(64), msg0 = rnd.Take(64);
  Bytes key = key0, msg = msg0;
  EXPECT_EQ(Sha1KeyedBlock(key.data(), msg.data()), 0);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(key[i], key0[i] ^ 0x5C) << i;
  EXPECT_EQ(Bytes(msg.begin() + 20, msg.end()), Bytes(msg0.begin() + 20, msg0.end()));
  EXPECT_NE(Bytes(msg.begin(), msg.begin() + 20), Bytes(msg0.begin(), msg0.begin() + 20));
  // Called again on the changed buffers: both inputs differ, so does the result.
  Bytes first = Bytes(msg.begin(), msg.begin() + 20);
  Sha1KeyedBlock(key.data(), msg.data());
  EXPECT_NE(Bytes(msg.begin(), msg.begin() + 20), first);
}

// The keyed digest against the composition built from OpenSSL's raw SHA-1
// compression (SHA1_Init / SHA1_Transform through Python's ctypes): inner value
// := H(key^36 | message), then H(key^5C | inner value | message[20..63]).
TEST(Sha1, KeyedBlockMatchesReferenceComposition) {
  TempDir dir;
  ByteSource rnd(31);
  std::ostringstream lines;
  std::vector<std::pair<Bytes, Bytes>> cases;
  for (int n = 0; n < 8; ++n) {
    cases.push_back({rnd.Take(64), rnd.Take(64)});
    lines << ToHex(cases.back().first) << " " << ToHex(cases.back().second) << "\n";
  }
  const std::string script =
      "import ctypes,struct,sys\n"
      "lib=ctypes.CDLL('libcrypto.so.3')\n"
      "def chain(blocks):\n"
      "  c=ctypes.create_string_buffer(128); lib.SHA1_Init(c)\n"
      "  for b in blocks: lib.SHA1_Transform(c, bytes(b))\n"
      "  return c.raw[:20]\n"  // H0..H4 as native (little-endian) words
      "for l in open(sys.argv[1]):\n"
      "  k,m=[bytes.fromhex(x) for x in l.split()]\n"
      "  inner=chain([bytes(x^0x36 for x in k), m])\n"
      "  print(chain([bytes(x^0x5c for x in k), inner+m[20:]]).hex())\n";
  int st = 0;
  const std::string out = RunPythonReference(dir.Path(), script, lines.str(), &st);
  ASSERT_EQ(st, 0) << out;
  std::istringstream ref(out);
  for (auto& [k, m] : cases) {
    std::string expect;
    ref >> expect;
    Bytes key = k, msg = m;
    Sha1KeyedBlock(key.data(), msg.data());
    EXPECT_EQ(ToHex(msg.data(), 20), expect);
  }
}

// Functions and constants are taken from the context: a context whose function
// pointers are other (equal) functions gives the same value, and a changed
// constant changes it.
namespace {
uint32_t MyParity(uint32_t x, uint32_t y, uint32_t z) { return z ^ y ^ x; }
uint32_t MyCh(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
}  // namespace

TEST(Sha1, RoundFunctionsAndConstantsComeFromTheContext) {
  const Bytes msg = Pad(Str("abc"));
  Sha1Context ctx;
  Sha1Init(&ctx);
  ctx.f[0] = &MyCh;
  ctx.f[1] = &MyParity;
  ctx.f[3] = &MyParity;
  Sha1Block(&ctx, msg.data());
  uint8_t out[20];
  Sha1Output(&ctx, out);
  EXPECT_EQ(ToHex(out, 20), "363e99a96a81064771253eba6cc250789dd8d09c");

  Sha1Init(&ctx);
  ctx.k[2] ^= 1;
  Sha1Block(&ctx, msg.data());
  Sha1Output(&ctx, out);
  EXPECT_NE(ToHex(out, 20), "363e99a96a81064771253eba6cc250789dd8d09c");
}
