#include "crypto/chacha.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/crypto_test_util.h"

using namespace zel;
using namespace zeltest;

namespace {

const char kSunscreen[] =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
    "future, sunscreen would be it.";

const char kJabberwocky[] =
    "'Twas brillig, and the slithy toves\nDid gyre and gimble in the wabe:\n"
    "All mimsy were the borogoves,\nAnd the mome raths outgrabe.";

Bytes Key0to31() {
  Bytes k(32);
  for (int i = 0; i < 32; ++i) k[i] = uint8_t(i);
  return k;
}

ChachaState MakeState(const Bytes& key, const Bytes& nonce, uint32_t counter) {
  ChachaState st;
  std::memset(&st, 0xEE, sizeof st);
  const uint8_t ctr[4] = {uint8_t(counter), uint8_t(counter >> 8), uint8_t(counter >> 16),
                          uint8_t(counter >> 24)};
  ChachaKeySetup(&st, key.data());
  ChachaIvSetup(&st, nonce.data(), ctr);
  return st;
}

Bytes Encrypt(ChachaState* st, const Bytes& in) {
  Bytes out(in.size());
  ChachaEncryptBytes(st, in.data(), out.data(), in.size());
  return out;
}

}  // namespace

// RFC 8439 section 2.3.2: the block function, and the constant and key words.
TEST(Chacha, Rfc8439BlockFunction) {
  ChachaState st = MakeState(Key0to31(), FromHex("000000090000004a00000000"), 1);
  EXPECT_EQ(st.w[0], 0x61707865u);
  EXPECT_EQ(st.w[3], 0x6b206574u);
  EXPECT_EQ(st.w[4], 0x03020100u);
  EXPECT_EQ(st.w[13], 0x09000000u);
  uint8_t block[64];
  ChachaBlock(&st, block);
  EXPECT_EQ(ToHex(block, 64),
            "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
            "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e");
}

// RFC 8439 section 2.4.2 through the set-up and the byte-stream XOR.
TEST(Chacha, Rfc8439Encryption) {
  ChachaState st = MakeState(Key0to31(), FromHex("000000000000004a00000000"), 1);
  Bytes pt = Str(kSunscreen);
  ASSERT_EQ(pt.size(), 114u);
  EXPECT_EQ(ToHex(Encrypt(&st, pt)),
            "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0b"
            "f91b65c5524733ab8f593dabcd62b3571639d624e65152ab8f530c359f0861d8"
            "07ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab7793736"
            "5af90bbf74a35be6b40b8eedf2785e42874d");
  EXPECT_EQ(st.w[12], 3u);  // two blocks used, the second one partly
}

