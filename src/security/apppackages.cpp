// App packages and the App data-file selection.
#include "security/apppackages.h"

#include "security/securitycontext.h"

namespace zel {

int32_t UnpackZelPkg(SecurityContext& ctx, std::vector<std::string>& list) {
  (void)ctx;
  (void)list;
  return -1;
}

int32_t BuildZelPkg(SecurityContext& ctx, const std::string& names) {
  (void)ctx;
  (void)names;
  return 0;
}

int32_t SelectAppDataFile(SecurityContext& ctx, const std::string& text, uint32_t n, uint32_t mode) {
  (void)ctx;
  (void)text;
  (void)n;
  return mode > 1 ? -1 : 0;
}

}  // namespace zel
