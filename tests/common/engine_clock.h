// Clocks for the serial engine in tests that talk to a target emulator over a pseudo-terminal.
// On a busy machine the emulator's thread (or socat) can be kept waiting for longer than a
// protocol time-out of a few hundred milliseconds, and a reply that is on its way counts as none.
// Where the test expects the reply, the engine runs on a stretched clock: every time-out of the
// bootloader client and of the timed reads lasts kStretch times longer, far beyond any wait a busy
// machine causes. Where the test expects a time-out (a silent or held target), it runs on the wall
// clock: no reply can come, so the load cannot change the result.
#pragma once
#include "serial/rscom.h"
#include "util/clock.h"

namespace zeltest {

constexpr unsigned kStretch = 20;

inline zel::EngineClock StretchedClock() {
  return {[] { return zel::MonotonicMs() / kStretch; }, nullptr};
}
inline zel::EngineClock WallClock() {
  return {[] { return zel::MonotonicMs(); }, nullptr};
}

}  // namespace zeltest
