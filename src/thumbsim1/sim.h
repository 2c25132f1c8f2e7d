// The Thumb (ARMv6-M, Cortex-M0) simulator: CPU state, memory map, code banks,
// decode cache and run loop.
//
// All state of the simulator lives in one ThumbSim object. The program uses the
// one instance TheSim(); tests make fresh ones with std::make_unique<ThumbSim>()
// (the object holds about 4.3 MB of fixed backing stores, so never put it on
// the stack).
//
// Execution model:
//  * SimPredecodeFlash() decodes every halfword of the flash window (and of
//    the part of the second window beyond it) once into SimDecodeCache
//    (entry = HandlerIndex << 24 | operand bits).
//  * SimRun() resets the core from the vector table at FlashBase and then, per
//    instruction: clears PcWritten, looks up the cache entry of the address
//    R15 - 4, sets OperandWord := entry & 0xFFFFFF and HandlerIndex :=
//    entry >> 24, calls Handlers[HandlerIndex](sim, entry), adds the returned
//    cycles, and advances R15 by 4 when the handler set PcWritten, else by 2.
//    The run ends after an instruction when FaultFlags bit 0 or SimStopRequest
//    bit 0 is set, or at a fetch outside both code windows or of an entry no
//    pre-decode wrote. With the program's own table the loop runs the same
//    handler bodies through threaded dispatch and skips what cannot matter:
//    the stores of OperandWord and HandlerIndex and the tests of the fault
//    and stop bits after instructions that cannot branch, fault or call out
//    (see RunDispatched in core.cpp). On x86-64 hosts, loops that become hot
//    run as host code translated from their cache entries, with the same
//    results and cycle counts (see jit.h).

// Contract for instruction handlers (Ins_* functions, see handlers.h):
//  * signature: int Ins_xxx(ThumbSim& sim, uint32_t entry); returns cycles.
//  * operands come from sim.OperandWord (filled by the row's Para_ decoder, see
//    tables.h for the layouts), not from the entry argument.
//  * R15 (sim.Cpu.R[15]) reads as the instruction's address + 4, also for the
//    32-bit instructions. A handler that branches writes the address of the
//    next instruction to execute into R15 and sets sim.Cpu.PcWritten = 1; the
//    run loop then adds 4 to that value, so the handler writes the target, and
//    the loop makes R15 read as target + 4 again. A 32-bit instruction that does
//    not branch also sets PcWritten (its R15 already points past it).
//  * faults: call SimFault(sim); the run ends after the current instruction.
//  * memory: SimReadWord / SimWriteWord and the lane helpers SimLoadByte,
//    SimLoadHalf, SimStoreByte, SimStoreHalf below (window rules applied).
//  * calls and returns: SimCheckCallTarget (may switch code bank),
//    plain branches: SimIsCodeAddress, host calls: HostCallDispatch.
//  * a bank switch (SimCheckCallTarget, SimLoadBank) pre-decodes the new bank,
//    which overwrites OperandWord, Subkind and HandlerIndex: take the operands
//    out of OperandWord before calling them.
//
// Memory functions return the value read (the fetch and read rules never
// fail). SimDecodeCache entries lie in memory little-endian, so digests over
// its bytes (Apps, programming files) see the stored format directly.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace zel {

static_assert(std::endian::native == std::endian::little,
              "simulated memory is little-endian and accessed with host loads");

struct ThumbSim;
class SimJit;

// ---------------------------------------------------------------------------
// Sizes of the fixed stores.
constexpr uint32_t kSimRamBackingSize = 0x40000;     // 256 KB
constexpr uint32_t kSimFlashBackingSize = 0x100000;  // 1 MB
constexpr uint32_t kSimBankSlotCount = 64;
constexpr uint32_t BankSlotSize = 0x4000;                                 // 16 KB per bank slot
constexpr uint32_t kSimBankStoreSize = kSimBankSlotCount * BankSlotSize;  // 1 MB
constexpr uint32_t kSimDecodeCacheEntries = kSimFlashBackingSize / 2;     // 524288
constexpr uint32_t kSimCommonAreaStart = 0x1400;  // start of the common kilobyte of a bank
constexpr uint32_t kSimHandlerSlots = 100;        // slots of InsLFuncTable
// Steps between calls of PollHook: instructions through a handler table of
// one's own, branches and calls out in the program's dispatch loop.
constexpr uint32_t kSimPollInterval = 65536;
// Taken branches to an address before the code there is translated.
constexpr uint32_t kSimJitThreshold = 64;
// A decode-cache entry that no pre-decode wrote for the current windows; its
// handler index is no slot, and the run loop faults instead of running it.
constexpr uint32_t kSimNotDecoded = 0xFF000000u;

