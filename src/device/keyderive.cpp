/*
 * Derives keys and enciphers 64-byte key blocks over caller memory. DeriveKey32 packs identity,
 * nonce, key and the profile's 64-byte derivation table into a 128-byte block, runs eight rounds
 * of ScrambleBlock and keeps bytes 0..31. EncryptBlock64 runs AES-256 and then a ChaCha20
 * keystream, and DecryptBlock64 undoes them in the opposite order.
 */
#include "device/keyderive.h"

#include <cstring>

#include "crypto/blocks.h"
#include "crypto/chacha.h"
#include "crypto/poly1305.h"
#include "crypto/secret.h"
#include "device/deviceprofile.h"
#include "util/byteorder.h"

namespace zel {
namespace {

void XorChacha(uint8_t block[64], const uint8_t key[32], const uint8_t id16[16]) {
  ChachaState st;
  ChachaKeySetup(&st, key);
  // The ChaCha20 step only XORs a keystream into the block, so running it twice restores the
  // block. DecryptBlock64 relies on this.
  ChachaIvSetup(&st, id16, nullptr);
  ChachaEncryptBytes(&st, block, block, 64);
  Wipe(&st, sizeof st);
}

}  // namespace

void ScrambleBlockWords(uint8_t block[128], uint32_t rounds, uint32_t evenWord, uint32_t oddWord) {
  for (uint32_t r = 0; r < rounds; ++r) {
    const uint32_t x = (r & 1) ? oddWord : evenWord;
    for (int j = 0; j < 32; ++j) PutLE32(block + 4 * j, GetLE32(block + 4 * j) ^ x);

    // For the eight rounds DeriveKey32 asks for, rounds 0 and 4 take the SHA-512 branch and rounds
    // 1, 2, 3, 5, 6 and 7 take the Poly1305 branch.
    if (r % 4 != 0) {
      // Poly1305 of bytes 32..127 under bytes 0..31 replaces one half of the key.
      Poly1305State st;
      uint8_t tag[16];
      Poly1305Init(&st, block);
      Poly1305Update(&st, block + 32, 96);
      Poly1305Finish(&st, tag);
      std::memcpy(block + ((r & 1) ? 16 : 0), tag, 16);
      Wipe(&st, sizeof st);
      Wipe(tag, sizeof tag);
    } else {
      uint64_t h[8];
      Sha512OneBlock(block, h);
      for (int j = 0; j < 32; ++j) {
        const int c = j % 16;
        // Words 16..31 reuse the same sixteen halves as words 0..15. For example, j = 5 and j = 21
        // both give c = 5, the high half of h[2].
        const uint32_t half = (c & 1) ? uint32_t(h[c / 2] >> 32) : uint32_t(h[c / 2]);
        PutLE32(block + 4 * j, GetLE32(block + 4 * j) ^ half);
      }
      Wipe(h, sizeof h);
    }
  }
  // Only words 0..7 are rewritten. Words 8..31 keep their scrambled values, and DeriveKey32 reads
  // only bytes 0..31.
  for (int j = 0; j < 8; ++j) {
    const uint32_t w = GetLE32(block + 4 * j) ^ GetLE32(block + 4 * (j + 8)) ^ GetLE32(block + 4 * (j + 16)) ^
                       GetLE32(block + 4 * (j + 24));
    PutLE32(block + 4 * j, w);
  }
}

void ScrambleBlock(uint8_t block[128], uint32_t rounds, const DeviceProfile& profile) {
  ScrambleBlockWords(block, rounds, profile.scrambleWordEven, profile.scrambleWordOdd);
}

void ScrambleBlock(uint8_t block[128], uint32_t rounds) {
  ScrambleBlock(block, rounds, ActiveDeviceProfile());
}

int DeriveKey32(const uint8_t id16[16], const uint8_t nonce[16], uint8_t key[32],
                const DeviceProfile& profile) {
  uint8_t block[128];
  std::memcpy(block, id16, 16);
  std::memcpy(block + 16, nonce, 16);
  std::memcpy(block + 32, key, 32);
  std::memcpy(block + 64, profile.derivationTable.data(), 64);
  ScrambleBlock(block, 8, profile);
  std::memcpy(key, block, 32);
  Wipe(block, sizeof block);
  return 0;
}

int DeriveKey32(const uint8_t id16[16], const uint8_t nonce[16], uint8_t key[32]) {
  return DeriveKey32(id16, nonce, key, ActiveDeviceProfile());
}

int EncryptBlock64(uint8_t block[64], const uint8_t key[32], const uint8_t id16[16]) {
  Aes256EncryptBlocks(key, block, 4);
  XorChacha(block, key, id16);
  return 0;
}

int DecryptBlock64(uint8_t block[64], const uint8_t key[32], const uint8_t id16[16]) {
  XorChacha(block, key, id16);
  // The two steps run in reverse of EncryptBlock64's order.
  Aes256DecryptBlocks(key, block, 4);
  return 0;
}

}  // namespace zel
