// The bootloader client and the App's serial path against a slow peer: the
// bootloader target of slow_target.py, a Python process on the far end of a
// socat pseudo-terminal pair that answers a little while after each read, as
// USB serial adapters and real bootloaders do. stm32flash runs against the
// same target in the same rounds.
//
//   boot_bench SLOW_TARGET.py BOOT_FLASH.hex UART_RECV.hex [ROUNDS [MIB [READ_DELAY_US]]]
//
// Each round, on fresh pairs and targets (a bootloader 3.1 with Extended Erase):
//   client:      connect, write 128 KiB in 256-byte blocks, read it back, compare;
//                its read figure is the connect and the read;
//   stm32flash:  -w FILE, then -r FILE (-m 8n1 -b 115200), each process whole;
//   App flash:   the boot_flash App through the bootloader gates as the program
//                runs a main App (connect, Get, one Extended Erase of 128 pages,
//                512 writes of 256 bytes, 512 reads, compare): its run;
//   App receive: the uart_recv App takes MIB (default 4) MiB byte by byte with
//                SvcUartGetByte, keeping a running checksum, against a native
//                reader with 4 KiB reads (MB/s);
// then, once, the round trip of one byte through WriteByte and ReadByteTimeout
// against an echoing peer (median of 1000). ROUNDS (default 3) rounds run one
// after the other, each work next to its reference; the medians count. The
// "/round" column is the median of each round's own ratio, and the CPU
// seconds of both sides follow the table: a loaded machine stretches the wall
// times of both. Below the client and App flash rows, an indented row gives
// the same work with the bootloader protocol's fixed pauses taken off (130 ms
// at connect, 20 ms before Get): stm32flash makes none, so what remains
// compares the two serial paths. READ_DELAY_US (default 0) makes the target
// pause that long after each read, as a USB serial adapter answers later
// than a pseudo-terminal; the fixed pauses then weigh less in the ratios.
// Targets: client write+read-back and App flash <= 1.2 x stm32flash; App
// receive >= 20 MB/s and >= 0.3 of the native reader; round trip < 1 ms.
// ROUNDS "client", "appflash" or "apprecv" makes one run of that work alone (for strace or perf).
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "serial/serial_rigs.h"
#include "common/pty_pair.h"
#include "serial/rscom.h"

using namespace zel;
using zelbench::Median;
using zelbench::NowS;

