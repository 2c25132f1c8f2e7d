/*
 * Monotonic time from std::chrono::steady_clock, with milliseconds derived from the microsecond
 * count, plus a thread sleep.
 */
#include "util/clock.h"

#include <chrono>
#include <thread>

namespace zel {

uint64_t MonotonicUs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// Truncates, so 2999 us gives 2 ms.
uint64_t MonotonicMs() { return MonotonicUs() / 1000; }

void SleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace zel
