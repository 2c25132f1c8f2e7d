// The loading road: what the RunApp item does. LoadAndRunApp chooses the App
// file or package, imports a package, loads the loader image, runs the
// pre-load and loader Apps on the calling thread, fills the data segments and
// prepares the main App; RunAppClick wraps it with the busy count, the stop
// requests and the resets of the window, and runs it off the GUI thread (the
// host's RunOffGuiThread), as a main App runs on the engine's thread. Qt-free: the main
// window is the platform's host (AppPlatform::Host), the folders, files and
// selection mode the road keeps are the platform's road settings
// (AppPlatform::Settings()), the stages come through LoadRoadStages (the real
// ones by default; tests put fakes in).
//
//   LoadRoad road(app);           // app.Host is the main window
//   int r = road.RunAppClick();   // the item's click
#pragma once

#include <array>
#include <atomic>
#include <exception>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "appstate/apphostwindow.h"
#include "serial/rscom.h"
#include "util/language.h"

namespace zel {

class AppPlatform;

// Results of LoadAndRunApp besides 0 and the stages' own codes.
constexpr int kRoadFailed = -1;
constexpr int kRoadNotAtFlashBase = -2;
constexpr int kRoadSecCheckFailed = -977;
constexpr int kRoadHandshakeError = -998;
constexpr int kRoadNoLoaderSignature = -999;

// The file beside the program that prepares the data of a V0 loader.
inline constexpr const char* kDefaultV0LoaderName = "V0DefaultZelLoader.ZelApp";
inline constexpr const char* kLoaderSignature = "ZelvaneLoaderSig";
inline constexpr const char* kLoaderSignatureV1 = "ZelvaneLoaderSig V1";
// The loader image: texts at 0x200 (4 x 32 bytes), the text block 0x200..0x2FF.
constexpr uint32_t kLoaderTextsOffset = 0x200;
constexpr uint32_t kLoaderTextBlockSize = 256;

// The stages the road calls, in road order. Each defaults to the real one.
struct LoadRoadStages {
  LoadRoadStages();
  std::function<int(AppPlatform&, std::string& path)> LoadAppImage;
  std::function<int(AppPlatform&, uint32_t length)> CheckSecAppImage;
  std::function<int(AppPlatform&)> BuildSegmentTable;
  std::function<int(AppPlatform&)> PreparedSegmentStage;
  std::function<int(AppPlatform&)> InteractiveSegmentStage;
  // A pre-load or loader App in the simulator on the calling thread.
  std::function<void(AppPlatform&)> RunLoaderStage;
  std::function<int(AppPlatform&)> PrepareMainApp;
};

// The road's texts in both languages (UTF-8).
namespace roadtext {
inline constexpr Bilingual kAppFile{"App文件:", "App File:"};
inline constexpr Bilingual kSecured{"ZelApp被加密:", "ZelApp is Secured:"};
inline constexpr Bilingual kImportFail{"导入ZelPkg失败", "Fail To Import ZelPkg"};
inline constexpr Bilingual kImportFiles{"导入文件:", "ImportFiles:"};
inline constexpr Bilingual kTooFewFiles{"ZelPkg文件数少于2", "Files In ZelPkg <2"};
inline constexpr Bilingual kPreLoadWrong{"ZelPkg PRE_LOAD.DAT错误", "ZelPkg PRE_LOAD.DAT Wrong"};
inline constexpr Bilingual kRunPreLoad{"运行预装载App:", "Run PreLoadApp:"};
inline constexpr Bilingual kEndPreLoad{"结束运行预装载App,出错码:", "End PreLoadApp,ErrorCode:"};
inline constexpr Bilingual kRunLoad{"运行装载App:", "Run LoadApp:"};
inline constexpr Bilingual kEndLoad{"结束运行装载App,出错码:", "End LoadApp,ErrorCode:"};
// The App dialog.
inline constexpr Bilingual kAppDialogTitle{"选择 Zelvane平台的应用程序,或发行包",
                                           "Open Application program For Zelvane Platform,or ZelPkg"};
inline constexpr Bilingual kAppDialogPrompt{"选择包含烧录算法的ZelvaneApp,或ZelPkg",
                                            "Select The Programming Algorithm->ZelvaneApp,Or ZelPkg"};
inline constexpr Bilingual kAppDialogFilter{"文件格式ZelvaneApp|*.ZelvaneApp;*.ZelApp;*.ZelPkg;",
                                            "File format:ZelvaneApp|*.ZelvaneApp;*.ZelApp;*.ZelPkg;"};
}  // namespace roadtext

// The error text of a negative handshake word: the word negated in 64 bits,
// upper-case hex without leading zeros, then the decimal in brackets
// (-26 gives "1A(26)", 0x80000000 gives "80000000(2147483648)").
std::string HandshakeErrorText(uint32_t word);

class LoadRoad final : public RunAppRoad {
 public:
  // Attaches itself to the platform's window as the road of its RunApp item, until it goes.
  explicit LoadRoad(AppPlatform& app);
  ~LoadRoad();
  LoadRoad(const LoadRoad&) = delete;
  LoadRoad& operator=(const LoadRoad&) = delete;

