#include "crypto/blocks.h"

#include <tomcrypt.h>

#include "crypto/secret.h"

namespace zel {
namespace {

using EcbFn = int (*)(const unsigned char*, unsigned char*, symmetric_key*);

// Runs fn over `blocks` 16-byte blocks under the AES-256 key schedule of key;
// nothing is touched if LibTomCrypt refuses the key. The schedule is wiped.
void AesEcb(const uint8_t key[32], const uint8_t* in, uint8_t* out, int blocks, EcbFn fn) {
  symmetric_key skey;
  if (rijndael_setup(key, 32, 0, &skey) == CRYPT_OK) {
    for (int b = 0; b < blocks; ++b) fn(in + 16 * b, out + 16 * b, &skey);
  }
  Wipe(&skey, sizeof skey);
}

}  // namespace

void Sha512OneBlock(const uint8_t block[128], uint64_t out[8]) {
  // One sha512_process call over exactly one 128-byte block from the initial
  // state runs exactly one compression (nothing is buffered, no padding).
  hash_state md;
  sha512_init(&md);
  sha512_process(&md, block, 128);
  for (int i = 0; i < 8; ++i) out[i] = md.sha512.state[i];
  Wipe(&md, sizeof md);
}

void Sha512Chain(const uint8_t* data, size_t blocks, uint64_t out[8]) {
  // sha512_process compresses whole blocks straight from the input while
  // nothing is buffered, so block-sized calls run exactly one compression each.
  hash_state md;
  sha512_init(&md);
  for (size_t b = 0; b < blocks; ++b) sha512_process(&md, data + 128 * b, 128);
  for (int i = 0; i < 8; ++i) out[i] = md.sha512.state[i];
  Wipe(&md, sizeof md);
}

void Aes256EncryptBlock(const uint8_t key[32], const uint8_t in[16], uint8_t out[16]) {
  AesEcb(key, in, out, 1, rijndael_ecb_encrypt);
}

void Aes256DecryptBlock(const uint8_t key[32], const uint8_t in[16], uint8_t out[16]) {
  AesEcb(key, in, out, 1, rijndael_ecb_decrypt);
}

void Aes256EncryptBlocks(const uint8_t key[32], uint8_t* data, int blocks) {
  AesEcb(key, data, data, blocks, rijndael_ecb_encrypt);
}

void Aes256DecryptBlocks(const uint8_t key[32], uint8_t* data, int blocks) {
  AesEcb(key, data, data, blocks, rijndael_ecb_decrypt);
}

}  // namespace zel
