// The simulated core: reset, run loop and exception return.
#include <algorithm>

#include "thumbsim1/sim.h"
#include "thumbsim1/tables.h"

namespace zel {

ThumbSim::ThumbSim() : Handlers(InsLFuncTable.data()) {}

ThumbSim& TheSim() {
  static ThumbSim* const instance = new ThumbSim();
  return *instance;
}

void SimReset(ThumbSim& sim) {
  SimCpuState& c = sim.Cpu;
  c = SimCpuState{};
  c.EPSR = 0x01000000;
  const uint32_t base = sim.Map.FlashBase;
  c.MSP = SimReadWord(sim, base) & ~3u;
  c.R[13] = c.MSP;
  c.R[15] = SimReadWord(sim, base + 4) ^ 1u;
  // A reset vector without the Thumb bit: the first instruction still runs.
  if (c.R[15] & 1) SimFault(sim);
  sim.SimRunCycles = 0;
}

namespace {

// Clears Running when the run ends, however it ends.
struct RunGuard {
  std::atomic<bool>& flag;
  ~RunGuard() { flag.store(false); }
};

}  // namespace

int SimRun(ThumbSim& sim) {
  // One run at a time: a host call or another thread starting a run while one
  // is in progress would reset the core under the running App.
  if (sim.Running.exchange(true)) return -1;
  RunGuard guard{sim.Running};

  std::fill(sim.SimRamBacking.begin(), sim.SimRamBacking.end(), uint8_t{0});
  SimReset(sim);
  SimCpuState& c = sim.Cpu;
  c.R[15] += 4;  // R15 reads as the first instruction's address + 4
  SimMemoryMap& m = sim.Map;
  SimClampMap(m);

  const SimInsFunc* const table = sim.Handlers;
  for (;;) {
    c.PcWritten = 0;
    const uint32_t a = c.R[15] - 4;
    // The map is re-read every instruction: a call may have switched banks.
    uint32_t index;
    uint32_t off = a - m.FlashBase;
    if (off < m.FlashSize) {
      index = off / 2;
    } else {
      off = a - m.Window2Base;
      if (off >= m.Window2Size) {
        SimFault(sim);  // no code at a: nothing is executed
        return 0;
      }
      index = off / 2 + m.Window2Offset / 2;
    }
    if (index >= kSimDecodeCacheEntries) {  // only if a host call enlarged a window mid-run
      SimFault(sim);
      return 0;
    }
    const uint32_t entry = sim.SimDecodeCache[index];
    sim.OperandWord = entry & 0xFFFFFF;
    sim.HandlerIndex = entry >> 24;
    const int cycles = table[sim.HandlerIndex](sim, entry);
    sim.SimCycleTotal += uint64_t(int64_t(cycles));
    sim.SimRunCycles += uint32_t(cycles);
    c.R[15] += c.PcWritten ? 4 : 2;
    if (c.FaultFlags & 1) return 0;
    if (m.SimStopRequest.load(std::memory_order_relaxed) & 1) return 0;
  }
}

void SimExceptionReturn(ThumbSim& sim, uint32_t value) {
  SimCpuState& c = sim.Cpu;
  switch (value & 0xF) {
    case 1:
      c.ThreadModeFlag = 0;
      c.CONTROL &= ~2u;
      break;
    case 9:
      c.ThreadModeFlag = 1;
      c.CONTROL &= ~2u;
      break;
    case 13:
      c.ThreadModeFlag = 1;
      c.CONTROL |= 2u;
      break;
    default:
      SimFault(sim);  // the return below is still carried out
      break;
  }
  c.IPSR = 0;
  // The frame is always read from R13; MSP and PSP are not swapped.
  const uint32_t sp = c.R[13];
  c.R[0] = SimReadWord(sim, sp);
  c.R[1] = SimReadWord(sim, sp + 4);
  c.R[2] = SimReadWord(sim, sp + 8);
  c.R[3] = SimReadWord(sim, sp + 12);
  c.R[12] = SimReadWord(sim, sp + 16);
  c.R[14] = SimReadWord(sim, sp + 20);
  c.R[15] = SimReadWord(sim, sp + 24) ^ 1u;
  c.APSR = SimReadWord(sim, sp + 28);
  c.R[13] += 32;
  c.APSR &= 0xF0000000u;
  c.PcWritten = 1;
}

}  // namespace zel
