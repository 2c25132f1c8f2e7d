// Native-code translation of hot loops (internal to the simulator).
//
// The run loop counts the taken branches to every address of the flash
// window; when an address has been branched to JitThreshold times, the
// straight run of instructions from there is translated into x86-64 code,
// as far as it is made of instructions the translator knows (register data
// processing with the exact N Z C V rules, shifts by immediate, compares,
// extends and byte reversals, loads and stores through the RAM and code
// windows, conditional and plain branches, and BLX, which calls the run
// loop's general path from the host code, so that a loop around a host
// call stays translated; see SimJitCallOut). A branch back into the run
// becomes a jump inside the host code; every other way out leaves the
// translated code *before* the instruction concerned, with the registers,
// the flags and the cycle count exactly as the handlers would have left
// them, so the run loop executes that instruction itself: a branch out of
// the run, an instruction not translated, an access outside the windows the
// inline code tests (RAM for stores; RAM, flash and the second window for
// loads), a stop request, and the step that is due to call PollHook. A
// call out leaves *after* its instruction when that did more than change
// registers (see SimJitCallOut).
//
// Translations are made from the decode-cache entries and the memory map as
// they are when the translation is made; the run loop checks them against
// the map and the cache whenever CodeGeneration changes (host calls, bank
// switches, code writes) and after every call of PollHook, and drops them
// all when either differs, and at the start of every run. Every taken branch
// in translated code counts towards PollHook as in the run loop.
//
// The pieces: jit_analysis.h (which instructions, flag liveness, fusion),
// jit_emit.h with the emitters per family (the forms each lists in
// jit_forms.h) over x64_emitter.h, and the code buffer of jit_buffer.h,
// never writable and executable in one mapping. A translation that an
// emitter gives up, or that does not fit into the buffer even after it is
// emptied, is not made: the run loop interprets that code.
//
// Hosts other than x86-64 build without it: SimJitAvailable() is false there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "thumbsim1/jit_buffer.h"
#include "thumbsim1/jit_key.h"

namespace zel {

struct ThumbSim;

// What the translated code passes back to the run loop.
struct SimJitIo {
  uint64_t cycles;  // cycles of the instructions run in host code
  uint32_t poll;    // steps left until the next call of PollHook (never 0)
  uint32_t left;    // 0, or kSimJitLeftAfterCall with kSimJitRefresh (SimJitCallOut)
};

// SimJitIo::left: the translation came back right after a call out (the
// run loop then looks at the fault flag and the stop request, as after an
// instruction of its general path); with kSimJitRefresh, PollHook ran or
// the call changed what the code windows hold, and the run loop reads the
// windows again and checks its translations.
constexpr uint32_t kSimJitLeftAfterCall = 1;
constexpr uint32_t kSimJitRefresh = 2;

// The run loop's general path for the instruction at `address` (its
// decode-cache entry `entry`; a form of JitIsCallOut, jit_forms.h), called
// by translated code, which stored R0..R7, APSR, its cycles and poll steps
// before and reads them back after (core.cpp): the handler runs with R15,
// PcWritten and the decoder state as the run loop sets them, its cycles are
// added to io->cycles, and PollHook is called when its step is due.
// Returns the address of the next instruction. The translated code goes on
// after the instruction when io->left is still 0: no fault, no branch, no
// stop request, no PollHook call and no change of CodeGeneration (a host
// call that changed registers only); otherwise it hands over to the run
// loop at the address returned.
uint32_t SimJitCallOut(ThumbSim* sim, SimJitIo* io, uint32_t address, uint32_t entry);

// The translator's state of one simulator.
class SimJit {
 public:
  SimJit();
  ~SimJit();
  SimJit(const SimJit&) = delete;
  SimJit& operator=(const SimJit&) = delete;

  // Drops every translation and count when the map or the decode cache
  // differs from the one they were made for (always when `force`).
  void Validate(const ThumbSim& sim, bool force);

  // Called for a taken branch to the flash-window instruction whose cache
  // index is `index`: counts it, translates when it becomes hot, and runs
  // the translation when there is one. Returns the address of the next
  // instruction for the run loop, or `address` itself when nothing ran.
  uint32_t Branched(ThumbSim& sim, uint32_t index, uint32_t address, SimJitIo& io) {
    uint32_t& v = slots_[index];
    if (v >= kCode) [[likely]] {
      if (v == kNever) return address;
      return enter_(&sim, &io, exec_ + (v - kCode));
    }
    if (v == 0) touched_.push_back(index);
    if (++v < threshold_) return address;
    return Hot(sim, index, address, io);
  }

  // Translations made since the simulator was created (for tests).
  uint64_t Translations() const { return translations_; }

 private:
  static constexpr uint32_t kCode = 0x80000000u;  // slot values from here: code offset + kCode
  static constexpr uint32_t kNever = 0xFFFFFFFFu;
  using EnterFn = uint32_t (*)(ThumbSim*, SimJitIo*, const uint8_t*);

  uint32_t Hot(ThumbSim& sim, uint32_t index, uint32_t address, SimJitIo& io);
  long Translate(const ThumbSim& sim, uint32_t index);
  void Flush();

  std::vector<uint32_t> slots_;  // per cache index: branch count, kNever or code
  std::vector<uint32_t> touched_;
  std::unique_ptr<JitCodeBuffer> buffer_;  // made by the first translation
  const uint8_t* exec_ = nullptr;          // its executable view, once valid
  size_t code_used_ = 0;
  size_t way_out_ = 0;    // the shared way out
  size_t fixed_end_ = 0;  // translations start here
  EnterFn enter_ = nullptr;
  uint32_t threshold_ = 1;
  uint64_t translations_ = 0;
  SimJitKey key_{};  // what the translations were made for
  bool have_key_ = false;
};

// True when this build and host can translate (x86-64).
bool SimJitAvailable();

}  // namespace zel
