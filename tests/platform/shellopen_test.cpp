/*
 * Tests how targets are opened on the desktop. ClassifyOpenTarget sorts a string into a web
 * address, an existing absolute local path or a refusal. OpenWithDesktop passes an accepted target
 * to a given opener program. TextEditorCommand turns the Exec line of the text/plain application's
 * desktop entry into an argument list, and OpenAsText starts that command. Each test builds its
 * scratch folder under the temporary directory and removes it at the end.
 */
#include "platform/shellopen.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/fake_text_editor.h"

namespace fs = std::filesystem;
using zel::OpenTargetKind;

TEST(ShellOpen, AcceptsOnlyWebAddressesAndExistingLocalPaths) {
  // The process id in the folder name keeps test runs started at the same time apart.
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
  // The script writes the argument count and then each argument, each followed by '|'. It writes
  // to a .tmp file and renames it, so the polling loop below never reads a half-written file.
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << out.string() << ".tmp'\nmv '"
                        << out.string() << ".tmp' '" << out.string() << "'\n";
  fs::permissions(opener, fs::perms::owner_all);
  // The space, the semicolon and the $(...) would split the address or run touch if a shell ever
  // saw it.
  const std::string url = "https://example.org/a b;$(touch pwned)";
  ASSERT_TRUE(zel::OpenWithDesktop(url, opener.string()));
  // The loop waits at most 3000 × 10 ms = 30 s for the opener to write its output.
  for (int i = 0; i < 3000 && !fs::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(out);
  std::stringstream ss;
  ss << in.rdbuf();
  // "1|" shows the address arrived as exactly one argument, byte for byte.
  EXPECT_EQ(ss.str(), "1|" + url + "|");
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(zel::OpenWithDesktop("ftp://example.org", opener.string()));
  EXPECT_FALSE(zel::OpenWithDesktop("https://example.org", (dir / "no-such-opener").string()));
  fs::remove_all(dir);
}

// Mode 1 of the shell: a file is opened as text by the desktop's text/plain application, named
// by xdg-mime and started from its desktop entry's Exec line, whatever the file's own type.
TEST(ShellOpen, AFileIsOpenedAsTextByTheTextPlainApplication) {
  fs::path dir = fs::temp_directory_path() / ("zel_open3_" + std::to_string(::getpid()));
  // Removing first clears a desktop entry left over from an earlier run.
  fs::remove_all(dir);
  fs::create_directories(dir);
  zeltest::FakeTextEditor editor(dir / "desktop");
  const fs::path entry = dir / "desktop" / "data" / "applications" / "zel-text.desktop";
  const std::string script = (dir / "desktop" / "zel-text").string();
  const std::string path = (dir / "saved file.desktop").string();
  struct Case {
    std::string exec;
    std::vector<std::string> args;
  } cases[] = {
      {script + " \"--a b\" --file=%f %i", {script, "--a b", "--file=" + path}},
      {script + " %U", {script, zel::FileUrl(path)}},
      {script + " --new-window", {script, "--new-window", path}},
      {script + " 100%% %F", {script, "100%", path}},
  };
  // Each case rewrites the entry. The Exec line under [Desktop Action x] must not be taken. The
  // cases show that %f and %F become the path, %U the file URL and %% a plain %, that %i is
  // dropped, and that the path is appended when the line has no field code.
  for (const Case& c : cases) {
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nExec=" << c.exec << "\n[Desktop Action x]\nExec=no\n";
    EXPECT_EQ(zel::TextEditorCommand(path), c.args) << c.exec;
  }
  std::ofstream(entry) << "[Desktop Entry]\nExec=" << script << " %f\nTerminal=true\n";
  EXPECT_TRUE(zel::TextEditorCommand(path).empty()) << "a terminal program is not started";

  // Opened: a desktop entry and a shell script as text, never run.
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nExec=" << script << " \"--a b\" --file=%f %i\n";
  // The saved file is itself a desktop entry whose Exec would create pwned if it were run.
  std::ofstream(path) << "[Desktop Entry]\nExec=touch " << (dir / "pwned").string() << "\n";
  const std::string sh = (dir / "run.sh").string();
  std::ofstream(sh) << "#!/bin/sh\ntouch " << (dir / "pwned").string() << "\n";
  fs::permissions(sh, fs::perms::owner_all);
  ASSERT_TRUE(zel::OpenAsText(path));
  EXPECT_EQ(editor.Record(1), "text:[--a b][--file=" + path + "]\n");
  ASSERT_TRUE(zel::OpenAsText(sh));
  EXPECT_EQ(editor.Record(2), "text:[--a b][--file=" + path + "]\ntext:[--a b][--file=" + sh + "]\n");
  // Neither the desktop entry nor the script was run.
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  EXPECT_FALSE(zel::OpenAsText(dir.string())) << "a folder is no text";
  EXPECT_FALSE(zel::OpenAsText((dir / "missing.txt").string()));
  fs::remove_all(dir);
}
