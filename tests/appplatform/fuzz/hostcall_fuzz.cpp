// libFuzzer target for the host-call bridge: random gates (and now and then
// any target at all) with random registers over a fixed App memory image,
// under AddressSanitizer and UndefinedBehaviorSanitizer. The first input
// byte picks one of a few memory maps, among them windows at the top of the
// address space and windows larger than their backing. Then each 17 bytes
// are one call: a gate byte and R0..R3.
//
// Waits take no time: the platform's and the engine's clocks are a counter
// that their sleeps advance, and the stop bit is set so delays, byte waits and
// the bootloader client's waits give up at once. The port is the scripted
// fake, opened, its records emptied per input. The segment gates see a small
// pool with a table of edge cases; report files go to a folder of the run's
// own, removed at exit.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "appplatform/appplatform.h"
#include "appstate/slotnumberbox.h"
#include "platform/serialport_fake.h"
#include "security/securitycontext.h"
#include "security/securityenvironment.h"

namespace {

std::filesystem::path TheWorldHome();

// The main window: the segments' data files in its road settings.
struct FuzzWindow {
  zel::RoadSettings settings = [] {
    zel::RoadSettings s;
    for (uint32_t n = 0; n < s.SegmentFileNames.size(); ++n) s.SegmentFileNames[n] = "/data/seg" + std::to_string(n) + ".hex";
    return s;
  }();
};

// The security manager's slot number box.
struct FuzzSlotBox final : zel::SecurityManagerBoxes {
  std::string slot = "12";
  std::string SlotText() const override { return slot; }
  void SetSlotText(const std::string& t) override { slot = t; }
  void ProcessPendingEvents() override {}
  std::string ProgCountText() const override { return {}; }
  int SelectSlot(int&, const std::string&, const std::string&) override { return 2; }
};

// The security manager's environment: the report home as the program's folder, and a browser
// that shows nothing.
struct FuzzEnvironment final : zel::ProgramSecurityEnvironment {
  std::filesystem::path home;
  std::filesystem::path ProgramDir() override { return home; }
  bool OpenInBrowser(const std::string&) override { return true; }
};

struct World {
  zel::FakeSerialPort* port = nullptr;
  std::unique_ptr<zel::rscom> engine;
  std::unique_ptr<zel::ThumbSim> sim;
  std::unique_ptr<zel::AppPlatform> app;
  uint64_t now = 0;
  FuzzWindow window;
  FuzzSlotBox slotBox;
  std::vector<uint8_t> pool = std::vector<uint8_t>(0x10000, 0x5A);
  zel::DoNothingWindow noWindow;  // the rest of the window, and the security manager's
  FuzzEnvironment environment;
  zel::SecurityContext security{noWindow.Parts(), environment};
  std::filesystem::path home;

