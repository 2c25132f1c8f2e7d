#include "security/securitycontext.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "crypto/random.h"
#include "device/devicemodel.h"
#include "platform/programdir.h"
#include "platform/shellopen.h"
#include "platform/uiservices.h"
#include "security/disklist.h"
#include "util/clock.h"
#include "util/files.h"

namespace zel {

SecurityContext::SecurityContext(const AppHost& host) : host(host) {
  programDir = [] { return ProgramDir(); };
  nowMs2000 = [] { return NowMsSince2000(); };
  utcTime = [](SystemTime& st) { GetSystemTimeUtc(st); };
  randomBytes = [](uint32_t n, uint8_t* buf) { RandomBytes(n, buf); };
  sleeper = [](unsigned ms) { SleepMs(ms); };
  openFolder = [](const std::string& folder) { return OpenWithDesktop(folder); };
  openInBrowser = [](const std::string& url) { return OpenUrlInBrowser(url); };
  const char* sysfs = std::getenv("ZELVANE_SYSFS_ROOT");
  sysfsRoot = sysfs && *sysfs ? sysfs : "/sys";
  const char* mounts = std::getenv("ZELVANE_MOUNTINFO");
  mountInfo = mounts && *mounts ? mounts : "/proc/self/mountinfo";
}

DeviceModel& SecurityContext::Device() const { return deviceModel ? *deviceModel : TheDeviceModel(); }

std::string SecurityContext::CommandDiskFolder() {
  return commandDiskFolder ? commandDiskFolder() : ResolveCommandDiskFolder(*this);
}

UiServices& SecurityContext::Ui() const { return ui ? *ui : zel::Ui(); }

std::string SecurityContext::ExeFolder() const {
  const std::filesystem::path folder = programDir();
  // Every file the security manager writes below its folder is written through folders reached
  // there without a link (util/files.h).
  GuardFolderTree(folder);
  std::string dir = folder.string();
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

bool SecurityContext::Wait(unsigned ms) {
  if (closing_) return false;
  if (sleeper) sleeper(ms);
  return !closing_;
}

SecurityContext::ReportFile SecurityContext::CurrentReportFile() const {
  std::lock_guard<std::mutex> lock(reportMutex_);
  return report_;
}

void SecurityContext::SetCurrentReportFile(const std::string& path, uint32_t size) {
  std::lock_guard<std::mutex> lock(reportMutex_);
  report_.path = path;
  report_.size = size;
}

namespace {

struct ProgramContexts {
  std::mutex mu;
  std::vector<std::unique_ptr<SecurityContext>> made;  // the program's context last
};

ProgramContexts& Contexts() {
  static ProgramContexts contexts;
  return contexts;
}

}  // namespace

SecurityContext& TheSecurityContext() {
  ProgramContexts& c = Contexts();
  {
    std::lock_guard<std::mutex> lock(c.mu);
    if (!c.made.empty()) return *c.made.back();
  }
  static DoNothingWindow noWindow;
  static SecurityContext windowless(noWindow.Parts());
  return windowless;
}

SecurityContext& MakeProgramSecurityContext(const AppHost& host) {
  ProgramContexts& c = Contexts();
  std::lock_guard<std::mutex> lock(c.mu);
  c.made.push_back(std::make_unique<SecurityContext>(host));
  return *c.made.back();
}

}  // namespace zel
