// Poly1305 (RFC 8439, 2.5) in the 32-bit form with five 26-bit limbs, and the
// two digests keyed with the halves of the stored MAC phrase.
//
// The program uses Poly1305 with long-lived keys (stored keys, key-pool
// windows, derived keys); the primitive does not check how its key is used.
// Note that an all-zero key gives an all-zero tag for every message: checks
// on the device side refuse a zero key before they compare tags.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zel {

struct Poly1305State {
  uint32_t r[5];    // clamped first key half, 26-bit limbs
  uint32_t h[5];    // accumulator
  uint32_t pad[4];  // key bytes 16..31, little-endian
  size_t leftover;  // bytes waiting in buffer (0..15)
  uint8_t buffer[16];
  uint8_t final;  // set while the padded last block is processed
};

void Poly1305Init(Poly1305State* st, const uint8_t key[32]);
// Any length, also 0; the tag depends only on the concatenation of all pieces.
void Poly1305Update(Poly1305State* st, const uint8_t* message, size_t length);
// Writes the 16-byte tag and wipes h, r and pad. Initialise again before reuse.
void Poly1305Finish(Poly1305State* st, uint8_t tag[16]);

// One-shot tag of a message.
void Poly1305Mac(const uint8_t key[32], const uint8_t* message, size_t length, uint8_t tag[16]);

// False for a key whose clamped first half is zero (an all-zero key among
// them): its tag is the same for every message, so it proves nothing. Checks
// on the device side refuse such keys (fail closed) before comparing tags.
bool Poly1305KeyUsable(const uint8_t key[32]);

// Constant-time comparison of n bytes; true when equal.
bool EqualConstTime(const uint8_t* a, const uint8_t* b, size_t n);

// The phrase-keyed tags. A phrase is 64 bytes: bytes 0..31 the first half
// key, 32..63 the second (the device profile keeps the program's phrase, and
// device/deviceprofile.h offers these tags under it).
//
// The 256-byte block (input, up to 256 bytes, then padByte) digested under the
// first and the second half key: out[0..15] and out[16..31]. Input beyond 256
// bytes is ignored.
void MacWithPhraseHalves(const uint8_t phrase[64], uint8_t padByte, const uint8_t* input, size_t length,
                         uint8_t out[32]);
// T0 := tag of input under the first half key -> out[0..15];
// T1 := tag of input followed by T0 under the second half key -> out[16..31].
void MacWithPhrase32(const uint8_t phrase[64], const uint8_t* input, size_t length, uint8_t out[32]);

}  // namespace zel
