// The main-App runner on the serial thread, loader-stage runs on the calling
// thread, and the stop request.
#include <string>

#include "appplatform/appplatform.h"
#include "platform/uiservices.h"

namespace zel {

namespace {

// Records how a run ended: a fault (the App's own end), or the stop request.
AppRunEnd RunEnd(const ThumbSim& sim) {
  if (sim.Cpu.FaultFlags & 1) return AppRunEnd::Fault;
  return AppRunEnd::Stop;
}

}  // namespace

int AppPlatform::RunMcuApp(rscom& e) {
  // Only a requested run starts, and it is taken from 1 to 2 in one step: a
  // new load that resets the word meanwhile cannot race a starting App.
  int32_t requested = 1;
  if (!e.AppRunState.compare_exchange_strong(requested, 2)) return -1;
  // The dialogs the App asks for are its own: a stop of the App ends them, and no other.
  const JobDialogScope job;
  OnGui([&] { Host.run.SetAppRunning(true); });
  const uint64_t t0 = NowMs();
  // The flag comes before the start line: the line reaches the log view
  // through the synchronised call, which runs directly while the flag is 0
  // (a loading road leaves it 0), and the log view belongs to the GUI thread.
  e.OnSerialThreadFlag = 1;
  e.SetStatusText(kMcuAppStartLine);
  e.AppendOutputLine(e.GetStatusText());
  OnGui([&] { Host.run.ShowRunItem(AppRunHost::RunItem::Running); });
  e.AppInputEvent = kAppInputNone;

  lastEnd_ = AppRunEnd::None;
  SimRun(Sim);
  lastEnd_ = RunEnd(Sim);
  // The App's own settings end with it, before the window hears of its end: a RunApp click
  // then takes the port at once.
  e.EndMainAppRun();

  OnGui([&] { Host.run.ShowRunItem(AppRunHost::RunItem::Idle); });
  const uint64_t ms = NowMs() - t0;
  lastRunMs_ = ms;
  e.SetStatusText(std::string(kMcuAppEndLine) + std::to_string(ms) + "ms");
  e.AppendOutputLine(e.GetStatusText());
  OnGui(Host.screen, &AppScreenHost::EndRunProgress);
  e.AppRunState = 0;
  OnGui([&] { Host.run.SetAppRunning(false); });
  // A stop of this App stood until its end; the next job's dialogs are shown again.
  Ui().BeginJobDialogs();
  return 0;
}

void AppPlatform::RunLoaderApp() {
  // The engine's read loop stays out of the port while the App owns it.
  rscom::PortClaim claim(Engine);
  Engine.OnSerialThreadFlag = 0;
  Engine.AppInputEvent = kAppInputNone;
  const uint64_t t0 = NowMs();
  lastEnd_ = AppRunEnd::None;
  SimRun(Sim);
  lastEnd_ = RunEnd(Sim);
  lastRunMs_ = NowMs() - t0;
}

// The line comes before the stop words: the App's end line, written once the stop has taken
// effect on the App's thread, always follows it in the log.
void StopRunningApp(rscom& engine, std::atomic<uint32_t>& stopBit) {
  // The line first: the App may end as soon as it sees the stop, and its end line comes after.
  engine.AppendOutputLine(kStopAppLine);
  engine.StopLineShown = 1;
  engine.SetStopWords(StopKind::RunClick, &stopBit);
}

void AppPlatform::RequestStop() { StopRunningApp(Engine, Sim.Map.SimStopRequest); }

}  // namespace zel