  LoadRoadStages Stages;
  AppPlatform& App() const { return app_; }

  // 0 while no load runs; 1 while LoadAndRunApp runs, raised by one for every
  // further RunApp click meanwhile.
  std::atomic<uint32_t> LoaderBusyCount{0};

  // The RunApp item's click: a stop request while a load runs, else a road
  // (LoadAndRunApp) with its resets, the run request after a prepared main
  // App and the banner after a failure. Returns the road's result (0 for a
  // click during a load).
  int RunAppClick() override;
  bool LoadInProgress() const override { return LoaderBusyCount.load() != 0; }

  // The road itself (see the file comment); the second argument is not read. From its start
  // (once no main App runs) the road holds the port (rscom::PortClaim) as a running App holds
  // it: through its Apps and its own dialogs between them, so nothing asked meanwhile is done
  // to the port between two of its Apps. Within a click the hold lasts until the main App has
  // been asked for, which the engine then runs before anything asked meanwhile; called alone,
  // until the road returns.
  int LoadAndRunApp(int unused = 0);

  // What the last road did: it took the stop branch (a running main App was
  // asked to stop), or it finished the main-App preparation.
  bool StopTaken() const { return stopTaken_; }
  bool MainAppPrepared() const { return mainPrepared_; }

  // The text block (0x200..0x2FF) of the loader image the road read last.
  const std::array<uint8_t, kLoaderTextBlockSize>& LoaderTextBlock() const { return loaderTextBlock_; }

 private:
  const char* T(const Bilingual& t) const;
  std::string T8(const Bilingual& t) const;  // 8-bit (GBK) for the log
  void Log(const std::string& line8) const;
  void StopRunningApp();
  // kRoadFailed once the load has been stopped (its "Stop App" line written when no stop has
  // written it), else 0: no later step of a stopped load runs.
  int Stopped() const;
  // Ends a click's load on every way out of it: the hold of the port let go, the load no
  // longer in progress, and the job's dialogs shown again.
  class LoadEnd {
   public:
    explicit LoadEnd(LoadRoad& road) : road_(road), exceptions_(std::uncaught_exceptions()) {}
    ~LoadEnd();
    LoadEnd(const LoadEnd&) = delete;
    LoadEnd& operator=(const LoadEnd&) = delete;

   private:
    LoadRoad& road_;
    int exceptions_;  // those under way when the load began: more at its end is an exception
  };
  // The click's load on the load's own thread: the road, the run request of a prepared main App
  // and the window's resets. appRan: a main App ran when the click came.
  int Load(bool appRan);
  int Road();
  void ApplySelectMode();
  int ChooseAppFile(std::string& path);
  int ImportPackage(const std::string& path);
  int LoadLoaderImage(const std::string& path, bool readTexts, bool checkSec);
  void RunLine(const Bilingual& what);
  int RunStage(bool preload);
  int V1Road();
  int V0Road();
  int LoaderRun();
  int StartPreLoad();
  std::string CurrentAppPath() const;

  AppPlatform& app_;
  // The loader image's text block (0x200..0x2FF) as the App's loader left it; a V0 road
  // gives it to the default loader.
  std::array<uint8_t, kLoaderTextBlockSize> loaderTextBlock_{};
  bool package_ = false;
  int loaderVersion_ = 0;
  bool stopTaken_ = false;
  bool mainPrepared_ = false;
  std::optional<rscom::PortClaim> portHold_;  // the load's hold of the port
  bool loadBegun_ = false;                    // the click's road has taken the port
};

}  // namespace zel
