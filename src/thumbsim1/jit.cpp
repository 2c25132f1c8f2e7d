// The translator's state and its entry from the run loop (see jit.h): counts
// of taken branches, translations made on demand from the analysis
// (jit_analysis.h) and the emitters (jit_emit.h) into the doubly mapped code
// buffer (jit_buffer.h), and their dropping when the map or the decode cache
// changes.
#include "thumbsim1/jit.h"

#include <algorithm>

#include "thumbsim1/jit_analysis.h"
#include "thumbsim1/jit_emit.h"
#include "thumbsim1/sim.h"

namespace zel {

#if defined(__x86_64__)

bool SimJitAvailable() { return true; }

namespace {
constexpr size_t kBufferSize = 1u << 20;
}  // namespace

SimJit::SimJit() { slots_.assign(kSimDecodeCacheEntries, 0); }

SimJit::~SimJit() = default;

void SimJit::Flush() {
  for (uint32_t i : touched_) slots_[i] = 0;
  touched_.clear();
  code_used_ = fixed_end_;
}

void SimJit::Validate(const ThumbSim& sim, bool force) {
  const SimMemoryMap& m = sim.Map;
  SimJitKey k;
  k.ram_base = m.RamBase;
  k.ram_size = std::min(m.RamSize, kSimRamBackingSize);
  k.flash_base = m.FlashBase;
  k.flash_size = std::min(m.FlashSize, kSimFlashBackingSize);
  k.w2_base = m.Window2Base;
  k.w2_size = m.Window2Offset < kSimFlashBackingSize
                  ? std::min(m.Window2Size, kSimFlashBackingSize - m.Window2Offset)
                  : 0;
  k.w2_offset = m.Window2Offset;
  k.decode_generation = sim.DecodeGeneration;
  threshold_ = std::max<uint32_t>(1, sim.JitThreshold);
  if (!force && have_key_ && k == key_) return;
  key_ = k;
  have_key_ = true;
  Flush();
}

// Translates the run from cache index `index`: the code offset, -1 when
// nothing worth translating is there or an emitter gave it up, -2 when it
// did not fit into the rest of the buffer. A translation given up leaves
// the buffer's used part as it was.
long SimJit::Translate(const ThumbSim& sim, uint32_t index) {
  JitRun run;
  if (!AnalyseRun(sim, key_, index, sim.JitLoopsOnly, run)) return -1;
  x64::Emitter a(buffer_->writable(), code_used_, buffer_->size());
  const size_t begin = a.Pos();
  JitEmitContext cx(sim, key_, run, a);
  if (!EmitRun(cx, way_out_)) return a.Overflowed() ? -2 : -1;
  code_used_ = a.Pos();
  return long(begin);
}

uint32_t SimJit::Hot(ThumbSim& sim, uint32_t index, uint32_t address, SimJitIo& io) {
  uint32_t& v = slots_[index];
  v = kNever;
  if (!buffer_) {
    buffer_ = std::make_unique<JitCodeBuffer>(kBufferSize);
    if (buffer_->valid()) {
      x64::Emitter a(buffer_->writable(), 0, buffer_->size());
      way_out_ = EmitWayInAndOut(a, sim);
      if (!a.Overflowed()) {
        exec_ = buffer_->executable();
        fixed_end_ = code_used_ = a.Pos();
        // The executable view is never written through; the call only needs its address.
        enter_ = reinterpret_cast<EnterFn>(reinterpret_cast<uintptr_t>(exec_));
      }
    }
  }
  if (exec_ == nullptr) return address;  // no executable memory: interpret
  long at = Translate(sim, index);
  if (at == -2) {  // buffer full: start again (a run that does not fit even then is interpreted)
    Flush();
    touched_.push_back(index);
    at = Translate(sim, index);
  }
  if (at < 0) return address;
  translations_++;
  v = kCode + uint32_t(at);
  return enter_(&sim, &io, exec_ + at);
}

#else  // not x86-64: nothing is translated

bool SimJitAvailable() { return false; }
SimJit::SimJit() { slots_.assign(kSimDecodeCacheEntries, kNever); }
SimJit::~SimJit() = default;
void SimJit::Flush() {}
void SimJit::Validate(const ThumbSim&, bool) {}
long SimJit::Translate(const ThumbSim&, uint32_t) { return -1; }
uint32_t SimJit::Hot(ThumbSim&, uint32_t, uint32_t address, SimJitIo&) { return address; }

#endif

}  // namespace zel
