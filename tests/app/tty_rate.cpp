// Kept apart from the tests: the kernel's termios2 headers clash with <termios.h> and
// <sys/ioctl.h>, so this file uses the kernel headers alone and declares ioctl() itself.
#include "tty_rate.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace zeltest {

uint32_t TtyOutputRate(int fd) {
  struct termios2 t {};
  if (::ioctl(fd, TCGETS2, &t) != 0) return 0;
  return t.c_ospeed;
}

}  // namespace zeltest
