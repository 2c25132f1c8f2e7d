// Pushes data from a peer through a socat pseudo-terminal pair into the serial
// engine while a consumer drains the receive ring every 110 ms (as the main
// window's timer does). Reports the sustained rate, the bytes lost or out of
// order (must be 0) and the engine thread's CPU use.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/pty_pair.h"
#include "serial/rscom.h"

using namespace zel;

namespace {

// utime + stime of the engine thread (named "rscom") in clock ticks.
long EngineThreadTicks() {
  DIR* d = ::opendir("/proc/self/task");
  if (!d) return -1;
  long ticks = -1;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string base = std::string("/proc/self/task/") + e->d_name;
    std::ifstream comm(base + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name != "rscom") continue;
    std::ifstream stat(base + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    long ut = 0, st = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) ut = std::stol(field);
      if (i == 15) st = std::stol(field);
    }
    ticks = ut + st;
  }
  ::closedir(d);
  return ticks;
}

// bytesPerSec 0: as fast as the peer can write.
void Run(benchmark::State& state, size_t total, double bytesPerSec) {
  for (auto _ : state) {
    zeltest::PtyPair pair;
    if (!pair.ok()) {
      state.SkipWithError("socat pair did not come up");
      return;
    }
    zeltest::ExtraPortsEnv env(pair.enginePath());
    rscom engine;
    engine.BaudRate = 2000000;
    engine.SetSelectedPortName(pair.enginePath());
    engine.RequestOpen();
    if (!zeltest::WaitUntil([&] { return engine.PortState.load() == kPortOpen; })) {
      state.SkipWithError("engine did not open the port");
      return;
    }
    std::atomic<bool> done{false};
    size_t received = 0, wrong = 0;
    uint8_t expect = 0;
    // The consumer: every 110 ms, take everything the ring holds.
    std::thread consumer([&] {
      while (!done.load() || engine.RxPending()) {
        RxRecord r;
        while (engine.PopRxRecord(r)) {
          for (uint32_t i = 0; i < r.length; ++i) {
            if (r.data[i] != expect) {
              ++wrong;
              expect = r.data[i];
            }
            ++expect;
          }
          received += r.length;
        }
        if (received >= total) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(110));
      }
    });
    long ticks0 = EngineThreadTicks();
    auto t0 = std::chrono::steady_clock::now();
    std::vector<uint8_t> block(4096);
    size_t sent = 0;
    uint8_t next = 0;
    while (sent < total) {
      size_t n = std::min(block.size(), total - sent);
      for (size_t i = 0; i < n; ++i) block[i] = next++;
      if (!pair.PeerWrite(std::vector<uint8_t>(block.begin(), block.begin() + static_cast<long>(n)))) break;
      sent += n;
      if (bytesPerSec > 0) {
        auto due = t0 + std::chrono::duration<double>(sent / bytesPerSec);
        std::this_thread::sleep_until(due);
      }
    }
    zeltest::WaitUntil([&] { return received >= total; }, 60000);
    auto t1 = std::chrono::steady_clock::now();
    long ticks1 = EngineThreadTicks();
    done = true;
    consumer.join();
    double secs = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(secs);
    state.counters["MB_per_s"] = received / secs / 1e6;
    state.counters["bytes_lost"] = static_cast<double>(total - std::min(total, received));
    state.counters["bytes_out_of_order"] = static_cast<double>(wrong);
    state.counters["engine_cpu_pct"] =
        ticks0 >= 0 && ticks1 >= 0 ? 100.0 * (ticks1 - ticks0) / ::sysconf(_SC_CLK_TCK) / secs : -1;
    engine.Shutdown();
  }
}

void BM_EngineMaxRate(benchmark::State& state) { Run(state, 32u << 20, 0); }
// 2 Mbaud 8N1 carries 200,000 bytes per second.
void BM_EngineAt2Mbaud(benchmark::State& state) { Run(state, 1000000, 200000); }

}  // namespace

BENCHMARK(BM_EngineMaxRate)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineAt2Mbaud)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
