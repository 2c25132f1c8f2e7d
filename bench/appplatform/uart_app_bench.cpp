// An App on the serial line next to native code doing the same work, on
// socat pseudo-terminal pairs:
//
//   uart_app_bench UART_RECV.hex UART_PING.hex BOOT_FLASH.hex APP_RUN [MIB [RUNS]]
//
//   receive:    the App takes MIB (default 16) MiB byte by byte with
//               SvcUartGetByte, against a native reader with 4 KiB reads
//               (MB/s; the App's run less its last 2 s wait, the reader's
//               first byte to its last);
//   round trip: the App sends a byte and waits for the peer's echo, against
//               native C doing the same with write, poll and read (µs per
//               round trip);
//   flash:      app_run with the boot_flash App (connect, erase 128 pages,
//               write 128 KiB in 256-byte blocks, read it back), whole
//               process, against stm32flash -w, then -r of the same image,
//               both against the bootloader target emulator.
// Each pair of runs is repeated RUNS times (default 3), interleaved; the
// medians count.
// Targets: receive >= 20 MB/s and >= 0.3 of the native reader; round trip
// within 1.1 of native; flash <= 1.2 x stm32flash.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/pty_pair.h"
#include "serial/serial_rigs.h"
#include "serial/stm32_emulator.h"
#include "serial/stm32flash_run.h"

