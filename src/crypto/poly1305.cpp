/*
 * Computes Poly1305 tags with the accumulator h and the clamped key r in five 26-bit limbs, so
 * each limb product column fits in 64 bits. Init splits the key, and Update feeds whole 16-byte
 * blocks to Blocks, buffering any remainder. Finish pads the last partial block, fully reduces h,
 * adds pad and wipes the key material. Init must come before Update and Finish, and again after
 * each Finish. The one-shot, key-check and phrase functions run this sequence, once per phrase
 * half.
 */
#include "crypto/poly1305.h"

#include <cstring>

#include "util/byteorder.h"

namespace zel {
namespace {

// limb := the low 26 bits of d; returns the carry out of them.
inline uint32_t Limb26(uint64_t d, uint32_t* limb) {
  *limb = uint32_t(d) & 0x3ffffff;
  // Example: d = 0x4000005 gives limb 5 and carry 1.
  return uint32_t(d >> 26);
}

// h := (h + m) * r mod 2^130 - 5 for every whole 16-byte block of m; 2^128 is
// added to each block unless the state's final flag is set.
void Blocks(Poly1305State* st, const uint8_t* m, size_t bytes) {
  // Bit 24 of limb 4 is bit 128 (4 * 26 + 24). A padded last block already carries its 0x01 byte,
  // so it gets no hibit.
  const uint32_t hibit = st->final ? 0 : (1u << 24);
  const uint32_t r0 = st->r[0], r1 = st->r[1], r2 = st->r[2], r3 = st->r[3], r4 = st->r[4];
  // 2^130 is 5 modulo 2^130 - 5, so products that wrap past limb 4 use r times 5.
  const uint32_t s1 = r1 * 5, s2 = r2 * 5, s3 = r3 * 5, s4 = r4 * 5;
  uint32_t h0 = st->h[0], h1 = st->h[1], h2 = st->h[2], h3 = st->h[3], h4 = st->h[4];

  while (bytes >= 16) {
    h0 += (GetLE32(m + 0)) & 0x3ffffff;
    // Loads at byte offsets 0, 3, 6, 9 and 12, shifted by 0, 2, 4, 6 and 8, pick out bits 0, 26,
    // 52, 78 and 104 of the block.
    h1 += (GetLE32(m + 3) >> 2) & 0x3ffffff;
    h2 += (GetLE32(m + 6) >> 4) & 0x3ffffff;
    h3 += (GetLE32(m + 9) >> 6) & 0x3ffffff;
    h4 += (GetLE32(m + 12) >> 8) | hibit;

    const uint64_t d0 =
        uint64_t(h0) * r0 + uint64_t(h1) * s4 + uint64_t(h2) * s3 + uint64_t(h3) * s2 + uint64_t(h4) * s1;
    uint64_t d1 =
        uint64_t(h0) * r1 + uint64_t(h1) * r0 + uint64_t(h2) * s4 + uint64_t(h3) * s3 + uint64_t(h4) * s2;
    uint64_t d2 =
        uint64_t(h0) * r2 + uint64_t(h1) * r1 + uint64_t(h2) * r0 + uint64_t(h3) * s4 + uint64_t(h4) * s3;
    uint64_t d3 =
        uint64_t(h0) * r3 + uint64_t(h1) * r2 + uint64_t(h2) * r1 + uint64_t(h3) * r0 + uint64_t(h4) * s4;
    uint64_t d4 =
        uint64_t(h0) * r4 + uint64_t(h1) * r3 + uint64_t(h2) * r2 + uint64_t(h3) * r1 + uint64_t(h4) * r0;

    // Partial carry pass: h stays below 2^131 between blocks.
    d1 += Limb26(d0, &h0);
    d2 += Limb26(d1, &h1);
    d3 += Limb26(d2, &h2);
    d4 += Limb26(d3, &h3);
    // The carry out of limb 4 is a multiple of 2^130 and folds back into limb 0 times 5.
    h0 += Limb26(d4, &h4) * 5;
    h1 += Limb26(h0, &h0);

    m += 16;
    bytes -= 16;
  }
  st->h[0] = h0;
  st->h[1] = h1;
  st->h[2] = h2;
  st->h[3] = h3;
  st->h[4] = h4;
}

}  // namespace

void Poly1305Init(Poly1305State* st, const uint8_t key[32]) {
  // r &= 0x0ffffffc0ffffffc0ffffffc0fffffff, split into 26-bit limbs.
  st->r[0] = (GetLE32(key + 0)) & 0x3ffffff;
  st->r[1] = (GetLE32(key + 3) >> 2) & 0x3ffff03;
  st->r[2] = (GetLE32(key + 6) >> 4) & 0x3ffc0ff;
  st->r[3] = (GetLE32(key + 9) >> 6) & 0x3f03fff;
  st->r[4] = (GetLE32(key + 12) >> 8) & 0x00fffff;
  for (int i = 0; i < 5; ++i) st->h[i] = 0;
  for (int i = 0; i < 4; ++i) st->pad[i] = GetLE32(key + 16 + 4 * i);
  st->leftover = 0;
  st->final = 0;
}

void Poly1305Update(Poly1305State* st, const uint8_t* m, size_t bytes) {
  if (bytes == 0) return;
  // This tops up a partial block from an earlier call. For example, leftover 10 plus 4 new bytes
  // gives leftover 14 and returns without processing anything.
  if (st->leftover) {
    size_t want = 16 - st->leftover;
    if (want > bytes) want = bytes;
    std::memcpy(st->buffer + st->leftover, m, want);
    bytes -= want;
    m += want;
    st->leftover += want;
    if (st->leftover < 16) return;
    Blocks(st, st->buffer, 16);
    st->leftover = 0;
  }
  if (bytes >= 16) {
    // This takes the largest multiple of 16: 37 bytes give 32 here and 5 buffered below.
    const size_t want = bytes & ~size_t(15);
    Blocks(st, m, want);
    m += want;
    bytes -= want;
  }
  if (bytes) {
    std::memcpy(st->buffer, m, bytes);
    st->leftover = bytes;
  }
}

void Poly1305Finish(Poly1305State* st, uint8_t tag[16]) {
  if (st->leftover) {
    size_t i = st->leftover;
    // A 0x01 byte and zero fill pad a short last block.
    st->buffer[i++] = 1;
    for (; i < 16; ++i) st->buffer[i] = 0;
    st->final = 1;
    Blocks(st, st->buffer, 16);
  }

  // Full carry.
  uint32_t h0 = st->h[0], h1 = st->h[1], h2 = st->h[2], h3 = st->h[3], h4 = st->h[4];
  uint32_t c;
  // The carry starts at h1 because Blocks leaves h0 within 26 bits.
  c = h1 >> 26;
  h1 &= 0x3ffffff;
  h2 += c;
  c = h2 >> 26;
  h2 &= 0x3ffffff;
  h3 += c;
  c = h3 >> 26;
  h3 &= 0x3ffffff;
  h4 += c;
  c = h4 >> 26;
  h4 &= 0x3ffffff;
  h0 += c * 5;
  c = h0 >> 26;
  h0 &= 0x3ffffff;
  h1 += c;

  // g := h + 5 - 2^130; take it instead of h when it is not negative.
  uint32_t g0 = h0 + 5;
  c = g0 >> 26;
  g0 &= 0x3ffffff;
  uint32_t g1 = h1 + c;
  c = g1 >> 26;
  g1 &= 0x3ffffff;
  uint32_t g2 = h2 + c;
  c = g2 >> 26;
  g2 &= 0x3ffffff;
  uint32_t g3 = h3 + c;
  c = g3 >> 26;
  g3 &= 0x3ffffff;
  // Taking 2^26 off the top limb subtracts 2^130. If h < 2^130 - 5 this borrows and sets bit 31.
  uint32_t g4 = h4 + c - (1u << 26);

  // Masks instead of a branch take the same path for either result.
  uint32_t mask = (g4 >> 31) - 1;  // all ones when g4 did not borrow
  g0 &= mask;
  g1 &= mask;
  g2 &= mask;
  g3 &= mask;
  g4 &= mask;
  mask = ~mask;
  h0 = (h0 & mask) | g0;
  h1 = (h1 & mask) | g1;
  h2 = (h2 & mask) | g2;
  h3 = (h3 & mask) | g3;
  h4 = (h4 & mask) | g4;

  // h mod 2^128 as four 32-bit words, then + pad.
  h0 = (h0) | (h1 << 26);
  h1 = (h1 >> 6) | (h2 << 20);
  h2 = (h2 >> 12) | (h3 << 14);
  h3 = (h3 >> 18) | (h4 << 8);

  uint64_t f;
  // The pad is added as a 128-bit number, and the last carry is dropped.
  f = uint64_t(h0) + st->pad[0];
  h0 = uint32_t(f);
  f = uint64_t(h1) + st->pad[1] + (f >> 32);
  h1 = uint32_t(f);
  f = uint64_t(h2) + st->pad[2] + (f >> 32);
  h2 = uint32_t(f);
  f = uint64_t(h3) + st->pad[3] + (f >> 32);
  h3 = uint32_t(f);

  PutLE32(tag + 0, h0);
  PutLE32(tag + 4, h1);
  PutLE32(tag + 8, h2);
  PutLE32(tag + 12, h3);

  // Wipe the key and the accumulator; leftover and final are left as they are.
  volatile uint32_t* vh = st->h;
  volatile uint32_t* vr = st->r;
  volatile uint32_t* vp = st->pad;
  for (int i = 0; i < 5; ++i) vh[i] = 0;
  for (int i = 0; i < 5; ++i) vr[i] = 0;
  for (int i = 0; i < 4; ++i) vp[i] = 0;
}

void Poly1305Mac(const uint8_t key[32], const uint8_t* message, size_t length, uint8_t tag[16]) {
  Poly1305State st;
  Poly1305Init(&st, key);
  Poly1305Update(&st, message, length);
  Poly1305Finish(&st, tag);
}

bool Poly1305KeyUsable(const uint8_t key[32]) {
  Poly1305State st;
  Poly1305Init(&st, key);
  // Only the clamped first half is tested; pad is ignored.
  const bool usable = (st.r[0] | st.r[1] | st.r[2] | st.r[3] | st.r[4]) != 0;
  uint8_t tag[16];
  Poly1305Finish(&st, tag);  // wipes the copy of the key
  return usable;
}

bool EqualConstTime(const uint8_t* a, const uint8_t* b, size_t n) {
  uint8_t diff = 0;
  // Every byte is compared regardless of earlier ones; n = 0 returns true.
  for (size_t i = 0; i < n; ++i) diff |= uint8_t(a[i] ^ b[i]);
  return diff == 0;
}

void MacWithPhraseHalves(const uint8_t phrase[64], uint8_t padByte, const uint8_t* input, size_t length,
                         uint8_t out[32]) {
  uint8_t block[256];
  // Length 0 gives 256 bytes of padByte.
  std::memset(block, padByte, sizeof block);
  if (length > sizeof block) length = sizeof block;
  if (length) std::memcpy(block, input, length);

  Poly1305State st;
  Poly1305Init(&st, phrase);
  for (int i = 0; i < 4; ++i) Poly1305Update(&st, block + 64 * i, 64);
  Poly1305Finish(&st, out);
  Poly1305Init(&st, phrase + 32);
  for (int i = 0; i < 4; ++i) Poly1305Update(&st, block + 64 * i, 64);
  Poly1305Finish(&st, out + 16);
}

void MacWithPhrase32(const uint8_t phrase[64], const uint8_t* input, size_t length, uint8_t out[32]) {
  uint8_t t0[16];
  Poly1305State st;
  Poly1305Init(&st, phrase);
  Poly1305Update(&st, input, length);
  Poly1305Finish(&st, t0);
  Poly1305Init(&st, phrase + 32);
  Poly1305Update(&st, input, length);
  // Both passes read all of input before anything is written to out.
  Poly1305Update(&st, t0, 16);
  Poly1305Finish(&st, out + 16);
  std::memcpy(out, t0, 16);
}

}  // namespace zel
