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
  // The PC and the cycle counters live in locals between instructions, so the
  // next fetch address does not wait on a round trip through memory; R15 is
  // stored before each handler (handlers and host calls read it) and read
  // back only when a handler wrote it. The counters are stored when the run
  // ends; nothing reads them while it runs.
  uint32_t pc = c.R[15];
  uint64_t cycles_total = 0;
  uint32_t cycles_run = 0;
  uint32_t poll_countdown = kSimPollInterval;
  for (;;) {
    c.PcWritten = 0;
    const uint32_t a = pc - 4;
    // The map is re-read every instruction: a call may have switched banks.
    uint32_t index;
    uint32_t off = a - m.FlashBase;
    if (off < m.FlashSize) {
      index = off / 2;
    } else {
      off = a - m.Window2Base;
      if (off >= m.Window2Size) {
        SimFault(sim);  // no code at a: nothing is executed
        break;
      }
      index = off / 2 + m.Window2Offset / 2;
    }
    if (index >= kSimDecodeCacheEntries) {  // only if a host call enlarged a window mid-run
      SimFault(sim);
      break;
    }
    const uint32_t entry = sim.SimDecodeCache[index];
    sim.OperandWord = entry & 0xFFFFFF;
    sim.HandlerIndex = entry >> 24;
    c.R[15] = pc;
    const int cycles = table[entry >> 24](sim, entry);
    cycles_total += uint64_t(int64_t(cycles));
    cycles_run += uint32_t(cycles);
    pc = c.PcWritten ? c.R[15] + 4 : pc + 2;
    if (c.FaultFlags & 1) break;
    if (m.SimStopRequest.load(std::memory_order_relaxed) & 1) break;
    if (--poll_countdown == 0) {
      poll_countdown = kSimPollInterval;
      if (sim.PollHook) sim.PollHook(sim);
    }
  }
  c.R[15] = pc;
  sim.SimCycleTotal += cycles_total;
  sim.SimRunCycles += cycles_run;
  return 0;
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
