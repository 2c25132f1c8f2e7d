// Wiping secrets: keys, key texts and plaintext must not outlive their use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zel {

// Overwrites n bytes with zeros in a way the compiler may not drop (a plain
// memset of memory that is not read again may be removed).
inline void Wipe(void* p, size_t n) {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n--) *v++ = 0;
}

// N bytes for a key or plaintext, zero at the start and wiped when the scope
// ends, whichever way it ends.
template <size_t N>
struct SecretBuf {
  uint8_t b[N];
  SecretBuf() { std::memset(b, 0, N); }
  ~SecretBuf() { Wipe(b, N); }
  SecretBuf(const SecretBuf&) = delete;
  SecretBuf& operator=(const SecretBuf&) = delete;
};

}  // namespace zel
