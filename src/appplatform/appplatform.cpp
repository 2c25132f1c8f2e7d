// The App platform's state, its installation in the simulator and the GUI
// wrappers.
#include "appplatform/appplatform.h"

#include "security/securitycontext.h"
#include "util/clock.h"

namespace zel {

AppPlatform::AppPlatform(ThumbSim& sim, rscom& engine, const AppHost& host, SecurityContext& security,
                         AppUiHost* screenUi)
    : Sim(sim),
      Engine(engine),
      Host(host),
      UiHost(screenUi),
      security_(security),
      services_(std::make_shared<FakeAppPackageServices>()) {
  State.Sim = &sim;
  NowMs = [] { return MonotonicMs(); };
  SleepMs = [](uint32_t ms) { zel::SleepMs(ms); };
  Engine.AttachRunner(*this);
}

AppPlatform::~AppPlatform() {
  if (Sim.HostCallHook) Sim.HostCallHook = nullptr;
  if (Sim.PollHook) Sim.PollHook = nullptr;
  if (Sim.BankSwitchHook == SimHook) Sim.BankSwitchHook = nullptr;
  Engine.SetBootWaitHook(nullptr);
  Engine.DetachRunner(*this);
}

void AppPlatform::SetPackageServices(std::shared_ptr<AppPackageServices> s) {
  services_ = s ? std::move(s) : std::make_shared<FakeAppPackageServices>();
}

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
