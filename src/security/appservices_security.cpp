// The security manager's services for the App platform.
#include "security/appservices_security.h"

#include "security/apppackages.h"
#include "security/programmingfile.h"

namespace zel {

// Each service forwards to the zel free function of the same name over the one security context
// given at construction, and returns its result unchanged.
int32_t SecurityAppServices::BuildZelPkg(const std::string& names) { return zel::BuildZelPkg(ctx_, names); }

int32_t SecurityAppServices::SelectAppDataFile(const std::string& text, uint32_t n, uint32_t mode) {
  return zel::SelectAppDataFile(ctx_, text, n, mode);
}

int32_t SecurityAppServices::UnpackZelPkg(std::vector<std::string>& list) {
  return zel::UnpackZelPkg(ctx_, list);
}

int32_t SecurityAppServices::CreateKpfFile() { return zel::CreateKpfFile(ctx_); }

}  // namespace zel
