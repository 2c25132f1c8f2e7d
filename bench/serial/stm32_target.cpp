// The STM32 bootloader target emulator of the tests as a program, for a dry
// run of a bootloader App without hardware: it answers on one end of a socat
// pseudo-terminal pair until SIGINT or SIGTERM, then writes the target's
// flash (from 0x08000000) to a file.
//
//   stm32_target [--extended] DEVICE FLASH_FILE
//
// --extended: a bootloader 3.x target with Extended Erase (PID 0x413);
// otherwise bootloader 2.2 with Erase (PID 0x410). Flash starts erased.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "serial/stm32_emulator.h"

int main(int argc, char** argv) {
  zeltest::EmuConfig cfg;
  int arg = 1;
  if (arg < argc && std::strcmp(argv[arg], "--extended") == 0) {
    cfg.extendedErase = true;
    cfg.pid = 0x413;
    ++arg;
  }
  if (argc - arg != 2) {
    std::fprintf(stderr, "usage: stm32_target [--extended] DEVICE FLASH_FILE\n");
    return 2;
  }
  const int fd = ::open(argv[arg], O_RDWR | O_NOCTTY);
  termios t{};
  if (fd < 0 || ::tcgetattr(fd, &t) != 0) {
    std::perror(argv[arg]);
    return 2;
  }
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);

  // The signals are taken by sigwait, never delivered.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::vector<uint8_t> flash;
  {
    zeltest::Stm32Emulator emu(fd, cfg);
    std::fprintf(stderr, "stm32_target: answering on %s (PID 0x%03X)\n", argv[arg], cfg.pid);
    int sig = 0;
    ::sigwait(&stop, &sig);
    flash = emu.Flash();
  }
  ::close(fd);
  std::ofstream out(argv[arg + 1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(flash.data()), std::streamsize(flash.size()));
  if (!out) {
    std::perror(argv[arg + 1]);
    return 1;
  }
  std::fprintf(stderr, "stm32_target: %zu bytes of flash written to %s\n", flash.size(), argv[arg + 1]);
  return 0;
}