namespace {

constexpr uint32_t kImageBytes = 128 * 1024;
constexpr uint32_t kFlashBase = 0x08000000;
// The protocol's own pauses in a connect that takes three attempts (10 ms,
// then 40 ms before each synchronisation byte) and before Get (20 ms).
constexpr double kConnectPausesS = 0.010 + 3 * 0.040;
constexpr double kGetPauseS = 0.020;

// CPU seconds (user and system) of this process, or of its reaped children.
double CpuSeconds(int who) {
  struct rusage u {};
  ::getrusage(who, &u);
  auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The image boot_flash.c writes: a byte pattern of the address.
std::vector<uint8_t> Image() {
  std::vector<uint8_t> image(kImageBytes);
  for (uint32_t a = 0; a < kImageBytes; ++a) image[a] = uint8_t((a * 2654435761u) >> 24);
  return image;
}

// The slow target on a pair's peer end, from its "ready" line until the
// object goes (SIGTERM).
class SlowTarget {
 public:
  SlowTarget(const std::string& script, const std::string& peerPath, int readDelayUs) {
    int out[2];
    if (::pipe(out) != 0) return;
    const std::string delay = std::to_string(readDelayUs);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      // The system's interpreter first: a wrapper on the PATH may start slowly or talk on stdout.
      for (const char* python : {"/usr/bin/python3", "python3"})
        ::execlp(python, python, script.c_str(), peerPath.c_str(), "--extended", "--read-delay-us", delay.c_str(),
                 static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    char line[16] = {};
    struct pollfd p {
      out[0], POLLIN, 0
    };
    ready_ = pid_ > 0 && ::poll(&p, 1, 60000) > 0 && ::read(out[0], line, sizeof line - 1) > 0 &&
             std::strncmp(line, "ready", 5) == 0;
    if (!ready_) std::fprintf(stderr, "boot_bench: the slow target did not start (it said \"%s\")\n", line);
    ::close(out[0]);
  }
  ~SlowTarget() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  SlowTarget(const SlowTarget&) = delete;
  SlowTarget& operator=(const SlowTarget&) = delete;
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

struct Setup {
  std::string script;
  int readDelayUs = 0;
};

// A pair with the slow target on its peer end.
struct SlowPair {
  explicit SlowPair(const Setup& s) : target(s.script, pair.peerPath(), s.readDelayUs) {}
  bool ok() const { return pair.ok() && target.ready(); }
  zeltest::PtyPair pair;
  SlowTarget target;
};

// Seconds of the client's connect, write and read-back; negative on a failure.
struct ClientTimes {
  double connect = -1, write = -1, read = -1;
  double cpu = -1;  // CPU seconds of the whole run
};

ClientTimes ClientRun(const Setup& setup, const std::vector<uint8_t>& image) {
  ClientTimes t;
  SlowPair sp(setup);
  if (!sp.ok()) return t;
  zeltest::ExtraPortsEnv env(sp.pair.enginePath());
  rscom engine;
  engine.SetPortName(sp.pair.enginePath());
  if (engine.OpenPort() != 0) return t;
  const double c0 = CpuSeconds(RUSAGE_SELF);
  const double t0 = NowS();
  if (engine.BootConnect(5000) != 0) {
    std::fprintf(stderr, "boot_bench: the client did not connect:\n%s", engine.OutputLinesText().c_str());
    return t;
  }
  const double tc = NowS();
  for (uint32_t off = 0; off < kImageBytes; off += 256)
    if (engine.BootWriteMemory(kFlashBase + off, image.data() + off, 256) != 256) return t;
  const double tw = NowS();
  std::vector<uint8_t> back(kImageBytes);
  for (uint32_t off = 0; off < kImageBytes; off += 256)
    if (engine.BootReadMemory(kFlashBase + off, back.data() + off, 256) != 256) return t;
  const double t1 = NowS();
  if (back != image) return t;
  t = {tc - t0, tw - tc, t1 - tw, CpuSeconds(RUSAGE_SELF) - c0};
  return t;
}

// Seconds of stm32flash -w and of -r against one target; negative on a failure.
struct FlashTimes {
  double write = -1, read = -1;
  double cpu = -1;  // CPU seconds of both processes
};

FlashTimes Stm32flashRun(const Setup& setup, const std::vector<uint8_t>& image, const std::string& dir) {
  FlashTimes t;
  SlowPair sp(setup);
  if (!sp.ok()) return t;
  const std::string in = dir + "/in.bin", out = dir + "/out.bin";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  std::filesystem::remove(out);
  const std::string cmd = "timeout 300 stm32flash -m 8n1 -b 115200 ";
  const double c0 = CpuSeconds(RUSAGE_CHILDREN);
  const double t0 = NowS();
  if (!zelbench::RunQuiet(cmd + "-w " + in + " " + sp.pair.enginePath())) return t;
  const double t1 = NowS();
  char start[32];
  std::snprintf(start, sizeof start, "0x%08X:%u", kFlashBase, kImageBytes);
  if (!zelbench::RunQuiet(cmd + "-r " + out + " -S " + start + " " + sp.pair.enginePath())) return t;
  const double t2 = NowS();
  const std::string back = ReadFile(out);
  if (back.size() != image.size() || std::memcmp(back.data(), image.data(), image.size()) != 0) return t;
  t = {t1 - t0, t2 - t1, CpuSeconds(RUSAGE_CHILDREN) - c0};
  return t;
}

// Seconds of the boot_flash App's run through the gates, or a negative value.
// lastAppCpu: CPU seconds of this process meanwhile (the engine thread
// running the App, and the rig's wait for its end).
std::string lastAppPhases;
double lastAppCpu = -1;
double AppFlash(const Setup& setup, const std::string& hex) {
  SlowPair sp(setup);
  if (!sp.ok()) return -1;
  zelbench::AppRig rig(sp.pair.enginePath());
  if (!rig.Open()) return -1;
  const double c0 = CpuSeconds(RUSAGE_SELF);
  if (!rig.Run(hex, [] {})) return -2;
  lastAppCpu = CpuSeconds(RUSAGE_SELF) - c0;
  if (zelbench::LoggedNumber(rig.engine, "flashed ") != int64_t(kImageBytes)) {
    std::fprintf(stderr, "boot_bench: the App said:\n%s", rig.engine.OutputLinesText().c_str());
    return -3;
  }
  lastAppPhases.clear();
  for (const auto& l : rig.engine.GetOutputLines())
    if (l.rfind("ms", 0) == 0) lastAppPhases = l.substr(0, l.find_last_not_of("\r\n") + 1);
  return double(rig.app.LastRunMs()) / 1000.0;
}

// Median round trip in milliseconds, or a negative value.
double RoundTripMedianMs(int rounds) {
  zeltest::PtyPair pair;
  if (!pair.ok()) return -1;
  zeltest::ExtraPortsEnv env(pair.enginePath());
  std::atomic<bool> stop{false};
  std::thread echo([&] { zelbench::Echo(pair.peerFd(), stop); });
  rscom engine;
  engine.SetPortName(pair.enginePath());
  double result = -2;
  if (engine.OpenPort() == 0) {
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
      const uint8_t out = static_cast<uint8_t>(i);
      uint8_t in = 0;
      const double t0 = NowS();
      if (!engine.WriteByte(out) || !engine.ReadByteTimeout(&in, 1000) || in != out) {
        ms.clear();
        break;
      }
      ms.push_back((NowS() - t0) * 1000.0);
    }
    result = ms.empty() ? -3 : Median(ms);
  }
  stop = true;
  echo.join();
  return result;
}

std::string LoadText() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 7) {
    std::fprintf(stderr,
                 "usage: boot_bench SLOW_TARGET.py BOOT_FLASH.hex UART_RECV.hex [ROUNDS [MIB [READ_DELAY_US]]]\n");
    return 2;
  }
  Setup setup;
  setup.script = argv[1];
  const std::string flashHex = ReadFile(argv[2]), recvHex = ReadFile(argv[3]);
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
  const size_t mib = argc > 5 ? size_t(std::max(1, std::atoi(argv[5]))) : 4;
  setup.readDelayUs = argc > 6 ? std::max(0, std::atoi(argv[6])) : 0;
  if (flashHex.empty() || recvHex.empty()) {
    std::fprintf(stderr, "boot_bench: an App image is missing\n");
    return 2;
  }
  char tmpl[] = "/tmp/zel-bootbench-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const auto image = Image();
  const auto stream = zelbench::Stream(mib << 20);
  std::printf("load before: %s\n", LoadText().c_str());

  // ROUNDS "client", "appflash" or "apprecv": one run of that work alone, to watch its system calls.
  if (argc > 4 && std::strcmp(argv[4], "client") == 0) {
    const ClientTimes c = ClientRun(setup, image);
    std::printf("client connect %.3f write %.3f read %.3f s\n", c.connect, c.write, c.read);
    std::filesystem::remove_all(dir);
    return c.read > 0 ? 0 : 1;
  }
  if (argc > 4 && std::strcmp(argv[4], "appflash") == 0) {
    const double s = AppFlash(setup, flashHex);
    std::printf("App flash %.3f s (%s, hex)\n", s, lastAppPhases.c_str());
    std::filesystem::remove_all(dir);
    return s > 0 ? 0 : 1;
  }
  if (argc > 4 && std::strcmp(argv[4], "apprecv") == 0) {
    const double ar = zelbench::AppReceive(recvHex, stream);
    std::printf("App receive %.2f MB/s\n", ar);
    std::filesystem::remove_all(dir);
    return ar > 0 ? 0 : 1;
  }
  std::vector<double> cWR, cR, fWR, fR, appFl, appRx, natRx;
  // Per round: the ratios (both works met the same load), and CPU seconds.
  std::vector<double> rWR, rR, rFl, rRx, cpuC, cpuF, cpuA;
  bool ok = true;
  for (int i = 0; i < rounds && ok; ++i) {
    const ClientTimes c = ClientRun(setup, image);
    const FlashTimes f = Stm32flashRun(setup, image, dir);
    const double af = AppFlash(setup, flashHex);
    const double ar = zelbench::AppReceive(recvHex, stream);
    const double nr = zelbench::NativeReceive(stream);
    ok = c.read > 0 && f.read > 0 && af > 0 && ar > 0 && nr > 0;
    std::fprintf(stderr,
                 "round %d: client connect %.3f write %.3f read %.3f s; stm32flash -w %.3f -r %.3f s;"
                 " App flash %.3f s (%s, hex); App receive %.2f MB/s, native %.2f MB/s\n",
                 i + 1, c.connect, c.write, c.read, f.write, f.read, af, lastAppPhases.c_str(), ar, nr);
    rWR.push_back((c.connect + c.write + c.read) / (f.write + f.read));
    rR.push_back((c.connect + c.read) / f.read);
    rFl.push_back(af / (f.write + f.read));
    rRx.push_back(ar / nr);
    cpuC.push_back(c.cpu);
    cpuF.push_back(f.cpu);
    cpuA.push_back(lastAppCpu);
    cWR.push_back(c.connect + c.write + c.read);
    cR.push_back(c.connect + c.read);
    fWR.push_back(f.write + f.read);
    fR.push_back(f.read);
    appFl.push_back(af);
    appRx.push_back(ar);
    natRx.push_back(nr);
  }
  std::filesystem::remove_all(dir);
  if (!ok) {
    std::printf("a round failed\n");
    return 1;
  }
  const double rt = RoundTripMedianMs(1000);
  std::printf("slow peer: slow_target.py, read delay %d us; medians of %d rounds\n", setup.readDelayUs, rounds);
  std::printf("%-48s %9s %9s %6s %6s %s\n", "work (128 KiB)", "this", "reference", "ratio", "/round", "goal");
  auto row = [](const char* what, double a, double b, double perRound, const char* goal) {
    std::printf("%-48s %8.3fs %8.3fs %6.2f %6.2f %s\n", what, a, b, a / b, perRound, goal);
  };
  // The bootloader protocol pauses before each synchronisation byte and
  // before Get; stm32flash makes no such pause. The indented rows take the
  // pauses' fixed length off this side, so what remains compares the paths.
  auto lessPauses = [&](const std::vector<double>& mine, double pausesS, std::vector<double>* perRound) {
    std::vector<double> out;
    for (size_t i = 0; i < mine.size(); ++i) {
      out.push_back(mine[i] - pausesS);
      perRound->push_back(out.back() / fWR[i]);
    }
    return Median(out);
  };
  std::vector<double> rWRp, rFlp;
  row("client write + read back / stm32flash -w, -r", Median(cWR), Median(fWR), Median(rWR), "<= 1.2");
  const double cWRp = lessPauses(cWR, kConnectPausesS, &rWRp);
  row("  the same, less 130 ms of protocol pauses", cWRp, Median(fWR), Median(rWRp), "");
  row("client connect + read / stm32flash -r", Median(cR), Median(fR), Median(rR), "<= 1.2");
  row("App flash through the gates / stm32flash -w, -r", Median(appFl), Median(fWR), Median(rFl), "<= 1.2");
  const double appFlp = lessPauses(appFl, kConnectPausesS + kGetPauseS, &rFlp);
  row("  the same, less 150 ms of protocol pauses", appFlp, Median(fWR), Median(rFlp), "");
  const double ar = Median(appRx), nr = Median(natRx);
  std::printf("%-48s %6.2fMB/s %6.2fMB/s %6.3f %6.3f %s\n", "App receive byte by byte / native 4 KiB reads", ar,
              nr, ar / nr, Median(rRx), ">= 20 MB/s and >= 0.3");
  std::printf("CPU seconds (medians): client %.3f, App flash %.3f (process), stm32flash -w and -r %.3f\n",
              Median(cpuC), Median(cpuA), Median(cpuF));
  std::printf("round trip, median of 1000: %.3f ms (target < 1)\n", rt);
  std::printf("load after: %s\n", LoadText().c_str());
  return rt > 0 ? 0 : 1;
}
