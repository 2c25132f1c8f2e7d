// The bootloader client's speed against the project's target emulator on a
// socat pseudo-terminal pair, next to stm32flash against the same emulator on
// a new pair in the same run:
//   client:     connect, write 128 KiB in 256-byte blocks, read it back, compare;
//   stm32flash: -w FILE, then -r FILE (-m 8n1 -b 115200);
// and the round trip of one byte out and one byte back through
// ReadByteTimeout (median of 1000) against an echoing peer. Three runs of
// each, interleaved; the medians count.
// Targets: the client within 1.2 times stm32flash's time; a round trip under 1 ms.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "common/pty_pair.h"
#include "serial/rscom.h"
#include "serial/stm32_emulator.h"
#include "serial/stm32flash_run.h"

using namespace zel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kImageBytes = 128 * 1024;
constexpr uint32_t kFlashBase = 0x08000000;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

std::vector<uint8_t> Image() {
  std::vector<uint8_t> image(kImageBytes);
  std::mt19937 rng(19);
  for (auto& b : image) b = static_cast<uint8_t>(rng());
  return image;
}

// Seconds of the last runs' parts: the client's connect, write and read; stm32flash's -w and -r.
double clientParts[3], flashParts[2];

// Seconds for the client's write and read-back, or a negative value on a failure.
double ClientRun(const std::vector<uint8_t>& image) {
  zeltest::PtyPair pair;
  if (!pair.ok()) return -1;
  zeltest::ExtraPortsEnv env(pair.enginePath());
  zeltest::Stm32Emulator emu(pair.peerFd());
  rscom engine;
  engine.SetPortName(pair.enginePath());
  if (engine.OpenPort() != 0) return -2;
  auto t0 = Clock::now();
  if (engine.BootConnect(5000) != 0) return -3;
  auto tc = Clock::now();
  for (uint32_t off = 0; off < kImageBytes; off += 256)
    if (engine.BootWriteMemory(kFlashBase + off, image.data() + off, 256) != 256) return -4;
  auto tw = Clock::now();
  std::vector<uint8_t> back(kImageBytes);
  for (uint32_t off = 0; off < kImageBytes; off += 256)
    if (engine.BootReadMemory(kFlashBase + off, back.data() + off, 256) != 256) return -5;
  auto t1 = Clock::now();
  clientParts[0] = Seconds(t0, tc);
  clientParts[1] = Seconds(tc, tw);
  clientParts[2] = Seconds(tw, t1);
  if (back != image || emu.Flash() != image) return -6;
  engine.ClosePort();
  return Seconds(t0, t1);
}

// Seconds for stm32flash's write and its read, or a negative value.
double Stm32flashRun(const std::vector<uint8_t>& image, const std::string& dir) {
  const auto t = zeltest::Stm32flashWriteRead(image, kFlashBase, dir);
  flashParts[0] = t.write;
  flashParts[1] = t.read;
  return t.ok() ? t.write + t.read : -1;
}

// Median round trip in milliseconds, or a negative value.
double RoundTripMedianMs(int rounds) {
  zeltest::PtyPair pair;
  if (!pair.ok()) return -1;
  zeltest::ExtraPortsEnv env(pair.enginePath());
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    while (!stop.load()) {
      struct pollfd p {
        pair.peerFd(), POLLIN, 0
      };
      if (::poll(&p, 1, 20) <= 0) continue;
      uint8_t buf[64];
      ssize_t n = ::read(pair.peerFd(), buf, sizeof buf);
      if (n > 0 && ::write(pair.peerFd(), buf, static_cast<size_t>(n)) != n) break;
    }
  });
  rscom engine;
  engine.SetPortName(pair.enginePath());
  double result = -2;
  if (engine.OpenPort() == 0) {
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
      const uint8_t out = static_cast<uint8_t>(i);
      uint8_t in = 0;
      auto t0 = Clock::now();
      if (!engine.WriteByte(out) || !engine.ReadByteTimeout(&in, 1000) || in != out) {
        ms.clear();
        break;
      }
      ms.push_back(Seconds(t0, Clock::now()) * 1000.0);
    }
    if (!ms.empty()) {
      std::nth_element(ms.begin(), ms.begin() + ms.size() / 2, ms.end());
      result = ms[ms.size() / 2];
    } else {
      result = -3;
    }
  }
  stop = true;
  echo.join();
  return result;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/zel-bootbench-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const auto image = Image();

  std::vector<double> client, flash;
  bool ok = true;
  for (int i = 0; i < 3 && ok; ++i) {
    client.push_back(ClientRun(image));
    flash.push_back(Stm32flashRun(image, dir));
    ok = client.back() > 0 && flash.back() > 0;
  }
  const double rt = RoundTripMedianMs(1000);
  std::filesystem::remove_all(dir);
  if (!ok) {
    std::printf("a run failed: client %.0f, stm32flash %.0f\n", client.back(), flash.back());
    return 1;
  }
  const double c = Median(client), f = Median(flash);
  std::printf("client write+read-back 128 KiB: %.3f s\n", c);
  std::printf("stm32flash -w, then -r:         %.3f s\n", f);
  std::printf("ratio client/stm32flash:        %.2f (target <= 1.2)\n", c / f);
  std::printf("  last runs: client connect %.3f write %.3f read %.3f s; stm32flash -w %.3f -r %.3f s\n",
              clientParts[0], clientParts[1], clientParts[2], flashParts[0], flashParts[1]);
  std::printf("round trip, median of 1000:     %.3f ms (target < 1)\n", rt);
  return rt > 0 ? 0 : 1;
}
