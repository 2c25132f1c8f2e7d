/*
 * Gives the security manager the real machine by passing each virtual call straight to the
 * program's own helpers. The only state is the pair of paths for the disk list and the mount
 * table, read from the environment once at construction and returned by value afterwards.
 * TheSecurityEnvironment builds one instance on its first call and hands out that same object
 * after.
 */
#include "security/securityenvironment.h"

#include <cstdlib>

#include "crypto/random.h"
#include "device/devicemodel.h"
#include "platform/programdir.h"
#include "platform/shellopen.h"
#include "platform/uiservices.h"
#include "security/disklist.h"
#include "util/clock.h"

namespace zel {

namespace {

// An unset variable and an empty one both give otherwise: with ZELVANE_SYSFS_ROOT set to "" the
// root is "/sys".
std::string VariableOr(const char* name, const char* otherwise) {
  const char* value = std::getenv(name);
  return value && *value ? value : otherwise;
}

}  // namespace

// The paths are fixed here, so a variable changed after construction is never seen.
ProgramSecurityEnvironment::ProgramSecurityEnvironment()
    : sysfsRoot_(VariableOr("ZELVANE_SYSFS_ROOT", "/sys")),
      mountInfo_(VariableOr("ZELVANE_MOUNTINFO", "/proc/self/mountinfo")) {}

std::filesystem::path ProgramSecurityEnvironment::ProgramDir() { return zel::ProgramDir(); }
uint64_t ProgramSecurityEnvironment::NowMs2000() { return NowMsSince2000(); }
void ProgramSecurityEnvironment::UtcTime(SystemTime& st) { GetSystemTimeUtc(st); }
void ProgramSecurityEnvironment::RandomBytes(uint32_t n, uint8_t* buf) { zel::RandomBytes(n, buf); }
void ProgramSecurityEnvironment::Sleep(unsigned ms) { SleepMs(ms); }
UiServices& ProgramSecurityEnvironment::Ui() { return zel::Ui(); }
bool ProgramSecurityEnvironment::OpenFolder(const std::string& folder) { return OpenWithDesktop(folder); }
bool ProgramSecurityEnvironment::OpenInBrowser(const std::string& url) { return OpenUrlInBrowser(url); }
// Nothing is cached here, so each copy attempt resolves the folder again.
std::string ProgramSecurityEnvironment::CommandDiskFolder(SecurityContext& ctx) {
  return ResolveCommandDiskFolder(ctx);
}
DeviceModel& ProgramSecurityEnvironment::Device() { return TheDeviceModel(); }

ProgramSecurityEnvironment& TheSecurityEnvironment() {
  // A function-local static is built on the first call, so the variables are read at that moment;
  // its initialisation is thread-safe since C++11.
  static ProgramSecurityEnvironment environment;
  return environment;
}

}  // namespace zel
