// The loading road and the RunApp click over fake stages, a fake window and
// scripted dialogs: every step, result and text, the stop handling and the
// busy count. One test runs a real loader App in the simulator.
#include "appplatform/loadroad.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "appplatform/appplatform.h"
#include "appplatform/runimage.h"
#include "common/test_dir.h"
#include "common/test_security_environment.h"
#include "platform/ansi.h"
#include "platform/serialport_fake.h"
#include "platform/uiservices.h"
#include "security/reportfile.h"
#include "security/securitycontext.h"
#include "serial/bootclient.h"
#include "util/codefile.h"

namespace {

using namespace zel;
namespace fs = std::filesystem;

// The package service with a scripted unpack: the result and the names left in the list.
class ScriptedPackages final : public AppPackageServices {
 public:
  int32_t unpackResult = -1;
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> unpackCalls;
  int kpfCalls = 0;
  int32_t BuildZelPkg(const std::string&) override { return 0; }
  int32_t SelectAppDataFile(const std::string&, uint32_t, uint32_t) override { return 0; }
  int32_t UnpackZelPkg(std::vector<std::string>& list) override {
    unpackCalls.push_back(list);
    if (unpackResult < 0) return -1;
    list = names;
    return unpackResult;
  }
  int32_t CreateKpfFile() override {
    ++kpfCalls;
    return 0;
  }
};

// A loader image of 0x400 bytes at 0x08000000 with text 0..3 at 0x200, as Intel HEX.
std::string LoaderHex(const std::string& sig, const std::string& t1 = "t1", const std::string& t2 = "t2",
                      const std::string& t3 = "t3", uint32_t base = kLoaderFlashBase) {
  std::vector<uint8_t> img(0x400, 0);
  const std::string texts[4] = {sig, t1, t2, t3};
  for (int k = 0; k < 4; ++k) std::memcpy(img.data() + 0x200 + 32 * k, texts[k].data(), texts[k].size());
  img[0x280] = 0xA5;  // in the text block, past the four texts
  std::vector<std::string> lines;
  WriteIntelHex(lines, img.data(), uint32_t(img.size()), base);
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out + ":00000001FF\n";
}

class Road : public ::testing::Test {
 protected:
  Road() {
    dir = zeltest::FreshTestDir("zel_road_");
    fs::create_directories(dir / "ReportFile");
    fs::permissions(dir / "ReportFile", fs::perms::owner_all);  // private, as the program makes it
    engine = std::make_unique<rscom>(std::make_unique<FakeSerialPort>());
    sim = std::make_unique<ThumbSim>();
    env.programDir = [this] { return dir; };
    env.ui = &ui;
    app = std::make_unique<AppPlatform>(*sim, *engine, security.host, security, kNoAppScreen, kNoDataPool,
                                        packages);
    road = std::make_unique<LoadRoad>(*app);
    // Fake stages record their order; results come from the map.
    LoadRoadStages& s = road->Stages;
    auto stage = [this](const char* name) {
      return [this, name](AppPlatform&) {
        steps.push_back(name);
        return results.count(name) ? results[name] : 0;
      };
    };
    s.BuildSegmentTable = stage("Build");
    s.PreparedSegmentStage = stage("Prepared");
    s.InteractiveSegmentStage = stage("Interactive");
    s.PrepareMainApp = [this](AppPlatform& a) {
      steps.push_back("Main");
      const int r = results.count("Main") ? results["Main"] : 0;
      if (r == 0) a.PackageServices().CreateKpfFile();  // as the real preparation does
      return r;
    };
    s.CheckSecAppImage = [this](AppPlatform&, uint32_t n) {
      secLength = n;
      return results.count("Sec") ? results["Sec"] : 0;
    };
    s.LoadAppImage = [this](AppPlatform&, std::string& path) {
      steps.push_back("LoadAppImage");
      if (results["LoadAppImage"] == 1) path = securedPath;
      return results["LoadAppImage"];
    };
    s.RunLoaderStage = [this](AppPlatform& a) {
      const bool pre = a.IdentityWord.load() == kIdentityPreload;
      steps.push_back(pre ? "RunPre" : "RunLoader");
      EXPECT_EQ(a.HandshakeWord.load(), kHandshakeWord);
      EXPECT_EQ(engine->AppInputEvent.load(), kAppInputNone);
      EXPECT_EQ(sim->Map.Window2Size, 0u);
      EXPECT_EQ(sim->BankCount, 0u);
      if (!pre) {
        EXPECT_EQ(a.GetProjectText(), "");
      }
      headers.push_back(AnsiToUtf8(header));
      flashTexts.push_back(std::string(reinterpret_cast<const char*>(sim->SimFlashBacking.data() + 0x200)));
      layout = 77;  // the App changes the layout; the road puts it back
      if (onRun) onRun(pre);
    };
  }
  ~Road() override {
    engine->Shutdown();
    // The road and the platform go before the window and the context they are attached to.
    road.reset();
    app.reset();
    fs::remove_all(dir);
  }

