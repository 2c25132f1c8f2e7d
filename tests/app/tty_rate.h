// The output rate a tty is set to, as the kernel keeps it (termios2), read through any open
// descriptor of it: the rate the program applied to a port it holds exclusively can be read
// through a descriptor the test opened before.
#pragma once
#include <cstdint>

namespace zeltest {

// The rate in baud; 0 when the descriptor's settings cannot be read.
uint32_t TtyOutputRate(int fd);

}  // namespace zeltest
