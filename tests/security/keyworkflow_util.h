// Scaffolding of the key-workflow tests: a context with a fixed clock, a counting RandomBytes
// hook, scripted dialogs and recorded folder openings; the program's device model at the
// default profile; and a key set made by the workflow itself.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "common/crypto_test_util.h"
#include "device/devicemodel.h"
#include "device/deviceprofile.h"
#include "platform/uiservices.h"
#include "security/filehelpers.h"
#include "security/keybuild.h"
#include "security/keyrecords.h"
#include "security/securitycontext.h"
#include "security_test_util.h"

namespace zeltest {

constexpr char kSerial[] = "980123456789ABCDEF0123456789AB";

class KeyWorkflowTest : public SecurityTest {
 protected:
  void SetUp() override {
    SecurityTest::SetUp();
    zel::SetActiveDeviceProfile(zel::DeviceProfile());
    zel::TheDeviceModel().DeviceId.fill(0);
    env_.ui = &ui_;
    window_.language.Set(1);
    env_.utcTime = [this](zel::SystemTime& st) { st = now_; };
    env_.randomBytes = [this](uint32_t n, uint8_t* buf) {
      for (uint32_t i = 0; i < n; ++i) buf[i] = static_cast<uint8_t>(random_++ * 73 + 19);
    };
    env_.sleeper = [this](unsigned ms) { sleeps_.push_back(ms); };
    env_.openFolder = [this](const std::string& folder) {
      opened_.push_back(folder);
      return true;
    };
  }

  // A key set through the workflow; returns the inputs as the form would show them after.
  zel::KeySetInputs Create(int group, const std::string& serial = kSerial, const std::string& dateTime = "",
                           const std::string& keyText = "key text", const std::string& creator = "Tester") {
    zel::KeySetInputs in;
    in.keyText = keyText;
    in.serial = serial;
    in.creator = creator;
    in.dateTime = dateTime;
    in.keyGroup = group;
    lastCreate_ = zel::CreateNewKeys(ctx_, in);
    return in;
  }

  std::filesystem::path Kkf() const { return dir_ / "KKF"; }
  std::filesystem::path SerialDir(const std::string& serial = kSerial) const { return Kkf() / serial; }
  std::filesystem::path ToSet(const std::string& serial = kSerial) const { return Kkf() / "ToSet" / serial; }
  std::filesystem::path ToUse(const std::string& serial = kSerial) const { return Kkf() / "ToUse" / serial; }
  // The only key-set folder of a serial (empty when there is none or several).
  std::filesystem::path SetDir(const std::string& serial = kSerial) const {
    std::vector<std::string> names = Names(SerialDir(serial));
    return names.size() == 1 ? SerialDir(serial) / names[0] : std::filesystem::path();
  }
  // The sorted names of a folder's entries.
  static std::vector<std::string> Names(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static Bytes Record(const std::filesystem::path& path) { return ReadFile(path); }

  zel::FakeUiServices ui_;
  zel::SystemTime now_{2026, 3, 3, 4, 5, 6, 7, 890};
  uint32_t random_ = 0;
  std::vector<unsigned> sleeps_;
  std::vector<std::string> opened_;
  int lastCreate_ = 0;
};

}  // namespace zeltest