// RFC 8439 Appendix A.1 (key stream) and A.2 #1 and #3 (encryption).
TEST(Chacha, Rfc8439AppendixVectors) {
  struct Case {
    const char* key;
    const char* nonce;
    uint32_t counter;
    std::string plaintext;  // empty: 64 zero bytes (the key stream itself)
    const char* expected;
  };
  const std::string zero32(64, '0');
  const Case cases[] = {
      {"", "000000000000000000000000", 0, "",
       "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
       "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586"},
      {"", "000000000000000000000000", 1, "",
       "9f07e7be5551387a98ba977c732d080dcb0f29a048e3656912c6533e32ee7aed"
       "29b721769ce64e43d57133b074d839d531ed1f28510afb45ace10a1f4b794d6f"},
      {"0000000000000000000000000000000000000000000000000000000000000001", "000000000000000000000000", 1, "",
       "3aeb5224ecf849929b9d828db1ced4dd832025e8018b8160b82284f3c949aa5a"
       "8eca00bbb4a73bdad192b5c42f73f2fd4e273644c8b36125a64addeb006c13a0"},
      {"00ff000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", 2, "",
       "72d54dfbf12ec44b362692df94137f328fea8da73990265ec1bbbea1ae9af0ca"
       "13b25aa26cb4a648cb9b9d1be65b2c0924a66c54d545ec1b7374f4872e99f096"},
      {"", "000000000000000000000002", 0, "",
       "c2c64d378cd536374ae204b9ef933fcd1a8b2288b3dfa49672ab765b54ee27c7"
       "8a970e0e955c14f3a88e741b97c286f75f8fc299e8148362fa198a39531bed6d"},
      {"1c9240a5eb55d38af333888604f6b5f0473917c1402b80099dca5cbc207075c0", "000000000000000000000002", 42,
       kJabberwocky,
       "62e6347f95ed87a45ffae7426f27a1df5fb69110044c0d73118effa95b01e5cf"
       "166d3df2d721caf9b21e5fb14c616871fd84c54f9d65b283196c7fe4f60553eb"
       "f39c6402c42234e32a356b3e764312a61a5532055716ead6962568f87d3f3f77"
       "04c6a8d1bcd1bf4d50d6154b6da731b187b58dfd728afa36757a797ac188d1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ChachaState st = MakeState(FromHex(*c.key ? c.key : zero32), FromHex(c.nonce), c.counter);
    Bytes pt = c.plaintext.empty() ? Bytes(64, 0) : Str(c.plaintext);
    EXPECT_EQ(ToHex(Encrypt(&st, pt)), c.expected);
  }
}

// Without a counter the stream starts at block 0; a given counter of 0 is the same.
TEST(Chacha, IvSetupWithoutCounterStartsAtBlockZero) {
  const Bytes key = Key0to31();
  const Bytes nonce = FromHex("000000090000004a00000000");
  ChachaState a;
  ChachaKeySetup(&a, key.data());
  a.w[12] = 12345;
  ChachaIvSetup(&a, nonce.data(), nullptr);
  EXPECT_EQ(a.w[12], 0u);
  ChachaState b = MakeState(key, nonce, 0);
  EXPECT_EQ(Encrypt(&a, Bytes(64, 0)), Encrypt(&b, Bytes(64, 0)));
  // Block 1 of the same stream is the RFC's counter-1 block.
  EXPECT_EQ(ToHex(Encrypt(&a, Bytes(64, 0))),
            "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
            "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e");
}

// Whole blocks continue the stream across calls; a partial block drops the rest
// of its key stream, so the next call starts at the next block.
TEST(Chacha, CallsContinueAtTheNextBlock) {
  ByteSource rnd(7);
  const Bytes key = rnd.Take(32), nonce = rnd.Take(12), msg = rnd.Take(256);
  ChachaState whole = MakeState(key, nonce, 5);
  const Bytes all = Encrypt(&whole, msg);

  ChachaState parts = MakeState(key, nonce, 5);
  Bytes out(128);
  ChachaEncryptBytes(&parts, msg.data(), out.data(), 64);
  ChachaEncryptBytes(&parts, msg.data() + 64, out.data() + 64, 64);
  EXPECT_EQ(out, Bytes(all.begin(), all.begin() + 128));

  ChachaState small = MakeState(key, nonce, 5);
  Bytes o2(20);
  ChachaEncryptBytes(&small, msg.data(), o2.data(), 10);
  EXPECT_EQ(small.w[12], 6u);
  ChachaEncryptBytes(&small, msg.data() + 10, o2.data() + 10, 10);
  EXPECT_EQ(Bytes(o2.begin(), o2.begin() + 10), Bytes(all.begin(), all.begin() + 10));
  EXPECT_NE(Bytes(o2.begin() + 10, o2.end()), Bytes(all.begin() + 10, all.begin() + 20));
  // The second call used block 6: stream bytes 64..73.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(o2[10 + i] ^ msg[10 + i], all[64 + i] ^ msg[64 + i]);
}

TEST(Chacha, LengthZeroChangesNothing) {
  ChachaState st = MakeState(Key0to31(), Bytes(12, 1), 77);
  const ChachaState before = st;
  uint8_t out[4] = {9, 9, 9, 9};
  const uint8_t in[4] = {1, 2, 3, 4};
  ChachaEncryptBytes(&st, in, out, 0);
  EXPECT_EQ(std::memcmp(&st, &before, sizeof st), 0);
  EXPECT_EQ(out[0], 9);
}

// Word 12 wraps into word 13 (the 64-bit counter), in both XOR operations.
TEST(Chacha, CounterCarriesIntoWord13) {
  ChachaState st = MakeState(Key0to31(), FromHex("010000000200000003000000"), 0xFFFFFFFFu);
  Bytes buf(64, 0);
  ChachaState st2 = st;
  Encrypt(&st, buf);
  EXPECT_EQ(st.w[12], 0u);
  EXPECT_EQ(st.w[13], 2u);
  EXPECT_EQ(st.w[14], 2u);
  ChachaXorBlocks(&st2, buf.data(), 1);
  EXPECT_EQ(st2.w[12], 0u);
  EXPECT_EQ(st2.w[13], 2u);
  // Words 0..11 and 14..15 never change.
  for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15}) EXPECT_EQ(st.w[i], st2.w[i]);
}