  std::string WriteApp(const std::string& name, const std::string& hex) {
    const fs::path p = dir / "apps" / name;
    fs::create_directories(p.parent_path());
    zeltest::WriteBytes(p, hex);
    return p.string();
  }
  // An App file chosen in the dialog.
  std::string ChooseApp(const std::string& name, const std::string& hex) {
    const std::string p = WriteApp(name, hex);
    ui.fileAnswers.push_back(p);
    return p;
  }

  fs::path dir;
  FakeUiServices ui;
  std::unique_ptr<rscom> engine;
  std::unique_ptr<ThumbSim> sim;
  std::shared_ptr<ScriptedPackages> packages = std::make_shared<ScriptedPackages>();
  std::unique_ptr<AppPlatform> app;
  std::unique_ptr<LoadRoad> road;

  zel::LanguageChoice language{1};
  // The window's road settings, under the names the tests use.
  RoadSettings settings = [] {
    RoadSettings s;
    s.LayoutFlags = 5;
    return s;
  }();
  int& selectMode = settings.AppSelectMode;
  std::string& lastApp = settings.LastAppLoaderFileName;
  std::string& lastAppDir = settings.LastAppDir;
  int& layout = settings.LayoutFlags;
  std::array<std::string, kSegmentFileCount>& segNames = settings.SegmentFileNames;
  std::string header, securedPath;
  int layoutApplied = 0;
  std::vector<std::string> memo, captions, steps, headers, flashTexts;

