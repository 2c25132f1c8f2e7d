// Key derivation and the 64-byte key cipher of the handheld programmer.
//
// Stateless routines over caller memory. The device identity is passed in as
// the 16 bytes of GetDeviceId16 (bytes 0..14 of DeviceId, then 0x98); the
// DeviceModel (device/devicemodel.h) offers the same routines with its own
// identity and constants.
//
//   ScrambleBlock   one-way scrambler of a 128-byte block (SHA-512 compression
//                   and Poly1305 rounds, then a fold into bytes 0..31)
//   DeriveKey32     32-byte key from (identity, 16-byte nonce, 32-byte key)
//   EncryptBlock64  AES-256 ECB over four 16-byte blocks, then ChaCha20 keyed
//   DecryptBlock64  with the same key and the identity's first 12 bytes as nonce
//
// The stored constants (the 64-byte derivation table and the two scramble
// words) are settings of the device profile (device/deviceprofile.h): the
// forms without a profile argument use ActiveDeviceProfile().
//
// AES-256 and the SHA-512 compression are the blocks of crypto/blocks.h.
#pragma once

#include <array>
#include <cstdint>

namespace zel {

class DeviceProfile;

// Scrambles 128 bytes in place; block is 32 little-endian words. For round r:
// XOR every word with evenWord (r even) or oddWord (r odd); when r mod 4 is 0,
// XOR word j with word j mod 16 of the SHA-512 chaining value of the block
// (each 64-bit H word as its low then high half); otherwise the Poly1305 tag of
// bytes 32..127 under bytes 0..31 replaces bytes 0..15 (r even) or 16..31
// (r odd). Finally words 0..7 become w[j]^w[j+8]^w[j+16]^w[j+24].
void ScrambleBlockWords(uint8_t block[128], uint32_t rounds, uint32_t evenWord, uint32_t oddWord);
// The same with the profile's scramble words.
void ScrambleBlock(uint8_t block[128], uint32_t rounds, const DeviceProfile& profile);
void ScrambleBlock(uint8_t block[128], uint32_t rounds);

// key := bytes 0..31 of ScrambleBlock(id16 | nonce | key | derivation table, 8).
// The working block is wiped. Returns 0.
int DeriveKey32(const uint8_t id16[16], const uint8_t nonce[16], uint8_t key[32],
                const DeviceProfile& profile);
int DeriveKey32(const uint8_t id16[16], const uint8_t nonce[16], uint8_t key[32]);

// Enciphers (deciphers) 64 bytes in place under a 32-byte key; id16 is the
// GetDeviceId16 identity whose first 12 bytes are the ChaCha20 nonce
// (counter 0). Scratch is wiped. Return 0.
int EncryptBlock64(uint8_t block[64], const uint8_t key[32], const uint8_t id16[16]);
int DecryptBlock64(uint8_t block[64], const uint8_t key[32], const uint8_t id16[16]);

}  // namespace zel
