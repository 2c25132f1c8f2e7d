// Loading a 16 MiB Intel HEX file and a 16 MiB S-record file, beside srec_cat
// converting the same files to binary. Prints the times and srec_cat's time
// divided by ours.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "util/codefile.h"

namespace {

namespace fs = std::filesystem;

// 16 << 20 is 16,777,216 bytes. LoadFile expects LoadCodeFile to return kSize - 1 (0xFFFFFF),
// which holds because the generated files cover every byte of this range.
constexpr uint32_t kSize = 16u << 20;
constexpr uint32_t kBase = 0x08000000;
// Prepare sets this to a per-process temporary folder, so two runs at once do not share files, and
// main removes it at the end.
fs::path gDir;

std::string PathOf(const char* name) { return (gDir / name).string(); }

bool Prepare() {
  gDir = fs::temp_directory_path() / ("zel_codefile_bench_" + std::to_string(::getpid()));
  fs::create_directories(gDir);
  std::vector<uint8_t> data(kSize);
  std::mt19937 rng(1);
  // The fixed seed gives the same random contents, and so the same files, on every run.
  for (auto& b : data) b = uint8_t(rng());
  std::ofstream(PathOf("data.bin"), std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), kSize);
  const std::string cd = "cd '" + gDir.string() + "' && ";
  // Both conversions place the data at 0x08000000, so the records carry flash addresses that
  // LoadCodeFile maps back against kBase. Because of the &&, the S-record file is made only if the
  // Intel HEX conversion succeeded.
  return std::system((cd + "srec_cat data.bin -binary -offset 0x08000000 -o data.hex -intel -line-length=43")
                         .c_str()) == 0 &&
         std::system((cd + "srec_cat data.bin -binary -offset 0x08000000 -o data.s28 -motorola "
                           "-address-length=4 -line-length=46 -disable=data-count")
                         .c_str()) == 0;
}

void LoadFile(benchmark::State& state, const char* name) {
  // The buffer starts at 0xFF, like erased flash, and is reused for every iteration.
  std::vector<uint8_t> buf(kSize, 0xFF);
  for (auto _ : state) {
    // first and last are set afresh before each load.
    uint32_t first = kBase, last = 0;
    const int r = zel::LoadCodeFile(PathOf(name), buf.data(), kSize, last, first);
    if (r != int(kSize - 1)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(buf.data());
  }
  // Throughput counts the size of the text file read, not the 16 MiB of binary it decodes to.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(PathOf(name))));
}

void SrecCat(benchmark::State& state, const char* args) {
  // The negative offset moves the addresses back to 0, so out.bin starts with the file's first
  // data byte. The time includes starting the shell and srec_cat.
  const std::string cmd =
      "cd '" + gDir.string() + "' && srec_cat " + args + " -offset -0x08000000 -o out.bin -binary";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("srec_cat failed");
}

// Sorting the three times and taking t[1] gives their median, so one slow outlier does not count.
double Median3(const std::function<void()>& fn) {
  std::vector<double> t;
  for (int i = 0; i < 3; ++i) {
    const auto a = std::chrono::steady_clock::now();
    fn();
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[1];
}

void PrintRatio(const char* name, const char* srecArgs) {
  std::vector<uint8_t> buf(kSize, 0xFF);
  const double ours = Median3([&] {
    uint32_t first = kBase, last = 0;
    zel::LoadCodeFile(PathOf(name), buf.data(), kSize, last, first);
  });
  const std::string cmd =
      "cd '" + gDir.string() + "' && srec_cat " + srecArgs + " -offset -0x08000000 -o out.bin -binary";
  const double theirs = Median3([&] { (void)std::system(cmd.c_str()); });
  // A result above 1 means LoadCodeFile is faster; for example, srec_cat at 2.0 s and ours at 0.5
  // s prints 4.0.
  std::printf("%-9s 16 MiB: LoadCodeFile %.3f s, srec_cat %.3f s, srec_cat / ours = %.1f\n", name, ours,
              theirs, theirs / ours);
}

}  // namespace

BENCHMARK_CAPTURE(LoadFile, IntelHex16MiB, "data.hex")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(LoadFile, SRecord16MiB, "data.s28")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(SrecCat, IntelHex16MiB, "data.hex -intel")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(SrecCat, SRecord16MiB, "data.s28 -motorola")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

int main(int argc, char** argv) {
  // The files must exist before any benchmark runs, so Prepare comes first.
  if (!Prepare()) {
    std::fprintf(stderr, "cannot prepare the files (srec_cat missing?)\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  PrintRatio("data.hex", "data.hex -intel");
  PrintRatio("data.s28", "data.s28 -motorola");
  benchmark::Shutdown();
  fs::remove_all(gDir);
  return 0;
}