  // The main window as the road sees it, kept in the fields above; the memo's lines are
  // UTF-8, its whole text 8-bit with one line end each, and the resets and the log's clearing
  // are steps among the stages. What the road does not ask of it does nothing.
  struct Window : AppLogHost, AppScreenHost, AppChromeHost, AppRunHost {
    explicit Window(Road& t) : t(t) {}
    Road& t;
    void AppendLogLine(const std::string& l) override { t.memo.push_back(l); }
    void ClearLog() override {
      t.memo.clear();
      t.steps.push_back("ClearLog");
    }
    std::string LogText() const override {
      std::string text;
      for (const auto& l : t.memo) text += Utf8ToAnsi(l) + "\n";
      return text;
    }
    std::string LogHeaderText() const override { return t.header; }
    void SetLogHeaderText(const std::string& text) override { t.header = text; }
    void AppendOutputLine(const std::string&) override {}
    void ApplyLayout() override { ++t.layoutApplied; }
    void ResetAfterLoad() override { t.steps.push_back("Reset"); }
    void RedrawBannerAfterFailedLoad() override { t.steps.push_back("Banner"); }
    void PaintAppScreen() override {}
    void RedrawAppScreen() override {}
    void SetLogReadOnly() override {}
    void ApplyAppLayout(int32_t, int32_t, int32_t) override {}
    void InsertScrActionRegion() override {}
    void DeleteScrActionRegion() override {}
    void RefreshCaption() override {}
    void SetProgress(uint32_t, uint32_t, const std::string&) override {}
    void EndRunProgress() override {}
    void OpenInDesktop(int, const std::string&) override {}
    const zel::LanguageChoice& Language() const override { return t.language; }
    void AttachRoad(RunAppRoad& r) override { t.attachedRoad = &r; }
    void DetachRoad(RunAppRoad& r) override {
      if (t.attachedRoad == &r) t.attachedRoad = nullptr;
    }
    void ShowRunItem(RunItem state) override {
      t.captions.push_back(state == RunItem::Idle ? "Idle" : state == RunItem::Loading ? "Loading" : "Running");
    }
    void SetAppRunning(bool) override {}
    bool AppRunActive() const override { return false; }
  } window{*this};
  DoNothingWindow noGui;  // the road asks for no GUI thread
  zeltest::TestSecurityEnvironment env;
  SecurityContext security{AppHost{noGui, window, window, window, window, settings}, env};
  std::map<std::string, int> results;
  RunAppRoad* attachedRoad = nullptr;  // the road the window's RunApp item runs
  uint32_t secLength = 0;
  std::function<void(bool pre)> onRun;
};

TEST(RoadText, HandshakeErrorNegatesInSixtyFourBits) {
  const struct {
    uint32_t word;
    const char* text;
  } rows[] = {{uint32_t(-26), "1A(26)"},
              {0x80000000u, "80000000(2147483648)"},
              {uint32_t(-1), "1(1)"},
              {uint32_t(-0x7FFFFFFF), "7FFFFFFF(2147483647)"}};
  for (const auto& r : rows) EXPECT_EQ(HandshakeErrorText(r.word), r.text) << r.word;
}

// Made, the platform and the road are wired: the platform's state is the context's App state,
// its hooks are in the simulator, the road is the window's; gone, each takes only itself away.
TEST_F(Road, ThePlatformAndTheRoadAreWiredWhenMadeAndUnwiredWhenGone) {
  EXPECT_EQ(attachedRoad, road.get());
  EXPECT_EQ(security.AttachedAppState(), &app->State);
  EXPECT_TRUE(sim->HostCallHook);
  EXPECT_TRUE(sim->PollHook);
  EXPECT_EQ(&app->PackageServices(), packages.get());
  std::vector<uint8_t> pool(4096);
  {
    // A second platform and road over the same window and context, gone again: the first
    // ones stay attached.
    ThumbSim otherSim;
    AppPlatform other(otherSim, *engine, security.host, security, kNoAppScreen,
                      AppDataPool{pool.data(), pool.size()}, kNoPackageServices);
    EXPECT_EQ(other.State.SimDataPool, pool.data());
    EXPECT_EQ(other.State.SimBufferSize, pool.size());
    EXPECT_EQ(security.AttachedAppState(), &other.State);
    security.AttachAppState(app->State);
    LoadRoad otherRoad(other);
    EXPECT_EQ(attachedRoad, &otherRoad);
    attachedRoad = road.get();
  }
  EXPECT_EQ(attachedRoad, road.get());
  EXPECT_EQ(security.AttachedAppState(), &app->State);
  EXPECT_EQ(app->State.SimDataPool, nullptr);  // made without a pool
  road.reset();
  EXPECT_EQ(attachedRoad, nullptr);
  app.reset();
  EXPECT_EQ(security.AttachedAppState(), nullptr);
}

TEST_F(Road, V1RoadRunsEveryStageInOrderAndRequestsTheMainApp) {
  const std::string app1 =
      ChooseApp("one.ZelvaneApp", LoaderHex("ZelvaneLoaderSig V1", "alpha", "beta", "gamma"));
  engine->AppInputEvent = 5;
  EXPECT_EQ(road->RunAppClick(), 0);
  EXPECT_EQ(steps, (std::vector<std::string>{"ClearLog", "Build", "RunPre", "Prepared", "RunLoader", "Main",
                                             "Reset"}));
  EXPECT_EQ(memo, (std::vector<std::string>{"App File:" + app1, "Run PreLoadApp:alpha___beta___gamma",
                                            "Run LoadApp:alpha___beta___gamma"}));
  // The header is the memo's whole text when each run began.
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0], "App File:" + app1 + "\nRun PreLoadApp:alpha___beta___gamma\n");
  EXPECT_EQ(headers[1], headers[0] + "Run LoadApp:alpha___beta___gamma\n");
  EXPECT_EQ(captions, (std::vector<std::string>{"Loading", "Idle"}));
  EXPECT_EQ(engine->AppRunState.load(), 1);
  EXPECT_EQ(road->LoaderBusyCount.load(), 0u);
  EXPECT_EQ(layout, 5);
  EXPECT_EQ(layoutApplied, 2);
  EXPECT_EQ(secLength, 0x400u);
  EXPECT_EQ(sim->Map.FlashSize, 0x400u);
  EXPECT_EQ(app->State.LoaderTexts[0], "ZelvaneLoaderSig V1");
  EXPECT_EQ(road->LoaderTextBlock()[0x80], 0xA5);
  EXPECT_EQ(lastApp, app1);
  EXPECT_EQ(lastAppDir, (dir / "apps").string() + "/");
  {
    auto lock = app->State.Lock();
    EXPECT_EQ(app->State.AppPath, app1);
    EXPECT_EQ(app->State.PreLoadDatPath, dir.string() + "/ReportFile/PRE_LOAD.DAT");
  }
  EXPECT_EQ(app->IdentityWord.load(), kIdentityLoader);
  EXPECT_EQ(packages->kpfCalls, 1);
  // The App dialog with its texts.
  ASSERT_EQ(ui.calls.size(), 1u);
  EXPECT_EQ(ui.calls[0].text, "Open Application program For Zelvane Platform,or ZelPkg");
  EXPECT_EQ(security.od1.Filter, "File format:ZelvaneApp|*.ZelvaneApp;*.ZelApp;*.ZelPkg;");
}