// Handler and operand decoder types (rows of the tables in tables.h).
using SimInsFunc = int (*)(ThumbSim& sim, uint32_t entry);  // returns the cycle count
using SimParaFunc = int (*)(ThumbSim& sim, uint32_t word);  // fills OperandWord, returns 0

// The host-call bridge: called by BX/BLX for a target that is no code.
// Returns 1 when a gate handled the call, 0 when there is no gate at the
// target (bit 0 included in the target), -1 when the service refused an
// out-of-range access to App memory (the handler then faults). It reads its
// arguments from sim.Cpu.R[0..3] and leaves its result in sim.Cpu.R[0].
using SimHostCallFn = std::function<int(ThumbSim& sim, uint32_t target)>;

// ---------------------------------------------------------------------------
// The simulated Cortex-M0 register file.
struct SimCpuState {
  uint32_t R[16];          // R13 = SP, R14 = LR, R15 = executing instruction's address + 4
  uint32_t APSR;           // N bit 31, Z bit 30, C bit 29, V bit 28; other bits 0
  uint32_t IPSR;           // 0 after reset and after an exception return
  uint32_t EPSR;           // 0x01000000 (Thumb bit) after reset
  uint32_t PRIMASK;        // 0; no instruction changes it
  uint32_t CONTROL;        // bit 1 (SPSEL) set/cleared by exception return
  uint32_t MSP;            // from vector word 0 at reset; MSR MSP
  uint32_t PSP;            // 0 after reset; MSR PSP
  uint8_t PcWritten;       // set by a handler that wrote R15; cleared before each instruction
  uint8_t ThreadModeFlag;  // 1 after an exception return to thread mode
  uint8_t FaultFlags;      // bit 0 set by SimFault; cleared only by reset
};
static_assert(sizeof(SimCpuState) == 96);

// APSR flag bits.
constexpr uint32_t kApsrN = 1u << 31;
constexpr uint32_t kApsrZ = 1u << 30;
constexpr uint32_t kApsrC = 1u << 29;
constexpr uint32_t kApsrV = 1u << 28;

// ---------------------------------------------------------------------------
// The simulated address map. An address a lies in a window when
// base <= a < base + size (unsigned, modulo 2^32); a window of size 0 holds
// nothing. Data reads see RAM, then flash, then the second window; writes
// reach RAM only; instruction fetches see the flash window, then the second
// window. The flash window maps address a to SimFlashBacking[a - FlashBase],
// the second window to SimFlashBacking[a - Window2Base + Window2Offset].
//
// SimStopRequest is atomic: another thread sets bit 0 to stop a run; the run
// loop reads it after the first instruction and after every instruction that
// may branch (every loop of an App holds one). The simulator never clears it.
struct SimMemoryMap {
  uint32_t SimBufferSize = 0x00800000;  // simulation buffer file size; not used here
  std::atomic<uint32_t> SimStopRequest{0};
  uint32_t RamBase = 0x20000000;
  uint32_t FlashBase = 0x08000000;
  uint32_t RamSize = 0x00040000;
  uint32_t FlashSize = 0x00100000;
  uint32_t Window2Base = 0x08000000;
  uint32_t Window2Size = 0x00100000;  // 0 = no second window
  uint32_t Window2Offset = 0;         // byte offset of the second window in SimFlashBacking
  uint32_t BankLength = 0x1800;       // bytes copied per bank switch

  SimMemoryMap() = default;
  SimMemoryMap(const SimMemoryMap& o) { *this = o; }
  SimMemoryMap& operator=(const SimMemoryMap& o);
};
static_assert(sizeof(SimMemoryMap) == 40);
static_assert(std::atomic<uint32_t>::is_always_lock_free);

// ---------------------------------------------------------------------------
// The whole simulator.
struct ThumbSim {
  ThumbSim();
  ~ThumbSim();
  ThumbSim(const ThumbSim&) = delete;
  ThumbSim& operator=(const ThumbSim&) = delete;

