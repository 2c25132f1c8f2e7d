// Single-block AES-256 and SHA-512 compression, on LibTomCrypt. The key
// derivation of the device model is built from these two blocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zel {

// SHA-512 initial hash value, one compression of the 128-byte block (sixteen
// big-endian 64-bit words), no padding: out := H0..H7.
void Sha512OneBlock(const uint8_t block[128], uint64_t out[8]);
// SHA-512 initial hash value, then one compression per 128-byte block of data
// (blocks of them, in order), no padding and no length: out := H0..H7.
void Sha512Chain(const uint8_t* data, size_t blocks, uint64_t out[8]);

// AES-256 (14 rounds) on one 16-byte block; in and out may be the same buffer.
void Aes256EncryptBlock(const uint8_t key[32], const uint8_t in[16], uint8_t out[16]);
void Aes256DecryptBlock(const uint8_t key[32], const uint8_t in[16], uint8_t out[16]);

// The same on `blocks` consecutive 16-byte blocks in place (ECB), with one key
// schedule for all of them.
void Aes256EncryptBlocks(const uint8_t key[32], uint8_t* data, int blocks);
void Aes256DecryptBlocks(const uint8_t key[32], uint8_t* data, int blocks);

}  // namespace zel
