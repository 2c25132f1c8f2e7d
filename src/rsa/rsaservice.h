// RSA services on hex-text keys, and the process random generator.
//
// Keys travel as upper-case hexadecimal text of their DER form: public keys as
// an X.509 SubjectPublicKeyInfo, private keys as a PKCS#8 PrivateKeyInfo, both
// for rsaEncryption. Texts that these functions read are tolerant: digits in
// either case, every other character skipped, an unpaired last digit dropped.
// Every text handed in is taken up to its first zero byte.
//
// Failures are exceptions of the cryptographic library (all derive from
// std::exception; what() is the library's own text, e.g. "BER decode error").
// An operation that throws writes none of its out-texts. Callers that run in
// an event loop must catch them (see TfmCppFunc).
//
// No Qt here: the security file readers call these directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace CryptoPP {
class RandomNumberGenerator;
}

namespace zel {

class RsaService {
 public:
  // Builds the service and keys its generator from the operating system's
  // random source.
  RsaService();
  ~RsaService();
  RsaService(const RsaService&) = delete;
  RsaService& operator=(const RsaService&) = delete;

  // The generator handed to the library for private-key operations (RSA
  // blinding): AES-128 in OFB mode; requests take consecutive keystream bytes.
  CryptoPP::RandomNumberGenerator& ProcessRng();

  // Rekeys the generator with the given 16-byte key and 16-byte start
  // register. The service keys itself at construction; this exists so the
  // keystream can be checked against another AES implementation.
  void KeyProcessRng(const std::uint8_t key[16], const std::uint8_t iv[16]);

  // Makes a key pair with public exponent 17 and a modulus of exactly keyBits
  // bits. The seed text (may be null or empty) is mixed into a generator that
  // is seeded from the operating system, so equal seeds give different keys.
  // Throws "InvertibleRSAFunction: specified modulus size is too small" for
  // keyBits below 16.
  void MakeRsaKey(unsigned keyBits, std::string& privateKeyHex, std::string& publicKeyHex, const char* seed);

  // RSAES-OAEP with SHA-1, MGF1-SHA-1 and the empty label. Returns the 2k-digit
  // ciphertext text. seed is mixed into a per-call generator seeded from the
  // operating system; a null message counts as empty.
  std::string RsaEncryptString(const std::string& publicKeyHex, const char* seed, const char* message);

  // Decrypts one OAEP block; returns the plaintext cut at its first zero byte.
  // A ciphertext that does not decode to exactly k bytes, or any ciphertext
  // under a key whose modulus is shorter than 42 bytes (too short for OAEP with
  // SHA-1), is refused as an invalid ciphertext. A null cipherHex counts as empty.
  std::string RsaDecryptString(const std::string& privateKeyHex, const char* cipherHex);

  // RSASSA-PKCS1-v1_5 with SHA-1; writes the 2k-digit signature text.
  void RsaSignString(const std::string& privateKeyHex, const std::string& message, std::string& signatureHex);

  // True when signatureHex is a valid signature of message under the key. A
  // signature of the wrong length is false without an RSA operation, and so is
  // every signature under a key too short for the SHA-1 DigestInfo; a key text
  // that is no public key throws.
  bool RsaVerifyString(const std::string& publicKeyHex, const std::string& message,
                       const std::string& signatureHex);

 private:
  struct Rng;
  std::unique_ptr<Rng> rng_;
};

// The one service of the program, built (and its generator keyed) on first use.
RsaService& ProcessRsaService();

// The process generator of ProcessRsaService().
CryptoPP::RandomNumberGenerator& ProcessRng();

}  // namespace zel