namespace {

using zelbench::LoggedNumber;
using zelbench::Median;
using zelbench::NowS;

constexpr uint32_t kPingRounds = 2000;        // uart_ping.c's ROUNDS
constexpr uint32_t kFlashBytes = 128u * 1024;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// µs per round trip of the App, or a negative value.
double AppRoundTrip(const std::string& image) {
  zeltest::PtyPair pair;
  if (!pair.ok()) return -1;
  zelbench::AppRig rig(pair.enginePath());
  if (!rig.Open()) return -1;
  std::atomic<bool> stop{false};
  std::thread echo([&] { zelbench::Echo(pair.peerFd(), stop); });
  const bool ran = rig.Run(image, [] {});
  stop = true;
  echo.join();
  if (!ran) return -2;
  if (LoggedNumber(rig.engine, "rounds ") != kPingRounds) return -3;
  return double(rig.app.LastRunMs()) * 1000.0 / kPingRounds;
}

// µs per round trip of native C: write one byte, poll, read it back.
double NativeRoundTrip() {
  zeltest::PtyPair pair;
  if (!pair.ok()) return -1;
  const int fd = ::open(pair.enginePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -2;
  zeltest::PtyPair::MakeRaw(fd);
  std::atomic<bool> stop{false};
  std::thread echo([&] { zelbench::Echo(pair.peerFd(), stop); });
  uint32_t good = 0;
  const double t0 = NowS();
  for (uint32_t i = 0; i < kPingRounds; ++i) {
    const uint8_t out = uint8_t(i);
    if (::write(fd, &out, 1) != 1) break;
    struct pollfd p {
      fd, POLLIN, 0
    };
    if (::poll(&p, 1, 1000) <= 0) break;
    uint8_t in = 0;
    if (::read(fd, &in, 1) != 1 || in != out) break;
    ++good;
  }
  const double s = NowS() - t0;
  stop = true;
  echo.join();
  ::close(fd);
  return good == kPingRounds ? s * 1e6 / kPingRounds : -3;
}

// The image boot_flash.c writes.
std::vector<uint8_t> FlashImage() {
  std::vector<uint8_t> image(kFlashBytes);
  for (uint32_t a = 0; a < kFlashBytes; ++a) image[a] = uint8_t((a * 2654435761u) >> 24);
  return image;
}

// The App's last "ms" line: connect, erase, write and read, hexadecimal ms.
std::string lastAppPhases;

// Seconds of the whole app_run process flashing through the host calls.
double AppFlash(const std::string& appRun, const std::string& image, const std::vector<uint8_t>& want) {
  zeltest::PtyPair pair;
  if (!pair.ok()) return -1;
  zeltest::Stm32Emulator emu(pair.peerFd());
  std::string out;
  const double t0 = NowS();
  const bool ok = zelbench::RunQuiet(appRun + " --port " + pair.enginePath() + " --timeout-ms 300000 " + image, &out);
  const double s = NowS() - t0;
  if (!ok || out.find("log: flashed " + std::to_string(kFlashBytes) + "\n") == std::string::npos) {
    std::fprintf(stderr, "uart_app_bench: app_run said:\n%s", out.c_str());
    return -2;
  }
  if (emu.Flash() != want) return -3;
  const size_t at = out.find("log: ms ");
  if (at != std::string::npos) lastAppPhases = out.substr(at + 8, out.find('\n', at) - at - 8);
  return s;
}

// The last stm32flash run: ms of -w and of -r.
std::string lastFlashPhases;

// Seconds of stm32flash -w, then -r, of the same image.
double Stm32flash(const std::vector<uint8_t>& image, const std::string& dir) {
  const auto t = zeltest::Stm32flashWriteRead(image, 0x08000000, dir);
  lastFlashPhases = std::to_string(int(t.write * 1000)) + " " + std::to_string(int(t.read * 1000));
  return t.ok() ? t.write + t.read : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 7) {
    std::fprintf(stderr, "usage: uart_app_bench UART_RECV.hex UART_PING.hex BOOT_FLASH.hex APP_RUN [MIB [RUNS]]\n");
    return 2;
  }
  const uint32_t mib = argc > 5 ? uint32_t(std::max(1, std::atoi(argv[5]))) : 16;
  const int runs = argc > 6 ? std::max(1, std::atoi(argv[6])) : 3;
  const std::string recv = ReadFile(argv[1]), ping = ReadFile(argv[2]);
  const std::string flashApp = argv[3], appRun = argv[4];
  char tmpl[] = "/tmp/zel-uartbench-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const auto stream = zelbench::Stream(size_t(mib) << 20);
  const auto image = FlashImage();

  std::vector<double> appRx, natRx, appRt, natRt, appFl, stmFl;
  bool ok = true;
  for (int i = 0; i < runs && ok; ++i) {
    appRx.push_back(zelbench::AppReceive(recv, stream));
    natRx.push_back(zelbench::NativeReceive(stream));
    appRt.push_back(AppRoundTrip(ping));
    natRt.push_back(NativeRoundTrip());
    appFl.push_back(AppFlash(appRun, flashApp, image));
    stmFl.push_back(Stm32flash(image, dir));
    for (auto* v : {&appRx, &natRx, &appRt, &natRt, &appFl, &stmFl}) ok = ok && v->back() > 0;
    std::fprintf(stderr, "run %d: receive %.2f / %.2f MB/s, round trip %.1f / %.1f us, flash %.3f / %.3f s"
                 " (App ms connect erase write read, hex: %s; stm32flash ms -w -r: %s)\n",
                 i + 1, appRx.back(), natRx.back(), appRt.back(), natRt.back(), appFl.back(), stmFl.back(),
                 lastAppPhases.c_str(), lastFlashPhases.c_str());
  }
  std::filesystem::remove_all(dir);
  if (!ok) {
    std::fprintf(stderr, "uart_app_bench: a run failed (%.0f %.0f %.0f %.0f %.0f %.0f)\n", appRx.back(),
                 natRx.back(), appRt.back(), natRt.back(), appFl.back(), stmFl.back());
    return 1;
  }
  const double ar = Median(appRx), nr = Median(natRx), at = Median(appRt), nt = Median(natRt);
  const double af = Median(appFl), sf = Median(stmFl);
  std::printf("receive %u MiB: App SvcUartGetByte %.2f MB/s, native 4 KiB reader %.2f MB/s, ratio %.3f"
              " (target >= 20 MB/s and >= 0.3)\n",
              mib, ar, nr, ar / nr);
  std::printf("one-byte round trip: App %.1f us, native %.1f us, ratio %.2f (target: the native figure)\n", at,
              nt, at / nt);
  std::printf("flash 128 KiB: App through the host calls %.3f s, stm32flash -w then -r %.3f s, ratio %.2f"
              " (target <= 1.2)\n",
              af, sf, af / sf);
  return 0;
}