  SimCpuState Cpu{};
  SimMemoryMap Map;
  uint32_t BankCount = 0;  // banks held in SimBankStore (set by the App platform)

  // Decoder state: set by SimDecode, and by the run loop before each handler.
  uint32_t OperandWord = 0;
  uint32_t Subkind = 0;       // the 32-bit form within the catalogue's B32 row; 0 after any other decode
  uint32_t HandlerIndex = 0;  // slot of InsLFuncTable

  // Bumped by everything that may change what the code windows execute: a
  // pre-decode (and so a bank switch), SimCodeWritten and every host call.
  // The run loop keeps the fetch windows in locals and reads the map again
  // only when this has changed.
  uint32_t CodeGeneration = 0;
  // Cache entries from here to the end hold kSimNotDecoded.
  uint32_t DecodedEntryEnd = 0;
  // Bumped by every change of SimDecodeCache (pre-decode, SimCodeWritten).
  uint32_t DecodeGeneration = 0;
  // Ranges (address, length) that the running host call writes into code
  // windows (SimCodeWriting); decoded again when the call returns.
  std::vector<std::pair<uint32_t, uint32_t>> PendingCodeWrites;

  // Native-code translation of hot loops (x86-64 hosts; see jit.h). On
  // unless the environment variable ZEL_SIM_NOJIT was 1 when the simulator
  // was made, or the host cannot translate. JitThreshold: taken branches to
  // an address before the code there is translated; JitLoopsOnly: translate
  // only runs of code that branch back into themselves (tests clear it, with
  // a threshold of 1, to have every branch target translated).
  bool JitEnabled;
  uint32_t JitThreshold = kSimJitThreshold;
  bool JitLoopsOnly = true;
  std::unique_ptr<SimJit> Jit;  // made by the first run that uses it

  uint64_t SimCycleTotal = 0;  // all cycles ever run by this simulator
  uint32_t SimRunCycles = 0;   // cycles since the last reset

  // Handler table the run loop calls through; InsLFuncTable unless a test
  // installs its own table of kSimHandlerSlots handlers.
  const SimInsFunc* Handlers;

  // Host-call bridge; empty = every target is "no gate" (result 0).
  SimHostCallFn HostCallHook;

  // Called after a call or return switched the code bank. The App platform
  // installs the serial engine's SimHook (serial/rscom.h), which does nothing.
  void (*BankSwitchHook)(uint32_t bank) = nullptr;

  // Called by SimRun on the running thread every kSimPollInterval
  // instructions; the App platform processes GUI events there while an App
  // runs on the GUI thread. Empty = not called.
  std::function<void(ThumbSim& sim)> PollHook;

  // Set while SimRun runs; a second SimRun on the same object is refused.
  std::atomic<bool> Running{false};

  // Backing stores.
  std::array<uint8_t, kSimRamBackingSize> SimRamBacking{};
  std::array<uint8_t, kSimFlashBackingSize> SimFlashBacking{};
  std::array<uint8_t, kSimBankStoreSize> SimBankStore{};  // slot n at n * BankSlotSize
  // One entry per flash halfword; kSimNotDecoded until a pre-decode writes it.
  std::array<uint32_t, kSimDecodeCacheEntries> SimDecodeCache;
};

// The program's one simulator.
ThumbSim& TheSim();

// ---------------------------------------------------------------------------
// Registers.
inline uint32_t SimReadReg(const ThumbSim& sim, unsigned n) { return sim.Cpu.R[n & 15]; }
inline void SimWriteReg(ThumbSim& sim, unsigned n, uint32_t value) { sim.Cpu.R[n & 15] = value; }

// ---------------------------------------------------------------------------
// Window tests. Each returns the byte index into its backing, or -1 when the
// address is not in the window. Sizes are bounded by the backing as well, so
// a map with oversized windows can never reach past a backing store.
namespace simdetail {
inline int64_t RamIndex(const SimMemoryMap& m, uint32_t a) {
  uint32_t off = a - m.RamBase;
  return (off < m.RamSize && off < kSimRamBackingSize) ? int64_t(off) : -1;
}
inline int64_t FlashIndex(const SimMemoryMap& m, uint32_t a) {
  uint32_t off = a - m.FlashBase;
  return (off < m.FlashSize && off < kSimFlashBackingSize) ? int64_t(off) : -1;
}
inline int64_t Window2Index(const SimMemoryMap& m, uint32_t a) {
  uint32_t off = a - m.Window2Base;
  if (off >= m.Window2Size) return -1;
  uint64_t idx = uint64_t(off) + m.Window2Offset;
  return idx < kSimFlashBackingSize ? int64_t(idx) : -1;
}
inline uint32_t LoadLe32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
}  // namespace simdetail