TEST_F(Road, ChineseTexts) {
  language.Set(0);
  const std::string app1 = ChooseApp("one.ZelvaneApp", LoaderHex("ZelvaneLoaderSig V1", "甲", "乙", "丙"));
  results["RunLoaderErr"] = 1;
  onRun = [this](bool pre) {
    if (!pre) app->HandshakeWord = uint32_t(-26);
  };
  EXPECT_EQ(road->RunAppClick(), kRoadHandshakeError);
  // App texts are 8-bit in the image; here they are GBK from the test's UTF-8.
  EXPECT_EQ(captions, (std::vector<std::string>{"Loading", "Idle"})) << "the window words them";
  ASSERT_EQ(memo.size(), 4u);
  EXPECT_EQ(memo[0], "App文件:" + app1);
  EXPECT_EQ(memo[3], "结束运行装载App,出错码:1A(26)");
  EXPECT_EQ(ui.calls[0].text, "选择 Zelvane平台的应用程序,或发行包");
  EXPECT_EQ(security.od1.Filter, "文件格式ZelvaneApp|*.ZelvaneApp;*.ZelApp;*.ZelPkg;");
}

TEST_F(Road, FailedStagesEndTheRoadWithTheirCode) {
  const struct {
    const char* stage;
    int result;
    std::vector<std::string> steps;
  } rows[] = {
      {"Build", -9, {"Build"}},
      {"Build", -889, {"Build"}},
      {"Prepared", -887, {"Build", "RunPre", "Prepared"}},
      {"Prepared", -881, {"Build", "RunPre", "Prepared"}},
      {"Main", -998, {"Build", "RunPre", "Prepared", "RunLoader", "Main"}},
      {"Main", -2, {"Build", "RunPre", "Prepared", "RunLoader", "Main"}},
      {"Sec", -3, {}},
  };
  for (const auto& row : rows) {
    steps.clear();
    results.clear();
    results[row.stage] = row.result;
    ChooseApp("one.ZelvaneApp", LoaderHex("ZelvaneLoaderSig V1"));
    const int expected = std::string(row.stage) == "Sec" ? kRoadSecCheckFailed : row.result;
    EXPECT_EQ(road->RunAppClick(), expected) << row.stage;
    std::vector<std::string> want{"ClearLog"};
    want.insert(want.end(), row.steps.begin(), row.steps.end());
    want.push_back("Reset");
    want.push_back("Banner");
    EXPECT_EQ(steps, want) << row.stage << " " << row.result;
    EXPECT_EQ(engine->AppRunState.load(), 0);
  }
  EXPECT_EQ(packages->kpfCalls, 0);
}

TEST_F(Road, LoaderImageChecks) {
  const struct {
    const char* name;
    std::string hex;
    int result;
    const char* laterStage;  // the stage after the image, or "" when the road ends
  } rows[] = {
      {"nosig.ZelvaneApp", LoaderHex("ZelvaneLoaderSiX V1"), kRoadNoLoaderSignature, ""},
      {"high.ZelvaneApp", LoaderHex("ZelvaneLoaderSig V1", "a", "b", "c", 0x08000100), kRoadNotAtFlashBase,
       ""},
      {"empty.ZelvaneApp", ":00000001FF\n", kRoadFailed, ""},
      {"other.txt", LoaderHex("ZelvaneLoaderSig V1"), kRoadFailed, ""},
      {"v0.ZelvaneApp", LoaderHex("ZelvaneLoaderSig V0"), 0, "Interactive"},
      {"v2.ZelvaneApp", LoaderHex("ZelvaneLoaderSig V2"), 0, "Interactive"},
      {"bare.ZelvaneApp", LoaderHex("ZelvaneLoaderSig"), 0, "Interactive"},
      {"v1x.ZelvaneApp", LoaderHex("ZelvaneLoaderSig V1x"), 0, "Build"},
  };
  for (const auto& row : rows) {
    steps.clear();
    memo.clear();
    const std::string p = ChooseApp(row.name, row.hex);
    EXPECT_EQ(road->LoadAndRunApp(0), row.result) << row.name;
    // The image's failures log nothing beyond the App file line.
    if (row.result < 0) {
      EXPECT_EQ(memo, std::vector<std::string>{"App File:" + p}) << row.name;
    }
    const bool found = std::find(steps.begin(), steps.end(), row.laterStage) != steps.end();
    EXPECT_EQ(found, *row.laterStage != 0) << row.name;
  }
}

