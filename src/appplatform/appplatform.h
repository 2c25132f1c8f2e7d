// The App platform's state and its ties to the simulator, the serial engine
// and the GUI: the host-call bridge (hostcall.cpp), the main-App runner and
// the stop protocol (apprunner.cpp), and the synchronised wrappers through
// which App-facing code reaches the GUI from either thread. Qt-free: the GUI
// routines are injected as functions (AppGuiFunctions), and the package and
// data-file services of the security manager through an interface.
//
// The program has one AppPlatform (over TheSim() and rscom1); tests make
// fresh ones over their own simulator and engine.
//
//   AppPlatform app(sim, engine);
//   app.Gui = {...};               // the main window's routines (may be empty)
//   app.Install();                 // sim.HostCallHook and sim.PollHook
//   hooks.RunMcuApp = [&](rscom& e) { return app.RunMcuApp(e); };
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "appplatform/appservices.h"
#include "appplatform/appstate.h"
#include "zelplatform_ids.h"  // appkit/include: shared with the App kit
#include "serial/rscom.h"
#include "thumbsim1/sim.h"

namespace zel {

class AppUiHost;
class SecurityContext;

// Host-call gates: gate k at kHostCallGateBase + 8 k.
constexpr uint32_t kHostCallGateBase = ZEL_GATE_BASE;
constexpr uint32_t kHostCallGateCount = 142;  // 0x20010001 .. 0x20010469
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

// The GUI routines the App platform calls. Every member may be empty (then
// the call does nothing); the program fills them from the main window, tests
// and the headless runner with their own. They are always called through
// AppPlatform::OnGui, never directly from App code.
struct AppGuiFunctions {
  // Runs fn on the GUI thread and returns when it has run; on the GUI thread
  // itself it runs fn at once. Empty: fn runs on the calling thread.
  std::function<void(const std::function<void()>& fn)> RunOnGuiThread;
  // True on the GUI thread (the thread that processes events). Empty: false.
  std::function<bool()> OnGuiThread;
  // The routines of the six wrappers of the App runner.
  std::function<void()> PaintAppScreen;
  std::function<void()> RedrawAppScreen;
  std::function<void()> SetLogReadOnly;
  std::function<void()> ApplyLayout;
  std::function<void()> InsertScrActionRegion;
  std::function<void()> DeleteScrActionRegion;
  // Processing of pending GUI events, and the caption.
  std::function<void()> ProcessMessagesNow;
  std::function<void()> RefreshCaption;
  // The security manager's slot number edit box (edSlotNo), as 8-bit text.
  std::function<std::string()> GetSlotText;
  std::function<void(const std::string&)> SetSlotText;
  // The RunApp item's caption: running (StopApp) or idle (RunApp).
  std::function<void(bool running)> SetRunCaption;
  // The main window's AppRunning byte.
  std::function<void(uint8_t)> SetAppRunning;
  // ProgressPos, ProgressTotal and ProgressText of the main window.
  std::function<void(uint32_t pos, uint32_t total, const std::string& text)> SetProgress;
  // ProgressTotal := 0 and the screen panel repainted (end of a main-App run).
  std::function<void()> EndRunProgress;
  // The stored data file of segment n (SegmentFileNames[n], full path).
  std::function<std::string(uint32_t n)> SegmentFileName;
  std::function<void(uint32_t n, const std::string& path)> SetSegmentFileName;
  // The whole text of the log view (reResult), 8-bit with CR LF line ends,
  // and the main window's LogHeaderText (shown above the output lines).
  std::function<std::string()> LogText;
  std::function<void(const std::string& text)> SetLogHeaderText;
  // The main window's LastCodeDir (folder of the last code or data file chosen).
  std::function<std::string()> LastCodeDir;
  std::function<void(const std::string& dir)> SetLastCodeDir;
};

// Why the last run ended, for the headless runner and tests.
enum class AppRunEnd { None, Fault, Stop };

class AppPlatform {
 public:
  AppPlatform(ThumbSim& sim, rscom& engine);
  ~AppPlatform();
  AppPlatform(const AppPlatform&) = delete;
  AppPlatform& operator=(const AppPlatform&) = delete;

  ThumbSim& Sim;
  rscom& Engine;
  AppGuiFunctions Gui;
  // The screen behind gate 0x20010121 (SvcScreenUi); none: the gate answers -1.
  AppUiHost* UiHost = nullptr;

  // Package and data-file services (BuildZelPkg, SelectAppDataFile); a fake
  // until the security manager's come. Never null.
  void SetPackageServices(std::shared_ptr<AppPackageServices> s);
  AppPackageServices& PackageServices() const { return *services_; }

  // Sets the simulator's host-call hook to HostCallDispatch and its poll hook
  // (events on the GUI thread during long runs).
  void Install();

  // ------------------------------------------------------------ host calls
  // The bridge (hostcall.cpp): 1 a gate handled the call, 0 no gate at the
  // target, -1 the call faults the App (a refusal, or a segment range).
  int HostCallDispatch(uint32_t target);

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
  // until one is built); null: the program's one (TheSecurityContext()).
  SecurityContext* Security = nullptr;
  SecurityContext& SecurityCtx() const;

  // ------------------------------------------------------------ runs
  // The main-App runner (called by the engine's read loop on the serial
  // thread): -1 when no run was requested (AppRunState is not 1), else runs
  // the prepared main App to its end and returns 0.
  int RunMcuApp(rscom& e);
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
  // Runs fn through Gui.RunOnGuiThread: at once on the GUI thread, else as a
  // blocking call into it. Chosen by the calling thread, never by
  // OnSerialThreadFlag (it stays 1 after a main-App run).
  void OnGui(const std::function<void()>& fn);
  void SyncPaintAppScreen() { OnGui(Gui.PaintAppScreen); }
  void SyncRedrawAppScreen() { OnGui(Gui.RedrawAppScreen); }
  void SyncSetLogReadOnly() { OnGui(Gui.SetLogReadOnly); }
  void SyncApplyLayout() { OnGui(Gui.ApplyLayout); }
  void SyncInsertScrActionRegion() { OnGui(Gui.InsertScrActionRegion); }
  void SyncDeleteScrActionRegion() { OnGui(Gui.DeleteScrActionRegion); }
  void SyncProcessMessages() { OnGui(Gui.ProcessMessagesNow); }
  // PaintAppScreen, then RefreshCaption, each wrapped separately.
  void SyncRepaintScreen() {
    OnGui(Gui.PaintAppScreen);
    OnGui(Gui.RefreshCaption);
  }
  bool OnGuiThread() const { return Gui.OnGuiThread && Gui.OnGuiThread(); }
  // On the GUI thread: processes events when about 50 ms have passed since
  // the last time, so a busy App leaves the window alive. Elsewhere nothing.
  void PollGuiEvents();

  // Milliseconds of the platform's clock and its sleep (tests and the fuzzer
  // inject a fake).
  std::function<uint64_t()> NowMs;
  std::function<void(uint32_t ms)> SleepMs;

 private:
  void EndRunAsRefused(uint32_t gate, uint32_t address);
  friend struct HostCalls;

  std::shared_ptr<AppPackageServices> services_;
  std::atomic<AppRunEnd> lastEnd_{AppRunEnd::None};
  std::atomic<uint64_t> lastRunMs_{0};
  uint64_t lastPollMs_ = 0;
};

}  // namespace zel
