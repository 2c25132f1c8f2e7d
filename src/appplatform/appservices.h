// The package and data-file services that a pre-load App asks for through
// SvcSystem (selectors 5 and 0x200 + m). The security manager provides them;
// until it does, FakeAppPackageServices stands in. The host call copies the
// App's text out of App memory first, so an implementation never sees App
// addresses.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace zel {

class AppPackageServices {
 public:
  virtual ~AppPackageServices() = default;
  // Builds the App package that the names text describes (at most 512
  // characters). 0 written or cancelled; -1 the package cannot be created;
  // -889 / -888 PRE_LOAD.DAT cannot be written.
  virtual int32_t BuildZelPkg(const std::string& names) = 0;
  // Lets the user choose the data file (mode 0) or flash-algorithm file
  // (mode 1) of segment n (0..31); text: the App's text (at most 256
  // characters). Any other mode gives -1. Negative results are failures.
  virtual int32_t SelectAppDataFile(const std::string& text, uint32_t n, uint32_t mode) = 0;
};

// Records the calls and answers what it is told: 0 for both by default, -1
// for a mode above 1 as the real service does.
class FakeAppPackageServices final : public AppPackageServices {
 public:
  struct Call {
    std::string what;  // "BuildZelPkg" or "SelectAppDataFile"
    std::string text;
    uint32_t n = 0, mode = 0;
  };
  int32_t BuildResult = 0;
  int32_t SelectResult = 0;

  int32_t BuildZelPkg(const std::string& names) override {
    std::lock_guard<std::mutex> lk(mu_);
    calls_.push_back({"BuildZelPkg", names, 0, 0});
    return BuildResult;
  }
  int32_t SelectAppDataFile(const std::string& text, uint32_t n, uint32_t mode) override {
    std::lock_guard<std::mutex> lk(mu_);
    calls_.push_back({"SelectAppDataFile", text, n, mode});
    return mode > 1 ? -1 : SelectResult;
  }
  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> lk(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Call> calls_;
};

}  // namespace zel