TEST_F(Road, SelectionModesAndTheStoredAppFile) {
  const std::string stored = WriteApp("stored.ZelvaneApp", LoaderHex("ZelvaneLoaderSig V1"));
  const struct {
    int mode;
    bool storedExists;
    bool dialog;
    bool segmentsCleared;
  } rows[] = {
      {0, true, true, true},   {1, true, true, false}, {2, true, false, true},
      {3, true, false, false}, {2, false, true, true}, {3, false, true, false},
  };
  for (const auto& row : rows) {
    ui.calls.clear();
    selectMode = row.mode;
    lastApp = row.storedExists ? stored : (dir / "gone.ZelvaneApp").string();
    segNames.fill("data.hex");
    // A dialog that runs is cancelled.
    EXPECT_EQ(road->LoadAndRunApp(0), row.dialog ? kRoadFailed : 0) << row.mode;
    EXPECT_EQ(ui.calls.size(), row.dialog ? 1u : 0u) << row.mode;
    EXPECT_EQ(segNames[31].empty(), row.segmentsCleared) << row.mode;
    if (row.dialog) {
      EXPECT_TRUE(memo.empty()) << "a cancel logs nothing";
    }
  }
}

TEST_F(Road, SecuredCopyEndsTheRoadWithoutARunRequest) {
  securedPath = (dir / "apps" / "one_Sec.ZelApp").string();
  results["LoadAppImage"] = 1;
  ChooseApp("one.ZelApp", LoaderHex("ZelvaneLoaderSig V1"));
  EXPECT_EQ(road->RunAppClick(), 0);
  EXPECT_EQ(memo.back(), "ZelApp is Secured:" + securedPath);
  EXPECT_EQ(lastApp, securedPath);
  EXPECT_EQ(engine->AppRunState.load(), 0);
  EXPECT_FALSE(road->MainAppPrepared());
  EXPECT_EQ(packages->kpfCalls, 0);
  EXPECT_EQ(steps, (std::vector<std::string>{"ClearLog", "LoadAppImage", "Reset"}));

  // Result 0 loads the file like any App; a failure ends with -1; other
  // extensions never go through LoadAppImage.
  const struct {
    const char* name;
    int image;
    int result;
    bool called;
  } rows[] = {{"plain.ZelApp", 0, 0, true},
              {"bad.zelapp", -998, kRoadFailed, true},
              {"plain.ZelvaneApp", -1, 0, false}};
  for (const auto& r : rows) {
    steps.clear();
    results["LoadAppImage"] = r.image;
    ChooseApp(r.name, LoaderHex("ZelvaneLoaderSig V1"));
    EXPECT_EQ(road->LoadAndRunApp(0), r.result) << r.name;
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "LoadAppImage"), r.called ? 1 : 0) << r.name;
  }
}

TEST_F(Road, PackageImport) {
  const std::string report = dir.string() + "/ReportFile/";
  const struct {
    int result;
    std::vector<std::string> names;
    std::vector<std::string> lines;  // after "App File:"
    int road;
  } rows[] = {
      {-1, {}, {"Fail To Import ZelPkg"}, kRoadFailed},
      {1, {"a.ZelvaneApp"}, {"ImportFiles: [a.ZelvaneApp]", "Files In ZelPkg <2"}, kRoadFailed},
      {3,
       {"a.ZelvaneApp", "PRELRD00.DAT", "PRE_LOAD.DAT"},
       {"ImportFiles: [a.ZelvaneApp] [PRELRD00.DAT] [PRE_LOAD.DAT]", "ZelPkg PRE_LOAD.DAT Wrong"},
       kRoadFailed},
      {2,
       {"a.ZelvaneApp", "pre_load.dat"},
       {"ImportFiles: [a.ZelvaneApp] [pre_load.dat]", "ZelPkg PRE_LOAD.DAT Wrong"},
       kRoadFailed},
      {2,
       {"../a.ZelvaneApp", "PRE_LOAD.DAT"},
       {"ImportFiles: [../a.ZelvaneApp] [PRE_LOAD.DAT]", "Fail To Import ZelPkg"},
       kRoadFailed},
      {2,
       {"/abs.ZelvaneApp", "PRE_LOAD.DAT"},
       {"ImportFiles: [/abs.ZelvaneApp] [PRE_LOAD.DAT]", "Fail To Import ZelPkg"},
       kRoadFailed},
      {2, {"..", "PRE_LOAD.DAT"}, {"ImportFiles: [..] [PRE_LOAD.DAT]", "Fail To Import ZelPkg"}, kRoadFailed},
      {2,
       {"a.ZelvaneApp", "PRE_LOAD.DAT"},
       {"ImportFiles: [a.ZelvaneApp] [PRE_LOAD.DAT]", "Run PreLoadApp:t1___t2___t3",
        "Run LoadApp:t1___t2___t3"},
       0},
  };
  zeltest::WriteBytes(report + "a.ZelvaneApp", LoaderHex("ZelvaneLoaderSig V1"));
  for (const auto& row : rows) {
    steps.clear();
    packages->unpackCalls.clear();
    packages->unpackResult = row.result;
    packages->names = row.names;
    const std::string pkg = ChooseApp("p.ZelPkg", "not read by the road");
    EXPECT_EQ(road->LoadAndRunApp(0), row.road);
    std::vector<std::string> want{"App File:" + pkg};
    want.insert(want.end(), row.lines.begin(), row.lines.end());
    EXPECT_EQ(memo, want);
    ASSERT_EQ(packages->unpackCalls.size(), 1u);
    EXPECT_EQ(packages->unpackCalls[0], (std::vector<std::string>{pkg, report}));
  }
  // The package road: the unpacked App, no fresh PRE_LOAD.DAT, and the
  // unpacked one is the current report file before the pre-load run.
  EXPECT_EQ(steps, (std::vector<std::string>{"ClearLog", "RunPre", "Prepared", "RunLoader", "Main"}));
  auto lock = app->State.Lock();
  EXPECT_EQ(app->State.AppPath, report + "a.ZelvaneApp");
  EXPECT_EQ(security.CurrentReportFile().path, report + "PRE_LOAD.DAT");
}

