// The simulated core: reset, run loop and exception return.
#include <algorithm>

#include "thumbsim1/handler_bodies.h"
#include "thumbsim1/sim.h"
#include "thumbsim1/tables.h"

namespace zel {

ThumbSim::ThumbSim() : Handlers(InsLFuncTable.data()) { SimDecodeCache.fill(kSimNotDecoded); }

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

// The code windows as the run loop fetches from them: the map's values
// clamped to the backing (as SimClampMap would), in locals between the
// instructions that may change the map.
struct FetchWindows {
  uint32_t FlashBase, FlashSize, W2Base, W2Size, W2Entry;
  explicit FetchWindows(const SimMemoryMap& m)
      : FlashBase(m.FlashBase),
        FlashSize(std::min(m.FlashSize, kSimFlashBackingSize)),
        W2Base(m.Window2Base),
        W2Size(m.Window2Offset < kSimFlashBackingSize ? std::min(m.Window2Size, kSimFlashBackingSize - m.Window2Offset)
                                                      : 0),
        W2Entry(m.Window2Offset / 2) {}
  // The cache index of the instruction at address a; false when a is in
  // neither code window.
  bool Index(uint32_t a, uint32_t* index) const {
    if (a - FlashBase < FlashSize) [[likely]] {
      *index = (a - FlashBase) / 2;
      return true;
    }
    if (a - W2Base < W2Size) {
      *index = (a - W2Base) / 2 + W2Entry;
      return true;
    }
    return false;
  }
};

// One turn of the loop through sim.Handlers, as the run loop is written down:
// fetch the entry of the address pc - 4, set OperandWord and HandlerIndex,
// call the slot's handler, count its cycles, advance pc. Returns false when
// the run ends (no code at the address, a fault or a stop request).
bool StepThroughTable(ThumbSim& s, uint32_t& pc, uint64_t& cycles) {
  SimCpuState& c = s.Cpu;
  c.PcWritten = 0;
  uint32_t index;
  const uint32_t entry = FetchWindows(s.Map).Index(pc - 4, &index) ? s.SimDecodeCache[index] : kSimNotDecoded;
  if ((entry >> 24) >= kSimHandlerSlots) {  // no code, or code no pre-decode covered: nothing runs
    SimFault(s);
    return false;
  }
  s.OperandWord = entry & 0xFFFFFF;
  s.HandlerIndex = entry >> 24;
  c.R[15] = pc;
  cycles += uint32_t(s.Handlers[entry >> 24](s, entry));
  pc = c.PcWritten ? c.R[15] + 4 : pc + 2;
  if (c.FaultFlags & 1) return false;
  return (s.Map.SimStopRequest.load(std::memory_order_relaxed) & 1) == 0;
}

// What the dispatch loop does after an instruction.
enum class After { kNext, kCheck };

// A slot whose handler may write the PC, fault, call the host or switch the
// code bank: it starts with PcWritten clear and the decoder state set (a host
// call may read it), and the loop checks what happened after it.
template <uint32_t Slot, int (*Body)(ThumbSim&, uint32_t)>
inline int Branching(ThumbSim& s, uint32_t op, After& after) {
  s.Cpu.PcWritten = 0;
  s.OperandWord = op;
  s.HandlerIndex = Slot;
  after = After::kCheck;
  return Body(s, op);
}

// The run loop for the program's own handler table: one switch on the
// handler index that the compiler turns into a jump table, with every
// handler body inlined and its operands passed from the entry. It does what
// StepThroughTable does, with three shortcuts that leave the results alone:
//  * the code windows stay in locals and are read again only when
//    CodeGeneration changed (a bank switch, a host call, a code write);
//  * an instruction that can neither branch nor fault nor call out just
//    moves the PC on by 2: PcWritten stays clear, and OperandWord and
//    HandlerIndex are only stored for the others;
//  * the fault flag, the stop request and the generation are tested after
//    those others only. Every loop of the App contains one of them (straight
//    code runs off the end of its window), so a stop still ends the run
//    within one pass through at most 1 MiB of code.
void RunDispatched(ThumbSim& s, uint32_t& pc, uint64_t& total) {
  SimCpuState& c = s.Cpu;
  const uint32_t* const cache = s.SimDecodeCache.data();
  FetchWindows win(s.Map);
  uint32_t generation = s.CodeGeneration;
  uint64_t sum = 0;
  for (;;) {
    uint32_t index;
    if (!win.Index(pc - 4, &index)) [[unlikely]] {
      c.PcWritten = 0;
      SimFault(s);  // no code at the address: nothing is executed
      break;
    }
    const uint32_t entry = cache[index];
    const uint32_t op = entry & 0xFFFFFF;
    c.R[15] = pc;
    int cycles = 0;
    After after = After::kNext;
    switch (entry >> 24) {
      case 16: cycles = ins::movs_r(s, op); break;
      case 17: cycles = ins::lsls_i(s, op); break;
      case 18: cycles = ins::lsrs_i(s, op); break;
      case 19: cycles = ins::asrs_i(s, op); break;
      case 20: cycles = ins::adds_r(s, op); break;
      case 21: cycles = ins::subs(s, op); break;
      case 22: cycles = ins::adds_i3(s, op); break;
      case 23: cycles = ins::subs_i3(s, op); break;
      case 24: cycles = ins::movs_i8(s, op); break;
      case 25: cycles = ins::cmp_i8(s, op); break;
      case 26: cycles = ins::adds_i8(s, op); break;
      case 27: cycles = ins::subs_i8(s, op); break;
      case 28: cycles = ins::ands(s, op); break;
      case 29: cycles = ins::eors(s, op); break;
      case 30: cycles = ins::lsls_r(s, op); break;
      case 31: cycles = ins::lsrs_r(s, op); break;
      case 32: cycles = ins::asrs_r(s, op); break;
      case 33: cycles = ins::adcs(s, op); break;
      case 34: cycles = ins::sbcs(s, op); break;
      case 35: cycles = ins::rors(s, op); break;
      case 36: cycles = ins::tst(s, op); break;
      case 37: cycles = ins::rsbs(s, op); break;
      case 38: cycles = ins::cmp_r3(s, op); break;
      case 39: cycles = ins::cmn_r(s, op); break;
      case 40: cycles = ins::orrs(s, op); break;
      case 41: cycles = ins::muls(s, op); break;
      case 42: cycles = ins::bics(s, op); break;
      case 43: cycles = ins::mvns(s, op); break;
      case 44: cycles = Branching<44, ins::add_r>(s, op, after); break;
      case 45: cycles = ins::UdpIns1(s, op); break;
      case 46: cycles = ins::cmp_r4(s, op); break;
      case 47: cycles = Branching<47, ins::mov_r>(s, op, after); break;
      case 48: cycles = Branching<48, ins::bx>(s, op, after); break;
      case 49: cycles = Branching<49, ins::blx>(s, op, after); break;
      case 50: cycles = ins::ldr_lit(s, op); break;
      case 51: cycles = ins::str_r(s, op); break;
      case 52: cycles = ins::strh_r(s, op); break;
      case 53: cycles = ins::strb_r(s, op); break;
      case 54: cycles = ins::ldrsb_r(s, op); break;
      case 55: cycles = ins::ldr_r(s, op); break;
      case 56: cycles = ins::ldrh_r(s, op); break;
      case 57: cycles = ins::ldrb_r(s, op); break;
      case 58: cycles = ins::ldrsh_r(s, op); break;
      case 59: cycles = ins::str_i(s, op); break;
      case 60: cycles = ins::ldr_i(s, op); break;
      case 61: cycles = ins::strb_i(s, op); break;
      case 62: cycles = ins::ldrb_i(s, op); break;
      case 63: cycles = ins::strh_i(s, op); break;
      case 64: cycles = ins::ldrh_i(s, op); break;
      case 65: cycles = ins::str_sp(s, op); break;
      case 66: cycles = ins::ldr_sp(s, op); break;
      case 67: cycles = ins::adr(s, op); break;
      case 68: cycles = ins::add_sp(s, op); break;
      case 69: cycles = ins::add_sp_i(s, op); break;
      case 70: cycles = ins::sub_sp_i(s, op); break;
      case 71: cycles = ins::UdpIns2(s, op); break;
      case 72: cycles = ins::sxth(s, op); break;
      case 73: cycles = ins::sxtb(s, op); break;
      case 74: cycles = ins::uxth(s, op); break;
      case 75: cycles = ins::uxtb(s, op); break;
      case 76: cycles = ins::UdpIns3(s, op); break;
      case 77: cycles = ins::push(s, op); break;
      case 78: cycles = ins::UdpIns4(s, op); break;
      case 79: cycles = ins::cpi(s, op); break;
      case 80: cycles = ins::UdpIns5(s, op); break;
      case 81: cycles = ins::rev(s, op); break;
      case 82: cycles = ins::rev16(s, op); break;
      case 83: cycles = ins::UdpIns6(s, op); break;
      case 84: cycles = ins::revsh(s, op); break;
      case 85: cycles = ins::UdpIns7(s, op); break;
      case 86: cycles = Branching<86, ins::pop>(s, op, after); break;
      case 87: cycles = Branching<87, ins::breakpoint>(s, op, after); break;
      case 88: cycles = ins::Hint(s, op); break;
      case 89: cycles = Branching<89, ins::stm>(s, op, after); break;
      case 90: cycles = ins::ldm(s, op); break;
      case 91: cycles = Branching<91, ins::b_c>(s, op, after); break;
      case 92: cycles = Branching<92, ins::UDF16>(s, op, after); break;
      case 93: cycles = ins::SVC(s, op); break;
      case 94: cycles = Branching<94, ins::branch>(s, op, after); break;
      case 95: cycles = ins::B32(s, op); break;
      case 96: cycles = Branching<96, ins::BL>(s, op, after); break;
      case 97: cycles = Branching<97, ins::Op32Other>(s, op, after); break;
      case 98: cycles = Branching<98, ins::Barrier>(s, op, after); break;
      case 99: cycles = Branching<99, ins::MsrMrs>(s, op, after); break;
      default:
        if ((entry >> 24) >= kSimHandlerSlots) {  // code no pre-decode covered: nothing runs
          c.PcWritten = 0;
          SimFault(s);
          total += sum;
          return;
        }
        break;  // slots 0..15: InsDefault, 0 cycles
    }
    sum += uint32_t(cycles);
    if (after == After::kNext) [[likely]] {
      pc += 2;
      continue;
    }
    pc = c.PcWritten ? c.R[15] + 4 : pc + 2;
    if (c.FaultFlags & 1) break;
    if (s.Map.SimStopRequest.load(std::memory_order_relaxed) & 1) break;
    if (s.CodeGeneration != generation) [[unlikely]] {
      generation = s.CodeGeneration;
      win = FetchWindows(s.Map);
    }
  }
  total += sum;
}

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
  SimClampMap(sim.Map);

  // The PC and the cycle count live in locals between instructions; R15 is
  // stored before each handler (handlers and host calls read it) and read
  // back only when a handler wrote it. The counters are stored when the run
  // ends; nothing reads them while it runs. The first instruction goes
  // through the table on its own, so that a stop request made before the run
  // lets exactly one instruction run.
  uint32_t pc = c.R[15];
  uint64_t cycles = 0;
  if (StepThroughTable(sim, pc, cycles)) {
    if (sim.Handlers == InsLFuncTable.data())
      RunDispatched(sim, pc, cycles);
    else
      while (StepThroughTable(sim, pc, cycles)) {
      }
  }
  c.R[15] = pc;
  sim.SimCycleTotal += cycles;
  sim.SimRunCycles += uint32_t(cycles);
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