// Instruction fetch: flash window, then second window; the halfword of the
// aligned word selected by address bit 1; 0xFFFF outside both windows.
inline uint16_t SimReadHalf(const ThumbSim& sim, uint32_t address) {
  int64_t i = simdetail::FlashIndex(sim.Map, address);
  if (i < 0) i = simdetail::Window2Index(sim.Map, address);
  if (i < 0) return 0xFFFF;
  uint32_t w = simdetail::LoadLe32(&sim.SimFlashBacking[size_t(i) & ~size_t(3)]);
  return uint16_t((address & 2) ? (w >> 16) : w);
}

// Data read: RAM, flash, second window, in that order; the aligned word
// (address bits 1..0 ignored); 0 outside all windows.
inline uint32_t SimReadWord(const ThumbSim& sim, uint32_t address) {
  int64_t i = simdetail::RamIndex(sim.Map, address);
  if (i >= 0) return simdetail::LoadLe32(&sim.SimRamBacking[size_t(i) & ~size_t(3)]);
  i = simdetail::FlashIndex(sim.Map, address);
  if (i < 0) i = simdetail::Window2Index(sim.Map, address);
  if (i < 0) return 0;
  return simdetail::LoadLe32(&sim.SimFlashBacking[size_t(i) & ~size_t(3)]);
}
// The same; the flag is not used (kept for callers that pass one).
inline uint32_t SimReadWordEx(const ThumbSim& sim, uint32_t address, uint32_t /*flag*/) {
  return SimReadWord(sim, address);
}

// Data write: the aligned word in the RAM window; dropped anywhere else.
inline void SimWriteWord(ThumbSim& sim, uint32_t address, uint32_t word) {
  int64_t i = simdetail::RamIndex(sim.Map, address);
  if (i >= 0) std::memcpy(&sim.SimRamBacking[size_t(i) & ~size_t(3)], &word, 4);
}

// Byte and halfword lanes, built on the word rules: loads take the lane of the
// aligned word (byte by address bits 1..0, halfword by bit 1), zero-extended;
// stores read the aligned word, replace the lane and write the word back, so
// they only have an effect in the RAM window.
inline uint32_t SimLoadByte(const ThumbSim& sim, uint32_t address) {
  return (SimReadWord(sim, address) >> (8 * (address & 3))) & 0xFF;
}
inline uint32_t SimLoadHalf(const ThumbSim& sim, uint32_t address) {
  return (SimReadWord(sim, address) >> (8 * (address & 2))) & 0xFFFF;
}
inline void SimStoreByte(ThumbSim& sim, uint32_t address, uint32_t value) {
  unsigned sh = 8 * (address & 3);
  uint32_t w = SimReadWord(sim, address);
  w = (w & ~(0xFFu << sh)) | ((value & 0xFF) << sh);
  SimWriteWord(sim, address, w);
}
inline void SimStoreHalf(ThumbSim& sim, uint32_t address, uint32_t value) {
  unsigned sh = 8 * (address & 2);
  uint32_t w = SimReadWord(sim, address);
  w = (w & ~(0xFFFFu << sh)) | ((value & 0xFFFF) << sh);
  SimWriteWord(sim, address, w);
}

// 1 when the address is in the flash window, 2 when in the second window, else 0.
inline int SimIsCodeAddress(const ThumbSim& sim, uint32_t address) {
  if (simdetail::FlashIndex(sim.Map, address) >= 0) return 1;
  if (simdetail::Window2Index(sim.Map, address) >= 0) return 2;
  return 0;
}

// ---------------------------------------------------------------------------
// Code banks.

// Switches to bank n: copies BankLength bytes of slot n to the start of the
// flash backing, FlashBase := n * 0x10000, FlashSize := BankLength, sets the
// second window (none for bank 0; 0x1400.. for the others) and pre-decodes.
// Returns 0, or -1 (nothing changed) when n >= BankCount or n >= 64.
int SimLoadBank(ThumbSim& sim, uint32_t n);

