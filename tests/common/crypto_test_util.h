// Helpers for the cipher and digest tests: hex texts, a seeded byte source,
// and running the reference tools (openssl, /usr/bin/python3) on files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace zeltest {

using Bytes = std::vector<uint8_t>;

inline Bytes FromHex(const std::string& text) {
  Bytes out;
  int hi = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;  // blanks, colons and line ends are separators
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(uint8_t(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

inline std::string ToHex(const uint8_t* p, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 15];
  }
  return s;
}
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

inline Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Deterministic pseudo-random bytes for reproducible random cases.
class ByteSource {
 public:
  explicit ByteSource(uint32_t seed) : gen_(seed) {}
  Bytes Take(size_t n) {
    Bytes b(n);
    for (auto& x : b) x = uint8_t(gen_());
    return b;
  }
  uint32_t Below(uint32_t n) { return uint32_t(gen_() % n); }

 private:
  std::mt19937 gen_;
};

// A fresh temporary folder, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zeltestXXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    path_ = mkdtemp(buf.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::filesystem::path& p, const Bytes& data) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

inline Bytes ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Runs a shell command and returns its standard output; *status gets the exit code.
inline std::string RunCommand(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// Runs a Python reference script over cases, one a line: the script (ref.py in dir) gets the
// path of the file that holds them (cases in dir) as its argument. Its standard output and
// error come back; *status gets its exit code.
inline std::string RunPythonReference(const std::filesystem::path& dir, const std::string& script,
                                      const std::string& cases, int* status) {
  WriteFile(dir / "cases", Str(cases));
  WriteFile(dir / "ref.py", Str(script));
  return RunCommand(
      "/usr/bin/python3 '" + (dir / "ref.py").string() + "' '" + (dir / "cases").string() + "' 2>&1", status);
}

inline bool HaveCommand(const std::string& name) {
  int st = 0;
  RunCommand("command -v " + name + " >/dev/null 2>&1", &st);
  return st == 0;
}

}  // namespace zeltest
