// What the App platform asks of the security manager: the package and
// data-file services that a pre-load App asks for through SvcSystem
// (selectors 5 and 0x200 + m), unpacking a package (the loading road) and
// the programming file written at the end of every App load. The security
// manager provides them; until it does, FakeAppPackageServices stands in. The
// host call copies the App's text out of App memory first, so an
// implementation never sees App addresses.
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
  // list[0] the package path, list[1] (when present) the folder to unpack
  // into, else the folder of PreLoadDatPath. -1 empty list or the package
  // cannot be opened; else the number of entries read, and the list holds
  // the names of the entries whose CRC matched, in package order.
  virtual int32_t UnpackZelPkg(std::vector<std::string>& list) = 0;
  // Writes the programming file of the App just loaded (from the App
  // platform's state) and its secured copies; the loading road calls it once
  // per successful road and does not use the result.
  virtual int32_t CreateKpfFile() = 0;
};

// Records the calls and answers what it is told: 0 for both by default, -1
// for a mode above 1 as the real service does.
class FakeAppPackageServices final : public AppPackageServices {
 public:
  struct Call {
    std::string what;  // "BuildZelPkg", "SelectAppDataFile", "UnpackZelPkg" or "CreateKpfFile"
    std::string text;
    uint32_t n = 0, mode = 0;
  };
  int32_t BuildResult = 0;
  int32_t SelectResult = 0;
  int32_t UnpackResult = -1;
  int32_t KpfResult = 0;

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
  int32_t UnpackZelPkg(std::vector<std::string>& list) override {
    std::lock_guard<std::mutex> lk(mu_);
    calls_.push_back({"UnpackZelPkg", list.empty() ? std::string() : list[0], 0, 0});
    if (UnpackResult < 0 || list.empty()) return -1;
    list.clear();
    return UnpackResult;
  }
  int32_t CreateKpfFile() override {
    std::lock_guard<std::mutex> lk(mu_);
    calls_.push_back({"CreateKpfFile", "", 0, 0});
    return KpfResult;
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
