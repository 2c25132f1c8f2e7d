#include "platform/shellopen.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using zel::OpenTargetKind;

TEST(ShellOpen, AcceptsOnlyWebAddressesAndExistingLocalPaths) {
  fs::path dir = fs::temp_directory_path() / ("zel_open_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "a file.txt") << "x";
  struct Case {
    std::string target;
    OpenTargetKind kind;
  } cases[] = {
      {"http://example.org/x", OpenTargetKind::WebAddress},
      {"HTTPS://example.org", OpenTargetKind::WebAddress},
      {"https://", OpenTargetKind::Refused},
      {"ftp://example.org", OpenTargetKind::Refused},
      {"javascript:alert(1)", OpenTargetKind::Refused},
      {(dir / "a file.txt").string(), OpenTargetKind::LocalPath},
      {"file://" + (dir / "a file.txt").string(), OpenTargetKind::LocalPath},
      {dir.string(), OpenTargetKind::LocalPath},
      {(dir / "missing.txt").string(), OpenTargetKind::Refused},
      {"relative/path.txt", OpenTargetKind::Refused},
      {"--help", OpenTargetKind::Refused},
      {"http://x\n; rm -rf /", OpenTargetKind::Refused},
      {"", OpenTargetKind::Refused},
  };
  for (const Case& c : cases) EXPECT_EQ(zel::ClassifyOpenTarget(c.target), c.kind) << c.target;
  fs::remove_all(dir);
}

TEST(ShellOpen, PassesTheTargetAsOneArgumentWithoutAShell) {
  fs::path dir = fs::temp_directory_path() / ("zel_open2_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path opener = dir / "opener.sh";
  fs::path out = dir / "args.txt";
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << out.string() << ".tmp'\nmv '"
                        << out.string() << ".tmp' '" << out.string() << "'\n";
  fs::permissions(opener, fs::perms::owner_all);
  const std::string url = "https://example.org/a b;$(touch pwned)";
  ASSERT_TRUE(zel::OpenWithDesktop(url, opener.string()));
  for (int i = 0; i < 3000 && !fs::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(out);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "1|" + url + "|");
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(zel::OpenWithDesktop("ftp://example.org", opener.string()));
  EXPECT_FALSE(zel::OpenWithDesktop("https://example.org", (dir / "no-such-opener").string()));
  fs::remove_all(dir);
}
