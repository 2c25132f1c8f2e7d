// The App platform's state, its installation in the simulator and the GUI
// wrappers.
#include "appplatform/appplatform.h"

#include "security/securitycontext.h"
#include "util/clock.h"

namespace zel {

AppPlatform::AppPlatform(ThumbSim& sim, rscom& engine, const AppHost& host, SecurityContext& security,
                         AppUiHost* screenUi, AppDataPool pool, std::shared_ptr<AppPackageServices> packages)
    : Sim(sim),
      Engine(engine),
      Host(host),
      UiHost(screenUi),
      security_(security),
      services_(packages ? std::move(packages) : std::make_shared<FakeAppPackageServices>()) {
  State.Sim = &sim;
  State.SimDataPool = pool.data;
  State.SimBufferSize = pool.data ? pool.size : 0;
  NowMs = [] { return MonotonicMs(); };
  SleepMs = [](uint32_t ms) { zel::SleepMs(ms); };
  security_.AttachAppState(State);
  Install();
  Engine.AttachRunner(*this);
}

AppPlatform::~AppPlatform() {
  if (Sim.HostCallHook) Sim.HostCallHook = nullptr;
  if (Sim.PollHook) Sim.PollHook = nullptr;
  if (Sim.BankSwitchHook == SimHook) Sim.BankSwitchHook = nullptr;
  Engine.SetBootWaitHook(nullptr);
  Engine.DetachRunner(*this);
  security_.DetachAppState(State);
}

// The simulator's host-call hook (HostCallDispatch), its poll hook (events on the GUI thread
// during long runs) and bank-switch hook, and the engine's boot-wait hook.
void AppPlatform::Install() {
  Sim.HostCallHook = [this](ThumbSim&, uint32_t target) {
    registersOnly_ = false;
    const int r = HostCallDispatch(target);
    return r == 1 && registersOnly_ ? kSimHostCallRegistersOnly : r;
  };
  Sim.PollHook = [this](ThumbSim&) { PollGuiEvents(); };
  Sim.BankSwitchHook = SimHook;
  // The bootloader client's waits end within a slice of the App's stop bit
  // too, and keep the window alive when the App runs on the GUI thread.
  Engine.SetBootWaitHook([this] {
    if (Sim.Map.SimStopRequest.load(std::memory_order_relaxed) & 1) Engine.BootStopRequest = 1;
    PollGuiEvents();
  });
}

std::string AppPlatform::GetProjectText() const {
  auto lock = State.Lock();
  return State.ProjectText;
}

void AppPlatform::SetProjectText(const std::string& t) {
  auto lock = State.Lock();
  State.ProjectText = t;
}

bool AppPlatform::StopRequested() const {
  return (Sim.Map.SimStopRequest.load(std::memory_order_relaxed) & 1) != 0 ||
         Engine.BootStopRequest.load() != 0;
}

void AppPlatform::OnGui(const std::function<void()>& fn) {
  if (fn) Host.gui.RunOnGuiThread(fn);
}

void AppPlatform::PollGuiEvents() {
  if (!OnGuiThread()) return;
  const uint64_t now = NowMs();
  if (now - lastPollMs_ < 50) return;
  lastPollMs_ = now;
  Host.gui.ProcessMessagesNow();
}

}  // namespace zel
