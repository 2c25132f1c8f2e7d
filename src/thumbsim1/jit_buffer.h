// The buffer the translator writes host code into (internal to the
// simulator): one memory file mapped twice, once readable and writable for
// the translator and once readable and executable for running the code, so
// no page of the process is ever writable and executable at once. Offsets
// are the same in both views: a position written at writable() + k runs at
// executable() + k.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zel {

class JitCodeBuffer {
 public:
  // Maps `size` bytes; valid() is false when the system refuses either view
  // (the simulator then interprets).
  explicit JitCodeBuffer(size_t size);
  ~JitCodeBuffer();
  JitCodeBuffer(const JitCodeBuffer&) = delete;
  JitCodeBuffer& operator=(const JitCodeBuffer&) = delete;

  bool valid() const { return executable_ != nullptr; }
  size_t size() const { return size_; }
  uint8_t* writable() const { return writable_; }
  const uint8_t* executable() const { return executable_; }

 private:
  uint8_t* writable_ = nullptr;
  const uint8_t* executable_ = nullptr;
  size_t size_ = 0;
};

}  // namespace zel