TEST_F(Road, V0RoadWithAndWithoutTheDefaultLoader) {
  // Without the default loader: the interactive stage, then the loader run only.
  ChooseApp("v0.ZelvaneApp", LoaderHex("ZelvaneLoaderSig V0", "app", "x", "y"));
  EXPECT_EQ(road->LoadAndRunApp(0), 0);
  EXPECT_EQ(steps, (std::vector<std::string>{"ClearLog", "Interactive", "RunLoader", "Main"}));
  EXPECT_EQ(memo.back(), "Run LoadApp:app___x___y");

  // With it: the default loader runs as pre-load App with the App's texts,
  // then the App's own loader image is loaded again.
  zeltest::WriteBytes(dir / kDefaultV0LoaderName, LoaderHex("ZelvaneLoaderSig V1", "default", "d", "d"));
  steps.clear();
  flashTexts.clear();
  const std::string p = ChooseApp("v0.ZelvaneApp", LoaderHex("ZelvaneLoaderSig V0", "app", "x", "y"));
  EXPECT_EQ(road->LoadAndRunApp(0), 0);
  EXPECT_EQ(steps,
            (std::vector<std::string>{"ClearLog", "Build", "RunPre", "Prepared", "RunLoader", "Main"}));
  EXPECT_EQ(memo, (std::vector<std::string>{"App File:" + p, "Run PreLoadApp:app___x___y",
                                            "Run LoadApp:app___x___y"}));
  EXPECT_EQ(flashTexts, (std::vector<std::string>{"ZelvaneLoaderSig V0", "ZelvaneLoaderSig V0"}));

  // A default loader without the V1 signature.
  zeltest::WriteBytes(dir / kDefaultV0LoaderName, LoaderHex("ZelvaneLoaderSig V0"));
  steps.clear();
  ChooseApp("v0.ZelvaneApp", LoaderHex("ZelvaneLoaderSig V0"));
  EXPECT_EQ(road->LoadAndRunApp(0), kRoadNoLoaderSignature);
  EXPECT_EQ(steps, (std::vector<std::string>{"ClearLog", "Build"}));

  // A package with a V0 App uses its PRE_LOAD.DAT only with the default loader.
  zeltest::WriteBytes(dir / kDefaultV0LoaderName, LoaderHex("ZelvaneLoaderSig V1"));
  zeltest::WriteBytes(dir / "ReportFile" / "a.ZelvaneApp", LoaderHex("ZelvaneLoaderSig V0"));
  packages->unpackResult = 2;
  packages->names = {"a.ZelvaneApp", "PRE_LOAD.DAT"};
  steps.clear();
  ChooseApp("p.ZelPkg", "");
  EXPECT_EQ(road->LoadAndRunApp(0), 0);
  EXPECT_EQ(steps, (std::vector<std::string>{"ClearLog", "RunPre", "Prepared", "RunLoader", "Main"}));
}

TEST_F(Road, ClickWhileTheMainAppRunsStopsIt) {
  engine->AppRunState = 2;
  memo = {"kept"};
  EXPECT_EQ(road->RunAppClick(), 0);
  EXPECT_TRUE(road->StopTaken());
  EXPECT_EQ(memo, std::vector<std::string>{"kept"});
  EXPECT_TRUE(ui.calls.empty());
  EXPECT_EQ(engine->GetOutputLines(), std::vector<std::string>{"\r\nStop App\r\n"});
  EXPECT_EQ(engine->AppInputEvent.load(), kAppInputStop);
  EXPECT_EQ(sim->Map.SimStopRequest.load() & 1, 1u);
  EXPECT_EQ(engine->BootStopRequest.load(), 1);
  EXPECT_EQ(engine->AppRunState.load(), 2) << "the serial thread ends the run";
  EXPECT_EQ(steps, std::vector<std::string>{"Reset"});
}