// The whole-block XOR is the byte-stream XOR over whole blocks; two calls continue.
TEST(Chacha, XorBlocksMatchesEncryptBytes) {
  ByteSource rnd(11);
  const Bytes key = rnd.Take(32), nonce = rnd.Take(12), msg = rnd.Take(5 * 64);
  ChachaState a = MakeState(key, nonce, 0xFFFFFFFEu);
  const Bytes expect = Encrypt(&a, msg);

  Bytes buf = msg;
  ChachaState b = MakeState(key, nonce, 0xFFFFFFFEu);
  ChachaXorBlocks(&b, buf.data(), 2);
  ChachaXorBlocks(&b, buf.data() + 128, 3);
  EXPECT_EQ(buf, expect);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

// A count of 0 XORs nothing and leaves the counter: the caller's buffer may be
// shorter than a block then.
TEST(Chacha, XorBlocksWithZeroCountDoesNothing) {
  ChachaState st = MakeState(Key0to31(), Bytes(12, 3), 9);
  const ChachaState before = st;
  uint8_t small[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ChachaXorBlocks(&st, small, 0);
  EXPECT_EQ(std::memcmp(&st, &before, sizeof st), 0);
  EXPECT_EQ(small[7], 8);
}

// Random keys, nonces, counters and lengths against openssl, whose 16-byte IV is
// the 32-bit counter (little-endian) followed by the 12-byte nonce.
TEST(Chacha, RandomCasesMatchOpenssl) {
  if (!HaveCommand("openssl")) GTEST_SKIP() << "openssl not installed";
  TempDir dir;
  ByteSource rnd(2024);
  for (int n = 0; n < 16; ++n) {
    const Bytes key = rnd.Take(32), nonce = rnd.Take(12);
    uint32_t counter = rnd.Below(0xFFFFFFFFu);
    if (n % 4 == 0) counter = 0xFFFFFFFFu - rnd.Below(3);  // carry into word 13 inside the run
    if (n == 1) counter = 0;
    const size_t len = 1 + rnd.Below(n < 8 ? 200 : 2000);
    const Bytes msg = rnd.Take(len);
    SCOPED_TRACE("case " + std::to_string(n) + " length " + std::to_string(len));

    const uint8_t ctr[4] = {uint8_t(counter), uint8_t(counter >> 8), uint8_t(counter >> 16),
                            uint8_t(counter >> 24)};
    Bytes iv(ctr, ctr + 4);
    iv.insert(iv.end(), nonce.begin(), nonce.end());
    WriteFile(dir.Path() / "in", msg);
    int st = 0;
    RunCommand("openssl enc -chacha20 -K " + ToHex(key) + " -iv " + ToHex(iv) + " -in '" +
                   (dir.Path() / "in").string() + "' -out '" + (dir.Path() / "out").string() + "' 2>&1",
               &st);
    ASSERT_EQ(st, 0);
    const Bytes ref = ReadFile(dir.Path() / "out");

    // One call, then the same data in random pieces of whole blocks plus a tail.
    ChachaState c1 = MakeState(key, nonce, counter);
    EXPECT_EQ(Encrypt(&c1, msg), ref);
    Bytes buf = msg;
    ChachaState c2 = MakeState(key, nonce, counter);
    size_t pos = 0;
    while (len - pos >= 64) {
      size_t blocks = 1 + rnd.Below(uint32_t((len - pos) / 64));
      ChachaXorBlocks(&c2, buf.data() + pos, blocks);
      pos += 64 * blocks;
    }
    ChachaEncryptBytes(&c2, buf.data() + pos, buf.data() + pos, len - pos);
    EXPECT_EQ(buf, ref);
  }
}
