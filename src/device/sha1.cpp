#include "device/sha1.h"

namespace zel {
namespace {

inline uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline uint32_t LoadBE32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint32_t Ch(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
uint32_t Parity(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
uint32_t Maj(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | ((x | y) & z); }

constexpr uint32_t kInitH[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
constexpr uint32_t kInitK[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};

// Twenty rounds of one group with the round function known at compile time.
template <uint32_t (*F)(uint32_t, uint32_t, uint32_t)>
inline void Rounds20(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e,
                     uint32_t k, const uint32_t* w) {
  for (int t = 0; t < 20; ++t) {
    uint32_t tmp = Rotl(a, 5) + F(b, c, d) + e + k + w[t];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = tmp;
  }
}

// The same with the round function taken through the context's pointer.
inline void Rounds20Indirect(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e,
                             Sha1RoundFunction f, uint32_t k, const uint32_t* w) {
  for (int t = 0; t < 20; ++t) {
    uint32_t tmp = Rotl(a, 5) + f(b, c, d) + e + k + w[t];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = tmp;
  }
}

}  // namespace

int Sha1Init(Sha1Context* ctx) {
  static const Sha1Context kTemplate = {
      {kInitH[0], kInitH[1], kInitH[2], kInitH[3], kInitH[4]},
      {kInitK[0], kInitK[1], kInitK[2], kInitK[3]},
      {&Ch, &Parity, &Maj, &Parity}};
  *ctx = kTemplate;
  return 0;
}

int Sha1Block(Sha1Context* ctx, const uint8_t block[64]) {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t) w[t] = LoadBE32(block + 4 * t);
  for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

  uint32_t a = ctx->h[0], b = ctx->h[1], c = ctx->h[2], d = ctx->h[3], e = ctx->h[4];
  // Each group takes its function and constant from the context. The standard
  // functions are recognised and inlined; anything else is called as given.
  for (int g = 0; g < 4; ++g) {
    const Sha1RoundFunction f = ctx->f[g];
    const uint32_t k = ctx->k[g];
    const uint32_t* wg = w + 20 * g;
    if (f == &Ch)
      Rounds20<Ch>(a, b, c, d, e, k, wg);
    else if (f == &Parity)
      Rounds20<Parity>(a, b, c, d, e, k, wg);
    else if (f == &Maj)
      Rounds20<Maj>(a, b, c, d, e, k, wg);
    else
      Rounds20Indirect(a, b, c, d, e, f, k, wg);
  }
  ctx->h[0] += a;
  ctx->h[1] += b;
  ctx->h[2] += c;
  ctx->h[3] += d;
  ctx->h[4] += e;
  return 0;
}

int Sha1Output(const Sha1Context* ctx, uint8_t out[20]) {
  for (int i = 0; i < 5; ++i) {
    const uint32_t v = ctx->h[i];
    out[4 * i + 0] = uint8_t(v);
    out[4 * i + 1] = uint8_t(v >> 8);
    out[4 * i + 2] = uint8_t(v >> 16);
    out[4 * i + 3] = uint8_t(v >> 24);
  }
  return 0;
}

int Sha1KeyedBlock(uint8_t key[64], uint8_t message[64]) {
  Sha1Context ctx;
  // Inner pass: key XOR 0x36, then the message block.
  for (int i = 0; i < 64; ++i) key[i] ^= 0x36;
  Sha1Init(&ctx);
  Sha1Block(&ctx, key);
  Sha1Block(&ctx, message);
  Sha1Output(&ctx, message);
  // Outer pass: 0x36 ^ 0x6A == 0x5C, so the key buffer ends as key XOR 0x5C.
  for (int i = 0; i < 64; ++i) key[i] ^= 0x6A;
  Sha1Init(&ctx);
  Sha1Block(&ctx, key);
  Sha1Block(&ctx, message);
  Sha1Output(&ctx, message);
  return 0;
}

}  // namespace zel