  World() {
    auto p = std::make_unique<zel::FakeSerialPort>();
    port = p.get();
    engine = std::make_unique<zel::rscom>(std::move(p));
    sim = std::make_unique<zel::ThumbSim>();
    security.AttachBoxes(slotBox);
    app = std::make_unique<zel::AppPlatform>(
        *sim, *engine, zel::AppHost{noWindow, noWindow, noWindow, noWindow, noWindow, window.settings},
        security, zel::kNoAppScreen, zel::kNoDataPool, zel::kNoPackageServices);
    app->NowMs = [this] { return now; };
    app->SleepMs = [this](uint32_t ms) { now += ms; };
    engine->SetClock({[this] { return now; }, [this](uint32_t ms) { now += ms; }});
    home = std::filesystem::temp_directory_path() / ("zel-fuzz-report-" + std::to_string(::getpid()));
    environment.home = home;
    std::atexit([] { std::filesystem::remove_all(TheWorldHome()); });
    // Segments: an ordinary one with a lead area, one at the top of the
    // address space, one whose pool offset lies at the pool's last byte, one
    // past the pool.
    zel::AppState& s = app->State;
    s.SimDataPool = pool.data();
    s.SimBufferSize = pool.size();
    s.SegmentCount = 4;
    const uint32_t rows[4][5] = {{0x08000000, 0x10000, 0x100, 0x1000, 2},
                                 {0xFFFFFF00, 0x200, 0x180, 0x2000, 8191},
                                 {0x20000000, 0x10, 0x10, 0xFFFF, 16385},
                                 {0x00000000, 0x100, 0x100, 0xFFFFFFF0, 0xFFFFFFFF}};
    for (int i = 0; i < 4; ++i) {
      zel::DataSegmentDescriptor& d = s.SegmentTable[i];
      d.StartAddress = rows[i][0], d.MaxLength = rows[i][1], d.LoadedLength = rows[i][2];
      d.PoolOffset = rows[i][3], d.LeadKb = rows[i][4];
    }
    for (size_t i = 0; i < sim->SimFlashBacking.size(); ++i) sim->SimFlashBacking[i] = uint8_t(i * 13 + 7);
  }
};

World& TheWorld() {
  static World* w = new World();
  return *w;
}

std::filesystem::path TheWorldHome() { return TheWorld().home; }

void SetMap(zel::ThumbSim& sim, uint8_t kind) {
  zel::SimMemoryMap& m = sim.Map;
  switch (kind % 4) {
    case 0:  // the main-App map
      m.FlashBase = 0, m.FlashSize = 0x1800, m.Window2Base = 0x1400, m.Window2Size = 0x400;
      m.Window2Offset = 0x1400, m.RamBase = 0x2000A000, m.RamSize = 0x3000;
      break;
    case 1:  // the loader map
      m.FlashBase = 0x08000000, m.FlashSize = 0x100000, m.Window2Base = 0x08000000, m.Window2Size = 0;
      m.Window2Offset = 0, m.RamBase = 0x20400000, m.RamSize = 0x40000;
      break;
    case 2:  // windows at the top of the address space
      m.FlashBase = 0xFFFFF000, m.FlashSize = 0x1000, m.Window2Base = 0xFFFFFF00, m.Window2Size = 0x100;
      m.Window2Offset = 0xFFF00, m.RamBase = 0xFFFF0000, m.RamSize = 0x10000;
      break;
    default:  // windows larger than their backing stores
      m.FlashBase = 0, m.FlashSize = 0x400000, m.Window2Base = 0x10000000, m.Window2Size = 0x200000;
      m.Window2Offset = 0xF0000, m.RamBase = 0x20000000, m.RamSize = 0x100000;
      break;
  }
}

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  World& w = TheWorld();
  zel::ThumbSim& sim = *w.sim;
  SetMap(sim, data[0]);
  sim.Map.SimStopRequest = 1;
  w.port->With([](zel::FakeSerialPort::State& s) {
    s.calls.clear();
    s.written.clear();
    s.input.assign({1, 2, 3});
    s.failConfigure = false;
    return 0;
  });
  if (!w.engine->IsPortOpen()) {
    w.engine->SetPortName("ttyFUZZ");
    w.engine->OpenPort();
  }
  w.engine->ClearOutputLines();
  for (size_t off = 1; off + 17 <= size; off += 17) {
    const uint8_t g = data[off];
    // Mostly gates (bit 0 set or clear); sometimes any target.
    const uint32_t target = g < 0xF0 ? zel::HostCallGate(g % zel::kHostCallGateCount) ^ (g >> 7)
                                     : Le32(data + off + 1) ^ 0x20010000u;
    for (unsigned i = 0; i < 4; ++i) sim.Cpu.R[i] = Le32(data + off + 1 + 4 * i);
    for (unsigned i = 4; i < 16; ++i) sim.Cpu.R[i] = 0xA5A50000u + i;
    w.engine->AppInputEvent = int32_t(Le32(data + off + 1)) % 64 - 8;
    w.app->State.SelectedSegment = data[off + 1] % 4;
    const int r = w.app->HostCallDispatch(target);
    if (r < -1 || r > 1) __builtin_trap();
    for (unsigned i = 4; i < 16; ++i)
      if (sim.Cpu.R[i] != 0xA5A50000u + i) __builtin_trap();
  }
  return 0;
}
