// Helpers for checking the simulator against a reference Cortex-M0.
//
//  * UnicornM0: a Unicorn engine set to a Cortex-M0 in plain Thumb mode (the
//    M-class mode flag alone gives a Cortex-M33 that accepts Thumb-2), one
//    fresh engine per object.
//  * SimBench / SimStepOnce: load an image into a ThumbSim and execute single
//    instructions exactly as SimRun's loop does, so a test can compare the two
//    cores after every instruction.
//
// Header-only, so every test file stays a single source.
#pragma once

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "thumbsim1/jit.h"
#include "thumbsim1/sim.h"

namespace zel::thumbtest {

// The loader map the test Apps and random blocks run in.
constexpr uint32_t kFlashBase = 0x08000000;
constexpr uint32_t kFlashSize = 0x00100000;
constexpr uint32_t kRamBase = 0x20400000;
constexpr uint32_t kRamSize = 0x00040000;

// ---------------------------------------------------------------------------
class UnicornM0 {
 public:
  UnicornM0() {
    err_ = uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_);
    if (err_ == UC_ERR_OK) err_ = uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M0);
  }
  ~UnicornM0() {
    if (uc_) uc_close(uc_);
  }
  UnicornM0(const UnicornM0&) = delete;
  UnicornM0& operator=(const UnicornM0&) = delete;

  bool Ok() const { return uc_ != nullptr && err_ == UC_ERR_OK; }
  std::string Error() const { return uc_strerror(err_); }

  // Flash is mapped read/execute only, so a stray write shows up as an error.
  bool MapLoaderMap() {
    return uc_mem_map(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC) == UC_ERR_OK &&
           uc_mem_map(uc_, kRamBase, kRamSize, UC_PROT_READ | UC_PROT_WRITE) == UC_ERR_OK;
  }
  bool Write(uint32_t a, const void* p, size_t n) { return uc_mem_write(uc_, a, p, n) == UC_ERR_OK; }
  std::vector<uint8_t> Read(uint32_t a, size_t n) const {
    std::vector<uint8_t> v(n);
    uc_mem_read(uc_, a, v.data(), n);
    return v;
  }

  uint32_t Reg(unsigned n) const {
    uint32_t v = 0;
    uc_reg_read(uc_, RegId(n), &v);
    return v;
  }
  void SetReg(unsigned n, uint32_t v) { uc_reg_write(uc_, RegId(n), &v); }
  // N Z C V in bits 31..28. The engine starts with Z set, so tests set the
  // flags explicitly before they compare.
  uint32_t Flags() const {
    uint32_t x = 0;
    uc_reg_read(uc_, UC_ARM_REG_XPSR, &x);
    return x & 0xF0000000u;
  }
  void SetFlags(uint32_t nzcv) {
    uint32_t x = (nzcv & 0xF0000000u) | 0x01000000u;  // keep the Thumb bit
    uc_reg_write(uc_, UC_ARM_REG_XPSR, &x);
  }

  // Executes one instruction at the current PC.
  uc_err Step() {
    err_ = uc_emu_start(uc_, Reg(15) | 1u, 0, 0, 1);
    return err_;
  }
  // Runs from the current PC until the PC reaches `until` or `count`
  // instructions ran (0 = no limit).
  uc_err Run(uint32_t until, uint64_t count) {
    err_ = uc_emu_start(uc_, Reg(15) | 1u, until, 0, count);
    return err_;
  }

 private:
  static int RegId(unsigned n) {
    static constexpr int ids[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                    UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                    UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_PC};
    return ids[n & 15];
  }
  uc_engine* uc_ = nullptr;
  uc_err err_ = UC_ERR_OK;
};

// ---------------------------------------------------------------------------
// A fresh simulator with the loader map (flash 0x08000000 1 MiB, RAM
// 0x20400000 256 KiB, no second window) and `image` at the start of flash,
// pre-decoded. A smaller flash window saves pre-decoding time for short code.
inline std::unique_ptr<ThumbSim> MakeSim(const std::vector<uint8_t>& image,
                                         uint32_t flash_size = kFlashSize) {
  auto sim = std::make_unique<ThumbSim>();
  SimMemoryMap& m = sim->Map;
  m.FlashBase = kFlashBase;
  m.FlashSize = flash_size;
  m.RamBase = kRamBase;
  m.RamSize = kRamSize;
  m.Window2Base = 0;
  m.Window2Size = 0;
  m.Window2Offset = 0;
  std::copy_n(image.begin(), std::min<size_t>(image.size(), kFlashSize), sim->SimFlashBacking.begin());
  SimPredecodeFlash(*sim);
  return sim;
}

