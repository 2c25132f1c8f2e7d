/*
 * Keeps a settings file as a list of its lines, each marked as a section header (kind 1), a
 * key=value pair (kind 2) or other text kept verbatim, so that a write changes only the lines it
 * touches and the rest of the file is written back as it was. Reload parses the file once. The
 * readers search the list by ASCII case-insensitive name, and the first match wins. Each writer
 * edits the list and then calls Save, which rewrites the whole file unless writes are deferred,
 * held process-wide, or the file could not be read.
 */
#include "platform/inifile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "util/ascii.h"
#include "util/files.h"
#include "util/textfile.h"

namespace zel {
namespace {

// Strips spaces and tabs from both ends, and a CR from the end as well.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// Set while this process must leave every settings file as it is (see HoldSettingsWrites).
std::atomic<bool> g_writesHeld{false};

// The message for a settings file at path that is there and could not be read, err saying why.
std::string UnreadMessage(const std::filesystem::path& path, int err) {
  // EFBIG is what the read reports for a file over its size limit, so that case gets its own
  // message.
  if (err == EFBIG) return "Settings file too large (over 16 MiB), not read: " + path.string();
  std::string why;
  switch (err) {
    case EACCES:
    case EPERM:
      why = "no permission to read it";
      break;
    case ELOOP:
      why = "a symbolic link, which is not followed";
      break;
    case EISDIR:
      why = "a folder, not a file";
      break;
    case EINVAL:
      why = "not a regular file";
      break;
    default:
      why = std::strerror(err);
      break;
  }
  return "Settings file not read (" + why + "): " + path.string();
}

}  // namespace

// Accepts optional leading blanks, a sign, a hex prefix ("$", "0x" or "x") and then digits only.
// Any other character, trailing blanks included, or no digit at all returns def. For example
// "-2147483648" gives INT_MIN, while "2147483648" gives def.
int StrToIntDef(const std::string& text, int def) {
  size_t i = 0, n = text.size();
  while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool neg = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  bool hex = false;
  if (i < n && text[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  } else if (i < n && (text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  }
  if (i >= n) return def;
  uint64_t v = 0;
  for (; i < n; ++i) {
    char c = text[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return def;
    v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    // The check runs at every digit, so the 64-bit accumulator can hold at most 0xFFFFFFFF * 16 +
    // 15 and never overflows.
    if (v > 0xFFFFFFFFull) return def;
  }
  if (hex) {
    // Hex texts name the 32-bit pattern: $FFFFFFFF is -1.
    int32_t r = static_cast<int32_t>(static_cast<uint32_t>(v));
    // For example "$FFFFFFFE" gives -2, and "-$FFFFFFFE" gives 2.
    return neg ? static_cast<int>(-static_cast<int64_t>(r)) : r;
  }
  if (neg) {
    if (v > static_cast<uint64_t>(INT_MAX) + 1) return def;
    return static_cast<int>(-static_cast<int64_t>(v));
  }
  if (v > static_cast<uint64_t>(INT_MAX)) return def;
  return static_cast<int>(v);
}

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) { Reload(); }

void IniFile::Reload() {
  lines_.clear();
  eol_ = "\n";
  readProblem_.clear();
  std::string data;
  // A missing file reads as empty with no problem. Any other failure sets readProblem_, which
  // makes Save refuse, so a file that exists but could not be read is never overwritten by the
  // empty list.
  if (!ReadWholeFile(path_, data, Links::kRefuse, kIniFileLimit)) {
    if (errno != ENOENT) readProblem_ = UnreadMessage(path_, errno);
    return;
  }
  // The byte-order mark is dropped here, and Save writes the file without it.
  if (data.size() >= 3 && data.compare(0, 3, "\xEF\xBB\xBF") == 0) data.erase(0, 3);
  // A single CRLF anywhere makes every line end in CRLF when the file is saved.
  if (data.find("\r\n") != std::string::npos) eol_ = "\r\n";
  size_t pos = 0;
  while (pos < data.size()) {
    size_t e = data.find('\n', pos);
    std::string raw = data.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
    pos = e == std::string::npos ? data.size() : e + 1;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    Line l;
    l.text = raw;
    std::string t = Trim(raw);
    if (!t.empty() && t[0] == '[') {
      size_t close = t.rfind(']');
      l.kind = 1;
      // For "[Main]", close is 5 and the name is substr(1, 4), "Main". Without a ']', the name is
      // the rest of the line.
      l.name = Trim(t.substr(1, close == std::string::npos || close == 0 ? std::string::npos : close - 1));
    } else if (!t.empty() && t[0] != ';') {
      size_t eq = t.find('=');
      if (eq != std::string::npos) {
        l.kind = 2;
        l.name = Trim(t.substr(0, eq));
        l.value = Trim(t.substr(eq + 1));
      }
    }
    lines_.push_back(std::move(l));
  }
}

// Because the first matching header wins, a later section with the same name is never seen by the
// readers or the writers.
int IniFile::FindSection(const std::string& section) const {
  std::string s = Trim(section);
  for (size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].kind == 1 && EqualNoCaseAscii(lines_[i].name, s)) return static_cast<int>(i);
  return -1;
}

// Returns the index of the next header, or lines_.size(). The lines strictly between sectionLine
// and that index are the section's body.
int IniFile::SectionEnd(int sectionLine) const {
  size_t i = static_cast<size_t>(sectionLine) + 1;
  while (i < lines_.size() && lines_[i].kind != 1) ++i;
  return static_cast<int>(i);
}

int IniFile::FindKey(int sectionLine, const std::string& key) const {
  if (sectionLine < 0) return -1;
  std::string k = Trim(key);
  int end = SectionEnd(sectionLine);
  for (int i = sectionLine + 1; i < end; ++i)
    if (lines_[static_cast<size_t>(i)].kind == 2 && EqualNoCaseAscii(lines_[static_cast<size_t>(i)].name, k))
      return i;
  return -1;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& def) const {
  int k = FindKey(FindSection(section), key);
  if (k < 0) return def;
  std::string v = lines_[static_cast<size_t>(k)].value;
  // A value in matching quotes is read without them, as the profile reader does.
  if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
    v = v.substr(1, v.size() - 2);
  return v;
}

int IniFile::ReadInteger(const std::string& section, const std::string& key, int def) const {
  std::string s = ReadString(section, key, "");
  // A missing key and an empty value ("key=") both give def. Text that is not a number gives def
  // through StrToIntDef.
  if (s.empty()) return def;
  return StrToIntDef(s, def);
}

bool IniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
  // Any nonzero number is true, and text that is not a number (such as "yes") returns def
  // unchanged.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  // One write is one line: a line break would plant further lines (even a whole section) that
  // the next read takes as settings, and a NUL would cut the line. Such a write is refused
  // and changes nothing.
  for (const std::string* s : {&section, &key, &value})
    if (s->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return false;
  // The key and value are trimmed, so the value reads back exactly as passed apart from
  // surrounding blanks.
  std::string k = Trim(key);
  std::string v = Trim(value);
  int s = FindSection(section);
  Line kl;
  kl.kind = 2;
  kl.name = k;
  kl.value = v;
  kl.text = k + "=" + v;
  // A new section goes at the end of the file, with its key on the line after the header.
  if (s < 0) {
    Line sl;
    sl.kind = 1;
    sl.name = Trim(section);
    sl.text = "[" + sl.name + "]";
    lines_.push_back(sl);
    lines_.push_back(kl);
  } else {
    int at = FindKey(s, k);
    if (at >= 0) {
      // The matching line is replaced whole, so any spacing around its '=' is lost.
      kl.name = lines_[static_cast<size_t>(at)].name;  // keep the file's spelling of the key
      kl.text = kl.name + "=" + v;
      lines_[static_cast<size_t>(at)] = kl;
    } else {
      // After the section's last key, so blank lines and comments before the next section stay there.
      int at2 = s + 1;
      for (int i = s + 1, end = SectionEnd(s); i < end; ++i)
        if (lines_[static_cast<size_t>(i)].kind == 2) at2 = i + 1;
      lines_.insert(lines_.begin() + at2, kl);
    }
  }
  return Save();
}

bool IniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
  return WriteString(section, key, std::to_string(value));
}

bool IniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  return WriteString(section, key, value ? "1" : "0");
}

