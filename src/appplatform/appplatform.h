// The App platform's state and its ties to the simulator, the serial engine
// and the GUI: the host-call bridge (hostcall.cpp), the main-App runner and
// the stop protocol (apprunner.cpp), and the synchronised wrappers through
// which App-facing code reaches the GUI from either thread. Qt-free: the main
// window is reached through the interfaces it implements (AppHost), the
// settings an App road keeps as a part of its settings record, and the
// package and data-file services of the security manager through another
// interface.
//
// The program has one AppPlatform (over TheSim() and rscom1); tests make
// fresh ones over their own simulator and engine.
//
//   AppPlatform app(sim, engine, window.HostParts(), security, &screen, pool, packages);
//
// From its construction to its end the platform is the engine's main-App runner, the
// simulator's host-call, poll and bank-switch hooks and the engine's boot-wait hook, and its
// State is the security context's App state.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "appstate/apphostwindow.h"
#include "appstate/appservices.h"
#include "appstate/appstate.h"
#include "zelapp_words.h"  // appkit/include: the gate numbers and fixed words, shared with the App kit
#include "serial/rscom.h"
#include "thumbsim1/sim.h"

namespace zel {

class AppUiHost;
class SecurityContext;

// Host-call gates: gate k (the kit's ZEL_SVC_*) at kHostCallGateBase + 8 k.
constexpr uint32_t kHostCallGateBase = ZEL_GATE_BASE;
constexpr uint32_t kHostCallGateCount = ZEL_SVC_BOOT_READOUT_UNPROTECT + 1;  // 0x20010001 .. 0x20010469
constexpr uint32_t HostCallGate(uint32_t k) { return kHostCallGateBase + ZEL_GATE_STEP * k; }

constexpr uint32_t kPlatformTag = ZEL_PLATFORM_TAG;
constexpr uint32_t kIdentityPreload = ZEL_IDENTITY_PRELOAD;
constexpr uint32_t kIdentityLoader = ZEL_IDENTITY_LOADER;
constexpr uint32_t kHandshakeWord = ZEL_HANDSHAKE_WORD;
static_assert(kHandshakeWord >= 1000000000u && kHandshakeWord < 0x80000000u,
              "the handshake word has ten digits and stays positive");

// Texts of the run and the stop.
inline constexpr const char* kMcuAppStartLine = "Mcu App Start...\r\n";
inline constexpr const char* kMcuAppEndLine = "\r\nMcu App End...";
inline constexpr const char* kStopAppLine = "\r\nStop App\r\n";
inline constexpr const char* kHostCallRefused = "Host call refused: ";

// The stop of a RunApp click while the main App runs, which a close of the port asks of the
// App that holds the port (the main App, or a pre-load or loader App): the line
// "\r\nStop App\r\n" (StopLineShown), then the stop words of the click (StopKind::RunClick).
void StopRunningApp(rscom& engine, std::atomic<uint32_t>& stopBit);

// Why the last run ended, for the headless runner and tests.
enum class AppRunEnd { None, Fault, Stop };

// The screen of a platform that has none (the headless runner, tests of the bridge): every
// sub-code of gate 0x20010121 (SvcScreenUi) answers -1.
inline constexpr AppUiHost* kNoAppScreen = nullptr;

// The data pool of the segments: the simulation buffer (the main window maps it when made;
// the headless runner holds one in memory for its data files), or none.
struct AppDataPool {
  uint8_t* data = nullptr;
  uint64_t size = 0;
};
inline constexpr AppDataPool kNoDataPool{};

// The package and data-file services of a platform without a security manager's (the
// headless runner, tests of the bridge): a FakeAppPackageServices that builds nothing.
inline const std::shared_ptr<AppPackageServices> kNoPackageServices{};

class AppPlatform final : public McuAppRunner {
 public:
  // host: the main window, part by part (a DoNothingWindow's parts where there is none);
  // security: the security manager's context, which owns the current report file and
  // KpfInfoBlock; screenUi: the screen behind gate 0x20010121 (SvcScreenUi), or kNoAppScreen;
  // pool: the segments' data pool (State.SimDataPool), or kNoDataPool; packages: the package
  // and data-file services (BuildZelPkg, SelectAppDataFile), or kNoPackageServices. Each
  // outlives the platform.
  AppPlatform(ThumbSim& sim, rscom& engine, const AppHost& host, SecurityContext& security,
              AppUiHost* screenUi, AppDataPool pool, std::shared_ptr<AppPackageServices> packages);
  ~AppPlatform();
  AppPlatform(const AppPlatform&) = delete;
  AppPlatform& operator=(const AppPlatform&) = delete;

