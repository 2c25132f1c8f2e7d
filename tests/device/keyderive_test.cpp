// Key derivation and the 64-byte key cipher: AES-256 against FIPS-197 and
// openssl, the SHA-512 compression against FIPS 180-4 and openssl, the
// scrambler's rounds, DeriveKey32 with the profile's pinned defaults, and
// EncryptBlock64 against an openssl AES-256-ECB + ChaCha20 pipeline.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "crypto/blocks.h"
#include "crypto/poly1305.h"
#include "device/devicemodel.h"
#include "device/deviceprofile.h"
#include "device/keyderive.h"
#include "devicemodel_test_util.h"
#include "util/byteorder.h"

using namespace zel;
using devtest::Bytes;
using devtest::FromHex;
using devtest::ToHex;

namespace {

// Lowercase hex of a whole buffer, so results compare as strings and a failed check prints
// readable bytes.
std::string Hex(const Bytes& b) { return ToHex(b.data(), b.size()); }

// Keeps only the low 8 bits of each 32-bit draw; the fixed seeds in the tests make every input
// repeat from run to run.
Bytes Random(std::mt19937& g, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = uint8_t(g());
  return b;
}

// Runs openssl over data in a scratch folder; returns what it wrote.
class Openssl {
 public:
  Openssl() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelkeyXXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and creates the folder; on failure dir_ is left empty.
    if (mkdtemp(pattern.data())) dir_ = pattern;
  }
  ~Openssl() {
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing from the
    // destructor.
    std::filesystem::remove_all(dir_, ec);
  }
  // inAsFile: the input is a plain file argument (dgst) rather than -in.
  bool Run(const std::string& args, const Bytes& in, Bytes* out, bool inAsFile = false) {
    // Both names are fixed, so each call overwrites the previous input, and one object runs one
    // command at a time.
    const auto inPath = dir_ / "in.bin", outPath = dir_ / "out.bin";
    {
      std::ofstream f(inPath, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(in.data()), std::streamsize(in.size()));
    }
    // Removing the old output means a command that exits 0 without writing reads back as empty,
    // not as the last call's bytes.
    std::filesystem::remove(outPath);
    // The paths are single-quoted for the shell and stderr is discarded, so only the exit status
    // reports failure; with inAsFile the input path is a bare trailing argument, as dgst takes it.
    const std::string cmd = "openssl " + args + " -out '" + outPath.string() + "'" +
                            (inAsFile ? " '" : " -in '") + inPath.string() + "' 2>/dev/null";
    // A non-zero exit, including a missing openssl, returns false with out untouched; callers wrap
    // Run in ASSERT_TRUE.
    if (std::system(cmd.c_str()) != 0) return false;
    std::ifstream f(outPath, std::ios::binary);
    // istreambuf_iterator copies every byte, whitespace included, so binary output arrives intact.
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
  }

 private:
  std::filesystem::path dir_;
};

TEST(KeyDerive, Aes256MatchesFips197) {
  const Bytes key = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const Bytes pt = FromHex("00112233445566778899aabbccddeeff");
  uint8_t ct[16], back[16];
  Aes256EncryptBlock(key.data(), pt.data(), ct);
  EXPECT_EQ(ToHex(ct, 16), "8ea2b7ca516745bfeafc49904b496089");
  // Decrypting the ciphertext under the same key must give back the plaintext.
  Aes256DecryptBlock(key.data(), ct, back);
  EXPECT_EQ(ToHex(back, 16), Hex(pt));
  // In place.
  uint8_t buf[16];
  std::memcpy(buf, pt.data(), 16);
  // Source and destination are the same buffer here, so encryption must still work when they
  // alias.
  Aes256EncryptBlock(key.data(), buf, buf);
  EXPECT_EQ(ToHex(buf, 16), "8ea2b7ca516745bfeafc49904b496089");
}

