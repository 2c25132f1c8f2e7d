// Random numbers from the operating system's generator (getrandom), mixed with
// the clock through Poly1305 as the programmer's firmware mixes them.
#pragma once

#include <cstdint>

namespace zel {

// A value in 0..n-1 drawn from the operating system's generator, mixed through
// a Poly1305 tag with the clock. n = 0 gives the full 32-bit value.
uint32_t RandomBelow(uint32_t n);
// Fills n bytes (count first); returns 0.
int RandomBytes(uint32_t n, uint8_t* buf);

}  // namespace zel
