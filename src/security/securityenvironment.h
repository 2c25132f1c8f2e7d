// What the security manager takes from the machine it runs on: the program's folder, the
// clocks, random bytes, sleeping, the dialogs, the desktop's openers, the command disk, where
// the disk list and the mount table are read, and the device model. A SecurityContext is made
// over one: the program's contexts over TheSecurityEnvironment(), tests over their own.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "util/calendar.h"

namespace zel {

class DeviceModel;
class SecurityContext;
class UiServices;

class SecurityEnvironment {
 public:
  // The program's folder.
  virtual std::filesystem::path ProgramDir() = 0;
  // Milliseconds since 2000-01-01 00:00 UTC.
  virtual uint64_t NowMs2000() = 0;
  // The calendar time, UTC.
  virtual void UtcTime(SystemTime& st) = 0;
  // n random bytes into buf.
  virtual void RandomBytes(uint32_t n, uint8_t* buf) = 0;
  // Sleeps ms (a workflow's wait; see SecurityContext::Wait).
  virtual void Sleep(unsigned ms) = 0;
  // The dialogs and message boxes.
  virtual UiServices& Ui() = 0;
  // Shows a folder in the file manager; shows a file:// or http(s) address in the web browser.
  virtual bool OpenFolder(const std::string& folder) = 0;
  virtual bool OpenInBrowser(const std::string& url) = 0;
  // The folder a file for the command disk is copied into, asked afresh at every copy
  // attempt (see SecurityContext::CommandDiskFolder).
  virtual std::string CommandDiskFolder(SecurityContext& ctx) = 0;
  // Where the disk list (a sysfs tree) and the mount table are read.
  virtual std::string SysfsRoot() = 0;
  virtual std::string MountInfo() = 0;
  // The device model the workflows' writers take the identity and the profile from.
  virtual DeviceModel& Device() = 0;

 protected:
  ~SecurityEnvironment() = default;
};

// The program's answers: ProgramDir(), NowMsSince2000(), GetSystemTimeUtc(), RandomBytes(),
// SleepMs(), the program's Ui(), xdg-open, sensible-browser, the command disk of the context's
// CommandDiskSerial resolved by its serial now, the environment variables ZELVANE_SYSFS_ROOT and
// ZELVANE_MOUNTINFO as they are when it is made (else /sys and /proc/self/mountinfo), and
// TheDeviceModel().
class ProgramSecurityEnvironment : public SecurityEnvironment {
 public:
  ProgramSecurityEnvironment();
  virtual ~ProgramSecurityEnvironment() = default;

  std::filesystem::path ProgramDir() override;
  uint64_t NowMs2000() override;
  void UtcTime(SystemTime& st) override;
  void RandomBytes(uint32_t n, uint8_t* buf) override;
  void Sleep(unsigned ms) override;
  UiServices& Ui() override;
  bool OpenFolder(const std::string& folder) override;
  bool OpenInBrowser(const std::string& url) override;
  std::string CommandDiskFolder(SecurityContext& ctx) override;
  std::string SysfsRoot() override { return sysfsRoot_; }
  std::string MountInfo() override { return mountInfo_; }
  DeviceModel& Device() override;

 private:
  std::string sysfsRoot_;
  std::string mountInfo_;
};

// The program's one environment.
ProgramSecurityEnvironment& TheSecurityEnvironment();

}  // namespace zel
