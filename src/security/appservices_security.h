// The security manager's answer to what the App platform asks of it: the
// package and data-file services, unpacking and the programming file, over
// one security context.
#pragma once

#include "appstate/appservices.h"

namespace zel {

class SecurityContext;

class SecurityAppServices final : public AppPackageServices {
 public:
  explicit SecurityAppServices(SecurityContext& ctx) : ctx_(ctx) {}
  int32_t BuildZelPkg(const std::string& names) override;
  int32_t SelectAppDataFile(const std::string& text, uint32_t n, uint32_t mode) override;
  int32_t UnpackZelPkg(std::vector<std::string>& list) override;
  int32_t CreateKpfFile() override;

 private:
  SecurityContext& ctx_;
};

}  // namespace zel
