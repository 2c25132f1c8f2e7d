// Ini files with the profile semantics of the original platform: sections and keys match
// without regard to case, values are trimmed, a write updates the file in place and keeps
// every other line (comments, unknown keys, order), and any text may be a section name
// (such as "reResult->Font->"). Every write goes to disk at once, like a profile write;
// the file is kept with mode 0600.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zel {

// Integer text as the profile reader takes it: optional blanks and sign, decimal digits, or hex
// after "$", "0x" or "x"; the whole text must be a number that fits 32 bits, else def.
int StrToIntDef(const std::string& text, int def);

// A refused second instance leaves the settings files to the instance that runs: while writes
// are held, every write of every IniFile changes only memory and reports success.
void HoldSettingsWrites(bool hold);
bool SettingsWritesHeld();

// The largest settings file read: settings files are a few kilobytes.
inline constexpr uint64_t kIniFileLimit = uint64_t{16} << 20;

class IniFile {
 public:
  explicit IniFile(std::filesystem::path path);

  const std::filesystem::path& Path() const { return path_; }

  // Re-reads the file. Only a missing file (no such file) is an empty one. A file that is there
  // and cannot be read (no permission, an I/O error, larger than kIniFileLimit, a folder, a
  // FIFO or a device, a symbolic link, which is never followed) reads as empty too, but it is
  // never replaced unread: its writes are refused, and ReadProblem() names it and says why.
  void Reload();
  // Why the file was not read, as a message naming it; empty when it was read or is missing.
  const std::string& ReadProblem() const { return readProblem_; }

  std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
  int ReadInteger(const std::string& section, const std::string& key, int def) const;
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;

  // Each write updates the file and returns false when it could not be written. A section, key
  // or value holding CR, LF or NUL is refused: false, and nothing changes in memory or on disk.
  bool WriteString(const std::string& section, const std::string& key, const std::string& value);
  bool WriteInteger(const std::string& section, const std::string& key, int value);
  bool WriteBool(const std::string& section, const std::string& key, bool value);

  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& key) const;
  std::vector<std::string> ReadSections() const;
  std::vector<std::string> ReadSection(const std::string& section) const;  // the keys, in file order
  bool EraseSection(const std::string& section);
  bool DeleteKey(const std::string& section, const std::string& key);

  // Batch mode: while deferred, writes change only memory; Commit() writes once.
  void BeginUpdate() { deferred_ = true; }
  bool Commit();

 private:
  struct Line {
    std::string text;   // the line as in the file, without its end
    int kind = 0;       // 0 other, 1 section header, 2 key=value
    std::string name;   // section name or key, trimmed
    std::string value;  // key line: the trimmed value
  };
  int FindSection(const std::string& section) const;           // index of header line or -1
  int FindKey(int sectionLine, const std::string& key) const;  // index of key line or -1
  int SectionEnd(int sectionLine) const;                       // one past the last line of the section
  bool Save();

  std::filesystem::path path_;
  std::vector<Line> lines_;
  std::string eol_ = "\n";
  bool deferred_ = false;
  std::string readProblem_;
};

}  // namespace zel