  ThumbSim& Sim;
  rscom& Engine;
  // The main window, part by part.
  const AppHost Host;
  // The settings an App road keeps: the window's (Host.settings).
  RoadSettings& Settings() const { return Host.settings; }
  // The screen behind gate 0x20010121 (SvcScreenUi); kNoAppScreen: the gate answers -1.
  AppUiHost* const UiHost;

  // Package and data-file services (BuildZelPkg, SelectAppDataFile).
  AppPackageServices& PackageServices() const { return *services_; }

  // ------------------------------------------------------------ host calls
  // The bridge (hostcall.cpp): 1 a gate handled the call, 0 no gate at the
  // target, -1 the call faults the App (a refusal, or a segment range).
  int HostCallDispatch(uint32_t target);
  // Said by a gate whose call changed nothing but registers: the simulator's
  // run loop then keeps its code windows and translations without a look.
  void ChangedRegistersOnly() { registersOnly_ = true; }

  // ------------------------------------------------------------ words the gates share
  std::atomic<uint32_t> HandshakeWord{kHandshakeWord};
  std::atomic<uint32_t> IdentityWord{kIdentityLoader};
  std::string GetProjectText() const;
  void SetProjectText(const std::string& t);
  // The shared state: data segments, pool, bank store and map, App texts
  // (filled by the loading road; the security manager reaches it too).
  AppState State;
  // The security manager's context, which owns the current report file and
  // KpfInfoBlock (the header part of the programming file last built; zeros
  // until one is built).
  SecurityContext& SecurityCtx() const { return security_; }

  // ------------------------------------------------------------ runs
  // The main-App runner (called by the engine's read loop on the serial
  // thread): -1 when no run was requested (AppRunState is not 1), else runs
  // the prepared main App to its end and returns 0.
  int RunMcuApp(rscom& e) override;
  // A pre-load or loader App on the calling (GUI) thread with the port
  // claimed (rscom::PortClaim) so the engine's read loop leaves the bytes to
  // the App. Sets OnSerialThreadFlag 0 and AppInputEvent -10000 first.
  void RunLoaderApp();
  // RunApp while the main App runs: AppInputEvent := -2, SimStopRequest bit 0,
  // BootStopRequest := 1 and the line "\r\nStop App\r\n".
  void RequestStop();
  // How the last run ended (fault, stop) and its length.
  AppRunEnd LastRunEnd() const { return lastEnd_.load(); }
  uint64_t LastRunMs() const { return lastRunMs_.load(); }

  // True when an App run must give up its waits: SimStopRequest bit 0 or
  // BootStopRequest.
  bool StopRequested() const;

  // ------------------------------------------------------------ GUI
  // Runs fn through the window's RunOnGuiThread: at once on the GUI thread,
  // else as a blocking call into it. Chosen by the calling thread, never by
  // OnSerialThreadFlag (it stays 1 after a main-App run).
  void OnGui(const std::function<void()>& fn);
  // A routine of one of the window's parts, through OnGui.
  template <class Part>
  void OnGui(Part& part, void (Part::*routine)()) {
    OnGui([&part, routine] { (part.*routine)(); });
  }
  // (The events, the screen's repaint and the caption go through the engine's synchronised
  // wrappers, rscom::SyncProcessMessages and SyncRepaintScreen.)
  void SyncApplyLayout() { OnGui(Host.chrome, &AppChromeHost::ApplyLayout); }
  bool OnGuiThread() const { return Host.gui.OnGuiThread(); }
  // On the GUI thread: processes events when about 50 ms have passed since
  // the last time, so a busy App leaves the window alive. Elsewhere nothing.
  void PollGuiEvents();

  // Milliseconds of the platform's clock and its sleep (tests and the fuzzer
  // inject a fake).
  std::function<uint64_t()> NowMs;
  std::function<void(uint32_t ms)> SleepMs;

 private:
  void Install();
  void EndRunAsRefused(uint32_t gate, uint32_t address);
  friend struct HostCalls;

  SecurityContext& security_;
  std::shared_ptr<AppPackageServices> services_;
  std::atomic<AppRunEnd> lastEnd_{AppRunEnd::None};
  std::atomic<uint64_t> lastRunMs_{0};
  uint64_t lastPollMs_ = 0;
  bool registersOnly_ = false;  // the current host call changed registers only
};

}  // namespace zel