// Call/return target check: 1 or 2 as SimIsCodeAddress; otherwise, for the
// bank-code part (offset < 0x1400) of banks 0..13, loads that bank, calls
// sim.BankSwitchHook (when set) with the bank number and returns 1; 0 when
// the target is no code.
int SimSwitchToCallTarget(ThumbSim& sim, uint32_t target);  // the part after SimIsCodeAddress
inline int SimCheckCallTarget(ThumbSim& sim, uint32_t target) {
  if (int w = SimIsCodeAddress(sim, target)) return w;
  return SimSwitchToCallTarget(sim, target);
}

// ---------------------------------------------------------------------------
// Decoding.

// Decodes an instruction word (low halfword first halfword, high halfword the
// second halfword of a 32-bit form): sets OperandWord, Subkind, HandlerIndex.
// Returns 0.
int SimDecode(ThumbSim& sim, uint32_t word);

// The decode-cache entry for a first halfword hw1 (and hw2 when hw1 starts a
// 32-bit form, kSimFirstWideHalfword in instructions.h),
// exactly as SimPredecodeFlash stores it. Leaves the decoder state set.
uint32_t SimDecodeEntry(ThumbSim& sim, uint16_t hw1, uint16_t hw2);

// Fills SimDecodeCache for the current flash window (one entry per halfword,
// from offset 0 to FlashSize) and for the part of the second window that lies
// beyond it in the backing; every other entry becomes kSimNotDecoded. Clamps
// FlashSize to the flash backing and the second window to lie within it
// first (the clamped values are written back). Returns 0.
int SimPredecodeFlash(ThumbSim& sim);

// Tells the simulator that `length` bytes from `address` were written into a
// code window by the host (a host call writing App code): the cache entries
// of those bytes, and of the halfword before them, are decoded again, so the
// code runs as written, and CodeGeneration is bumped.
void SimCodeWritten(ThumbSim& sim, uint32_t address, uint32_t length);

// A host call is about to write `length` bytes from `address` into a code
// window: the bytes are decoded again once the call has returned (the
// host-call bridge then calls SimCodeWritesDone), so the next fetch runs what
// the call wrote.
inline void SimCodeWriting(ThumbSim& sim, uint32_t address, uint32_t length) {
  if (length != 0) sim.PendingCodeWrites.emplace_back(address, length);
}
// SimCodeWritten over every range SimCodeWriting recorded, which are then
// forgotten.
void SimCodeWritesDone(ThumbSim& sim);

// Clamps RamSize <= 256 KB, FlashSize <= 1 MB and the second window so that
// Window2Offset + Window2Size <= 1 MB (Window2Size 0 when the offset is beyond).
void SimClampMap(SimMemoryMap& map);

// ---------------------------------------------------------------------------
// Core.

// Zeroes registers and flags, MSP := R13 := vector word 0 with bits 1..0
// clear, R15 := vector word 1 XOR 1 (fault when that leaves bit 0 set),
// SimRunCycles := 0.
void SimReset(ThumbSim& sim);

// Zeroes all of SimRamBacking, resets, and runs until a fault, a stop request
// or a fetch outside both code windows. Returns 0; -1 (nothing done) when a
// run on this object is already in progress.
int SimRun(ThumbSim& sim);

// Sets FaultFlags bit 0: the run ends after the current instruction.
inline void SimFault(ThumbSim& sim) { sim.Cpu.FaultFlags |= 1; }

// Exception return (BX to a target whose top four bits are all ones): low
// nibble 1 handler mode, 9 thread mode/MSP, 13 thread mode/PSP, else fault
// (the return is still carried out); pops R0-R3, R12, LR, PC (XOR 1) and APSR
// from R13, R13 += 32, sets PcWritten.
void SimExceptionReturn(ThumbSim& sim, uint32_t value);

// What a host-call hook answers for a call that changed registers only (it
// counts as handled, like 1).
constexpr int kSimHostCallRegistersOnly = 2;

// Calls the host-call bridge (sim.HostCallHook); 0 (no gate) when none is set.
// A host call may change registers, memory and the map: CodeGeneration is
// bumped after it, unless the hook answers kSimHostCallRegistersOnly.
inline int HostCallDispatch(ThumbSim& sim, uint32_t target) {
  if (!sim.HostCallHook) return 0;
  const int r = sim.HostCallHook(sim, target);
  if (r != kSimHostCallRegistersOnly) sim.CodeGeneration++;
  return r;
}

}  // namespace zel
