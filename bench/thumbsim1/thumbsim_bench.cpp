// Speed of the Thumb simulator on raw Thumb images.
//
//   thumbsim_bench IMAGE.bin [--repeat N] [--unicorn] [--profile]
//   thumbsim_bench IMAGE.bin|FOLDER... [--repeat N] [--unicorn]
//
// Loads the image into the flash window of the loader map (flash 0x08000000,
// the window as long as the image; RAM 0x20400000, 256 KiB; no second window),
// pre-decodes it, resets from the vector table at the image start and runs
// until the run ends (the App's return to the reset LR of 0, a fault, or a
// fetch outside the code). The run is made N times (default 1) and the
// fastest counts. For one image it prints, one per line:
//   instructions N, cycles N, predecode_seconds S, seconds S (the run only),
//   mips M (of the run), r0 0x........ .. r15 0x........, apsr 0x........
// With --unicorn the same image also runs under the reference Cortex-M0
// (Unicorn) in this process, which prints its own seconds and mips, the
// ratio, and whether its RAM at the end differs from the simulator's.
// --profile adds how often each handler slot ran, most frequent first.
//
// With several images, or a folder (every *.bin in it), it prints one table:
// App, instructions, predecode and run seconds, mips, Unicorn mips, ratio,
// whether both cores ended with the same RAM, and the median ratio. The two
// cores take turns on each App, so a busy machine slows both alike.
//
// The instruction count comes from one extra run through a counting copy of
// the handler table; the timed runs use the normal table, with the
// translator of hot loops into host code unless ZEL_SIM_NOJIT=1 is set (the
// first line of output says which).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "thumbsim1/refcore.h"
#include "thumbsim1/sim.h"
#include "thumbsim1/tables.h"