TEST(KeyDerive, Aes256MatchesOpensslEcb) {
  Openssl ossl;
  std::mt19937 g(1109);
  for (int c = 0; c < 4; ++c) {
    const Bytes key = Random(g, 32), data = Random(g, 64);
    Bytes expect;
    // -nopad keeps the output at exactly 64 bytes; with padding, openssl would append a full extra
    // block to an aligned input.
    ASSERT_TRUE(ossl.Run("enc -aes-256-ecb -nopad -K " + Hex(key), data, &expect));
    ASSERT_EQ(expect.size(), 64u);
    Bytes got(64), back(64);
    // In ECB each 16-byte block is encrypted alone, so block b at offset 16*b must match openssl's
    // block b.
    for (int b = 0; b < 4; ++b) Aes256EncryptBlock(key.data(), data.data() + 16 * b, got.data() + 16 * b);
    EXPECT_EQ(Hex(got), Hex(expect));
    for (int b = 0; b < 4; ++b) Aes256DecryptBlock(key.data(), got.data() + 16 * b, back.data() + 16 * b);
    EXPECT_EQ(back, data);
  }
}

// The chaining value after one block equals the digest of a message that
// pads to exactly that block.
Bytes PaddedBlock(const Bytes& message) {
  // Builds the single 128-byte SHA-512 block: message, a 0x80 marker, zeros, then the bit length
  // big-endian at the end. Messages of up to 111 bytes fit, since 111 + 1 marker + 16 length bytes
  // = 128.
  Bytes block(128, 0);
  if (!message.empty()) std::memcpy(block.data(), message.data(), message.size());
  // The marker goes straight after the message, so for the empty message it lands at index 0.
  block[message.size()] = 0x80;
  const uint64_t bits = uint64_t(message.size()) * 8;
  // Only the low 8 of the 16 length bytes are written; the upper ones stay zero from
  // initialisation. For "abc", bits = 24, so block[127] = 0x18.
  for (int i = 0; i < 8; ++i) block[127 - i] = uint8_t(bits >> (8 * i));
  return block;
}

// Runs one compression and prints the eight chaining words as 16 hex digits each, most significant
// first. The 128-character string is then in digest byte order and compares directly with
// openssl's -binary output.
std::string ChainingHex(const Bytes& block) {
  uint64_t h[8];
  Sha512OneBlock(block.data(), h);
  char buf[17];
  std::string s;
  for (uint64_t w : h) {
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(w));
    s += buf;
  }
  return s;
}

