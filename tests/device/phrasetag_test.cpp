// The phrase-keyed tags under the device profile's phrase and pad byte,
// checked against Poly1305 tags of the blocks they are defined over.
#include <gtest/gtest.h>

#include <cstring>

#include "common/crypto_test_util.h"
#include "crypto/poly1305.h"
#include "device/deviceprofile.h"

using namespace zel;
using namespace zeltest;

namespace {

std::string Tag(const Bytes& key, const Bytes& msg) {
  uint8_t tag[16];
  Poly1305Mac(key.data(), msg.data(), msg.size(), tag);
  return ToHex(tag, 16);
}

}  // namespace

// ---- Phrase-keyed digests ----

namespace {
Bytes PhraseKey(const DeviceProfile& p, int half) {
  return Bytes(p.macPhrase.begin() + 32 * half, p.macPhrase.begin() + 32 * half + 32);
}
}  // namespace

TEST(PhraseTags, HalvesDigestThe256BytePaddedBlock) {
  const DeviceProfile& p = ActiveDeviceProfile();
  ByteSource rnd(8);
  const Bytes in = rnd.Take(300);
  uint8_t a[32], b[32], c[32];
  MacWithPhraseHalves(in.data(), 300, a);
  MacWithPhraseHalves(in.data(), 256, b);
  EXPECT_EQ(ToHex(a, 32), ToHex(b, 32));  // input beyond 256 bytes is ignored

  Bytes block(256, p.macPadByte);
  std::memcpy(block.data(), in.data(), 100);
  MacWithPhraseHalves(in.data(), 100, c);
  EXPECT_EQ(ToHex(c, 16), Tag(PhraseKey(p, 0), block));
  EXPECT_EQ(ToHex(c + 16, 16), Tag(PhraseKey(p, 1), block));

  MacWithPhraseHalves(nullptr, 0, c);
  EXPECT_EQ(ToHex(c, 16), Tag(PhraseKey(p, 0), Bytes(256, p.macPadByte)));
}

TEST(PhraseTags, SecondTagOfPhrase32CoversTheFirst) {
  const DeviceProfile& p = ActiveDeviceProfile();
  ByteSource rnd(9);
  const Bytes in = rnd.Take(77);
  uint8_t out[32];
  MacWithPhrase32(in.data(), in.size(), out);
  EXPECT_EQ(ToHex(out, 16), Tag(PhraseKey(p, 0), in));
  Bytes second = in;
  second.insert(second.end(), out, out + 16);
  EXPECT_EQ(ToHex(out + 16, 16), Tag(PhraseKey(p, 1), second));

  // Another phrase whose first half differs: both halves of the result change.
  DeviceProfile other = p;
  other.macPhrase[0] ^= 1;
  uint8_t out2[32];
  MacWithPhrase32(other, in.data(), in.size(), out2);
  EXPECT_NE(ToHex(out, 16), ToHex(out2, 16));
  EXPECT_NE(ToHex(out + 16, 16), ToHex(out2 + 16, 16));
}

// Known answers of the default profile: these values must never change, or the
// secured Apps and container files made with the program no longer verify.
TEST(PhraseTags, DefaultProfileKnownAnswers) {
  const DeviceProfile defaults;
  const Bytes in = Str("Zelvane phrase tag known answer");
  uint8_t out[32];
  MacWithPhrase32(defaults, in.data(), in.size(), out);
  EXPECT_EQ(ToHex(out, 32), "489b02ca9e55e3fb83cb9ae73f8a564f362c05e8e8b33f7a66bcd930cc4cc1da");
  MacWithPhraseHalves(defaults, in.data(), in.size(), out);
  EXPECT_EQ(ToHex(out, 32), "3d5f33c9adcf2625e91fb13094c78ecb4573404312529c39b47b8d766ea790bb");
}
