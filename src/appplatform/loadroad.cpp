// The loading road and the RunApp item's click.
#include "appplatform/loadroad.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "appplatform/appimage.h"
#include "appplatform/appplatform.h"
#include "appplatform/runimage.h"
#include "appplatform/segments.h"
#include "platform/ansi.h"
#include "platform/uiservices.h"
#include "security/reportfile.h"
#include "security/securitycontext.h"
#include "util/codefile.h"
#include "util/pathparts.h"

namespace zel {

namespace {

bool IsFile(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// A name of a package entry that stays in its folder: no separators, not
// empty, "." or "..".
bool IsBareName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

}  // namespace

std::string HandshakeErrorText(uint32_t word) {
  // Negated in 64 bits, so 0x80000000 stays positive.
  const int64_t v = -int64_t(int32_t(word));
  char buf[48];
  std::snprintf(buf, sizeof buf, "%" PRIX64 "(%" PRId64 ")", uint64_t(v), v);
  return buf;
}

LoadRoadStages::LoadRoadStages()
    : LoadAppImage([](AppPlatform& a, std::string& p) { return zel::LoadAppImage(a, p); }),
      CheckSecAppImage([](AppPlatform& a, uint32_t n) { return zel::CheckSecAppImage(a, n); }),
      BuildSegmentTable([](AppPlatform& a) { return zel::BuildSegmentTable(a); }),
      PreparedSegmentStage([](AppPlatform& a) { return zel::PreparedSegmentStage(a); }),
      InteractiveSegmentStage([](AppPlatform& a) { return zel::InteractiveSegmentStage(a); }),
      RunLoaderStage([](AppPlatform& a) { a.RunLoaderApp(); }),
      PrepareMainApp([](AppPlatform& a) { return zel::PrepareMainApp(a); }) {}

LoadRoad::LoadRoad(AppPlatform& app) : app_(app) { app_.Host.run.AttachRoad(*this); }

LoadRoad::~LoadRoad() { app_.Host.run.DetachRoad(*this); }

const char* LoadRoad::T(const Bilingual& t) const {
  return PickLanguage(app_.Host.log.Language().Index(), t);
}

std::string LoadRoad::T8(const Bilingual& t) const { return Utf8ToAnsi(T(t)); }

void LoadRoad::Log(const std::string& line8) const {
  app_.Host.log.AppendLogLine(AnsiToUtf8(line8));
}

// ---------------------------------------------------------------- the click

int LoadRoad::RunAppClick() {
  rscom& e = app_.Engine;
  // A click while a load runs: the input word and the stop bit end the pre-load or loader App
  // that runs. The click leaves BootStopRequest alone: a bootloader wait of that App gives up
  // on the stop bit already (AppPlatform::Install's wait hook), and the road ends at the
  // stopped run (RunStage).
  if (LoaderBusyCount.load() != 0) {
    e.SetStopWords(StopKind::LoadClick, &app_.Sim.Map.SimStopRequest);
    // The stop stands until the load has ended: a dialog or box of the load that is open ends
    // as its Cancel, and the later ones answer so unshown.
    Ui().StopJobDialogs();
    LoaderBusyCount.fetch_add(1);
    return 0;
  }
  const bool appRan = e.AppRunState.load() > 1;
  LoaderBusyCount = 1;
  // The load runs on a thread of its own, as a main App runs on the engine's: nothing the user
  // does in the window (a dialog of theirs, whose loop runs until they answer it) holds its
  // Apps or its steps, and a stop ends it whatever is open. Its dialogs, boxes and the window's
  // changes are asked of the GUI thread through the synchronised call. The click returns when
  // the load has ended.
  int r = 0;
  bool begun = false;
  try {
    app_.Host.gui.RunOffGuiThread([&] {
      begun = true;
      r = Load(appRan);
    });
  } catch (...) {
    if (!begun) LoaderBusyCount = 0;  // no thread for the load: none runs
    throw;
  }
  return r;
}

int LoadRoad::Load(bool appRan) {
  rscom& e = app_.Engine;
  // Whatever way the load ends, an exception included, it lets the port go and is no longer
  // in progress.
  const LoadEnd end(*this);
  int r = LoadAndRunApp(0);
  const bool stopClick = appRan || stopTaken_;
  // A close of the port during the load stopped it (its "Stop App" line is shown already): the
  // load ends as a stopped load ends, without a main App, also when the stop came in a dialog
  // after the last App.
  if (r >= 0 && !stopClick && e.StopLineShown.load()) r = kRoadFailed;
  app_.OnGui([this] {
    app_.Host.run.ShowRunItem(AppRunHost::RunItem::Idle);
    app_.Host.screen.ResetAfterLoad();
  });
  // Only a road that prepared the main App asks the serial thread to run it
  // (a road that made a secured copy returns 0 without one). The load lets the port go after
  // that: the engine runs the App before it takes up what was asked during the load.
  if (r >= 0 && !stopClick && mainPrepared_) {
    e.AppRunState = 1;
    if (portHold_) e.HandPortToMainApp();
  }
  portHold_.reset();
  if (r < 0) app_.OnGui(app_.Host.screen, &AppScreenHost::RedrawBannerAfterFailedLoad);
  LoaderBusyCount = 0;
  return r;
}

// ---------------------------------------------------------------- the road

void LoadRoad::StopRunningApp() {
  stopTaken_ = true;
  app_.RequestStop();
  // The App's dialogs end with it, and its later ones answer as Cancel until it has ended.
  Ui().StopJobDialogs();
}

void LoadRoad::ApplySelectMode() {
  const int mode = app_.Settings().AppSelectMode;
  if (mode == 0 || mode == 1) app_.Settings().LastAppLoaderFileName.clear();
  if (mode == 0 || mode == 2) {
    app_.OnGui([&] {
      for (uint32_t n = 0; n < kMaxDataSegments; ++n) app_.Settings().SetSegmentFileName(n, std::string());
    });
  }
}

int LoadRoad::ChooseAppFile(std::string& path) {
  SecurityContext& ctx = app_.SecurityCtx();
  const std::string initialDir = app_.Settings().LastAppDir;
  const std::string stored = app_.Settings().LastAppLoaderFileName;
  // The open dialog od1 belongs to the GUI thread, whose workflows use it too: it is filled,
  // run and read there, in one call.
  bool chosen = false;
  ctx.OnGui([&] {
    FileDialog& od1 = ctx.od1;
    od1.Title = T(roadtext::kAppDialogTitle);
    od1.DefaultExt.clear();
    od1.Filter = T(roadtext::kAppDialogFilter);
    od1.FileName = T(roadtext::kAppDialogPrompt);
    od1.InitialDir = initialDir;
    if (IsFile(stored)) {
      od1.FileName = stored;
      chosen = true;
    } else {
      chosen = od1.Execute(ctx);
    }
    path = od1.FileName;
  });
  if (!chosen) return kRoadFailed;
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  app_.Settings().LastAppDir = folder;
  Log(T8(roadtext::kAppFile) + Utf8ToAnsi(path));
  app_.Settings().LastAppLoaderFileName = path;
  auto lock = app_.State.Lock();
  app_.State.AppPath = path;
  app_.State.PreLoadDatPath = ctx.ExeFolder() + "ReportFile/PRE_LOAD.DAT";
  return 0;
}

int LoadRoad::ImportPackage(const std::string& path) {
  const std::string reportDir = app_.SecurityCtx().ExeFolder() + "ReportFile/";
  std::vector<std::string> list{path, reportDir};
  const int r = app_.PackageServices().UnpackZelPkg(list);
  if (r < 0) {
    Log(T8(roadtext::kImportFail));
    return kRoadFailed;
  }
  std::string line = T8(roadtext::kImportFiles);
  for (const std::string& name : list) line += " [" + Utf8ToAnsi(name) + "]";
  Log(line);
  if (list.size() < 2) {
    Log(T8(roadtext::kTooFewFiles));
    return kRoadFailed;
  }
  if (list[1] != "PRE_LOAD.DAT") {
    Log(T8(roadtext::kPreLoadWrong));
    return kRoadFailed;
  }
  // The App file is read from the report folder: a name with folder parts
  // would lead out of it.
  if (!IsBareName(list[0])) {
    Log(T8(roadtext::kImportFail));
    return kRoadFailed;
  }
  auto lock = app_.State.Lock();
  app_.State.AppPath = reportDir + list[0];
  package_ = true;
  return 0;
}

// The loader image of path into the flash backing with the loader map.
// -1 nothing loaded, -2 not at 0x08000000, -977 (checkSec) the secured check
// fails; with readTexts the texts, the text block and the signature (-999).
int LoadRoad::LoadLoaderImage(const std::string& path, bool readTexts, bool checkSec) {
  ThumbSim& sim = app_.Sim;
  uint32_t n = 0;
  {
    auto lock = app_.State.Lock();
    SimMemoryMap& m = sim.Map;
    m.FlashBase = kLoaderFlashBase;
    m.RamBase = kLoaderRamBase;
    m.RamSize = kLoaderRamSize;
    // The window starts erased: bytes the file does not cover (such as a
    // descriptor table the image leaves out) never show what an earlier App
    // left there.
    std::fill(sim.SimFlashBacking.begin(), sim.SimFlashBacking.begin() + kLoaderFlashSize, uint8_t{0xFF});
    uint32_t first = kLoaderFlashBase, last = 0;
    const int64_t got =
        int64_t(LoadCodeFile(path, sim.SimFlashBacking.data(), kLoaderFlashSize, last, first)) + 1;
    if (got <= 0) return kRoadFailed;
    m.FlashBase = first;
    if (first != kLoaderFlashBase) return kRoadNotAtFlashBase;
    n = uint32_t(got);
  }
  if (checkSec && Stages.CheckSecAppImage(app_, n) < 0) return kRoadSecCheckFailed;
  auto lock = app_.State.Lock();
  sim.Map.FlashSize = n;
  if (!readTexts) return 0;
  const uint8_t* texts = sim.SimFlashBacking.data() + kLoaderTextsOffset;
  std::array<std::string, 4> t;
  for (uint32_t k = 0; k < 4; ++k) BufToAnsiString(t[k], texts + 32 * k, 32);
  app_.State.LoaderTexts = t;
  std::memcpy(loaderTextBlock_.data(), texts, kLoaderTextBlockSize);
  if (t[0].compare(0, 16, kLoaderSignature) != 0) return kRoadNoLoaderSignature;
  loaderVersion_ = t[0].rfind(kLoaderSignatureV1, 0) == 0 ? 1 : 0;
  return 0;
}

void LoadRoad::RunLine(const Bilingual& what) {
  std::string line = T8(what);
  {
    auto lock = app_.State.Lock();
    const auto& t = app_.State.LoaderTexts;
    line += t[1] + "___" + t[2] + "___" + t[3];
  }
  Log(line);
  // The log so far becomes the header, and the engine's lines start anew: the run's own lines
  // then stand once, under its run line.
  app_.OnGui([this] { app_.Host.log.SetLogHeaderText(app_.Host.log.LogText()); });
  app_.Engine.ClearOutputLines();
}

// Steps 7.3 to 7.6 of a pre-load or loader run, then the stop check. The stop
// words stay set for the rest of the road, so every later run would end
// after its first instruction: going on would place the segments for a
// loader App that never ran, write a programming file from that, and ask
// for a main App that stops at once, all with a result of success. So a
// stop requested during the run (or before it, during a dialog of the
// interactive stage) ends the road here with -1 and the stop line a stopped
// main App gets; the next road clears the stop words.
int LoadRoad::RunStage(bool preload) {
  ThumbSim& sim = app_.Sim;
  rscom& e = app_.Engine;
  {
    auto lock = app_.State.Lock();
    SimMemoryMap& m = sim.Map;
    m.Window2Base = m.FlashBase;
    m.Window2Size = 0;
    m.Window2Offset = 0;
    SimPredecodeFlash(sim);
    sim.BankCount = 0;
  }
  e.OnSerialThreadFlag = 0;
  e.AppInputEvent = kAppInputNone;
  app_.HandshakeWord = kHandshakeWord;
  if (!preload) app_.SetProjectText(std::string());
  const int layout = app_.Settings().LayoutFlags;
  Stages.RunLoaderStage(app_);
  app_.Settings().LayoutFlags = layout;
  app_.SyncApplyLayout();
  const uint32_t w = app_.HandshakeWord.load();
  if (int32_t(w) < 0) {
    Log(T8(preload ? roadtext::kEndPreLoad : roadtext::kEndLoad) + HandshakeErrorText(w));
    return kRoadHandshakeError;
  }
  return Stopped();
}

// Before a pre-load run: the pre-load identity, and a fresh PRE_LOAD.DAT from
// the loader image's descriptors, which becomes the current report file. A
// package brings its own PRE_LOAD.DAT; it becomes the current report file as
// it was unpacked (opened with its length kept, nothing written). Otherwise
// the current report file would be whatever an earlier App left open (its
// own report, or a prepared PRELRDnn.DAT), and the pre-load App's report
// calls, meant for PRE_LOAD.DAT, would read that file's bytes and write
// into it. A failure to open it leaves no sector reachable (size 0), so the
// calls fail rather than reach another file.
int LoadRoad::StartPreLoad() {
  app_.IdentityWord = kIdentityPreload;
  if (!package_) return Stages.BuildSegmentTable(app_);
  static const uint8_t kName[12] = "PRE_LOADDAT";
  (void)OpenReportFile(app_.SecurityCtx(), 1u << 30, kName);
  return 0;
}

std::string LoadRoad::CurrentAppPath() const {
  auto lock = app_.State.Lock();
  return app_.State.AppPath;
}

int LoadRoad::LoaderRun() {
  app_.IdentityWord = kIdentityLoader;
  RunLine(roadtext::kRunLoad);
  return RunStage(false);
}

int LoadRoad::V1Road() {
  int r = StartPreLoad();
  if (r < 0) return r;
  if (int s = Stopped()) return s;
  RunLine(roadtext::kRunPreLoad);
  r = RunStage(true);
  if (r < 0) return r;
  r = Stages.PreparedSegmentStage(app_);
  if (r < 0) return r;
  if (int s = Stopped()) return s;
  return LoaderRun();
}

int LoadRoad::V0Road() {
  const std::string defaultLoader = app_.SecurityCtx().ExeFolder() + kDefaultV0LoaderName;
  if (!IsFile(defaultLoader)) {
    const int r = Stages.InteractiveSegmentStage(app_);
    if (r < 0) return r;
    if (int s = Stopped()) return s;
    return LoaderRun();
  }
  int r = StartPreLoad();
  if (r < 0) return r;
  if (int s = Stopped()) return s;
  RunLine(roadtext::kRunPreLoad);
  r = LoadLoaderImage(defaultLoader, false, false);
  if (r < 0) return r;
  {
    // The default loader runs with the App's signature and texts.
    auto lock = app_.State.Lock();
    uint8_t* block = app_.Sim.SimFlashBacking.data() + kLoaderTextsOffset;
    if (std::memcmp(block, kLoaderSignatureV1, std::strlen(kLoaderSignatureV1)) != 0)
      return kRoadNoLoaderSignature;
    std::memcpy(block, loaderTextBlock_.data(), kLoaderTextBlockSize);
  }
  r = RunStage(true);
  if (r < 0) return r;
  r = LoadLoaderImage(CurrentAppPath(), false, true);
  if (r < 0) return r;
  if (int s = Stopped()) return s;
  r = Stages.PreparedSegmentStage(app_);
  if (r < 0) return r;
  if (int s = Stopped()) return s;
  return LoaderRun();
}

LoadRoad::LoadEnd::~LoadEnd() {
  // An exception leaves the load: the RunApp item says again what a click does.
  if (std::uncaught_exceptions() > exceptions_)
    road_.app_.OnGui([this] { road_.app_.Host.run.ShowRunItem(AppRunHost::RunItem::Idle); });
  road_.portHold_.reset();
  road_.LoaderBusyCount = 0;
  // A stop of the load stood until here; the next job's dialogs are shown again. (A click that
  // only stopped a running main App leaves that App's stop standing.)
  if (road_.loadBegun_) Ui().BeginJobDialogs();
  road_.loadBegun_ = false;
}

int LoadRoad::Stopped() const {
  if (!(app_.Sim.Map.SimStopRequest.load() & 1)) return 0;
  // A close of the port that stopped the load wrote the line when it asked.
  if (!app_.Engine.StopLineShown.exchange(1)) app_.Engine.AppendOutputLine(kStopAppLine);
  return kRoadFailed;
}

int LoadRoad::LoadAndRunApp(int /*unused*/) {
  // The dialogs the road and its Apps ask for are the load's: a stop of the load ends them.
  const JobDialogScope job;
  // Called alone (not within a click), the load lets the port go when it returns, also when
  // an exception leaves it.
  struct HoldEnd {
    LoadRoad& road;
    ~HoldEnd() {
      if (road.LoaderBusyCount.load() == 0) road.portHold_.reset();
    }
  } holdEnd{*this};
  const int r = Road();
  // Within a click the hold ends once the main App has been asked for (RunAppClick).
  return r;
}

int LoadRoad::Road() {
  rscom& e = app_.Engine;
  stopTaken_ = false;
  mainPrepared_ = false;
  package_ = false;
  // 1. A running main App is asked to stop; nothing else happens.
  if (e.AppRunState.load() > 1) {
    StopRunningApp();
    return 0;
  }
  // 2. A requested run that has not started is withdrawn; one that started
  // meanwhile is asked to stop instead.
  int32_t requested = 1;
  if (!e.AppRunState.compare_exchange_strong(requested, 0) && requested > 1) {
    StopRunningApp();
    return 0;
  }
  // The load holds the port from here: no main App runs now, and none starts before the load
  // has asked for its own.
  portHold_.emplace(e);
  loadBegun_ = true;
  Ui().BeginJobDialogs();
  app_.OnGui([this] { app_.Host.run.ShowRunItem(AppRunHost::RunItem::Loading); });
  app_.Sim.Map.SimStopRequest.store(0);
  e.BootStopRequest = 0;
  e.StopLineShown = 0;
  ApplySelectMode();
  e.ClearOutputLines();
  app_.OnGui([this] {
    app_.Host.log.SetLogHeaderText(std::string());
    app_.Host.log.ClearLog();
  });

  // 3. The App file or package.
  // A stop of the load (a close of the port, RunApp's Cancel, the window's close, a signal)
  // ends it at the step it comes in: no later step runs, and its dialogs answer as Cancel.
  std::string path;
  int r = ChooseAppFile(path);
  if (r < 0) return r;
  if (int s = Stopped()) return s;
  const std::string ext = LowerExtension(path);
  // 4. A ".zelapp" file may ask for a secured copy: then the road ends there.
  if (ext == ".zelapp") {
    r = Stages.LoadAppImage(app_, path);
    if (r < 0) return kRoadFailed;
    if (int s = Stopped()) return s;
    if (r == 1) {
      app_.Settings().LastAppLoaderFileName = path;
      Log(T8(roadtext::kSecured) + Utf8ToAnsi(path));
      return 0;
    }
  }
  // 5. A package is unpacked into the report folder.
  if (ext == ".zelpkg") {
    r = ImportPackage(path);
    if (r < 0) return r;
    if (int s = Stopped()) return s;
  }
  // 6. The loader image.
  r = LoadLoaderImage(CurrentAppPath(), true, true);
  if (r < 0) return r;
  if (int s = Stopped()) return s;
  // 7. to 10. The pre-load and loader runs with the data segments.
  r = loaderVersion_ == 1 ? V1Road() : V0Road();
  if (r < 0) return r;
  if (int s = Stopped()) return s;
  // 11. The main App.
  r = Stages.PrepareMainApp(app_);
  if (int s = Stopped()) return s;
  mainPrepared_ = r >= 0;
  return r;
}

}  // namespace zel
