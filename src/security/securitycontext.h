// The security manager's shared state and the services it reaches the rest of the program
// through. The program has one context, TheSecurityContext(); tests make fresh ones over their
// own main window parts and environment (program folder, clock, random bytes, sleeping,
// dialogs, openers, disk list).
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "appstate/apphostwindow.h"
#include "appstate/slotnumberbox.h"
#include "security/securityenvironment.h"
#include "util/calendar.h"
#include "util/language.h"

namespace zel {

class UiServices;
class SecurityContext;

// The security manager's boxes as its workflows reach them: the slot number box (edSlotNo, the
// App platform's view of it), the program-count limit (edProgCount) and the slot chooser
// (SelectSlotDialog). The security manager's form implements this and attaches itself to its
// context; a context without that form holds a NoSecurityManagerBoxes.
class SecurityManagerBoxes : public SlotNumberBox {
 public:
  // The program-count limit as 8-bit text.
  virtual std::string ProgCountText() const = 0;
  // The slot chooser: slot in and out, purpose "Krpfdownloadcodefile" or
  // "Kpfdownloadcodefile", one more memo line; the dialog's modal result (1 Ok, 2 Cancel).
  virtual int SelectSlot(int& slot, const std::string& purpose, const std::string& extraLine) = 0;

 protected:
  ~SecurityManagerBoxes() = default;
};

// The boxes of a context without the security manager: empty texts, what is written goes
// nowhere, and the slot chooser is cancelled.
class NoSecurityManagerBoxes final : public SecurityManagerBoxes {
 public:
  std::string SlotText() const override { return {}; }
  void SetSlotText(const std::string&) override {}
  void ProcessPendingEvents() override {}
  std::string ProgCountText() const override { return {}; }
  int SelectSlot(int&, const std::string&, const std::string&) override { return 2; }
};
class DeviceModel;
struct AppState;

// The main window's open (od1) and save (sd1) dialogs: the workflows set the fields, run the
// dialog and read FileName. Filters keep the "Text|*.ext;*.ext2" form and their visible text;
// the dialogs match the patterns in any letter case.
struct FileDialog {
  bool save = false;
  std::string Title;
  std::string DefaultExt;  // appended (with a dot) to a chosen name that has no extension
  std::string Filter;
  std::string FileName;  // in: suggested name; out: the chosen path
  std::string InitialDir;
  // Runs the dialog through the context's UiServices; false when cancelled.
  bool Execute(SecurityContext& ctx);
  // Title and filter for the window's language: zh for 0, en for 1; any other language keeps
  // the ones set before.
  struct Texts {
    const char* title;
    const char* filter;
  };
  void SetTexts(int language, Texts zh, Texts en);
};
inline FileDialog SaveDialog() {
  FileDialog d;
  d.save = true;
  return d;
}

class SecurityContext {
 public:
  // host: the main window, part by part: its log memo and language, the GUI thread, whether
  // an App runs, and the settings an App road keeps (SegmentFileNames); a context without a
  // window is given a DoNothingWindow's parts. env: what the workflows take from the machine
  // (the program's is TheSecurityEnvironment()); it outlives the context.
  SecurityContext(const AppHost& host, SecurityEnvironment& env);
  SecurityContext(const SecurityContext&) = delete;
  SecurityContext& operator=(const SecurityContext&) = delete;

  // The main window, part by part (given at construction). Dialogs and message boxes go
  // through its RunOnGuiThread, so a workflow running on the App's thread shows them on the
  // GUI thread.
  const AppHost host;
  RoadSettings& Settings() const { return host.settings; }
  // The program folder, the clocks, random bytes, sleeping, the openers and the disk list
  // (given at construction).
  SecurityEnvironment& env;

  // The environment's dialogs and message boxes.
  UiServices& Ui() const { return env.Ui(); }
  // The program's folder as text with one trailing "/" (the system's "executable's folder").
  std::string ExeFolder() const;
  // The main window's open dialog (od1) and save dialog (sd1): what a workflow sets stays
  // for the next one (a language other than 0 or 1 keeps the previous title and filter).
  FileDialog od1;
  FileDialog sd1 = SaveDialog();

