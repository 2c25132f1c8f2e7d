// A security manager's environment for tests: every part answers as the program's
// (a zel::ProgramSecurityEnvironment made with it) until the test puts its own in. The context
// asks at every call, so a test may change a part at any time, also between two workflows.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "security/securityenvironment.h"

namespace zeltest {

struct TestSecurityEnvironment final : zel::SecurityEnvironment {
  zel::ProgramSecurityEnvironment program;

  // ---- what the test puts in (empty or null: the program's)
  std::function<std::filesystem::path()> programDir;
  std::function<uint64_t()> nowMs2000;
  std::function<void(zel::SystemTime&)> utcTime;
  std::function<void(uint32_t, uint8_t*)> randomBytes;
  std::function<void(unsigned ms)> sleeper;
  zel::UiServices* ui = nullptr;
  std::function<bool(const std::string& folder)> openFolder;
  std::function<bool(const std::string& url)> openInBrowser;
  std::function<std::string()> commandDiskFolder;
  std::string sysfsRoot = program.SysfsRoot();
  std::string mountInfo = program.MountInfo();

  std::filesystem::path ProgramDir() override { return programDir ? programDir() : program.ProgramDir(); }
  uint64_t NowMs2000() override { return nowMs2000 ? nowMs2000() : program.NowMs2000(); }
  void UtcTime(zel::SystemTime& st) override { utcTime ? utcTime(st) : program.UtcTime(st); }
  void RandomBytes(uint32_t n, uint8_t* buf) override {
    randomBytes ? randomBytes(n, buf) : program.RandomBytes(n, buf);
  }
  void Sleep(unsigned ms) override { sleeper ? sleeper(ms) : program.Sleep(ms); }
  zel::UiServices& Ui() override { return ui ? *ui : program.Ui(); }
  bool OpenFolder(const std::string& folder) override {
    return openFolder ? openFolder(folder) : program.OpenFolder(folder);
  }
  bool OpenInBrowser(const std::string& url) override {
    return openInBrowser ? openInBrowser(url) : program.OpenInBrowser(url);
  }
  std::string CommandDiskFolder(zel::SecurityContext& ctx) override {
    return commandDiskFolder ? commandDiskFolder() : program.CommandDiskFolder(ctx);
  }
  std::string SysfsRoot() override { return sysfsRoot; }
  std::string MountInfo() override { return mountInfo; }
  zel::DeviceModel& Device() override { return program.Device(); }
};

}  // namespace zeltest
