/*
 * Implements the ChaCha20 block function and two XOR routines built on it. The context's sixteen
 * words are the input block itself: BlockWords permutes a copy and adds the input back. The XOR
 * routines copy the context, step the counter in words 12 and 13 once per block, and write back
 * only those two words. Key setup and IV setup fill disjoint words, so either order works.
 */
#include "crypto/chacha.h"

#include <cstring>

#include "util/byteorder.h"

namespace zel {
namespace {

inline uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// One quarter round: add, XOR and rotate by 16, 12, 8 and 7. Each argument is read and assigned
// several times, so only plain variables may be passed.
#define ZEL_QR(a, b, c, d) \
  a += b;                  \
  d ^= a;                  \
  d = Rotl(d, 16);         \
  c += d;                  \
  b ^= c;                  \
  b = Rotl(b, 12);         \
  a += b;                  \
  d ^= a;                  \
  d = Rotl(d, 8);          \
  c += d;                  \
  b ^= c;                  \
  b = Rotl(b, 7)

// One block of key stream for the input words `in` (counter in in[12], in[13]).
inline void BlockWords(const uint32_t in[16], uint32_t out[16]) {
  uint32_t x0 = in[0], x1 = in[1], x2 = in[2], x3 = in[3];
  uint32_t x4 = in[4], x5 = in[5], x6 = in[6], x7 = in[7];
  uint32_t x8 = in[8], x9 = in[9], x10 = in[10], x11 = in[11];
  uint32_t x12 = in[12], x13 = in[13], x14 = in[14], x15 = in[15];
  // Ten iterations of four column and four diagonal quarter rounds give ChaCha20's twenty rounds.
  for (int i = 0; i < 10; ++i) {
    ZEL_QR(x0, x4, x8, x12);
    ZEL_QR(x1, x5, x9, x13);
    ZEL_QR(x2, x6, x10, x14);
    ZEL_QR(x3, x7, x11, x15);
    ZEL_QR(x0, x5, x10, x15);
    ZEL_QR(x1, x6, x11, x12);
    ZEL_QR(x2, x7, x8, x13);
    ZEL_QR(x3, x4, x9, x14);
  }
  // The feed-forward of the input words belongs to the block function; the output is not the raw
  // permuted state.
  out[0] = x0 + in[0];
  out[1] = x1 + in[1];
  out[2] = x2 + in[2];
  out[3] = x3 + in[3];
  out[4] = x4 + in[4];
  out[5] = x5 + in[5];
  out[6] = x6 + in[6];
  out[7] = x7 + in[7];
  out[8] = x8 + in[8];
  out[9] = x9 + in[9];
  out[10] = x10 + in[10];
  out[11] = x11 + in[11];
  out[12] = x12 + in[12];
  out[13] = x13 + in[13];
  out[14] = x14 + in[14];
  out[15] = x15 + in[15];
}

#undef ZEL_QR

// The counter step: word 12 counts, its carry goes into word 13.
inline void StepCounter(uint32_t w[16]) {
  // Example: w[12] = 0xffffffff steps to 0 and w[13] goes up by one, so the pair counts as one
  // 64-bit number.
  if (++w[12] == 0) ++w[13];
}

}  // namespace

void ChachaKeySetup(ChachaState* state, const uint8_t key[32]) {
  static const uint8_t kSigma[16] = {'e', 'x', 'p', 'a', 'n', 'd', ' ', '3',
                                     '2', '-', 'b', 'y', 't', 'e', ' ', 'k'};
  for (int i = 0; i < 4; ++i) state->w[i] = GetLE32(kSigma + 4 * i);
  for (int i = 0; i < 8; ++i) state->w[4 + i] = GetLE32(key + 4 * i);
}

void ChachaIvSetup(ChachaState* state, const uint8_t nonce[12], const uint8_t* counter) {
  state->w[12] = counter ? GetLE32(counter) : 0;
  for (int i = 0; i < 3; ++i) state->w[13 + i] = GetLE32(nonce + 4 * i);
}

void ChachaBlock(const ChachaState* state, uint8_t out[64]) {
  uint32_t ks[16];
  BlockWords(state->w, ks);
  for (int i = 0; i < 16; ++i) PutLE32(out + 4 * i, ks[i]);
}

void ChachaEncryptBytes(ChachaState* state, const uint8_t* input, uint8_t* output, size_t length) {
  if (length == 0) return;
  uint32_t in[16];
  // Working on a copy leaves the key and nonce words untouched.
  std::memcpy(in, state->w, sizeof in);
  uint32_t ks[16];
  while (length >= 64) {
    BlockWords(in, ks);
    for (int i = 0; i < 16; ++i) PutLE32(output + 4 * i, GetLE32(input + 4 * i) ^ ks[i]);
    StepCounter(in);
    input += 64;
    output += 64;
    length -= 64;
  }
  if (length > 0) {
    // The remainder takes a whole block of key stream; the unused rest is dropped.
    uint8_t tmp[64] = {};
    // The tail goes through a zeroed 64-byte buffer so the whole-block XOR never touches bytes
    // past length. For example, length 70 runs one full block and then 6 bytes here, and the
    // counter ends two blocks on.
    std::memcpy(tmp, input, length);
    BlockWords(in, ks);
    for (int i = 0; i < 16; ++i) PutLE32(tmp + 4 * i, GetLE32(tmp + 4 * i) ^ ks[i]);
    StepCounter(in);
    std::memcpy(output, tmp, length);
  }
  // Storing the counter lets the next call continue the key stream.
  state->w[12] = in[12];
  state->w[13] = in[13];
}

void ChachaXorBlocks(ChachaState* state, uint8_t* buffer, size_t blocks) {
  // A count of 0 XORs nothing: the buffer may be shorter than one block then.
  if (blocks == 0) return;
  uint32_t in[16];
  std::memcpy(in, state->w, sizeof in);
  uint32_t ks[16];
  for (size_t b = 0; b < blocks; ++b) {
    BlockWords(in, ks);
    // buffer must hold 64 * blocks bytes.
    for (int i = 0; i < 16; ++i) PutLE32(buffer + 4 * i, GetLE32(buffer + 4 * i) ^ ks[i]);
    StepCounter(in);
    buffer += 64;
  }
  state->w[12] = in[12];
  state->w[13] = in[13];
}

}  // namespace zel
