// The simulated core: reset, run loop and exception return.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "thumbsim1/handler_bodies.h"
#include "thumbsim1/instructions.h"
#include "thumbsim1/jit.h"
#include "thumbsim1/sim.h"
#include "thumbsim1/tables.h"

namespace zel {

namespace {
bool JitWanted() {
  const char* off = std::getenv("ZEL_SIM_NOJIT");
  return SimJitAvailable() && !(off != nullptr && std::strcmp(off, "1") == 0);
}
}  // namespace

ThumbSim::ThumbSim() : JitEnabled(JitWanted()), Handlers(InsLFuncTable.data()) {
  SimDecodeCache.fill(kSimNotDecoded);
}

ThumbSim::~ThumbSim() = default;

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
  uint32_t PcBias;  // FlashBase + 4: R15 - PcBias is the flash offset of the instruction
  explicit FetchWindows(const SimMemoryMap& m)
      : FlashBase(m.FlashBase),
        FlashSize(std::min(m.FlashSize, kSimFlashBackingSize)),
        W2Base(m.Window2Base),
        W2Size(m.Window2Offset < kSimFlashBackingSize
                   ? std::min(m.Window2Size, kSimFlashBackingSize - m.Window2Offset)
                   : 0),
        W2Entry(m.Window2Offset / 2),
        PcBias(m.FlashBase + 4) {}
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

// Counts down the steps between calls of sim.PollHook; at zero calls it (when
// set) and starts again. True when the countdown ran out: the hook may have
// written code or changed the map.
inline bool PollCountdown(ThumbSim& s, uint32_t& left) {
  if (--left != 0) [[likely]]
    return false;
  left = kSimPollInterval;
  if (s.PollHook) s.PollHook(s);
  return true;
}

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

// A slot whose handler may write the PC, fault, call the host or switch the
// code bank: it starts with PcWritten clear and the decoder state set (a host
// call may read it), and the loop checks what happened after it.
template <SimIns Id>
inline int Branching(ThumbSim& s, uint32_t op) {
  s.Cpu.PcWritten = 0;
  s.OperandWord = op & 0xFFFFFF;
  s.HandlerIndex = uint32_t(Id);
  return ins::Body<Id>(s, op);
}

}  // namespace

// The general path of the run loop (RunDispatched's `check`) for a call out
// of translated code: the handler, its cycles, the fault flag, the PollHook
// step, the stop request and the generation, in that order.
uint32_t SimJitCallOut(ThumbSim* sim, SimJitIo* io, uint32_t address, uint32_t entry) {
  ThumbSim& s = *sim;
  SimCpuState& c = s.Cpu;
  const uint32_t generation = s.CodeGeneration;
  c.R[15] = address + 4;
  io->cycles += uint32_t(Branching<SimIns::blx>(s, entry));
  const uint32_t next = c.PcWritten ? c.R[15] : address + 2;
  uint32_t left = 0;
  if (c.FaultFlags & 1) {
    left = kSimJitLeftAfterCall;
  } else {
    if (PollCountdown(s, io->poll)) left = kSimJitLeftAfterCall | kSimJitRefresh;
    if ((s.Map.SimStopRequest.load(std::memory_order_relaxed) & 1) || c.PcWritten) left |= kSimJitLeftAfterCall;
    if (s.CodeGeneration != generation) left = kSimJitLeftAfterCall | kSimJitRefresh;
  }
  io->left = left;
  return next;
}