// How SimRun may use the native-code translator: not at all, as the program
// does (hot loops), or for every branch target from the first branch on.
enum class JitMode { kOff, kHotLoops, kEveryTarget };
inline void SetJitMode(ThumbSim& sim, JitMode mode) {
  sim.JitEnabled = mode != JitMode::kOff && SimJitAvailable();
  sim.JitThreshold = mode == JitMode::kEveryTarget ? 1 : kSimJitThreshold;
  sim.JitLoopsOnly = mode != JitMode::kEveryTarget;
}
inline const char* JitModeName(JitMode mode) {
  return mode == JitMode::kOff ? "no translator" : mode == JitMode::kHotLoops ? "hot loops" : "every target";
}
constexpr JitMode kJitModes[] = {JitMode::kOff, JitMode::kHotLoops, JitMode::kEveryTarget};

// Halfwords as little-endian bytes.
inline std::vector<uint8_t> ToBytes(const std::vector<uint16_t>& code) {
  std::vector<uint8_t> b;
  b.reserve(code.size() * 2);
  for (uint16_t h : code) {
    b.push_back(uint8_t(h));
    b.push_back(uint8_t(h >> 8));
  }
  return b;
}

// Sets the PC so that the next SimStepOnce executes the instruction at `a`.
inline void SimSetPc(ThumbSim& sim, uint32_t a) { sim.Cpu.R[15] = a + 4; }
// The address of the next instruction to execute.
inline uint32_t SimPc(const ThumbSim& sim) { return sim.Cpu.R[15] - 4; }

// One turn of SimRun's loop: returns the handler's cycle count, or -1 when
// the instruction address is no code or was never pre-decoded (the fault
// flag is then set and nothing ran).
inline int SimStepOnce(ThumbSim& sim) {
  SimCpuState& c = sim.Cpu;
  const SimMemoryMap& m = sim.Map;
  c.PcWritten = 0;
  const uint32_t a = c.R[15] - 4;
  uint32_t index;
  if (a - m.FlashBase < m.FlashSize) {
    index = (a - m.FlashBase) / 2;
  } else if (a - m.Window2Base < m.Window2Size) {
    index = (a - m.Window2Base) / 2 + m.Window2Offset / 2;
  } else {
    SimFault(sim);
    return -1;
  }
  const uint32_t entry = sim.SimDecodeCache[index];
  if ((entry >> 24) >= kSimHandlerSlots) {  // code that no pre-decode covered
    SimFault(sim);
    return -1;
  }
  sim.OperandWord = entry & 0xFFFFFF;
  sim.HandlerIndex = entry >> 24;
  const int cycles = sim.Handlers[sim.HandlerIndex](sim, entry);
  sim.SimCycleTotal += uint64_t(int64_t(cycles));
  sim.SimRunCycles += uint32_t(cycles);
  c.R[15] += c.PcWritten ? 4 : 2;
  return cycles;
}

inline bool SimFaulted(const ThumbSim& sim) { return (sim.Cpu.FaultFlags & 1) != 0; }

// Reads a whole file; empty when it cannot be read.
inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Register names for messages.
inline std::string RegName(unsigned n) {
  static const char* const names[16] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                                        "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};
  return names[n & 15];
}

inline std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

// Compares the simulator's registers and flags with the reference's; returns
// an empty string when they agree, else a description of every difference.
inline std::string CompareCores(const ThumbSim& sim, const UnicornM0& uc) {
  std::string diff;
  for (unsigned n = 0; n < 16; n++) {
    const uint32_t mine = n == 15 ? SimPc(sim) : sim.Cpu.R[n];
    const uint32_t ref = uc.Reg(n);
    if (mine != ref) diff += " " + RegName(n) + " sim " + Hex(mine) + " ref " + Hex(ref) + ";";
  }
  if ((sim.Cpu.APSR & 0xF0000000u) != uc.Flags())
    diff += " flags sim " + Hex(sim.Cpu.APSR) + " ref " + Hex(uc.Flags()) + ";";
  return diff;
}

}  // namespace zel::thumbtest
