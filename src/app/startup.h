// Start-up: the six forms in their order, and their release at the end.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zel {
class AppPackageServices;
class AppPlatform;
class LoadRoad;
class SecurityContext;
class SecurityEnvironment;
class rscom;
struct ThumbSim;
}  // namespace zel

// The process's set-up before anything else: SIGXFSZ is ignored, so a file-size limit makes a
// write fail with EFBIG (which every writer reports) instead of killing the program part way
// through a write; the soft limit of open files is raised to the hard limit, so the files,
// sockets and X connection the program needs are not refused under a desktop's low default;
// and the program's folder is made and checked. Returns the message to show when that folder
// cannot be used (another user's, writable by others, no home folder known), else an empty text.
std::string PrepareProcess();

// Creates, into their global instances: the main window ZelvaneForm (driving engine, and
// asking sim to stop at close), the
// security manager KeysForm, the slot chooser frmSelectIndex, the help box DB9HelpBox, the
// hidden RSA service form fmCppFunc (which keys the process random generator) and the About
// box FormAbout. Returns the object names in the order of creation. The security manager's
// context is made over the main window and environment (the program's,
// zel::TheSecurityEnvironment(), or a test's; it outlives the forms). The App platform's package
// and data-file services are made by packages over that context: the program's own
// (ProgramPackageServices), or a test's.
using PackageServicesMaker = std::function<std::shared_ptr<zel::AppPackageServices>(zel::SecurityContext&)>;
std::shared_ptr<zel::AppPackageServices> ProgramPackageServices(zel::SecurityContext& security);
std::vector<std::string> CreateStartupForms(zel::rscom& engine, zel::ThumbSim& sim,
                                            zel::SecurityEnvironment& environment,
                                            const PackageServicesMaker& packages = ProgramPackageServices);

// Shuts the main window down (engine stopped, buffer released) and frees every form.
void DestroyStartupForms();

// The program's App platform (made by CreateStartupForms; null before and after).
zel::AppPlatform* TheAppPlatform();
// The loading road behind the RunApp item (null before start-up and after the release).
zel::LoadRoad* ProgramLoadRoad();