namespace {

// The run loop for the program's own handler table: threaded dispatch, with
// every handler body inlined and its operands passed from the entry. Each
// handler jumps to the next one through a table of labels indexed by the
// handler index (the compiler copies that jump into every handler, so each
// has its own branch history). It does what StepThroughTable does, with
// three shortcuts that leave the results alone:
//  * the code windows stay in locals and are read again only when
//    CodeGeneration changed (a bank switch, a host call, a code write);
//  * an instruction that can neither branch nor fault nor call out just
//    moves the PC on by 2: PcWritten stays clear, and OperandWord and
//    HandlerIndex are only stored for the others;
//  * the fault flag, the stop request and the generation are tested after
//    those others only. Every loop of the App contains one of them (straight
//    code runs off the end of its window), so a stop still ends the run
//    within one pass through at most 1 MiB of code.
// Takes the PC and returns it by value: a local whose address never escapes
// can stay in a register across the stores of the handlers.
uint32_t RunDispatched(ThumbSim& s, uint32_t pc, uint64_t& total) {
  constexpr uint32_t kOutsideFlash = 0xFE000000u;
  // The label of each handler index: the slots below kSimFirstInsSlot hold
  // InsDefault, then one label per catalogue row, kOutsideFlash the
  // second-window fetch; every other index is an entry that no pre-decode
  // wrote.
  const void* const handlers[] = {
#define ZEL_SIM_INS(id, ...) &&ins_##id,
#define ZEL_SIM_INS32(id, ...) &&ins_##id,
#include "thumbsim1/instructions.inc"
#undef ZEL_SIM_INS
#undef ZEL_SIM_INS32
  };
  static_assert(std::size(handlers) == kSimHandlerSlots - kSimFirstInsSlot);
  std::array<const void*, 256> labels;
  labels.fill(&&not_decoded);
  std::fill_n(labels.begin(), kSimFirstInsSlot, &&slot_default);
  std::copy(std::begin(handlers), std::end(handlers), labels.begin() + kSimFirstInsSlot);
  labels[kOutsideFlash >> 24] = &&outside_flash;

  SimCpuState& c = s.Cpu;
  const uint32_t* const cache = s.SimDecodeCache.data();
  FetchWindows win(s.Map);
  // Hot loops run as host code (see jit.h); translations of an earlier run
  // are never trusted.
  SimJit* jit = nullptr;
  if (s.JitEnabled) {
    if (!s.Jit) s.Jit = std::make_unique<SimJit>();
    jit = s.Jit.get();
    jit->Validate(s, true);
  }
  SimJitIo io{};
  uint32_t generation = s.CodeGeneration;
  uint32_t poll = kSimPollInterval;  // branches until the next call of PollHook
  uint64_t sum = 0;
  uint32_t index, entry, op;
  int cycles;

  // Fetch and dispatch, written out at the end of every handler (so each
  // has its own branch history): the entry of the address pc - 4 in the
  // flash window, read without a branch; an address outside it reads the
  // entry kOutsideFlash instead, whose label tries the second window.
  auto next = [&]() __attribute__((always_inline))->const void* {
    const uint32_t off = pc - win.PcBias;
    entry = off < win.FlashSize ? cache[off / 2] : kOutsideFlash;
    op = entry;  // the bodies read only the operand bits 23..0
    c.R[15] = pc;
    pc += 2;  // the handlers that may write the PC take it back
    return labels[entry >> 24];
  };
  // What PollHook or a host call may have changed: the code windows, and
  // with them the translations (which Validate keeps when neither the map nor
  // the decode cache differs).
  auto refresh = [&]() {
    generation = s.CodeGeneration;
    win = FetchWindows(s.Map);
    if (jit != nullptr) jit->Validate(s, false);
  };
  // A branch to code in the flash window, taken by the loop itself (the
  // commonest branches, without the general path): the PC moves to the
  // target, and the stop request is tested, as after every branch. A stop
  // leaves PcWritten and the decoder state as the handler would. Then the
  // translation of the target runs, when there is one and the target is
  // still in the flash window after PollHook; it comes back with the address
  // of the next instruction for this loop. When it came back right after a
  // call out (SimJitCallOut), what the general path does after a handler
  // follows here: a fault or a stop ends the run, and the windows are read
  // again when PollHook ran or the generation changed.
  auto jump = [&](uint32_t target) __attribute__((always_inline))->bool {
    pc = target + 4;
    if (PollCountdown(s, poll)) [[unlikely]]
      refresh();
    if ((s.Map.SimStopRequest.load(std::memory_order_relaxed) & 1) == 0) [[likely]] {
      if (jit != nullptr && target - win.FlashBase < win.FlashSize) {
        io.cycles = 0;
        io.poll = poll;
        io.left = 0;
        pc = jit->Branched(s, (target - win.FlashBase) / 2, target, io) + 4;
        sum += io.cycles;
        poll = io.poll;
        if (io.left != 0) [[unlikely]] {
          if (c.FaultFlags & 1) return true;
          if (io.left & kSimJitRefresh) refresh();
          return (s.Map.SimStopRequest.load(std::memory_order_relaxed) & 1) != 0;
        }
      }
      return false;
    }
    c.PcWritten = 1;
    s.OperandWord = op & 0xFFFFFF;
    s.HandlerIndex = entry >> 24;
    return true;
  };
  goto* next();

outside_flash:
  pc -= 2;
  if (!win.Index(pc - 4, &index)) goto no_code;
  op = entry = cache[index];
  pc += 2;
  goto* labels[entry >> 24];

  // The forms the catalogue dispatches Straight or Branching; the Custom
  // ones follow. The general path: a slot whose handler may branch, fault
  // or call out.
#define ZEL_GENERAL_PATH(id)             \
  cycles = Branching<SimIns::id>(s, op); \
  goto check
#define ZEL_RUN_Straight(id)                     \
  ins_##id:                                      \
  sum += uint32_t(ins::Body<SimIns::id>(s, op)); \
  goto* next();
#define ZEL_RUN_Branching(id) \
  ins_##id:                   \
  ZEL_GENERAL_PATH(id);
#define ZEL_RUN_Custom(id)
#define ZEL_SIM_INS(id, cls, name, layout, first, last, reads, writes, cycles, run, family) ZEL_RUN_##run(id)
#define ZEL_SIM_INS32(id, subkind, layout, reads, writes, cycles, run, family) ZEL_RUN_##run(id)
#include "thumbsim1/instructions.inc"
#undef ZEL_SIM_INS
#undef ZEL_SIM_INS32
#undef ZEL_RUN_Straight
#undef ZEL_RUN_Branching
#undef ZEL_RUN_Custom

  // The Custom forms: the shortcuts of the loop itself, and the general
  // path for the rest. ADD and MOV of high registers are branches only into
  // the PC. A branch to code in the flash window is taken by jump(), with
  // the target, the link and the cycles of its effect (handler_bodies.h).
#define ZEL_RUN_HIGH(id)                                      \
  ins_##id:                                                   \
  if (!ins::HighWritesPc(ins::OperandsOf<SimIns::id>(op))) {  \
    sum += uint32_t(ins::Body<SimIns::id>(s, op));            \
    goto* next();                                             \
  }                                                           \
  ZEL_GENERAL_PATH(id);
#define ZEL_JUMP_IN_FLASH(target, cycles) \
  do {                                    \
    sum += uint32_t(cycles);              \
    if (jump(target)) goto end;           \
    goto* next();                         \
  } while (0)

  ZEL_RUN_HIGH(add_r)
  ZEL_RUN_HIGH(mov_r)
ins_bx : {  // BX to code in the flash window (no exception return, no bank switch, no host call)
  const uint32_t v = c.R[ins::OperandsOf<SimIns::bx>(op).rm];
  if (ins::Exchange::Plain(v) && v - win.FlashBase < win.FlashSize)
    ZEL_JUMP_IN_FLASH(ins::Exchange::Target(v), kSimCycles<SimIns::bx>);
  ZEL_GENERAL_PATH(bx);
}
ins_b_c : {  // B<cond>: not taken, or taken to code in the flash window
  const auto f = ins::OperandsOf<SimIns::b_c>(op);
  if (ins::CondBranch::Valid(f)) {
    if (!ins::CondBranch::Taken(c.APSR, f)) {
      sum += ins::CondBranch::kNotTaken;
      goto* next();
    }
    const uint32_t target = ins::CondBranch::Target(c.R[15], f);
    if (target - win.FlashBase < win.FlashSize) ZEL_JUMP_IN_FLASH(target, ins::CondBranch::kTaken);
  }
  ZEL_GENERAL_PATH(b_c);
}
ins_branch : {  // B to code in the flash window
  const uint32_t target = ins::PlainBranch::Target(c.R[15], ins::OperandsOf<SimIns::branch>(op));
  if (target - win.FlashBase < win.FlashSize) ZEL_JUMP_IN_FLASH(target, ins::PlainBranch::kCycles);
  ZEL_GENERAL_PATH(branch);
}
ins_BL : {  // BL to code in the flash window
  const uint32_t target = ins::BranchLink::Target(c.R[15], ins::OperandsOf<SimIns::BL>(op));
  if (target - win.FlashBase < win.FlashSize) {
    c.R[14] = ins::BranchLink::Link(c.R[15]);
    ZEL_JUMP_IN_FLASH(target, ins::BranchLink::kCycles);
  }
  ZEL_GENERAL_PATH(BL);
}
#undef ZEL_RUN_HIGH
#undef ZEL_JUMP_IN_FLASH
#undef ZEL_GENERAL_PATH
slot_default:  // the slots below kSimFirstInsSlot: InsDefault, 0 cycles
  goto* next();

check:
  sum += uint32_t(cycles);
  if (c.PcWritten) pc = c.R[15] + 4;
  if (c.FaultFlags & 1) goto end;
  if (PollCountdown(s, poll)) [[unlikely]]
    refresh();
  if (s.Map.SimStopRequest.load(std::memory_order_relaxed) & 1) goto end;
  if (s.CodeGeneration != generation) [[unlikely]]
    refresh();
  goto* next();

not_decoded:  // code that no pre-decode covered: nothing runs
  pc -= 2;
no_code:  // no code at the address: nothing runs
  c.PcWritten = 0;
  SimFault(s);
end:
  total += sum;
  return pc;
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
    if (sim.Handlers == InsLFuncTable.data()) {
      pc = RunDispatched(sim, pc, cycles);
    } else {
      uint32_t poll = kSimPollInterval;
      while (StepThroughTable(sim, pc, cycles)) PollCountdown(sim, poll);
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
