// How soon a stop request ends the bootloader client's wait for a reply that never comes,
// against a silent peer on a socat pseudo-terminal pair: the time from setting BootStopRequest
// (from another thread, 20 ms into the wait) to the client's return, for Get (an 800 ms wait)
// and for an erase's long wait (200 s), N runs each (default 50). Prints the median, the 90th
// percentile and the largest in milliseconds; the target is a median under 50 ms (the wait looks
// at the request every 10 ms).
//
//   serial_stop_bench [N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "common/pty_pair.h"
#include "serial/rscom.h"

namespace {

using Clock = std::chrono::steady_clock;

void Measure(const char* name, int runs, zeltest::PtyPair& pair, zel::rscom& engine,
             const std::function<void()>& wait) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    engine.BootStopRequest = 0;
    std::atomic<int64_t> stoppedAt{0};
    std::thread stopper([&] {
      pair.PeerRead(2);  // the command went out; no reply follows
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      stoppedAt = Clock::now().time_since_epoch().count();
      engine.BootStopRequest = 1;
    });
    wait();
    const auto end = Clock::now();
    stopper.join();
    ms.push_back(std::chrono::duration<double, std::milli>(end.time_since_epoch() -
                                                           Clock::duration(stoppedAt.load()))
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-24s %d runs: median %.3f ms, 90%% %.3f ms, max %.3f ms (target median < 50)\n", name, runs,
              ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  zeltest::PtyPair pair;
  if (!pair.ok()) {
    std::fprintf(stderr, "socat pair did not come up\n");
    return 1;
  }
  zeltest::ExtraPortsEnv env(pair.enginePath());
  zel::rscom engine;
  engine.SetPortName(pair.enginePath());
  if (engine.OpenPort() != 0) {
    std::fprintf(stderr, "the engine did not open the port\n");
    return 1;
  }
  uint8_t out[64];
  Measure("Get (800 ms wait)", runs, pair, engine, [&] { engine.BootGet(out); });
  engine.BootEraseTimeoutSec = 200;
  const uint8_t pages[1] = {0};
  Measure("Erase (200 s wait)", runs, pair, engine, [&] { engine.BootErase(0xFF, pages); });
  engine.ClosePort();
  return 0;
}
