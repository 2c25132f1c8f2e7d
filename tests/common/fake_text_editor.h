// A desktop whose default application for text/plain is a recorder: a private
// $XDG_CONFIG_HOME/mimeapps.list names "zel-text.desktop" for text/plain and "zel-run.desktop" for
// the types a saved file could run as (desktop entries, shell scripts, executables), and
// $XDG_DATA_HOME/applications holds both entries. The text editor appends "text:" and its
// arguments as one line to record(), the other "run:" and its arguments. The environment is put
// back when the object goes.
#pragma once
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zeltest {

class FakeTextEditor {
 public:
  explicit FakeTextEditor(const std::filesystem::path& dir) : dir_(dir) {
    namespace fs = std::filesystem;
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CURRENT_DESKTOP"}) {
      const char* old = std::getenv(v);
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    fs::create_directories(dir_ / "config");
    fs::create_directories(dir_ / "data" / "applications");
    fs::create_directories(dir_ / "none");
    std::ofstream(dir_ / "config" / "mimeapps.list")
        << "[Default Applications]\ntext/plain=zel-text.desktop\napplication/x-desktop=zel-run.desktop\n"
           "application/x-shellscript=zel-run.desktop\napplication/x-executable=zel-run.desktop\n";
    for (const char* kind : {"text", "run"}) {
      const fs::path script = dir_ / (std::string("zel-") + kind);
      std::ofstream(script) << "#!/bin/sh\nline='" << kind << ":'\nfor a in \"$@\"; do line=\"$line[$a]\"; done\n"
                            << "echo \"$line\" >> '" << record().string() << "'\n";
      ::chmod(script.c_str(), 0755);
      // Exec with a quoted option and the file code inside an argument's text too.
      std::ofstream(dir_ / "data" / "applications" / (std::string("zel-") + kind + ".desktop"))
          << "[Desktop Entry]\nType=Application\nName=zel " << kind << "\nExec=" << script.string()
          << " \"--a b\" --file=%f %i\n";
    }
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (dir_ / "none").c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
  }
  ~FakeTextEditor() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  std::filesystem::path record() const { return dir_ / "editor-record.txt"; }
  // The record once it has n lines (waits up to 30 s), else what it has.
  std::string Record(size_t n) const {
    std::string s;
    for (int i = 0; i < 3000; ++i) {
      std::ifstream in(record());
      std::stringstream ss;
      ss << in.rdbuf();
      s = ss.str();
      size_t lines = 0;
      for (char c : s) lines += c == '\n';
      if (lines >= n) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return s;
  }

 private:
  std::filesystem::path dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace zeltest
