// The doubly mapped code buffer of the translator (see jit_buffer.h).
#include "thumbsim1/jit_buffer.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace zel {

#if defined(__linux__)

JitCodeBuffer::JitCodeBuffer(size_t size) {
  const int fd = memfd_create("zel-sim-code", MFD_CLOEXEC);
  if (fd < 0) return;
  if (ftruncate(fd, off_t(size)) == 0) {
    void* w = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (w != MAP_FAILED) {
      void* x = mmap(nullptr, size, PROT_READ | PROT_EXEC, MAP_SHARED, fd, 0);
      if (x != MAP_FAILED) {
        writable_ = static_cast<uint8_t*>(w);
        executable_ = static_cast<const uint8_t*>(x);
        size_ = size;
      } else {
        munmap(w, size);
      }
    }
  }
  close(fd);  // the mappings keep the memory file
}

JitCodeBuffer::~JitCodeBuffer() {
  if (!valid()) return;
  munmap(writable_, size_);
  munmap(const_cast<uint8_t*>(executable_), size_);
}

#else  // no memory files: nothing is ever executable

JitCodeBuffer::JitCodeBuffer(size_t) {}
JitCodeBuffer::~JitCodeBuffer() = default;

#endif

}  // namespace zel
