// Speed of the host-call bridge.
//
//   appplatform_bench NULL_LOOP.hex UART_STREAM.hex [SEG_CRC.hex]
//
// NULL_LOOP: a main App that calls SvcNull in a loop (and logs "calls N");
// run as the main-App runner runs it, without a port. Prints calls per
// second. UART_STREAM: a main App that sends 4 KiB blocks with SvcUartSend
// (and logs "bytes N") to a peer that reads everything on the far end of a
// socat pseudo-terminal pair. Prints MB/s. Each is run three times and the
// fastest counts. SEG_CRC: a main App that reads a 64 MiB data segment in
// 4 KiB chunks with SvcSegmentRead and runs SvcCrc32Words over each (and logs
// "segcrc CRC BYTES"); the CRC is checked against the host's. Prints MB/s.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appplatform/appplatform.h"
#include "appplatform/runimage.h"
#include "common/no_window.h"
#include "common/pty_pair.h"
#include "util/clock.h"
#include "util/crc.h"

namespace {

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The number after prefix in the last output line that starts with it.
uint64_t LoggedNumber(zel::rscom& e, const std::string& prefix) {
  uint64_t v = 0;
  for (const auto& l : e.GetOutputLines())
    if (l.rfind(prefix, 0) == 0) v = std::stoull(l.substr(prefix.size()));
  return v;
}

double MicrosNow() { return double(zel::MonotonicUs()); }

// Runs the main image as the main-App runner runs it, without a port, after
// emptying the output lines; its seconds, or -1 when the image does not load.
double TimedMainRun(zel::ThumbSim& sim, zel::rscom& engine, zel::AppPlatform& app, const std::string& text,
                    const char* image) {
  if (zel::PrepareRunImage(sim, text, false) != 0) {
    std::fprintf(stderr, "appplatform_bench: %s does not load\n", image);
    return -1;
  }
  engine.ClearOutputLines();
  engine.AppRunState = 1;
  const double t0 = MicrosNow();
  app.RunMcuApp(engine);
  return (MicrosNow() - t0) / 1e6;
}

int BenchNull(const char* image) {
  auto sim = std::make_unique<zel::ThumbSim>();
  zel::rscom engine;
  zeltest::NoWindow noWindow;
  zel::AppPlatform app(*sim, engine, noWindow.Parts(), noWindow.security, zel::kNoAppScreen, zel::kNoDataPool,
                       zel::kNoPackageServices);
  const std::string text = ReadFile(image);
  double best = 0;
  uint64_t calls = 0;
  for (int run = 0; run < 3; ++run) {
    const double s = TimedMainRun(*sim, engine, app, text, image);
    if (s < 0) return 2;
    calls = LoggedNumber(engine, "calls ");
    if (calls && s > 0) best = std::max(best, double(calls) / s);
  }
  std::printf("SvcNull calls %llu, %.1f million calls/s\n", static_cast<unsigned long long>(calls),
              best / 1e6);
  return calls ? 0 : 1;
}

int BenchUart(const char* image) {
  zeltest::PtyPair pair;
  if (!pair.ok()) {
    std::fprintf(stderr, "appplatform_bench: no socat pair\n");
    return 2;
  }
  zeltest::ExtraPortsEnv env(pair.enginePath());
  auto sim = std::make_unique<zel::ThumbSim>();
  zel::rscom engine;
  zeltest::NoWindow noWindow;
  zel::AppPlatform app(*sim, engine, noWindow.Parts(), noWindow.security, zel::kNoAppScreen, zel::kNoDataPool,
                       zel::kNoPackageServices);
  engine.BaudRate = 2000000;
  engine.SetSelectedPortName(pair.enginePath());
  engine.RequestOpen();
  const uint64_t w0 = zel::MonotonicMs();
  while (engine.PortState.load() != zel::kPortOpen && zel::MonotonicMs() - w0 < 10000) zel::SleepMs(1);
  if (engine.PortState.load() != zel::kPortOpen) {
    std::fprintf(stderr, "appplatform_bench: the port does not open\n");
    return 2;
  }
  // The peer reads everything as it comes.
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> received{0};
  std::thread peer([&] {
    uint8_t buf[65536];
    while (!stop.load()) {
      struct pollfd p {
        pair.peerFd(), POLLIN, 0
      };
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t r = ::read(pair.peerFd(), buf, sizeof buf);
      if (r > 0) received += uint64_t(r);
    }
  });
  const std::string text = ReadFile(image);
  double best = 0;
  uint64_t bytes = 0;
  for (int run = 0; run < 3; ++run) {
    if (zel::PrepareRunImage(*sim, text, false) != 0) break;
    engine.ClearOutputLines();
    const uint64_t before = received.load();
    engine.AppRunState = 1;
    const double t0 = MicrosNow();
    while (engine.AppRunState.load() != 0 || app.LastRunEnd() == zel::AppRunEnd::None) zel::SleepMs(1);
    bytes = LoggedNumber(engine, "bytes ");
    while (received.load() - before < bytes && MicrosNow() - t0 < 60e6) zel::SleepMs(1);
    const double s = (MicrosNow() - t0) / 1e6;
    if (bytes && s > 0) best = std::max(best, double(bytes) / s);
    app.LastRunEnd();
    zel::SleepMs(150);  // the engine's pause after a run
  }
  stop = true;
  peer.join();
  engine.Shutdown();
  std::printf("SvcUartSend bytes %llu, %.2f MB/s\n", static_cast<unsigned long long>(bytes), best / 1e6);
  return bytes ? 0 : 1;
}

int BenchSegment(const char* image) {
  constexpr uint32_t kSize = 64u << 20, kChunk = 4096;
  std::vector<uint8_t> pool(kSize);
  uint32_t x = 1;
  for (uint8_t& b : pool) b = uint8_t((x = x * 1664525u + 1013904223u) >> 24);
  uint32_t want = 0xFFFFFFFFu;
  for (uint32_t off = 0; off < kSize; off += kChunk)
    want = zel::Crc32Words(pool.data() + off, kChunk / 4, want);

  auto sim = std::make_unique<zel::ThumbSim>();
  zel::rscom engine;
  zeltest::NoWindow noWindow;
  zel::AppPlatform app(*sim, engine, noWindow.Parts(), noWindow.security, zel::kNoAppScreen, zel::kNoDataPool,
                       zel::kNoPackageServices);
  zel::AppState& seg = app.State;
  seg.SimDataPool = pool.data();
  seg.SimBufferSize = kSize;
  seg.SegmentCount = 1;
  seg.SegmentTable[0].StartAddress = 0x08000000;
  seg.SegmentTable[0].MaxLength = kSize;
  seg.SegmentTable[0].LoadedLength = kSize;
  const std::string text = ReadFile(image);
  double best = 0;
  bool ok = false;
  for (int run = 0; run < 3; ++run) {
    const double s = TimedMainRun(*sim, engine, app, text, image);
    if (s < 0) return 2;
    char line[64];
    std::snprintf(line, sizeof line, "segcrc %08X %08X", want, kSize);
    ok = false;
    for (const auto& l : engine.GetOutputLines()) ok = ok || l == line;
    if (ok && s > 0) best = std::max(best, double(kSize) / s);
  }
  std::printf("SvcSegmentRead + SvcCrc32Words over 64 MiB in 4 KiB chunks: %.1f MB/s%s\n", best / 1e6,
              ok ? "" : " (CRC WRONG)");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: appplatform_bench NULL_LOOP.hex UART_STREAM.hex [SEG_CRC.hex]\n");
    return 2;
  }
  const int a = BenchNull(argv[1]);
  const int b = BenchUart(argv[2]);
  const int c = argc == 4 ? BenchSegment(argv[3]) : 0;
  return a ? a : b ? b : c;
}