  int LanguageIndex() const { return host.log.Language().Index(); }
  // A line in the main window's log memo reResult.
  void Log(const std::string& line) const { host.log.AppendLogLine(line); }
  // The text for the window's language: 0 Chinese, anything else English.
  const char* Text(const char* zh, const char* en) const { return PickLanguage(LanguageIndex(), zh, en); }
  // The security manager's boxes, until its form leaves: the form attaches them when made and
  // detaches them when it goes (a detach of boxes that are not the attached ones changes
  // nothing). Without them the context holds a NoSecurityManagerBoxes. The App platform reads
  // and writes the slot number box through SlotBox().
  void AttachBoxes(SecurityManagerBoxes& boxes) { boxes_ = &boxes; }
  void DetachBoxes(SecurityManagerBoxes& boxes) {
    SecurityManagerBoxes* attached = &boxes;
    boxes_.compare_exchange_strong(attached, &noBoxes_);
  }
  SlotNumberBox& SlotBox() const { return *boxes_.load(); }
  // The box's 8-bit text; a text a workflow shows there, after which the box's window
  // processes its pending events.
  std::string SlotText() const { return SlotBox().SlotText(); }
  void SetSlotText(const std::string& text) const {
    SlotNumberBox& box = SlotBox();
    box.SetSlotText(text);
    box.ProcessPendingEvents();
  }
  std::string ProgCountText() const { return boxes_.load()->ProgCountText(); }
  // The slot chooser (SelectSlotDialog): see SecurityManagerBoxes::SelectSlot.
  int SelectSlot(int& slot, const std::string& purpose, const std::string& extraLine) const {
    return boxes_.load()->SelectSlot(slot, purpose, extraLine);
  }
  // The main window's SegmentFileNames[n] (the data file chosen for segment n, a full path or
  // empty), which names the programming file.
  std::string SegmentFileName(uint32_t n) const { return Settings().SegmentFileName(n); }
  // Runs fn on the GUI thread and returns when it has run (at once there).
  void OnGui(const std::function<void()>& fn) const { host.gui.RunOnGuiThread(fn); }

  // ---- Waiting -------------------------------------------------------------------------
  // Sleeps ms through the environment, or serves the waiting form's events for that time
  // while a ServedWaits lives. False once the program is closing: a workflow that waits for
  // an answer takes that as "no answer" and ends.
  bool Wait(unsigned ms);
  // Held by a form while it runs a workflow on the GUI thread and waits for it: the
  // workflow's waits spend their time in serve (which serves the form's events, so the
  // windows stay responsive) in place of the environment's Sleep. When it goes, the waits
  // served before it are served again.
  class ServedWaits {
   public:
    ServedWaits(SecurityContext& ctx, std::function<void(unsigned ms)> serve);
    ~ServedWaits();
    ServedWaits(const ServedWaits&) = delete;
    ServedWaits& operator=(const ServedWaits&) = delete;

   private:
    friend class SecurityContext;
    SecurityContext& ctx_;
    const std::function<void(unsigned ms)> serve_;
    const ServedWaits* previous_;
  };
  // Ends every wait (the program is closing); Wait() answers false from now on.
  void EndWaits() { closing_ = true; }
  // A new waiting workflow starts with its waits open again.
  void ResetWaits() { closing_ = false; }
  bool Closing() const { return closing_; }

  // ---- State shared by the workflows ---------------------------------------------------
  std::string UseKeySourceDir;              // the key set folder handed from one key workflow to the next
  std::string CommandDiskSerial;            // the programmer's serial found on the command disk
  std::string CommandDiskDrive;             // the command disk's mount point that accepted a root key
  std::array<uint8_t, 128> KpfInfoBlock{};  // part of the last programming file's header
  std::string DataFileFolder;               // the folder of the App data file chosen last
  // The App platform's shared state (segments, pool, bank store, App texts), taken under its
  // own lock: the platform attaches its state when made and detaches it when it goes (a
  // detach of a state that is not the attached one changes nothing); null without one.
  void AttachAppState(AppState& state) { appState_ = &state; }
  void DetachAppState(AppState& state) {
    AppState* attached = &state;
    appState_.compare_exchange_strong(attached, nullptr);
  }
  AppState* AttachedAppState() const { return appState_.load(); }

  // The loader texts a programming file holds (the loader image's texts 1 to 3, behind its
  // signature) are the App state's LoaderTexts; whether an App runs, the window says.
  // The folder a file for the command disk is copied into, asked of the environment afresh at
  // every copy attempt: the program's is the command disk of CommandDiskSerial resolved by its
  // serial now (the disk may come back under another node and mount point), "" while it is
  // not there or when CommandDiskDrive is empty.
  std::string CommandDiskFolder() { return env.CommandDiskFolder(*this); }

  // The current report file. The App's host calls reach it on the serial thread, the App
  // loader on the load's own thread, so path and size are read and set together under a lock.
  struct ReportFile {
    std::string path;
    uint32_t size = 0;
  };
  ReportFile CurrentReportFile() const;
  void SetCurrentReportFile(const std::string& path, uint32_t size);

  // The device model the workflows' writers take the identity and the profile from.
  DeviceModel& Device() const { return env.Device(); }

 private:
  NoSecurityManagerBoxes noBoxes_;
  std::atomic<SecurityManagerBoxes*> boxes_{&noBoxes_};
  std::atomic<AppState*> appState_{nullptr};
  std::atomic<bool> closing_{false};
  std::atomic<const ServedWaits*> served_{nullptr};
  mutable std::mutex reportMutex_;
  ReportFile report_;
};

// The program's one context: the one start-up made over the main window, else (before that,
// and in a program without a main window) a context over a DoNothingWindow and
// TheSecurityEnvironment(). The helpers that
// take no context (key files, key folders) log into it.
SecurityContext& TheSecurityContext();
// Makes the program's context over the main window's parts (start-up, once the window
// exists) and env (TheSecurityEnvironment(), or a tool's own). A context made before stays
// alive (a platform left to a thread that did not end may still use it) but is the program's
// no more.
SecurityContext& MakeProgramSecurityContext(const AppHost& host, SecurityEnvironment& env);

}  // namespace zel
