// Device model: counter increments and reads over an in-memory image (each
// re-reads the 64 KB top-of-flash view, scans the newest log page and walks
// up to one pair), key derivation and the 64-byte key cipher.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "device/devicemodel.h"
#include "device/keyderive.h"

namespace {

using namespace zel;

std::unique_ptr<DeviceModel> FreshModel() {
  auto m = std::make_unique<DeviceModel>(std::make_unique<MemoryImageStorage>());
  m->SimFlashEraseKeepCounts(kFlashTopViewBase, 64);
  return m;
}

void BM_Inc24BitCounter(benchmark::State& state) {
  auto m = FreshModel();
  uint32_t slot = 0;
  for (auto _ : state) {
    const int32_t r = m->Inc24BitCounter(slot);
    if (r < 0) {
      state.SkipWithError("increment failed");
      break;
    }
    slot = (slot + 1) % 1023;
  }
}
BENCHMARK(BM_Inc24BitCounter);

// A read at the end of a full pair walks the most entries (2044).
void BM_Get24BitCounterFullPair(benchmark::State& state) {
  auto m = FreshModel();
  for (int i = 0; i < 4087; ++i) m->Inc24BitCounter(uint32_t(i) % 1023);
  for (auto _ : state) benchmark::DoNotOptimize(m->Get24BitCounter(7));
}
BENCHMARK(BM_Get24BitCounterFullPair);

void BM_ReadAllCounters(benchmark::State& state) {
  auto m = FreshModel();
  for (int i = 0; i < 3000; ++i) m->Inc24BitCounter(uint32_t(i * 7) % 1023);
  uint32_t values[1023];
  for (auto _ : state) benchmark::DoNotOptimize(m->ReadCounterRun(0, values, 1023));
}
BENCHMARK(BM_ReadAllCounters);

void BM_DeriveKey32(benchmark::State& state) {
  uint8_t id[16] = {0x98}, nonce[16] = {1}, key[32] = {2};
  for (auto _ : state) {
    DeriveKey32(id, nonce, key);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_DeriveKey32);

void BM_EncryptBlock64(benchmark::State& state) {
  uint8_t id[16] = {0x98}, key[32] = {3}, block[64] = {4};
  for (auto _ : state) {
    EncryptBlock64(block, key, id);
    benchmark::DoNotOptimize(block);
  }
}
BENCHMARK(BM_EncryptBlock64);

}  // namespace

BENCHMARK_MAIN();
