/*
 * Implements the context's program folder, its waits through a stack of served waits, the locked
 * report-file record and the list of program contexts. Each context made for the program stays
 * alive in that list, and the last one made is the program's; before any exists, a windowless
 * fallback serves.
 */
#include "security/securitycontext.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "util/files.h"

namespace zel {

SecurityContext::SecurityContext(const AppHost& host, SecurityEnvironment& env) : host(host), env(env) {}

std::string SecurityContext::ExeFolder() const {
  const std::filesystem::path folder = env.ProgramDir();
  // Every file the security manager writes below its folder is written through folders reached
  // there without a link (util/files.h).
  GuardFolderTree(folder);
  std::string dir = folder.string();
  // The slash is added only when missing, so "/opt/prog" and "/opt/prog/" both give "/opt/prog/".
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

bool SecurityContext::Wait(unsigned ms) {
  if (closing_) return false;
  if (const ServedWaits* served = served_)
    served->serve_(ms);
  else
    env.Sleep(ms);
  // closing_ is read again after the wait, so an EndWaits during the sleep makes this wait answer
  // false.
  return !closing_;
}

SecurityContext::ServedWaits::ServedWaits(SecurityContext& ctx, std::function<void(unsigned ms)> serve)
    : ctx_(ctx), serve_(std::move(serve)), previous_(ctx.served_.exchange(this)) {}

SecurityContext::ServedWaits::~ServedWaits() { ctx_.served_ = previous_; }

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
    // Contexts are never removed from the list, so the reference returned stays valid after the
    // lock is released.
    if (!c.made.empty()) return *c.made.back();
  }
  static DoNothingWindow noWindow;
  static SecurityContext windowless(noWindow.Parts(), TheSecurityEnvironment());
  return windowless;
}

SecurityContext& MakeProgramSecurityContext(const AppHost& host, SecurityEnvironment& env) {
  ProgramContexts& c = Contexts();
  std::lock_guard<std::mutex> lock(c.mu);
  c.made.push_back(std::make_unique<SecurityContext>(host, env));
  return *c.made.back();
}

}  // namespace zel
