// ChaCha20 stream cipher (RFC 8439 block function) with a 64-bit block counter.
//
// The context is the sixteen-word ChaCha input block, nothing else: callers may
// fill it straight from a stored 64-byte block (each four bytes little-endian)
// and may rewrite words 12 and 13 themselves. Word 12 is the counter's low word,
// word 13 both the first nonce word and the counter's high word: when word 12
// wraps, word 13 is incremented. Below 2^32 blocks this is exactly RFC 8439.
//
// Plain functions over caller memory: no allocation, no failure codes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zel {

struct ChachaState {
  uint32_t w[16];  // 0..3 constant, 4..11 key, 12 counter low, 13..15 nonce
};
static_assert(sizeof(ChachaState) == 64);

// Words 4..11 := the 32-byte key (little-endian words), words 0..3 := the
// constant "expand 32-byte k". Words 12..15 are left as they were.
void ChachaKeySetup(ChachaState* state, const uint8_t key[32]);

// Word 12 := the 4 little-endian counter bytes, or 0 when counter is null;
// words 13..15 := the 12-byte nonce.
void ChachaIvSetup(ChachaState* state, const uint8_t nonce[12], const uint8_t* counter);

// XORs length bytes of input with the key stream into output (input and output
// may be the same buffer). A partial last block consumes a whole block of key
// stream: the next call starts with the next block. Length 0 does nothing.
void ChachaEncryptBytes(ChachaState* state, const uint8_t* input, uint8_t* output, size_t length);

// XORs `blocks` whole 64-byte blocks of buffer in place and stores the advanced
// counter. A count of 0 XORs nothing and leaves the context unchanged.
void ChachaXorBlocks(ChachaState* state, uint8_t* buffer, size_t blocks);

// The 64 key-stream bytes of the block the context currently describes
// (words as they stand, counter not advanced). Used by tests and benchmarks.
void ChachaBlock(const ChachaState* state, uint8_t out[64]);

}  // namespace zel
