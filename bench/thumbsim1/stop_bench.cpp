// How soon a stop request from another thread ends a run of the Thumb simulator
// that never leaves a two-instruction loop (adds r0, #1; b back): the time from
// setting SimStopRequest to SimRun's return, over N runs (default 200). Prints
// the median, the 90th percentile and the largest in milliseconds; the target
// is a median under 10 ms.
//
//   thumbsim_stop_bench [N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "thumbsim1/sim.h"

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  auto sim = std::make_unique<zel::ThumbSim>();
  uint8_t* flash = sim->SimFlashBacking.data();
  auto half = [&](uint32_t at, uint16_t v) {
    flash[at] = uint8_t(v);
    flash[at + 1] = uint8_t(v >> 8);
  };
  half(0, 0x1000);  // initial SP 0x20001000
  half(2, 0x2000);
  half(4, 0x0101);  // reset 0x08000101
  half(6, 0x0800);
  half(0x100, 0x3001);  // adds r0, #1
  half(0x102, 0xE7FD);  // b 0x08000100
  zel::SimPredecodeFlash(*sim);

  using Clock = std::chrono::steady_clock;
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    sim->Map.SimStopRequest.store(0);
    std::atomic<int64_t> ended{0};
    std::thread runner([&] {
      zel::SimRun(*sim);
      ended.store(Clock::now().time_since_epoch().count());
    });
    while (!sim->Running.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto stop = Clock::now();
    sim->Map.SimStopRequest.store(1);
    runner.join();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::duration(ended.load()) - stop.time_since_epoch())
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("stop request to the run's end, %d runs: median %.3f ms, 90%% %.3f ms, max %.3f ms (target median < 10)\n",
              runs, ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back());
  return 0;
}
