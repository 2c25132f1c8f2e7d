// RSA services, checked against openssl: fixtures that openssl made once
// (openssl_fixtures.h) and openssl run live on what we produce.
#include "rsa/rsaservice.h"

#include <crypto++/cryptlib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>

#include "openssl_fixtures.h"

namespace fs = std::filesystem;
using zel::RsaService;

namespace {

// ---- helpers ---------------------------------------------------------------

std::string ToHex(const std::string& bytes) {
  // Two upper-case digits per byte, high half first, so the byte 0xA5 gives "A5"; the service's
  // texts are compared with this form.
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Reads the text two digits at a time; a lone last digit is dropped, since the loop needs two
// digits left.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// An even count of upper-case hex digits, the form the service's output must have; the empty text
// passes.
bool IsUpperHex(const std::string& s) {
  return s.size() % 2 == 0 && s.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// Spreads blanks, line breaks, tabs and colons through a hex text and lowers
// the case of its letters: the services must read it like the compact text.
std::string Noisy(const std::string& hex) {
  // Starts with blanks and a tab and ends with blanks and LF. The checks are tried in order, so an
  // index gets one kind of noise at most: index 5 gets three blanks, index 3 a colon, and index
  // 447, which is both 63 mod 64 and 5 mod 17, only the CRLF.
  std::string out = "  \t ";
  for (size_t i = 0; i < hex.size(); ++i) {
    out += char(std::tolower(static_cast<unsigned char>(hex[i])));
    if (i % 64 == 63)
      out += "\r\n";
    else if (i % 17 == 5)
      out += "   ";
    else if (i % 29 == 3)
      out += ':';
  }
  return out + "   \n";
}

class TempDir {
 public:
  // mkdtemp replaces the X's of the template in place and creates the folder; the destructor
  // removes it with all that the openssl runs left inside.
  TempDir() {
    char tmpl[] = "/tmp/zel_rsa_XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  // File("") is the folder's path with a trailing separator, which Openssl uses to change into the
  // folder.
  std::string File(const std::string& name) const { return (fs::path(path_) / name).string(); }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes) {
  // Binary mode writes the bytes unchanged; the temporary stream is flushed and closed at the end
  // of the statement.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // Reads the whole file as bytes; a file that cannot be opened reads as empty.
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Only a zero exit status of "openssl version" counts; the live tests are skipped otherwise.
bool HaveOpenssl() { return std::system("openssl version >/dev/null 2>&1") == 0; }

// Runs an openssl command line in the temp folder; returns its exit status.
int Openssl(const TempDir& dir, const std::string& args) {
  // Output goes to out.txt and errors to err.txt inside the folder, so a test can read what
  // openssl printed and a failure reports its error text; rc is the raw status from std::system,
  // which callers compare with zero.
  std::string cmd = "cd '" + dir.File("") + "' && openssl " + args + " >out.txt 2>err.txt";
  int rc = std::system(cmd.c_str());
  if (rc != 0) ADD_FAILURE() << "openssl " << args << "\n" << ReadFile(dir.File("err.txt"));
  return rc;
}

// The service and the key pair that the tests share: key generation is slow.
RsaService& Service() {
  // A function-local static, made on first use; every test shares this one service.
  static RsaService s;
  return s;
}

struct KeyPair {
  std::string priv, pub;
};

const KeyPair& Generated4096() {
  // The initialiser of a function-local static runs once, so the 4096-bit pair is generated on the
  // first call only and reused by every later test.
  static const KeyPair kp = [] {
    KeyPair k;
    Service().MakeRsaKey(4096, k.priv, k.pub, "test seed");
    return k;
  }();
  return kp;
}

// A fresh pair on each call; the empty default seed is accepted, as the key-generation tests show.
KeyPair Make(unsigned bits, const char* seed = "") {
  KeyPair k;
  Service().MakeRsaKey(bits, k.priv, k.pub, seed);
  return k;
}

// The what() text of the exception fn throws, or nothing.
template <class E = CryptoPP::Exception>
std::optional<std::string> ThrownText(const std::function<void()>& fn) {
  // Gives nothing when fn returns, the what() text of an E, and a marked text for any other
  // std::exception, so a wrong exception type fails the equality check rather than ending the
  // test.
  try {
    fn();
  } catch (const E& e) {
    return std::string(e.what());
  } catch (const std::exception& e) {
    return std::string("unexpected exception type: ") + e.what();
  }
  return std::nullopt;
}

// Scheme name that starts each OAEP error text the library gives.
const std::string kOaep = "RSA/OAEP-MGF1(SHA-1)";

// ---- openssl's results read by us --------------------------------------------

TEST(RsaOpensslFixtures, DecryptsOpensslCiphertexts) {
  // Covers the empty message and the 470-byte maximum for a 4096-bit modulus: 512 bytes less twice
  // SHA-1's 20-byte digest less 2. The zero-byte case decrypts to only the 10 bytes before its
  // zero.
  struct Case {
    const char* name;
    const char* priv;
    const char* ct;
    std::string plain;
  } cases[] = {
      {"fox", rsafx::kPriv4096, rsafx::kCt4096Fox, rsafx::kMsgFox},
      {"empty message", rsafx::kPriv4096, rsafx::kCt4096Empty, ""},
      {"64-digit key text", rsafx::kPriv4096, rsafx::kCt4096Key64, rsafx::kMsgKey64},
      {"cut at the zero byte 10", rsafx::kPriv4096, rsafx::kCt4096Nul10, "ABCDEFGHIJ"},
      {"470 bytes, the maximum", rsafx::kPriv4096, rsafx::kCt4096Msg470, rsafx::kMsg470},
      {"1024-bit key", rsafx::kPriv1024, rsafx::kCt1024Fox, rsafx::kMsgFox},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Service().RsaDecryptString(c.priv, c.ct), c.plain);
  }
}

TEST(RsaOpensslFixtures, SignaturesEqualOpensslsAndVerify) {
  struct Case {
    const char* name;
    const char* priv;
    const char* pub;
    std::string msg;
    const char* sig;
  } cases[] = {
      {"fox", rsafx::kPriv4096, rsafx::kPub4096, rsafx::kMsgFox, rsafx::kSig4096Fox},
      {"empty message", rsafx::kPriv4096, rsafx::kPub4096, "", rsafx::kSig4096Empty},
      {"digest text", rsafx::kPriv4096, rsafx::kPub4096, rsafx::kMsgSha1Hex, rsafx::kSig4096Sha1Hex},
      {"1024-bit key", rsafx::kPriv1024, rsafx::kPub1024, rsafx::kMsgFox, rsafx::kSig1024Fox},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // sig starts with other text, so the check shows signing replaces it rather than appending.
    std::string sig = "previous text";
    Service().RsaSignString(c.priv, c.msg, sig);
    EXPECT_EQ(sig, c.sig);  // PKCS#1 v1.5 is deterministic: byte for byte
    EXPECT_TRUE(Service().RsaVerifyString(c.pub, c.msg, c.sig));
  }
  // Letter case is part of the message.
  std::string lower = rsafx::kMsgSha1Hex;
  for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_FALSE(Service().RsaVerifyString(rsafx::kPub4096, lower, rsafx::kSig4096Sha1Hex));
  // A 4096-bit signature under the 1024-bit key gives false rather than an exception.
  EXPECT_FALSE(Service().RsaVerifyString(rsafx::kPub1024, rsafx::kMsgFox, rsafx::kSig4096Fox));
}

TEST(RsaOpensslFixtures, VerificationRejectsEveryChangedByte) {
  const std::string sig = rsafx::kSig1024Fox;
  std::string msg = rsafx::kMsgFox;
  for (size_t i = 0; i < msg.size(); i += 7) {
    std::string m = msg;
    // XOR with 0x20 swaps the case of a letter, so every seventh message byte is changed in turn.
    m[i] ^= 0x20;
    EXPECT_FALSE(Service().RsaVerifyString(rsafx::kPub1024, m, sig)) << i;
  }
  for (size_t i = 0; i < sig.size(); i += 37) {
    std::string s = sig;
    // Every 37th digit becomes "1" when it was "0" and "0" otherwise, always a different value.
    s[i] = s[i] == '0' ? '1' : '0';
    EXPECT_FALSE(Service().RsaVerifyString(rsafx::kPub1024, msg, s)) << i;
  }
}

// ---- our results read by openssl ---------------------------------------------

TEST(RsaOpensslLive, OpensslDecryptsOurCiphertexts) {
  if (!HaveOpenssl()) GTEST_SKIP() << "openssl not installed";
  TempDir dir;
  // The key text is written as its DER bytes; openssl decrypts with OAEP, SHA-1 for both digest
  // and MGF1, as the scheme name in kOaep states.
  WriteFile(dir.File("k.der"), FromHex(rsafx::kPriv4096));
  const std::string messages[] = {rsafx::kMsgFox, "", rsafx::kMsgKey64, rsafx::kMsg470};
  for (const auto& m : messages) {
    SCOPED_TRACE(m.size());
    std::string ct = Service().RsaEncryptString(rsafx::kPub4096, "seed", m.c_str());
    // One 512-byte block in 1024 digits, whatever the message length, the empty one included.
    ASSERT_EQ(ct.size(), 1024u);
    ASSERT_TRUE(IsUpperHex(ct));
    WriteFile(dir.File("ct.bin"), FromHex(ct));
    ASSERT_EQ(Openssl(dir,
                      "pkeyutl -decrypt -keyform DER -inkey k.der -pkeyopt rsa_padding_mode:oaep "
                      "-pkeyopt rsa_oaep_md:sha1 -pkeyopt rsa_mgf1_md:sha1 -in ct.bin -out pt.bin"),
              0);
    EXPECT_EQ(ReadFile(dir.File("pt.bin")), m);
  }
}

TEST(RsaOpensslLive, OpensslVerifiesOurSignatures) {
  if (!HaveOpenssl()) GTEST_SKIP() << "openssl not installed";
  TempDir dir;
  const KeyPair& kp = Generated4096();
  WriteFile(dir.File("pub.der"), FromHex(kp.pub));
  // The 3000-byte message is longer than a block, so what is signed is its SHA-1 digest, which
  // openssl dgst -sha1 checks.
  const std::string messages[] = {rsafx::kMsgFox, "", std::string(3000, 'x')};
  for (const auto& m : messages) {
    SCOPED_TRACE(m.size());
    std::string sig;
    Service().RsaSignString(kp.priv, m, sig);
    ASSERT_EQ(sig.size(), 1024u);
    WriteFile(dir.File("msg.bin"), m);
    WriteFile(dir.File("sig.bin"), FromHex(sig));
    EXPECT_EQ(Openssl(dir, "dgst -sha1 -keyform DER -verify pub.der -signature sig.bin msg.bin"), 0);
  }
}

TEST(RsaOpensslLive, GeneratedKeysAreWhatOpensslReadsAndWrites) {
  if (!HaveOpenssl()) GTEST_SKIP() << "openssl not installed";
  TempDir dir;
  const KeyPair& kp = Generated4096();
  WriteFile(dir.File("priv.der"), FromHex(kp.priv));
  WriteFile(dir.File("pub.der"), FromHex(kp.pub));
  // A consistent private key (primes, exponents, coefficient).
  ASSERT_EQ(Openssl(dir, "pkey -inform DER -in priv.der -check -noout"), 0);
  // The public key openssl derives from our private key, in its DER form, is
  // our public-key text.
  ASSERT_EQ(Openssl(dir, "pkey -inform DER -in priv.der -pubout -outform DER -out pub2.der"), 0);
  // pkey -pubout writes a SubjectPublicKeyInfo, so the public-key text is that structure in DER.
  EXPECT_EQ(ToHex(ReadFile(dir.File("pub2.der"))), kp.pub);
  // openssl re-encodes both keys to exactly our texts.
  ASSERT_EQ(Openssl(dir, "pkey -pubin -inform DER -in pub.der -outform DER -out pub3.der"), 0);
  EXPECT_EQ(ToHex(ReadFile(dir.File("pub3.der"))), kp.pub);
  ASSERT_EQ(Openssl(dir, "pkcs8 -topk8 -nocrypt -inform DER -in priv.der -outform DER -out priv3.der"), 0);
  // pkcs8 -topk8 writes a PKCS#8 PrivateKeyInfo, so the private-key text is one in DER.
  EXPECT_EQ(ToHex(ReadFile(dir.File("priv3.der"))), kp.priv);
  // Modulus of 4096 bits, public exponent 17.
  ASSERT_EQ(Openssl(dir, "pkey -inform DER -in priv.der -text_pub -noout"), 0);
  const std::string text = ReadFile(dir.File("out.txt"));
  EXPECT_NE(text.find("4096 bit"), std::string::npos) << text;
  EXPECT_NE(text.find("Exponent: 17 (0x11)"), std::string::npos) << text;
}

TEST(RsaOpensslLive, ProcessRngIsTheAes128OfbKeystream) {
  if (!HaveOpenssl()) GTEST_SKIP() << "openssl not installed";
  RsaService s;
  // The last six bytes of key and IV are zero by aggregate initialisation; key and IV are equal,
  // which is why k serves as both.
  const std::uint8_t key[16] = {'1', '7', '6', '5', '4', '3', '2', '1', '0', '9'};
  const std::uint8_t iv[16] = {'1', '7', '6', '5', '4', '3', '2', '1', '0', '9'};
  s.KeyProcessRng(key, iv);
  std::string drawn;
  // Draws of 5, 20 and 7 bytes, 32 in all, must continue one keystream across calls: OFB's
  // keystream is the encryption of zeros, so openssl enc on 32 zero bytes gives the same bytes.
  for (size_t n : {5, 20, 7}) {
    std::string part(n, '\0');
    s.ProcessRng().GenerateBlock(reinterpret_cast<CryptoPP::byte*>(part.data()), n);
    drawn += part;
  }
  TempDir dir;
  WriteFile(dir.File("zero.bin"), std::string(32, '\0'));
  const std::string k = ToHex(std::string(reinterpret_cast<const char*>(key), 16));
  ASSERT_EQ(Openssl(dir, "enc -aes-128-ofb -nopad -K " + k + " -iv " + k + " -in zero.bin -out ks.bin"), 0);
  EXPECT_EQ(ToHex(drawn), ToHex(ReadFile(dir.File("ks.bin"))));
}

TEST(RsaProcessRng, EachServiceDrawsItsOwnKeystream) {
  // Keyed from the operating system's generator: two services (two runs of
  // the program) never share a keystream, even when built in the same second.
  RsaService a, b;
  std::string ka(32, '\0'), kb(32, '\0');
  a.ProcessRng().GenerateBlock(reinterpret_cast<CryptoPP::byte*>(ka.data()), ka.size());
  b.ProcessRng().GenerateBlock(reinterpret_cast<CryptoPP::byte*>(kb.data()), kb.size());
  EXPECT_NE(ka, kb);
  // The free function gives the generator of the process-wide service: the same object, compared
  // by address.
  EXPECT_EQ(&zel::ProcessRng(), &zel::ProcessRsaService().ProcessRng());
}

// ---- key generation -----------------------------------------------------------

TEST(RsaMakeKey, FourKilobitLayout) {
  const KeyPair& kp = Generated4096();
  EXPECT_TRUE(IsUpperHex(kp.priv));
  EXPECT_TRUE(IsUpperHex(kp.pub));
  // 1096 digits are 548 bytes; the last six digits are the exponent INTEGER 02 01 11, value 17.
  ASSERT_EQ(kp.pub.size(), 1096u);
  EXPECT_EQ(kp.pub.substr(0, 66), "30820220300D06092A864886F70D01010105000382020D00308202080282020100");
  EXPECT_EQ(kp.pub.substr(1090), "020111");
  // SEQUENCE, INTEGER 0, rsaEncryption with NULL, OCTET STRING.
  EXPECT_EQ(kp.priv.substr(0, 2), "30");
  EXPECT_EQ(kp.priv.substr(8, 40), "020100300D06092A864886F70D01010105000482");
  // The private key carries the same modulus and exponent 17.
  const std::string modulusAndE = kp.pub.substr(56);  // 02 82 02 01 00 n 02 01 11
  EXPECT_NE(kp.priv.find("020100" + modulusAndE), std::string::npos);
  // The bounds leave room for the private values, whose DER lengths vary a few bytes from key to
  // key.
  EXPECT_GE(kp.priv.size(), 4700u);
  EXPECT_LE(kp.priv.size(), 4760u);
}

TEST(RsaMakeKey, EqualSeedsGiveDifferentPairsAndAnySeedWorks) {
  // Equal seeds give different pairs, so the seed text is not the only input; an empty and a null
  // seed are accepted, and every pair signs and verifies.
  KeyPair a = Make(512, "same"), b = Make(512, "same"), c = Make(512, ""), d;
  Service().MakeRsaKey(512, d.priv, d.pub, nullptr);
  EXPECT_NE(a.priv, b.priv);
  EXPECT_NE(a.pub, b.pub);
  for (const KeyPair* k : {&a, &b, &c, &d}) {
    std::string sig;
    Service().RsaSignString(k->priv, "m", sig);
    EXPECT_TRUE(Service().RsaVerifyString(k->pub, "m", sig));
  }
}

TEST(RsaMakeKey, SizeBelowSixteenBitsIsRefusedAndOutTextsKept) {
  for (unsigned bits : {0u, 8u, 15u, 0x80000000u}) {
    SCOPED_TRACE(bits);
    // Both out texts are checked after the throw: the service writes them only once generation
    // succeeds.
    std::string priv = "old private", pub = "old public";
    auto text = ThrownText<CryptoPP::InvalidArgument>([&] { Service().MakeRsaKey(bits, priv, pub, "seed"); });
    EXPECT_EQ(text, "InvertibleRSAFunction: specified modulus size is too small");
    EXPECT_EQ(priv, "old private");
    EXPECT_EQ(pub, "old public");
  }
}

// ---- round trips and the hex-text conventions --------------------------------

TEST(RsaRoundTrip, EncryptDecryptWithGeneratedKey) {
  const KeyPair& kp = Generated4096();
  const std::string messages[] = {rsafx::kMsgKey64, "", "x", rsafx::kMsg470};
  for (const auto& m : messages) {
    SCOPED_TRACE(m.size());
    // Both encryptions use the same seed text, so the differing ciphertexts show OAEP's randomness
    // does not come from that argument alone.
    std::string c1 = Service().RsaEncryptString(kp.pub, "seed", m.c_str());
    std::string c2 = Service().RsaEncryptString(kp.pub, "seed", m.c_str());
    EXPECT_TRUE(IsUpperHex(c1));
    EXPECT_EQ(c1.size(), 1024u);
    EXPECT_NE(c1, c2);  // OAEP's seed differs from call to call
    EXPECT_EQ(Service().RsaDecryptString(kp.priv, c1.c_str()), m);
    EXPECT_EQ(Service().RsaDecryptString(kp.priv, c2.c_str()), m);
  }
  // A null message counts as empty.
  EXPECT_EQ(Service().RsaDecryptString(kp.priv, Service().RsaEncryptString(kp.pub, "", nullptr).c_str()), "");
}

TEST(RsaRoundTrip, SignVerifyWithGeneratedKey) {
  const KeyPair& kp = Generated4096();
  std::string s1, s2;
  Service().RsaSignString(kp.priv, "Hello", s1);
  Service().RsaSignString(kp.priv, "Hello", s2);
  // PKCS#1 v1.5 signing has no randomness, so two signatures of one text are equal.
  EXPECT_EQ(s1, s2);
  EXPECT_EQ(s1.size(), 1024u);
  EXPECT_TRUE(IsUpperHex(s1));
  EXPECT_TRUE(Service().RsaVerifyString(kp.pub, "Hello", s1));
  // A changed case or one extra character makes verification false.
  EXPECT_FALSE(Service().RsaVerifyString(kp.pub, "hello", s1));
  EXPECT_FALSE(Service().RsaVerifyString(kp.pub, "Hello!", s1));
}

// Keys, signatures and ciphertexts are read through the noise: the signature still equals the
// fixture, and a ciphertext made under a noisy key decrypts with the compact one.
TEST(RsaHexText, NoisyTextsReadLikeTheirCompactForm) {
  const std::string priv = rsafx::kPriv4096, pub = rsafx::kPub4096;
  std::string sig;
  Service().RsaSignString(Noisy(priv), rsafx::kMsgFox, sig);
  EXPECT_EQ(sig, rsafx::kSig4096Fox);
  EXPECT_TRUE(Service().RsaVerifyString(Noisy(pub), rsafx::kMsgFox, Noisy(rsafx::kSig4096Fox)));
  EXPECT_EQ(Service().RsaDecryptString(Noisy(priv), Noisy(rsafx::kCt4096Fox).c_str()), rsafx::kMsgFox);
  std::string ct = Service().RsaEncryptString(Noisy(pub), "s", "noisy key");
  EXPECT_EQ(Service().RsaDecryptString(priv, ct.c_str()), "noisy key");
}

TEST(RsaHexText, UnpairedLastDigitIsDroppedAndTrailingTextIgnored) {
  const std::string priv = rsafx::kPriv4096, pub = rsafx::kPub4096;
  // 1025 digits whose first 1024 are valid.
  EXPECT_EQ(Service().RsaDecryptString(priv, (std::string(rsafx::kCt4096Fox) + "7").c_str()), rsafx::kMsgFox);
  EXPECT_TRUE(Service().RsaVerifyString(pub, rsafx::kMsgFox, std::string(rsafx::kSig4096Fox) + "A"));
  // Key texts with an extra digit, or a second key pasted behind them.
  std::string sig;
  Service().RsaSignString(priv + "F", rsafx::kMsgFox, sig);
  EXPECT_EQ(sig, rsafx::kSig4096Fox);
  // Reading stops at the end of the first key's DER structure, so a second key behind it changes
  // nothing.
  Service().RsaSignString(priv + rsafx::kPriv1024, rsafx::kMsgFox, sig);
  EXPECT_EQ(sig, rsafx::kSig4096Fox);
  EXPECT_TRUE(Service().RsaVerifyString(pub + rsafx::kPub1024, rsafx::kMsgFox, rsafx::kSig4096Fox));
  std::string ct = Service().RsaEncryptString(pub + rsafx::kPub1024, "s", "two keys");
  EXPECT_EQ(ct.size(), 1024u);
  EXPECT_EQ(Service().RsaDecryptString(priv, ct.c_str()), "two keys");
}

TEST(RsaHexText, TextsEndAtTheirFirstZeroByte) {
  const std::string priv = rsafx::kPriv1024, pub = rsafx::kPub1024;
  // Seven bytes with a zero at index 3: read up to that zero the text is "abc", so both signatures
  // agree.
  const std::string withNul("abc\0def", 7);
  std::string sigWhole, sigCut;
  Service().RsaSignString(priv, withNul, sigWhole);
  Service().RsaSignString(priv, "abc", sigCut);
  EXPECT_EQ(sigWhole, sigCut);
  EXPECT_TRUE(Service().RsaVerifyString(pub, std::string("abc\0xyz", 7), sigCut));
  // A key text cut by a zero byte is an incomplete key.
  const std::string cutKey = pub.substr(0, 100) + '\0' + pub.substr(100);
  EXPECT_EQ(ThrownText<CryptoPP::BERDecodeErr>([&] { Service().RsaVerifyString(cutKey, "abc", sigCut); }),
            "BER decode error");
  // A signature text cut short by a zero byte has the wrong length.
  EXPECT_FALSE(Service().RsaVerifyString(pub, "abc", sigCut.substr(0, 10) + '\0' + sigCut.substr(10)));
}

TEST(RsaHexText, LeadingZeroBytesAreKept) {
  // Search for a message whose signature, and one whose ciphertext, starts with
  // a zero byte: their texts still have all 2k digits and openssl-compatible
  // values.
  const std::string priv = rsafx::kPriv1024, pub = rsafx::kPub1024;
  bool sigFound = false, ctFound = false;
  // With a 1024-bit modulus a value below it starts with a zero byte about once in 128 to 256
  // tries, so 4000 tries almost always find one.
  for (int i = 0; i < 4000 && !sigFound; ++i) {
    std::string m = "message " + std::to_string(i), sig;
    Service().RsaSignString(priv, m, sig);
    // 256 digits, 128 bytes, even when the value is smaller, since the text is padded to the
    // modulus length.
    ASSERT_EQ(sig.size(), 256u);
    if (sig.compare(0, 2, "00") == 0) {
      sigFound = true;
      EXPECT_TRUE(Service().RsaVerifyString(pub, m, sig));
    }
  }
  for (int i = 0; i < 4000 && !ctFound; ++i) {
    // An empty seed text is accepted; each call still gives a new ciphertext, which the search
    // relies on.
    std::string ct = Service().RsaEncryptString(pub, "", "zero lead");
    ASSERT_EQ(ct.size(), 256u);
    if (ct.compare(0, 2, "00") == 0) {
      ctFound = true;
      EXPECT_EQ(Service().RsaDecryptString(priv, ct.c_str()), "zero lead");
    }
  }
  EXPECT_TRUE(sigFound);
  EXPECT_TRUE(ctFound);
}

// ---- failures: the library's exceptions and texts ----------------------------

TEST(RsaFailures, BadKeyTextsRaiseBerDecodeError) {
  // Every case raises BER decode error, whatever else the call holds: the truncated verify with an
  // empty signature shows the key is decoded before the signature's length is looked at.
  const std::string priv = rsafx::kPriv4096, pub = rsafx::kPub4096;
  struct Case {
    const char* name;
    std::function<void()> fn;
  } cases[] = {
      {"decrypt, empty key", [] { Service().RsaDecryptString("", rsafx::kCt4096Fox); }},
      {"decrypt, no digits", [] { Service().RsaDecryptString("xyz -- ", rsafx::kCt4096Fox); }},
      {"decrypt, public key", [] { Service().RsaDecryptString(rsafx::kPub4096, rsafx::kCt4096Fox); }},
      {"decrypt, truncated", [&] { Service().RsaDecryptString(priv.substr(0, 2000), rsafx::kCt4096Fox); }},
      {"decrypt, empty key and no ciphertext", [] { Service().RsaDecryptString("", nullptr); }},
      {"sign, empty key",
       [] {
         std::string s;
         Service().RsaSignString("", "m", s);
       }},
      {"sign, public key",
       [] {
         std::string s;
         Service().RsaSignString(rsafx::kPub4096, "m", s);
       }},
      {"verify, empty key", [] { Service().RsaVerifyString("", "m", rsafx::kSig4096Fox); }},
      {"verify, private key", [] { Service().RsaVerifyString(rsafx::kPriv4096, "m", rsafx::kSig4096Fox); }},
      {"verify, truncated", [&] { Service().RsaVerifyString(pub.substr(0, 500), "m", ""); }},
      {"encrypt, empty key", [] { Service().RsaEncryptString("", "s", "m"); }},
      {"encrypt, private key", [] { Service().RsaEncryptString(rsafx::kPriv4096, "s", "m"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ThrownText<CryptoPP::BERDecodeErr>(c.fn), "BER decode error");
  }
}

TEST(RsaFailures, FailedSigningKeepsTheOutText) {
  std::string sig = "kept";
  // An optional that holds a text converts to true, so this only checks that something was thrown.
  EXPECT_TRUE(ThrownText([&] { Service().RsaSignString("", "m", sig); }));
  EXPECT_EQ(sig, "kept");
  // 352 bits are 44 bytes; PKCS#1 v1.5 needs the 35-byte SHA-1 DigestInfo plus at least 11 bytes
  // of padding, 46 in all.
  const KeyPair small = Make(352);  // too short for a SHA-1 DigestInfo
  EXPECT_EQ(ThrownText([&] { Service().RsaSignString(small.priv, "m", sig); }),
            "PK_Signer: key too short for this signature scheme");
  EXPECT_EQ(sig, "kept");
}

// A modulus too short for a SHA-1 DigestInfo can carry no valid signature:
// verification answers false, as for any other bad signature.
TEST(RsaFailures, VerificationUnderAKeyTooShortIsFalse) {
  for (unsigned bits : {352u, 128u, 16u}) {
    SCOPED_TRACE(bits);
    const KeyPair k = Make(bits);
    // Two digits per byte of modulus, rounded up: 352 bits give 88 digits, 16 bits give 4.
    const std::string sig(2 * ((bits + 7) / 8), '1');  // the right length for the key
    std::optional<bool> ok;
    // value_or turns no exception into "none"; ok must then hold false, not be left unset.
    EXPECT_EQ(ThrownText([&] { ok = Service().RsaVerifyString(k.pub, "m", sig); }).value_or("none"), "none");
    EXPECT_EQ(ok, false);
  }
}

// OAEP with SHA-1 needs a modulus of 42 bytes. Shorter private keys refuse every
// ciphertext as invalid before the private-key operation, whatever its length or
// value (the library's unpadding would run off its buffer below 21 bytes).
TEST(RsaFailures, DecryptionUnderAKeyTooShortIsAnInvalidCiphertext) {
  const std::string invalid = kOaep + ": invalid ciphertext";
  for (unsigned bits : {328u, 256u, 161u, 160u, 128u, 64u, 16u}) {
    SCOPED_TRACE(bits);
    const KeyPair k = Make(bits);
    // Each ciphertext is either right in length or empty: 161 bits give 21 bytes and 42 digits;
    // the cases are the value one, all zeros, and nothing.
    const size_t digits = 2 * ((bits + 7) / 8);
    for (const std::string& ct :
         {std::string(digits - 1, '0') + "1", std::string(digits, '0'), std::string()}) {
      EXPECT_EQ(
          ThrownText<CryptoPP::InvalidCiphertext>([&] { Service().RsaDecryptString(k.priv, ct.c_str()); }),
          invalid);
    }
  }
}

TEST(RsaFailures, CiphertextsThatDoNotFitTheKey) {
  const std::string priv = rsafx::kPriv4096;
  const std::string ct = rsafx::kCt4096Fox;
  // Every case must give the same exception and text, whatever is wrong: key, length, content or
  // absence.
  const std::string invalid = kOaep + ": invalid ciphertext";
  struct Case {
    const char* name;
    std::string ct;
  } cases[] = {
      {"made under another key", rsafx::kCtOther4096Fox},
      {"damaged", "01" + ct.substr(2)},
      {"a signature", rsafx::kSig4096Fox},
      {"empty", ""},
      {"1022 digits", ct.substr(0, 1022)},
      {"1026 digits", ct + "00"},
      {"1024-bit block", rsafx::kCt1024Fox},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        ThrownText<CryptoPP::InvalidCiphertext>([&] { Service().RsaDecryptString(priv, c.ct.c_str()); }),
        invalid);
  }
  EXPECT_EQ(ThrownText<CryptoPP::InvalidCiphertext>([&] { Service().RsaDecryptString(priv, nullptr); }),
            invalid);
  // A block not below the modulus fails in the private-key operation.
  EXPECT_TRUE(ThrownText([&] { Service().RsaDecryptString(priv, std::string(1024, 'F').c_str()); }));
}

TEST(RsaFailures, SignaturesOfTheWrongLengthAreFalse) {
  const std::string pub = rsafx::kPub4096, sig = rsafx::kSig4096Fox;
  // Two cuts to 1022 digits, one extension to 1026, the empty text and "zz", which has no hex
  // digits; all answer false rather than throw.
  for (const std::string& s :
       {std::string(), sig.substr(0, 1022), sig + "00", sig.substr(2), std::string("zz")}) {
    EXPECT_FALSE(Service().RsaVerifyString(pub, rsafx::kMsgFox, s)) << s.size();
  }
}

TEST(RsaFailures, MessageLengthLimitsOfOaep) {
  const std::string pub = rsafx::kPub4096;
  const std::string m471 = std::string(rsafx::kMsg470) + "Z";
  EXPECT_EQ(
      ThrownText<CryptoPP::InvalidArgument>([&] { Service().RsaEncryptString(pub, "s", m471.c_str()); }),
      kOaep + ": message length of 471 exceeds the maximum of 470 for this public key");

  // A 42-byte modulus holds the empty message only.
  const KeyPair k42 = Make(336);
  std::string ct = Service().RsaEncryptString(k42.pub, "s", "");
  EXPECT_EQ(ct.size(), 84u);
  EXPECT_EQ(Service().RsaDecryptString(k42.priv, ct.c_str()), "");
  const std::string tooShort = kOaep + ": this key is too short to encrypt any messages";
  EXPECT_EQ(ThrownText<CryptoPP::InvalidArgument>([&] { Service().RsaEncryptString(k42.pub, "s", "a"); }),
            tooShort);
  // A modulus that is even fails the library's check at the public-key operation.
  std::string evenKey = pub;
  // The text ends in 02 01 11, six digits, so size − 7 is the modulus's last digit; setting it to
  // 0 or 2 makes the modulus even.
  const size_t last = evenKey.size() - 7;  // last digit of the modulus, before 02 01 11
  evenKey[last] = evenKey[last] == '0' ? '2' : '0';
  EXPECT_EQ(ThrownText([&] { Service().RsaEncryptString(evenKey, "s", "m"); }),
            "CryptoMaterial: this object contains invalid values");

  // Shorter moduli hold nothing, not even the empty message.
  for (unsigned bits : {328u, 321u, 256u, 64u, 16u}) {
    SCOPED_TRACE(bits);
    const KeyPair k = Make(bits);
    for (const char* m : {"", "a"}) {
      EXPECT_EQ(ThrownText<CryptoPP::InvalidArgument>([&] { Service().RsaEncryptString(k.pub, "s", m); }),
                tooShort);
    }
  }
}

}  // namespace
