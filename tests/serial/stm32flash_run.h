// stm32flash as the reference client in the benchmarks: -w FILE, then -r FILE
// of an image, against the bootloader target emulator on a fresh socat pair
// (-m 8n1 -b 115200; a pseudo-terminal carries no parity).
#pragma once
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/pty_pair.h"
#include "serial/stm32_emulator.h"

namespace zeltest {

// Seconds of the write and of the read; both negative when a step failed or
// the image did not come back.
struct Stm32flashTimes {
  double write = -1;
  double read = -1;
  bool ok() const { return write > 0 && read > 0; }
};

inline Stm32flashTimes Stm32flashWriteRead(const std::vector<uint8_t>& image, uint32_t base,
                                           const std::string& dir) {
  using Clock = std::chrono::steady_clock;
  auto quiet = [](const std::string& cmd) {
    const int st = std::system((cmd + " >/dev/null 2>&1").c_str());
    return st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0;
  };
  auto seconds = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
  };
  Stm32flashTimes t;
  PtyPair pair;
  if (!pair.ok()) return t;
  Stm32Emulator emu(pair.peerFd());
  const std::string in = dir + "/in.bin", out = dir + "/out.bin";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  const std::string cmd = "timeout 300 stm32flash -m 8n1 -b 115200 ";
  const auto t0 = Clock::now();
  if (!quiet(cmd + "-w " + in + " " + pair.enginePath())) return t;
  const auto t1 = Clock::now();
  emu.Reset();  // a new run synchronises afresh
  char start[32];
  std::snprintf(start, sizeof start, "0x%08X:%zu", base, image.size());
  if (!quiet(cmd + "-r " + out + " -S " + start + " " + pair.enginePath())) return t;
  const auto t2 = Clock::now();
  std::ifstream f(out, std::ios::binary);
  const std::vector<uint8_t> back((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (back != image) return t;
  t.write = seconds(t0, t1);
  t.read = seconds(t1, t2);
  return t;
}

}  // namespace zeltest
