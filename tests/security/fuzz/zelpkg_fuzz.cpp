// libFuzzer target over UnpackZelPkg: the input is the package. The target folder holds a
// link to a file outside it and a folder before every run; afterwards nothing may exist
// outside the target folder but the package and that file (unchanged), the link must still be
// a link, and every listed name must be a bare name of a regular file in the folder.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "appstate/appstate.h"
#include "security/apppackages.h"
#include "security/securitycontext.h"
#include "security/securityenvironment.h"
#include "security/zelpkg.h"

namespace fs = std::filesystem;

namespace {

// The program's environment with the work folder as the program's folder.
struct WorkEnvironment final : zel::ProgramSecurityEnvironment {
  fs::path work;
  fs::path ProgramDir() override { return work; }
};

struct World {
  fs::path work, package, target, outside;
  zel::AppState state;
  zel::DoNothingWindow noWindow;
  WorkEnvironment env;
  zel::SecurityContext ctx{noWindow.Parts(), env};
  World() {
    work = fs::path(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") /
           ("zel_pkg_fuzz_" + std::to_string(::getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    package = work / "in.ZelPkg";
    target = work / "out";
    outside = work / "outside.txt";
    std::ofstream(outside) << "keep";
    state.SimBufferSize = 65536;  // data of 64 KiB or more end the walk
    state.PreLoadDatPath = (target / "PRE_LOAD.DAT").string();
    ctx.AttachAppState(state);
    env.work = work;
  }
};

void Fail(const std::string& why) {
  std::fprintf(stderr, "zelpkg fuzz: %s\n", why.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World w;
  {
    std::ofstream out(w.package, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::error_code ec;
  fs::remove_all(w.target, ec);
  fs::create_directories(w.target / "sub");
  fs::create_symlink(w.outside, w.target / "link");

  // With and without the folder in the list (then the folder of PRE_LOAD.DAT).
  std::vector<std::string> list = {w.package.string()};
  if (size % 2) list.push_back(w.target.string() + "/");
  const int32_t r = zel::UnpackZelPkg(w.ctx, list);
  if (r < 0) Fail("a package that opens gave " + std::to_string(r));
  if (list.size() > static_cast<size_t>(r)) Fail("more names than entries");
  for (const std::string& name : list) {
    if (!zel::IsBareEntryName(name)) Fail("listed name " + name);
    if (!fs::is_regular_file(fs::symlink_status(w.target / name))) Fail("listed name not a file " + name);
  }
  for (const auto& e : fs::directory_iterator(w.work)) {
    const std::string name = e.path().filename().string();
    if (name != "in.ZelPkg" && name != "out" && name != "outside.txt")
      Fail("written outside the target folder: " + name);
  }
  if (!fs::is_symlink(w.target / "link")) Fail("the link was replaced");
  std::ifstream in(w.outside);
  std::string keep;
  in >> keep;
  if (keep != "keep") Fail("the file behind the link changed");
  return 0;
}