namespace {

using zel::thumbtest::kFlashBase;
using zel::thumbtest::kFlashSize;
using zel::thumbtest::kRamBase;
using zel::thumbtest::kRamSize;

// Counting handler table: each slot counts, then calls the real handler.
std::array<uint64_t, zel::kSimHandlerSlots> g_executed{};

template <size_t Slot>
int CountingHandler(zel::ThumbSim& sim, uint32_t entry) {
  ++g_executed[Slot];
  return zel::InsLFuncTable[Slot](sim, entry);
}

template <size_t... Slots>
constexpr std::array<zel::SimInsFunc, sizeof...(Slots)> MakeCountingTable(std::index_sequence<Slots...>) {
  return {&CountingHandler<Slots>...};
}

constexpr auto kCountingTable = MakeCountingTable(std::make_index_sequence<zel::kSimHandlerSlots>());

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

template <class F>
double Timed(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return Seconds(std::chrono::steady_clock::now() - t0);
}

std::string SlotName(uint32_t slot) {
  if (slot < zel::kSimFirstInsSlot) return "InsDefault";
  return zel::kSimInsTraits[slot].name;
}

struct Result {
  std::string name;
  uint64_t instructions = 0, cycles = 0;
  double predecode = -1, seconds = -1, unicorn = -1;
  bool ram_agrees = true;
  std::string unicorn_end;  // Unicorn's error text when it stopped on one
  std::array<uint64_t, zel::kSimHandlerSlots> slots{};
  std::unique_ptr<zel::ThumbSim> sim;
  double Mips() const { return seconds > 0 ? double(instructions) / seconds / 1e6 : 0; }
  double UnicornMips() const { return unicorn > 0 ? double(instructions) / unicorn / 1e6 : 0; }
  double Ratio() const { return UnicornMips() > 0 ? Mips() / UnicornMips() : 0; }
};

// One run of the image under Unicorn from the reset vector with LR 0, until
// the PC reaches 0 (the return to the reset LR). The App's own end (a
// breakpoint or UDF) stops Unicorn with an error; that is the end as well.
double RunUnicorn(const std::vector<uint8_t>& image, Result& r) {
  zel::thumbtest::UnicornM0 uc;
  if (!uc.Ok() || !uc.MapLoaderMap() || !uc.Write(kFlashBase, image.data(), image.size())) return -1;
  for (unsigned n = 0; n < 16; n++) uc.SetReg(n, 0);
  uc.SetReg(13, zel::thumbtest::Le32(image.data()) & ~3u);
  uc.SetReg(15, zel::thumbtest::Le32(image.data() + 4) & ~1u);
  uc.SetFlags(0);
  uc_err err = UC_ERR_OK;
  const double s = Timed([&] { err = uc.Run(0, 0); });
  r.unicorn_end = err == UC_ERR_OK ? "" : uc_strerror(err);
  const auto ram = uc.Read(kRamBase, kRamSize);
  r.ram_agrees = std::equal(ram.begin(), ram.end(), r.sim->SimRamBacking.begin());
  return s;
}

Result Measure(const std::string& path, int repeat, bool unicorn) {
  Result r;
  r.name = std::filesystem::path(path).stem().string();
  auto image = zel::thumbtest::ReadFileBytes(path);
  if (image.size() < 8) {
    std::fprintf(stderr, "cannot read an image from %s\n", path.c_str());
    std::exit(1);
  }
  if (image.size() > kFlashSize) image.resize(kFlashSize);
  // The flash window holds the image and nothing more, so the pre-decode
  // covers only what the App can execute.
  r.sim = zel::thumbtest::MakeSim(image, uint32_t(image.size() + 1) & ~1u);
  zel::ThumbSim& sim = *r.sim;

  sim.Handlers = kCountingTable.data();
  g_executed.fill(0);
  zel::SimRun(sim);
  r.slots = g_executed;
  for (uint64_t n : g_executed) r.instructions += n;
  sim.Handlers = zel::InsLFuncTable.data();

  for (int i = 0; i < repeat; i++) {
    const double p = Timed([&] { zel::SimPredecodeFlash(sim); });
    if (r.predecode < 0 || p < r.predecode) r.predecode = p;
    const uint64_t before = sim.SimCycleTotal;
    const double s = Timed([&] { zel::SimRun(sim); });
    r.cycles = sim.SimCycleTotal - before;  // of one run (the per-run word is 32 bits)
    if (r.seconds < 0 || s < r.seconds) r.seconds = s;
    if (unicorn) {
      const double u = RunUnicorn(image, r);
      if (u < 0) {
        std::fprintf(stderr, "%s: the reference core cannot start\n", r.name.c_str());
        std::exit(1);
      }
      if (r.unicorn < 0 || u < r.unicorn) r.unicorn = u;
    }
  }
  return r;
}

void PrintOne(const Result& r, bool unicorn, bool profile) {
  std::printf("instructions %llu\n", static_cast<unsigned long long>(r.instructions));
  std::printf("cycles %llu\n", static_cast<unsigned long long>(r.cycles));
  std::printf("predecode_seconds %.6f\n", r.predecode);
  std::printf("seconds %.6f\n", r.seconds);
  std::printf("mips %.1f\n", r.Mips());
  for (int n = 0; n < 16; n++) std::printf("r%d 0x%08X\n", n, r.sim->Cpu.R[n]);
  std::printf("apsr 0x%08X\n", r.sim->Cpu.APSR);
  if (unicorn) {
    std::printf("unicorn seconds %.6f\n", r.unicorn);
    std::printf("unicorn mips %.1f\n", r.UnicornMips());
    std::printf("ratio %.2f\n", r.Ratio());
    if (!r.unicorn_end.empty()) std::printf("unicorn stopped: %s\n", r.unicorn_end.c_str());
    if (!r.ram_agrees) std::printf("unicorn ram differs\n");
  }
  if (profile) {
    std::vector<std::pair<uint64_t, uint32_t>> order;
    for (uint32_t s = 0; s < zel::kSimHandlerSlots; s++)
      if (r.slots[s] != 0) order.emplace_back(r.slots[s], s);
    std::sort(order.rbegin(), order.rend());
    for (const auto& [n, s] : order)
      std::printf("slot %2u %-10s %12llu %5.1f%%\n", s, SlotName(s).c_str(),
                  static_cast<unsigned long long>(n), 100.0 * double(n) / double(r.instructions));
  }
}

void PrintTable(const std::vector<Result>& results) {
  std::printf("%-14s %12s %10s %10s %9s %9s %7s %s\n", "App", "instructions", "predecode", "run s", "mips",
              "Unicorn", "ratio", "same RAM");
  std::vector<double> ratios;
  for (const Result& r : results) {
    std::printf("%-14s %12llu %10.6f %10.6f %9.1f %9.1f %7.2f %s\n", r.name.c_str(),
                static_cast<unsigned long long>(r.instructions), r.predecode, r.seconds, r.Mips(),
                r.UnicornMips(), r.Ratio(), r.ram_agrees ? "yes" : "no");
    ratios.push_back(r.Ratio());
  }
  std::sort(ratios.begin(), ratios.end());
  const size_t n = ratios.size();
  const double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
  std::printf("median ratio %.2f over %zu Apps, lowest %.2f\n", median, n, ratios.front());
}

int Usage() {
  std::fprintf(stderr,
               "usage: thumbsim_bench IMAGE.bin [--repeat N] [--unicorn] [--profile]\n"
               "       thumbsim_bench IMAGE.bin|FOLDER... [--repeat N] [--unicorn]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> paths;
  int repeat = 1;
  bool unicorn = false, profile = false, folder = false;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--unicorn") {
      unicorn = true;
    } else if (a == "--profile") {
      profile = true;
    } else if (!a.empty() && a[0] != '-') {
      if (std::filesystem::is_directory(a)) {
        folder = true;
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(a))
          if (e.path().extension() == ".bin") found.push_back(e.path().string());
        std::sort(found.begin(), found.end());
        paths.insert(paths.end(), found.begin(), found.end());
      } else {
        paths.push_back(a);
      }
    } else {
      return Usage();
    }
  }
  if (paths.empty()) return Usage();
  std::printf("translator %s\n", std::make_unique<zel::ThumbSim>()->JitEnabled ? "on" : "off");

  if (paths.size() == 1 && !folder) {
    PrintOne(Measure(paths[0], repeat, unicorn), unicorn, profile);
    return 0;
  }
  std::vector<Result> results;
  for (const std::string& p : paths) {
    results.push_back(Measure(p, repeat, unicorn));
    results.back().sim.reset();
  }
  PrintTable(results);
  return 0;
}
