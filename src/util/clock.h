// Monotonic time and sleeping.
#pragma once
#include <cstdint>

namespace zel {

// Milliseconds and microseconds of a monotonic clock (never goes back; origin unspecified).
uint64_t MonotonicMs();
uint64_t MonotonicUs();

// Sleeps at least ms milliseconds.
void SleepMs(unsigned ms);

}  // namespace zel
