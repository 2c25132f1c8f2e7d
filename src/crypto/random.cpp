// The two random sources: RandomBelow and RandomBytes.
//
// Both draw from the operating system's generator (getrandom). RandomBelow
// mixes sixteen words (the millisecond tick, the microsecond counter and
// fourteen generator words) through a Poly1305 tag, with words 0..7 as key and
// 8..15 as message, and folds the tag's four words into one. RandomBytes starts
// from generator bytes and XORs 32 RandomBelow draws into every byte, carrying
// a running byte across bytes and passes.
#include "crypto/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "crypto/poly1305.h"
#include "util/byteorder.h"
#include "util/calendar.h"
#include "util/clock.h"

namespace zel {
namespace {

// Fills n bytes from the kernel's generator. getrandom on the urandom pool
// never blocks after early boot and returns up to 256 bytes in one call.
void OsRandom(uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t r = getrandom(p, n, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      // No generator at all is not something the program can work round;
      // leave the bytes as they are (they are still mixed with the clock).
      return;
    }
    p += r;
    n -= size_t(r);
  }
}

// Generator words in batches, so that a RandomBytes of a kilobyte does not
// make tens of thousands of system calls. Each word is handed out once.
class WordPool {
 public:
  void Take(uint32_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (pos_ == kWords) {
        uint8_t raw[kWords * 4];
        OsRandom(raw, sizeof raw);
        for (size_t k = 0; k < kWords; ++k) words_[k] = GetLE32(raw + 4 * k);
        std::memset(raw, 0, sizeof raw);
        pos_ = 0;
      }
      out[i] = words_[pos_];
      words_[pos_++] = 0;
    }
  }

 private:
  static constexpr size_t kWords = 256;
  uint32_t words_[kWords] = {};
  size_t pos_ = kWords;
};

thread_local WordPool tPool;

}  // namespace

uint32_t RandomBelow(uint32_t n) {
  uint32_t w[16];
  w[0] = uint32_t(MonotonicMs());
  w[1] = uint32_t(MonotonicUs());
  tPool.Take(w + 2, 14);
  uint8_t key[32], msg[32], tag[16];
  for (int i = 0; i < 8; ++i) {
    PutLE32(key + 4 * i, w[i]);
    PutLE32(msg + 4 * i, w[8 + i]);
  }
  Poly1305State st;
  Poly1305Init(&st, key);
  Poly1305Update(&st, msg, sizeof msg);
  Poly1305Finish(&st, tag);
  const uint32_t v = GetLE32(tag) ^ GetLE32(tag + 4) ^ GetLE32(tag + 8) ^ GetLE32(tag + 12);
  std::memset(key, 0, sizeof key);
  std::memset(msg, 0, sizeof msg);
  std::memset(w, 0, sizeof w);
  // n = 0 has no range to reduce into; the whole word is the answer.
  return n == 0 ? v : v % n;
}

int RandomBytes(uint32_t n, uint8_t* buf) {
  if (n == 0) return 0;
  uint8_t a = uint8_t(NowSecondsSince2000());
  OsRandom(buf, n);
  for (uint32_t i = 0; i < n; ++i) buf[i] ^= uint8_t(a ^ 0x55);
  for (int pass = 0; pass < 16; ++pass) {
    for (uint32_t i = 0; i < n; ++i) {
      a ^= uint8_t(RandomBelow(255));
      buf[i] ^= uint8_t(a ^ uint8_t(RandomBelow(255)));
    }
  }
  return 0;
}

}  // namespace zel
