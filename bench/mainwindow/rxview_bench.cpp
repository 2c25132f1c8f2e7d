// Costs of the receive view's pure work per chunk: the receive line and each display format.
#include <benchmark/benchmark.h>

#include <vector>

#include "mainwindow/rxview.h"

namespace {

void BM_TakeChunk(benchmark::State& state) {
  zel::ReceiveView view;
  // DenseRange(0, 3) runs this benchmark once for each display mode from 0 to 3.
  view.fmt.DisplayMode = static_cast<int32_t>(state.range(0));
  std::vector<uint8_t> data(128);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 7);
  std::string log;
  for (auto _ : state) {
    log.clear();
    view.TakeChunk(281395933, zel::RxChunk{984, 128, data.data()}, log);
    // The display text is emptied each pass, so it does not grow across iterations and every pass
    // starts from the same state.
    view.fmt.RxDisplayText.clear();
    benchmark::DoNotOptimize(log.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 128);
}
BENCHMARK(BM_TakeChunk)->DenseRange(0, 3);

void BM_Rerender(benchmark::State& state) {
  zel::ReceiveView view;
  std::vector<uint8_t> data(128, 0x41);
  std::string log;
  // 8192 chunks of 128 bytes give 1 MiB of history, the amount SetBytesProcessed credits to each
  // rerender.
  for (int i = 0; i < 8192; ++i)
    view.TakeChunk(281395933, zel::RxChunk{static_cast<uint32_t>(i), 128, data.data()}, log);
  size_t shown = 0;
  // The callback only counts characters, so no widget cost enters the measurement.
  view.AppendView = [&](std::string_view t) { shown += t.size(); };
  view.fmt.DisplayMode = zel::kDisplayHexStamped;
  for (auto _ : state) {
    // The request is set before each call, so every iteration asks for a full redraw.
    view.RerenderRequest = 1;
    view.Rerender();
  }
  benchmark::DoNotOptimize(shown);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 8192 * 128);
}
BENCHMARK(BM_Rerender)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
