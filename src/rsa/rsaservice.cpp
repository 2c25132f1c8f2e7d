// RSA services on Crypto++. All Crypto++ templates of the RSA side are
// instantiated in this one translation unit: they compile slowly.
#include "rsaservice.h"

#include <crypto++/aes.h>
#include <crypto++/cryptlib.h>
#include <crypto++/filters.h>
#include <crypto++/hex.h>
#include <crypto++/modes.h>
#include <crypto++/osrng.h>
#include <crypto++/randpool.h>
#include <crypto++/rsa.h>
#include <crypto++/sha.h>

#include <cstring>
#include <string_view>

namespace zel {

using namespace CryptoPP;

namespace {

// Every text handed to the library is taken up to its first zero byte.
std::string_view UpToNul(const std::string& s) { return std::string_view(s.c_str()); }
std::string_view UpToNul(const char* s) { return s ? std::string_view(s) : std::string_view(); }

// OAEP with SHA-1: two digests and a separator byte, so the smallest modulus
// that holds even an empty message is 2 * 20 + 2 bytes.
constexpr size_t kOaepMinModulusBytes = 42;

const byte* Bytes(std::string_view s) { return reinterpret_cast<const byte*>(s.data()); }

// A string source over a hex text whose decoded bytes wait in the decoder's
// output queue; key objects are constructed from it (BER decoding).
struct HexKeySource {
  explicit HexKeySource(std::string_view hex) : source(Bytes(hex), hex.size(), true, new HexDecoder) {}
  StringSource source;
};

std::string HexDecode(std::string_view hex) {
  std::string out;
  StringSource(Bytes(hex), hex.size(), true, new HexDecoder(new StringSink(out)));
  return out;
}

// Upper case, no groups, no separator, no terminator: one unbroken run of
// "0123456789ABCDEF".
HexEncoder* NewHexEncoder(std::string& out) { return new HexEncoder(new StringSink(out), true, 0, ":", ""); }

// A generator for one call: seeded from the operating system, with the
// caller's seed text mixed in as extra input. Equal seed texts never repeat
// a key or a ciphertext.
struct SeededPool {
  explicit SeededPool(const char* seed) {
    std::string_view s = UpToNul(seed);
    if (!s.empty()) pool.IncorporateEntropy(Bytes(s), s.size());
  }
  AutoSeededRandomPool pool;
};

}  // namespace

struct RsaService::Rng {
  OFB_Mode<AES>::Encryption ofb;
};

RsaService::RsaService() : rng_(std::make_unique<Rng>()) {
  // Key and start register come from the operating system's generator, so
  // every run draws a different keystream.
  SecByteBlock seed(32);
  OS_GenerateRandomBlock(false, seed, seed.size());
  KeyProcessRng(seed, seed + 16);
}

RsaService::~RsaService() = default;  // Crypto++ wipes its key schedule and buffers

RandomNumberGenerator& RsaService::ProcessRng() { return rng_->ofb; }

void RsaService::KeyProcessRng(const std::uint8_t key[16], const std::uint8_t iv[16]) {
  rng_->ofb.SetKeyWithIV(key, 16, iv, AES::BLOCKSIZE);
}

void RsaService::MakeRsaKey(unsigned keyBits, std::string& privateKeyHex, std::string& publicKeyHex,
                            const char* seed) {
  SeededPool rng(seed);
  // The library's key generation: public exponent 17, modulus of exactly
  // keyBits bits; sizes below 16 bits are refused by the library.
  RSAES_OAEP_SHA_Decryptor decryptor(rng.pool, keyBits);

  std::string priv, pub;
  {
    HexEncoder enc(new StringSink(priv), true, 0, ":", "");
    decryptor.AccessKey().DEREncode(enc);  // PKCS#8 PrivateKeyInfo
    enc.MessageEnd();
  }
  RSAES_OAEP_SHA_Encryptor encryptor(decryptor);
  {
    HexEncoder enc(new StringSink(pub), true, 0, ":", "");
    encryptor.AccessKey().DEREncode(enc);  // X.509 SubjectPublicKeyInfo
    enc.MessageEnd();
  }
  // Written last: a failure above leaves both out-texts as they were.
  privateKeyHex = std::move(priv);
  publicKeyHex = std::move(pub);
}

std::string RsaService::RsaEncryptString(const std::string& publicKeyHex, const char* seed,
                                         const char* message) {
  HexKeySource key(UpToNul(publicKeyHex));
  RSAES_OAEP_SHA_Encryptor encryptor(key.source);

  // A modulus shorter than 42 bytes leaves no room for the OAEP block of
  // even an empty message; the library would write outside its buffer, so
  // such a key is refused here with the library's own exception.
  if (encryptor.GetKey().GetModulus().ByteCount() < kOaepMinModulusBytes)
    throw InvalidArgument(encryptor.AlgorithmName() + ": this key is too short to encrypt any messages");

  SeededPool rng(seed);
  std::string out;
  std::string_view msg = UpToNul(message);
  StringSource(Bytes(msg), msg.size(), true, new PK_EncryptorFilter(rng.pool, encryptor, NewHexEncoder(out)));
  return out;
}

std::string RsaService::RsaDecryptString(const std::string& privateKeyHex, const char* cipherHex) {
  // The key is loaded before the ciphertext is looked at.
  HexKeySource key(UpToNul(privateKeyHex));
  RSAES_OAEP_SHA_Decryptor decryptor(key.source);

  // The library reads a full block of k bytes whatever it is given, so a
  // ciphertext of another length is refused before it gets there. A modulus
  // shorter than 42 bytes holds no OAEP block at all; below 21 bytes the
  // library's unpadding would run off its buffer, so such a key refuses every
  // ciphertext here, as the library itself does for 21 to 41 bytes.
  const std::string cipher = HexDecode(UpToNul(cipherHex));
  if (cipher.size() != decryptor.FixedCiphertextLength() ||
      decryptor.GetKey().GetModulus().ByteCount() < kOaepMinModulusBytes)
    throw InvalidCiphertext(decryptor.AlgorithmName() + ": invalid ciphertext");

  std::string plain;
  StringSource(Bytes(cipher), cipher.size(), true,
               new PK_DecryptorFilter(ProcessRng(), decryptor, new StringSink(plain)));
  return std::string(plain.c_str());  // up to the first zero byte
}

void RsaService::RsaSignString(const std::string& privateKeyHex, const std::string& message,
                               std::string& signatureHex) {
  HexKeySource key(UpToNul(privateKeyHex));
  RSASSA_PKCS1v15_SHA_Signer signer(key.source);

  std::string out;
  std::string_view msg = UpToNul(message);
  StringSource(Bytes(msg), msg.size(), true,
               new SignerFilter(ProcessRng(), signer, NewHexEncoder(out), false));
  signatureHex = std::move(out);  // written last
}

bool RsaService::RsaVerifyString(const std::string& publicKeyHex, const std::string& message,
                                 const std::string& signatureHex) {
  HexKeySource key(UpToNul(publicKeyHex));
  RSASSA_PKCS1v15_SHA_Verifier verifier(key.source);

  const std::string sig = HexDecode(UpToNul(signatureHex));
  if (sig.size() != verifier.SignatureLength()) return false;  // no RSA operation

  // Signature first, then the message; a failed check is a result, not an
  // exception.
  SignatureVerificationFilter filter(
      verifier, nullptr,
      SignatureVerificationFilter::SIGNATURE_AT_BEGIN | SignatureVerificationFilter::PUT_RESULT);
  std::string_view msg = UpToNul(message);
  try {
    filter.Put(Bytes(sig), sig.size());
    filter.Put(Bytes(msg), msg.size());
    filter.MessageEnd();
  } catch (const PK_SignatureScheme::KeyTooShort&) {
    // A modulus too short for the SHA-1 DigestInfo can carry no valid
    // signature: that is a failed check like any other.
    return false;
  }
  return filter.GetLastResult();
}

RsaService& ProcessRsaService() {
  static RsaService service;
  return service;
}

RandomNumberGenerator& ProcessRng() { return ProcessRsaService().ProcessRng(); }

}  // namespace zel
