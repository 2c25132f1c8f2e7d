#include "crypto/sha1.h"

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

// Word t of the message schedule; words from 16 on are expanded into the
// table as the rounds reach them (an expansion loop of its own gets
// vectorised into overlapping loads and stores that stall).
[[gnu::always_inline]] inline uint32_t Schedule(uint32_t* w, int t) {
  if (t >= 16) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  return w[t];
}

// One round with the working words renamed instead of moved: the caller
// rotates the roles (a, b, c, d, e) -> (e, a, b, c, d) from round to round.
template <uint32_t (*F)(uint32_t, uint32_t, uint32_t)>
[[gnu::always_inline]] inline void Round(uint32_t a, uint32_t& b, uint32_t c, uint32_t d, uint32_t& e,
                                         uint32_t k, uint32_t w) {
  e += Rotl(a, 5) + F(b, c, d) + k + w;
  b = Rotl(b, 30);
}

// Twenty rounds of one group, from round t0, with the round function known at
// compile time.
template <uint32_t (*F)(uint32_t, uint32_t, uint32_t)>
[[gnu::always_inline]] inline void Rounds20(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e,
                                            uint32_t k, uint32_t* w, int t0) {
  for (int t = t0; t < t0 + 20; t += 5) {
    Round<F>(a, b, c, d, e, k, Schedule(w, t));
    Round<F>(e, a, b, c, d, k, Schedule(w, t + 1));
    Round<F>(d, e, a, b, c, k, Schedule(w, t + 2));
    Round<F>(c, d, e, a, b, k, Schedule(w, t + 3));
    Round<F>(b, c, d, e, a, k, Schedule(w, t + 4));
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
  static const Sha1Context kTemplate = {{kInitH[0], kInitH[1], kInitH[2], kInitH[3], kInitH[4]},
                                        {kInitK[0], kInitK[1], kInitK[2], kInitK[3]},
                                        {&Ch, &Parity, &Maj, &Parity}};
  *ctx = kTemplate;
  return 0;
}

int Sha1Block(Sha1Context* ctx, const uint8_t block[64]) {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t) w[t] = LoadBE32(block + 4 * t);

  uint32_t a = ctx->h[0], b = ctx->h[1], c = ctx->h[2], d = ctx->h[3], e = ctx->h[4];
  // Each group takes its function and constant from the context. The template's
  // functions are recognised and inlined; anything else is called as given.
  if (ctx->f[0] == &Ch && ctx->f[1] == &Parity && ctx->f[2] == &Maj && ctx->f[3] == &Parity) {
    Rounds20<Ch>(a, b, c, d, e, ctx->k[0], w, 0);
    Rounds20<Parity>(a, b, c, d, e, ctx->k[1], w, 20);
    Rounds20<Maj>(a, b, c, d, e, ctx->k[2], w, 40);
    Rounds20<Parity>(a, b, c, d, e, ctx->k[3], w, 60);
  } else {
    for (int t = 16; t < 80; ++t) Schedule(w, t);
    for (int g = 0; g < 4; ++g) Rounds20Indirect(a, b, c, d, e, ctx->f[g], ctx->k[g], w + 20 * g);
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