TEST_F(Road, PendingRunIsWithdrawn) {
  engine->AppRunState = 1;
  EXPECT_EQ(road->RunAppClick(), kRoadFailed);  // the dialog is cancelled
  EXPECT_FALSE(road->StopTaken());
  EXPECT_EQ(engine->AppRunState.load(), 0);
}

TEST_F(Road, StopDuringALoaderStageEndsTheRoad) {
  const struct {
    bool inPreload;
    int32_t handshake;  // the App's answer to the stop (0 keeps the word)
    int result;
    std::vector<std::string> steps;
    const char* lastLine;
  } rows[] = {
      {true, 0, kRoadFailed, {"Build", "RunPre"}, "Run PreLoadApp:t1___t2___t3"},
      {false, 0, kRoadFailed, {"Build", "RunPre", "Prepared", "RunLoader"}, "Run LoadApp:t1___t2___t3"},
      {false,
       -5,
       kRoadHandshakeError,
       {"Build", "RunPre", "Prepared", "RunLoader"},
       "End LoadApp,ErrorCode:5(5)"},
  };
  for (const auto& row : rows) {
    steps.clear();
    engine->ClearOutputLines();
    uint32_t busyDuring = 0;
    onRun = [&](bool pre) {
      if (pre != row.inPreload) return;
      // Two clicks while the load runs: each is a stop request.
      EXPECT_EQ(road->RunAppClick(), 0);
      EXPECT_EQ(road->RunAppClick(), 0);
      busyDuring = road->LoaderBusyCount.load();
      if (row.handshake) app->HandshakeWord = uint32_t(row.handshake);
    };
    ChooseApp("one.ZelvaneApp", LoaderHex("ZelvaneLoaderSig V1"));
    EXPECT_EQ(road->RunAppClick(), row.result);
    std::vector<std::string> want{"ClearLog"};
    want.insert(want.end(), row.steps.begin(), row.steps.end());
    want.push_back("Reset");
    want.push_back("Banner");
    EXPECT_EQ(steps, want);
    EXPECT_EQ(busyDuring, 3u);
    EXPECT_EQ(road->LoaderBusyCount.load(), 0u);
    EXPECT_EQ(engine->AppInputEvent.load(), kAppInputStop);
    EXPECT_EQ(engine->BootStopRequest.load(), 0) << "a click during a load sets the input word and the stop bit";
    EXPECT_EQ(memo.back(), row.lastLine);
    const auto out = engine->GetOutputLines();
    EXPECT_EQ(std::count(out.begin(), out.end(), "\r\nStop App\r\n"), row.handshake ? 0 : 1);
    EXPECT_EQ(engine->AppRunState.load(), 0);
    EXPECT_EQ(packages->kpfCalls, 0);
  }
  // The next road clears the stop words.
  onRun = nullptr;
  steps.clear();
  ChooseApp("one.ZelvaneApp", LoaderHex("ZelvaneLoaderSig V1"));
  EXPECT_EQ(road->RunAppClick(), 0);
  EXPECT_EQ(engine->BootStopRequest.load(), 0);
  EXPECT_EQ(sim->Map.SimStopRequest.load(), 0u);
  EXPECT_EQ(engine->AppRunState.load(), 1);
}

// A click during a load leaves BootStopRequest alone; a bootloader wait of
// the stopped App gives up all the same, on the stop bit.
TEST_F(Road, BootloaderWaitOfAStoppedLoaderAppGivesUp) {
  uint8_t bootAfterClick = 9;
  int connect = 0;
  onRun = [&](bool pre) {
    if (!pre) return;
    EXPECT_EQ(road->RunAppClick(), 0);
    bootAfterClick = engine->BootStopRequest.load();
    // A minute's time-out: only the stop ends the wait before it.
    connect = engine->BootConnect(60000);
  };
  ChooseApp("one.ZelvaneApp", LoaderHex("ZelvaneLoaderSig V1"));
  EXPECT_EQ(road->RunAppClick(), kRoadFailed);
  EXPECT_EQ(bootAfterClick, 0);
  EXPECT_EQ(connect, BootConnectCode::Failed);
  const auto out = engine->GetOutputLines();
  EXPECT_NE(std::find(out.begin(), out.end(), "Connecting ISP Stoped...\r\n"), out.end());
  EXPECT_EQ(std::find(out.begin(), out.end(), "Timeout,Connect Failed\r\n"), out.end());
}