TEST(KeyDerive, Sha512CompressionMatchesFips180AndOpenssl) {
  EXPECT_EQ(ChainingHex(PaddedBlock({'a', 'b', 'c'})),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  Openssl ossl;
  std::mt19937 g(512);
  // The lengths are 0, 55 and 111; 111 is the longest message that still pads into one block.
  for (size_t len : {0u, 55u, 111u}) {
    const Bytes msg = Random(g, len);
    Bytes digest;
    // dgst takes its input as a plain file argument, hence inAsFile.
    ASSERT_TRUE(ossl.Run("dgst -sha512 -binary", msg, &digest, true));
    EXPECT_EQ(ChainingHex(PaddedBlock(msg)), Hex(digest)) << len;
  }
}

// Word j is the little-endian 32-bit word at bytes 4j..4j+3.
uint32_t Word(const uint8_t* block, int j) { return GetLE32(block + 4 * j); }

TEST(KeyDerive, ScrambleWithoutRoundsOnlyFolds) {
  std::mt19937 g(0);
  const Bytes in = Random(g, 128);
  Bytes b = in;
  // At zero rounds only the final fold runs. Words 0..7 become the XOR of words j, j+8, j+16 and
  // j+24, the four 32-byte quarters, and bytes 32..127 are unchanged.
  ScrambleBlockWords(b.data(), 0, 0x11111111, 0x22222222);
  for (int j = 0; j < 8; ++j)
    EXPECT_EQ(Word(b.data(), j), Word(in.data(), j) ^ Word(in.data(), j + 8) ^ Word(in.data(), j + 16) ^
                                     Word(in.data(), j + 24));
  EXPECT_EQ(0, std::memcmp(b.data() + 32, in.data() + 32, 96));
}

// Rounds 0 and 1 rebuilt from the primitives: the SHA-512 round XORs the
// chaining value's words (low half first) into both halves of the block; the
// odd Poly1305 round replaces bytes 16..31.
TEST(KeyDerive, ScrambleRoundsUseTheDocumentedWordOrder) {
  std::mt19937 g(7);
  const uint32_t even = 0xA5A5F00F, odd = 0x0F0F1234;
  const Bytes in = Random(g, 128);

  Bytes expect = in;
  // Round 0 is the even round: all 32 words are XORed with the even word before the block is
  // compressed.
  for (int j = 0; j < 32; ++j) PutLE32(expect.data() + 4 * j, Word(expect.data(), j) ^ even);
  uint64_t h[8];
  Sha512OneBlock(expect.data(), h);
  for (int j = 0; j < 32; ++j) {
    // j % 16 maps both 64-byte halves onto the same chaining words. j=0 takes h[0]'s low half, j=1
    // its high half, j=3 h[1]'s high half, and j=16 h[0]'s low half again.
    const uint64_t hw = h[(j % 16) / 2];
    const uint32_t c = (j % 2) ? uint32_t(hw >> 32) : uint32_t(hw);
    PutLE32(expect.data() + 4 * j, Word(expect.data(), j) ^ c);
  }
  // The fold is applied to a copy because it runs only once, after the last round; expect keeps
  // the unfolded state for round 1.
  Bytes oneRound = expect;
  for (int j = 0; j < 8; ++j)
    PutLE32(oneRound.data() + 4 * j, Word(oneRound.data(), j) ^ Word(oneRound.data(), j + 8) ^
                                         Word(oneRound.data(), j + 16) ^ Word(oneRound.data(), j + 24));
  Bytes b = in;
  ScrambleBlockWords(b.data(), 1, even, odd);
  EXPECT_EQ(Hex(b), Hex(oneRound));

  // Round 1 is the odd round: XOR with the odd word, then a Poly1305 tag keyed by bytes 0..31 over
  // the 96 bytes 32..127, written over bytes 16..31.
  for (int j = 0; j < 32; ++j) PutLE32(expect.data() + 4 * j, Word(expect.data(), j) ^ odd);
  uint8_t tag[16];
  Poly1305Mac(expect.data(), expect.data() + 32, 96, tag);
  std::memcpy(expect.data() + 16, tag, 16);
  for (int j = 0; j < 8; ++j)
    PutLE32(expect.data() + 4 * j, Word(expect.data(), j) ^ Word(expect.data(), j + 8) ^
                                       Word(expect.data(), j + 16) ^ Word(expect.data(), j + 24));
  b = in;
  ScrambleBlockWords(b.data(), 2, even, odd);
  EXPECT_EQ(Hex(b), Hex(expect));
}

// The scrambler against an independent python3 model (its own SHA-512
// compression and Poly1305 with Python integers), for every round count up
// to 9 and random blocks and scramble words.
TEST(KeyDerive, ScrambleMatchesThePythonModel) {
  // Beside this file; ZEL_SOURCE_DIR (set by CTest) names the tree when the
  // build was moved.
  std::filesystem::path script = std::filesystem::path(__FILE__).parent_path() / "scramble_reference.py";
  // ZEL_SOURCE_DIR, when set, overrides the script path derived from __FILE__.
  if (const char* src = std::getenv("ZEL_SOURCE_DIR"))
    script = std::filesystem::path(src) / "tests" / "device" / "scramble_reference.py";
  // Stops here when the script is absent, instead of comparing against empty output.
  ASSERT_TRUE(std::filesystem::exists(script)) << script;
  std::mt19937 g(111);
  // Rounds 0..9 cover zero rounds, a lone even round and both kinds alternating; each count draws
  // a fresh block and fresh words.
  for (uint32_t rounds = 0; rounds <= 9; ++rounds) {
    const Bytes in = Random(g, 128);
    const uint32_t even = g(), odd = g();
    char words[40];
    // Produces " even odd ", 19 characters plus the terminator, separating the round count from
    // the hex block on the command line.
    std::snprintf(words, sizeof words, " %08x %08x ", even, odd);
    const std::string cmd =
        "/usr/bin/python3 '" + script.string() + "' " + std::to_string(rounds) + words + Hex(in);
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    // The 128-byte block prints as 256 hex characters, which fits in 512 together with the
    // newline.
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    // pclose runs after the read whatever fgets returned, so the child is reaped before either
    // assertion can stop the test.
    ASSERT_EQ(pclose(p), 0);
    ASSERT_TRUE(got);
    std::string expect(line);
    while (!expect.empty() && (expect.back() == '\n' || expect.back() == '\r')) expect.pop_back();
    Bytes b = in;
    ScrambleBlockWords(b.data(), rounds, even, odd);
    EXPECT_EQ(Hex(b), expect) << rounds << " rounds";
  }
}

// Keys made today must be made again tomorrow: the built-in profile's
// derivation is pinned (values confirmed with scramble_reference.py).
TEST(KeyDerive, DefaultProfileDerivationIsPinned) {
  // A default-constructed profile rather than the active one keeps the pinned values independent
  // of whatever profile is active.
  const DeviceProfile profile;  // defaults
  const Bytes id = FromHex("98112233445566778899aabbccddee98");
  const Bytes nonce = FromHex("000102030405060708090a0b0c0d0e0f");
  Bytes key = FromHex("404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f");
  // 0 means success, and the 32-byte key is replaced in place.
  EXPECT_EQ(DeriveKey32(id.data(), nonce.data(), key.data(), profile), 0);
  EXPECT_EQ(Hex(key), "2e652cc3fa5d0ba548cdd9e2c62e45835708b7df5c3e0a250936e8d423eb8a43");

  Bytes block(128);
  for (int i = 0; i < 128; ++i) block[size_t(i)] = uint8_t(i);
  // Scrambles the bytes 0..127 with 8 rounds under the same defaults.
  ScrambleBlock(block.data(), 8, profile);
  EXPECT_EQ(Hex(block),
            "6437bf267f51b8d64484835f29666136b1602d192f26e57c574c09a6d1cfee1e"
            "1119f0851aa3f382888f9fc259cb1cc4c6546b65518c69bf515706202a2a4b0d"
            "2331913dcb156972273c5f1b24e38ef160cf58d0652ef6755ef503a02762dece"
            "5159b0c55ae3b3c2c8cfdf82198b5c8486142b2511cc29ff111746606a6a0b4d");
}

TEST(KeyDerive, DerivationDependsOnEveryInput) {
  DeviceProfile profile;
  std::mt19937 g(42);
  const Bytes id = Random(g, 16), nonce = Random(g, 16), key = Random(g, 32);
  // The lambda takes its inputs by value, so each call starts from the same unmodified id, nonce
  // and key; only its copy k is overwritten.
  auto derive = [&](Bytes i, Bytes n, Bytes k, const DeviceProfile& p) {
    DeriveKey32(i.data(), n.data(), k.data(), p);
    return Hex(k);
  };
  const std::string base = derive(id, nonce, key, profile);
  EXPECT_EQ(derive(id, nonce, key, profile), base);
  EXPECT_NE(base, Hex(key));  // replaced in place

  // Returns a copy with the low bit of one byte flipped.
  auto flip = [](Bytes b, size_t at) {
    b[at] ^= 0x01;
    return b;
  };
  // Single-bit changes to the first and last identity byte, a nonce byte, the last key byte, table
  // byte 63 and each scramble word must each change the result.
  EXPECT_NE(derive(flip(id, 0), nonce, key, profile), base);
  EXPECT_NE(derive(flip(id, 15), nonce, key, profile), base);
  EXPECT_NE(derive(id, flip(nonce, 9), key, profile), base);
  EXPECT_NE(derive(id, nonce, flip(key, 31), profile), base);
  DeviceProfile other = profile;
  other.derivationTable[63] ^= 0x80;
  EXPECT_NE(derive(id, nonce, key, other), base);
  other = profile;
  other.scrambleWordOdd ^= 1;
  EXPECT_NE(derive(id, nonce, key, other), base);
  other = profile;
  other.scrambleWordEven ^= 0x80000000u;
  EXPECT_NE(derive(id, nonce, key, other), base);
}

TEST(KeyDerive, ModelDerivesWithItsIdentityAndProfile) {
  DeviceProfile profile;
  profile.scrambleWordEven = 0x01020304;
  DeviceModel m(nullptr, &profile);
  for (int i = 0; i < 16; ++i) m.DeviceId[size_t(i)] = uint8_t(0x98 + i);
  uint8_t id[16];
  EXPECT_EQ(m.GetDeviceId16(id), 0);
  // DeviceId[15] was set to 0x98 + 15 = 0xA7, yet byte 15 of the result reads 0x98.
  EXPECT_EQ(ToHex(id, 16), "98999a9b9c9d9e9fa0a1a2a3a4a5a698");  // byte 15 is always 0x98

  std::mt19937 g(3);
  const Bytes nonce = Random(g, 16), key = Random(g, 32);
  // Three copies of one key, so every path starts from the same bytes.
  Bytes viaModel = key, viaFree = key, viaNonce = key;
  EXPECT_EQ(m.DeriveKey32(nonce.data(), viaModel.data()), 0);
  DeriveKey32(id, nonce.data(), viaFree.data(), profile);
  EXPECT_EQ(Hex(viaModel), Hex(viaFree));
  // DeriveKeyFromNonce with a null third argument must give the same key as the free function with
  // the model's identity and profile.
  EXPECT_EQ(m.DeriveKeyFromNonce(viaNonce.data(), nonce.data(), nullptr), 0);
  EXPECT_EQ(Hex(viaNonce), Hex(viaFree));

  // Without a profile of its own the model follows the active one.
  DeviceModel active;
  active.DeviceId = m.DeviceId;
  Bytes viaActive = key, viaDefaults = key;
  active.DeriveKey32(nonce.data(), viaActive.data());
  DeriveKey32(id, nonce.data(), viaDefaults.data(), ActiveDeviceProfile());
  EXPECT_EQ(Hex(viaActive), Hex(viaDefaults));
  EXPECT_NE(Hex(viaActive), Hex(viaFree));
}

// AES-256 ECB of the four blocks, then ChaCha20 with the identity's first 12
// bytes as nonce and block counter 0 (openssl's 16-byte IV: counter, nonce).
TEST(KeyDerive, EncryptBlock64MatchesAnOpensslPipeline) {
  Openssl ossl;
  std::mt19937 g(64);
  for (int c = 0; c < 3; ++c) {
    const Bytes key = Random(g, 32), id = Random(g, 16), data = Random(g, 64);
    Bytes aes, expect;
    ASSERT_TRUE(ossl.Run("enc -aes-256-ecb -nopad -K " + Hex(key), data, &aes));
    // openssl's 16-byte ChaCha20 IV is a 4-byte counter followed by a 12-byte nonce. "00000000"
    // sets counter 0, and the first 12 identity bytes supply the nonce as 24 hex characters.
    const std::string iv = "00000000" + ToHex(id.data(), 12);
    // ChaCha20 is a stream cipher, so no padding option is needed and the 64 bytes stay 64.
    ASSERT_TRUE(ossl.Run("enc -chacha20 -K " + Hex(key) + " -iv " + iv, aes, &expect));
    Bytes b = data;
    // Encrypts in place and returns 0; decrypting in place must restore the data.
    EXPECT_EQ(EncryptBlock64(b.data(), key.data(), id.data()), 0);
    EXPECT_EQ(Hex(b), Hex(expect));
    EXPECT_EQ(DecryptBlock64(b.data(), key.data(), id.data()), 0);
    EXPECT_EQ(b, data);
  }
}

TEST(KeyDerive, CipherRoundTripNeedsTheSameIdentity) {
  std::mt19937 g(99);
  const Bytes key = Random(g, 32), data = Random(g, 64);
  DeviceModel a, b;
  for (int i = 0; i < 16; ++i) a.DeviceId[size_t(i)] = uint8_t(g());

  Bytes block = data;
  a.EncryptBlock64(block.data(), key.data());
  EXPECT_NE(block, data);
  Bytes copy = block;
  a.DecryptBlock64(copy.data(), key.data());
  EXPECT_EQ(copy, data);

  struct Case {
    int byte;
    bool restores;
  } cases[] = {{0, false}, {5, false}, {11, false}, {12, true}, {14, true}, {15, true}};
  for (const Case& c : cases) {
    // b starts each case from a's identity, then has one byte changed by XOR with 0x40.
    b.DeviceId = a.DeviceId;
    b.DeviceId[size_t(c.byte)] ^= 0x40;
    copy = block;
    b.DecryptBlock64(copy.data(), key.data());
    EXPECT_EQ(copy == data, c.restores) << "identity byte " << c.byte;
  }
  // A different key never restores.
  Bytes otherKey = key;
  // A single changed bit in the key must leave the block undecrypted.
  otherKey[0] ^= 1;
  copy = block;
  a.DecryptBlock64(copy.data(), otherKey.data());
  EXPECT_NE(copy, data);
}

}  // namespace