bool IniFile::SectionExists(const std::string& section) const { return FindSection(section) >= 0; }

bool IniFile::ValueExists(const std::string& section, const std::string& key) const {
  return FindKey(FindSection(section), key) >= 0;
}

std::vector<std::string> IniFile::ReadSections() const {
  std::vector<std::string> out;
  for (const Line& l : lines_)
    if (l.kind == 1) out.push_back(l.name);
  return out;
}

std::vector<std::string> IniFile::ReadSection(const std::string& section) const {
  std::vector<std::string> out;
  int s = FindSection(section);
  if (s < 0) return out;
  int end = SectionEnd(s);
  for (int i = s + 1; i < end; ++i)
    if (lines_[static_cast<size_t>(i)].kind == 2) out.push_back(lines_[static_cast<size_t>(i)].name);
  return out;
}

bool IniFile::EraseSection(const std::string& section) {
  int s = FindSection(section);
  // A missing section counts as success and writes nothing. Otherwise the header goes with every
  // line up to the next header, comments and blank lines included.
  if (s < 0) return true;
  lines_.erase(lines_.begin() + s, lines_.begin() + SectionEnd(s));
  return Save();
}

bool IniFile::DeleteKey(const std::string& section, const std::string& key) {
  int k = FindKey(FindSection(section), key);
  if (k < 0) return true;
  lines_.erase(lines_.begin() + k);
  return Save();
}

bool IniFile::Commit() {
  // Clears the deferral first; otherwise Save would return at once without writing.
  deferred_ = false;
  return Save();
}

bool IniFile::Save() {
  // While deferred or held, Save reports success without writing. It returns false only for a file
  // that could not be read or a replacement that failed.
  if (deferred_) return true;
  if (g_writesHeld) return true;
  if (!readProblem_.empty()) return false;
  std::string data;
  for (const Line& l : lines_) {
    data += l.text;
    data += eol_;
  }
  // The file is replaced whole, so a failed write never leaves a half-written settings file,
  // and a link planted at its name is replaced rather than followed.
  return ReplaceFile(path_, data, 0600) == ReplaceResult::kOk;
}

// The flag is global and atomic, so it stops the saves of every IniFile in the process, whatever
// thread sets it.
void HoldSettingsWrites(bool hold) { g_writesHeld = hold; }
bool SettingsWritesHeld() { return g_writesHeld; }

}  // namespace zel
