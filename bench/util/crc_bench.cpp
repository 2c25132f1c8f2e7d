// Throughput of the table-driven CRCs over 64 KiB, and the cost of the random
// sources that keys and nonces are filled from.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "crypto/random.h"
#include "util/calendar.h"
#include "util/crc.h"

namespace {

// Seed 1 gives the same 64 KiB on every call. Each benchmark builds its copy before the timed
// loop.
std::vector<uint8_t> Data() {
  std::vector<uint8_t> d(64 * 1024);
  std::mt19937 rng(1);
  for (auto& b : d) b = uint8_t(rng());
  return d;
}

void BM_Crc16(benchmark::State& state) {
  const auto d = Data();
  // DoNotOptimize keeps the result alive, so the compiler cannot drop the CRC call from the loop.
  for (auto _ : state) benchmark::DoNotOptimize(zel::Crc16(d.data(), uint32_t(d.size())));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}
BENCHMARK(BM_Crc16);

void BM_Crc32(benchmark::State& state) {
  const auto d = Data();
  for (auto _ : state) benchmark::DoNotOptimize(zel::Crc32(d.data(), uint32_t(d.size())));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}
BENCHMARK(BM_Crc32);

void BM_Crc32WordsInit(benchmark::State& state) {
  const auto d = Data();
  for (auto _ : state)
    benchmark::DoNotOptimize(zel::Crc32WordsInit(d.data(), zel::CrcLengthWord(uint32_t(d.size() / 4), 0)));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}
BENCHMARK(BM_Crc32WordsInit);

void BM_RandomBelow(benchmark::State& state) {
  // No bytes are reported here, so the result is a time per call.
  for (auto _ : state) benchmark::DoNotOptimize(zel::RandomBelow(0xFFFFFFFF));
}
BENCHMARK(BM_RandomBelow);

void BM_RandomBytes32(benchmark::State& state) {
  uint8_t key[32];
  for (auto _ : state) {
    zel::RandomBytes(32, key);
    benchmark::DoNotOptimize(key);
  }
  // Each call fills 32 bytes, the size of one key.
  state.SetBytesProcessed(int64_t(state.iterations()) * 32);
}
BENCHMARK(BM_RandomBytes32);

}  // namespace

BENCHMARK_MAIN();