// A package road makes its own PRE_LOAD.DAT the current report file as it
// was unpacked, so the pre-load App's report calls reach that file and never
// the report file an earlier App left open; when it cannot be opened, no
// sector is reachable at all.
TEST_F(Road, PackageRoadReportCallsReachItsPreLoadDat) {
  const fs::path report = dir / "ReportFile";
  zeltest::WriteBytes(report / "a.ZelvaneApp", LoaderHex("ZelvaneLoaderSig V1"));
  packages->unpackResult = 2;
  packages->names = {"a.ZelvaneApp", "PRE_LOAD.DAT"};
  static const uint8_t kEarlier[12] = "LOG00001DAT";
  const std::string earlierBytes(1024, 'e'), unpacked(38912, 'u');
  const struct {
    bool preLoadIsLink;  // PRE_LOAD.DAT is a link to the earlier report: refused
    int written;
  } rows[] = {{false, 512}, {true, -1}};
  for (const auto& row : rows) {
    // An earlier App's report file is current.
    fs::remove(report / "PRE_LOAD.DAT");
    zeltest::WriteBytes(report / "LOG00001.DAT", earlierBytes);
    ASSERT_EQ(OpenReportFile(security, (1u << 30) | 1024, kEarlier), 0);
    if (row.preLoadIsLink)
      fs::create_symlink("LOG00001.DAT", report / "PRE_LOAD.DAT");
    else
      zeltest::WriteBytes(report / "PRE_LOAD.DAT", unpacked);
    int written = 0;
    onRun = [&](bool pre) {
      if (!pre) return;
      const std::vector<uint8_t> sector(512, 0x5A);
      written = WriteReportSector(security, 0, sector.data());
    };
    ChooseApp("p.ZelPkg", "");
    EXPECT_EQ(road->LoadAndRunApp(0), 0) << row.preLoadIsLink;
    EXPECT_EQ(written, row.written) << row.preLoadIsLink;
    EXPECT_EQ(zeltest::ReadBytes(report / "LOG00001.DAT"), earlierBytes) << row.preLoadIsLink;
    if (!row.preLoadIsLink) {
      EXPECT_EQ(zeltest::ReadBytes(report / "PRE_LOAD.DAT"), std::string(512, 'Z') + unpacked.substr(512));
    }
  }
}

TEST_F(Road, PreloadHandshakeErrorAndZeroCountsAsSuccess) {
  const struct {
    uint32_t word;
    int result;
  } rows[] = {{0, 0}, {123, 0}, {uint32_t(-26), kRoadHandshakeError}, {0x80000000u, kRoadHandshakeError}};
  for (const auto& row : rows) {
    memo.clear();
    onRun = [&](bool pre) {
      if (pre) app->HandshakeWord = row.word;
    };
    ChooseApp("one.ZelvaneApp", LoaderHex("ZelvaneLoaderSig V1"));
    EXPECT_EQ(road->LoadAndRunApp(0), row.result) << row.word;
    if (row.result < 0) {
      EXPECT_EQ(memo.back(), "End PreLoadApp,ErrorCode:" + HandshakeErrorText(row.word));
    }
  }
}

TEST_F(Road, LoaderWindowStartsErased) {
  // What an earlier App left beyond the new image (a descriptor table it leaves out) is gone.
  sim->SimFlashBacking[0x500] = 0x12;
  ChooseApp("one.ZelvaneApp", LoaderHex("ZelvaneLoaderSig V1"));
  EXPECT_EQ(road->LoadAndRunApp(0), 0);
  EXPECT_EQ(sim->SimFlashBacking[0x500], 0xFF);
  EXPECT_EQ(sim->SimFlashBacking[0x280], 0xA5);
}

#ifdef ZEL_THUMB_APP_DIR
// The real loader-stage runner: loader_hello answers the handshake with -26
// in its pre-load run (no port is open, so its byte wait ends at once).
TEST_F(Road, RealLoaderAppAnswersTheHandshake) {
  road->Stages.RunLoaderStage = LoadRoadStages().RunLoaderStage;
  ui.fileAnswers.push_back(std::string(ZEL_THUMB_APP_DIR) + "/loader_hello.ZelvaneApp");
  EXPECT_EQ(road->RunAppClick(), kRoadHandshakeError);
  EXPECT_EQ(memo.back(), "End PreLoadApp,ErrorCode:1A(26)");
  const auto out = engine->GetOutputLines();
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[0], "loader identity " + std::to_string(int32_t(kIdentityPreload)));
  EXPECT_EQ(out[1], "loader handshake " + std::to_string(int32_t(kHandshakeWord)));
}
#endif

}  // namespace
