// Speed of the Thumb simulator on a raw Thumb image.
//
//   thumbsim_bench IMAGE.bin [--repeat N] [--unicorn]
//
// Loads the image into the flash window of the loader map (flash 0x08000000,
// 1 MiB; RAM 0x20400000, 256 KiB; no second window), resets from the vector
// table at the image start and runs until the run ends (the App's return to
// the reset LR of 0, a fault, or a fetch outside the code). The run is made N
// times (default 1) and the fastest counts. Prints, one per line:
//   instructions N, cycles N, seconds S, mips M,
//   r0 0x........ .. r15 0x........, apsr 0x........
// With --unicorn the same image also runs under the reference Cortex-M0
// (Unicorn) in this process, which prints its own mips and the ratio.
//
// The instruction count comes from one extra run through a counting copy of
// the handler table; the timed runs use the normal table.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "thumbsim1/counting.h"
#include "thumbsim1/sim.h"
#include "thumbsim1/tables.h"

#ifdef ZEL_HAVE_UNICORN
#include <unicorn/unicorn.h>
#endif

namespace {

constexpr uint32_t kFlashBase = 0x08000000;
constexpr uint32_t kFlashSize = 0x00100000;
constexpr uint32_t kRamBase = 0x20400000;
constexpr uint32_t kRamSize = 0x00040000;

void LoaderMap(zel::ThumbSim& sim, const std::vector<uint8_t>& image) {
  zel::SimMemoryMap& m = sim.Map;
  m.FlashBase = kFlashBase;
  m.FlashSize = kFlashSize;
  m.RamBase = kRamBase;
  m.RamSize = kRamSize;
  m.Window2Base = 0;
  m.Window2Size = 0;
  m.Window2Offset = 0;
  m.SimStopRequest.store(0);
  std::copy(image.begin(), image.end(), sim.SimFlashBacking.begin());
  zel::SimPredecodeFlash(sim);
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

#ifdef ZEL_HAVE_UNICORN
// Runs the image under Unicorn until the PC reaches 0 (the return to the
// reset LR); returns the fastest time of `repeat` runs, or a negative value
// when the engine fails.
double RunUnicorn(const std::vector<uint8_t>& image, int repeat, uint32_t* r0_out) {
  double best = -1;
  for (int i = 0; i < repeat; i++) {
    uc_engine* uc = nullptr;
    if (uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc) != UC_ERR_OK) return -1;
    uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M0);
    uc_mem_map(uc, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC);
    uc_mem_map(uc, kRamBase, kRamSize, UC_PROT_READ | UC_PROT_WRITE);
    uc_mem_write(uc, kFlashBase, image.data(), image.size());
    uint32_t w0 = 0, w1 = 0, zero = 0, xpsr = 0x01000000;
    std::memcpy(&w0, image.data(), 4);
    std::memcpy(&w1, image.data() + 4, 4);
    w0 &= ~3u;
    uc_reg_write(uc, UC_ARM_REG_SP, &w0);
    uc_reg_write(uc, UC_ARM_REG_LR, &zero);
    uc_reg_write(uc, UC_ARM_REG_XPSR, &xpsr);
    const auto t0 = std::chrono::steady_clock::now();
    const uc_err err = uc_emu_start(uc, w1, 0, 0, 0);
    const double s = Seconds(std::chrono::steady_clock::now() - t0);
    uc_reg_read(uc, UC_ARM_REG_R0, r0_out);
    uc_close(uc);
    if (err != UC_ERR_OK) {
      std::fprintf(stderr, "unicorn: %s\n", uc_strerror(err));
      return -1;
    }
    if (best < 0 || s < best) best = s;
  }
  return best;
}
#endif

int Usage() {
  std::fprintf(stderr, "usage: thumbsim_bench IMAGE.bin [--repeat N] [--unicorn]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  int repeat = 1;
  bool unicorn = false;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--unicorn") {
      unicorn = true;
    } else if (!a.empty() && a[0] != '-' && path.empty()) {
      path = a;
    } else {
      return Usage();
    }
  }
  if (path.empty()) return Usage();

  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (image.size() < 8) {
    std::fprintf(stderr, "cannot read an image from %s\n", path.c_str());
    return 1;
  }
  if (image.size() > kFlashSize) image.resize(kFlashSize);

  auto sim = std::make_unique<zel::ThumbSim>();
  LoaderMap(*sim, image);

  // Instruction count: one run through the counting table.
  sim->Handlers = zel::SimCountingHandlers().data();
  zel::SimCountedInstructions() = 0;
  zel::SimRun(*sim);
  const uint64_t instructions = zel::SimCountedInstructions();
  sim->Handlers = zel::InsLFuncTable.data();

  double best = -1;
  uint64_t cycles = 0;  // of one run, from the 64-bit total (the per-run word is 32 bits)
  for (int i = 0; i < repeat; i++) {
    const uint64_t before = sim->SimCycleTotal;
    const auto t0 = std::chrono::steady_clock::now();
    zel::SimRun(*sim);
    cycles = sim->SimCycleTotal - before;
    const double s = Seconds(std::chrono::steady_clock::now() - t0);
    if (best < 0 || s < best) best = s;
  }
  const double mips = best > 0 ? double(instructions) / best / 1e6 : 0;

  std::printf("instructions %llu\n", static_cast<unsigned long long>(instructions));
  std::printf("cycles %llu\n", static_cast<unsigned long long>(cycles));
  std::printf("seconds %.6f\n", best);
  std::printf("mips %.1f\n", mips);
  for (int r = 0; r < 16; r++) std::printf("r%d 0x%08X\n", r, sim->Cpu.R[r]);
  std::printf("apsr 0x%08X\n", sim->Cpu.APSR);

  if (unicorn) {
#ifdef ZEL_HAVE_UNICORN
    uint32_t r0 = 0;
    const double us = RunUnicorn(image, repeat, &r0);
    if (us <= 0) return 1;
    const double umips = double(instructions) / us / 1e6;
    std::printf("unicorn seconds %.6f\n", us);
    std::printf("unicorn mips %.1f\n", umips);
    std::printf("ratio %.2f\n", umips > 0 ? mips / umips : 0.0);
    if (r0 != sim->Cpu.R[0]) std::printf("unicorn r0 0x%08X differs\n", r0);
#else
    std::fprintf(stderr, "built without Unicorn\n");
    return 1;
#endif
  }
  return 0;
}
