/*
 * Reads the fixed-size key records, converts programmer serials and time stamps between text and
 * binary forms, tests paths with optional wildcards, and writes or copies key files. Both readers
 * share one file reader and an inclusive-range CRC check, then map the four-byte tag to a code.
 * Path code first turns backslashes into slashes and trims trailing separators. Attributes come
 * from lstat, so links are judged as themselves.
 */
#include "security/keyrecords.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "security/filehelpers.h"
#include "security/pathnames.h"
#include "util/byteorder.h"
#include "util/crc.h"
#include "util/fd.h"
#include "util/files.h"

namespace fs = std::filesystem;

namespace zel {
namespace {

// Reads the first n bytes of a key file into buf: n, -1 missing or unreadable (a folder, a
// link, a FIFO too), -2 shorter than n.
int ReadRecordFile(const std::string& path, uint8_t* buf, size_t n) {
  // A failed open gives -1, while a read error and a short read both give -2. Only n bytes are
  // asked for, so a longer file is accepted.
  const UniqueFd fd = OpenForReading(path);
  if (!fd.Valid()) return -1;
  const ssize_t got = ReadAll(fd.Get(), buf, n);
  return got < 0 || size_t(got) < n ? -2 : static_cast<int>(n);
}

// The range is inclusive: 4 to 83 is 80 bytes, compared with the little-endian u32 at 84.
bool CrcMatches(const uint8_t* buf, uint32_t from, uint32_t to, uint32_t at) {
  return Crc32(buf + from, to - from + 1) == GetLE32(buf + at);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

std::string ForwardSlashes(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// A failed lstat gives 0, which matches no mask. Read-only means only that the owner's write bit
// is clear, and hidden only that the name begins with a dot.
unsigned AttributesOf(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  unsigned a = 0;
  if (S_ISDIR(st.st_mode)) a |= kAttrDirectory;
  if (S_ISREG(st.st_mode)) a |= kAttrArchive;
  if (!(st.st_mode & S_IWUSR)) a |= kAttrReadOnly;
  const std::string name = path.filename().string();
  if (!name.empty() && name[0] == '.') a |= kAttrHidden;
  return a;
}

enum class KeyFileAction { Copy, Move };

// All entries are listed first, then handled in case-insensitive name order. A listing error or
// the first failed copy returns 0, and the files already copied stay where they are.
int CopyOrMove(const std::string& source, const std::string& destination, KeyFileAction action) {
  std::string src = source, dst = destination;
  TrimTrailingBackslash(src);
  TrimTrailingBackslash(dst);
  if (!PathExists(src)) return 0;
  const fs::path from(ForwardSlashes(src)), to(ForwardSlashes(dst));
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec) return 0;
  SortNamesNoCase(names);
  for (const std::string& name : names) {
    if (name[0] == '.') continue;
    const fs::path entry = from / name;
    const fs::file_status st = fs::symlink_status(entry, ec);
    if (ec || fs::is_symlink(st)) continue;  // a link is never followed out of the key tree
    if (fs::is_directory(st)) {
      if (!CreateKeyFolders(to / name)) return 0;
      // Subfolders are copied whatever the action, so a move leaves them and their files in the
      // source.
      if (CopyOrMove(entry.string(), (to / name).string(), KeyFileAction::Copy) == 0) return 0;
      continue;
    }
    // The target folder is made only when a file is met, so an empty source creates no top-level
    // destination.
    if (!CreateKeyFolders(to)) return 0;
    if (CopyWholeFile(entry.string(), (to / name).string(),
                      static_cast<unsigned>(st.permissions()) & 07777) != 0)
      return 0;
    if (action == KeyFileAction::Move) fs::remove(entry, ec);  // a failed delete is ignored
  }
  return 1;
}

}  // namespace

// The CRC is tested before the tag, so a good CRC with an unknown tag gives 0. The tag itself lies
// outside the CRC.
int ReadKkfFile(const std::string& path, uint8_t* buf) {
  const int n = ReadRecordFile(path, buf, kKkfRecordSize);
  if (n < 0) return n;
  if (!CrcMatches(buf, 4, 83, 84)) return -3;
  const std::string tag(reinterpret_cast<const char*>(buf), 4);
  return tag == "Root" ? 1 : tag == "File" ? 2 : 0;
}

int ReadUseKkfFile(const std::string& path, uint8_t* buf) {
  const int n = ReadRecordFile(path, buf, kUseKkfRecordSize);
  if (n < 0) return n;
  // The second CRC checks the use-key block 96..151 against the u32 at 152. Bytes 88..95 and the
  // tag are under neither CRC.
  if (!CrcMatches(buf, 4, 83, 84) || !CrcMatches(buf, 96, 151, 152)) return -3;
  const std::string tag(reinterpret_cast<const char*>(buf), 4);
  if (tag == "Root") return 1;
  if (tag == "File") return 2;
  if (tag == "UseR") return 3;
  if (tag == "UseF") return 4;
  return 0;
}

bool IsValidDeviceSN(const std::string& text) {
  // Every character, the leading 9 and 8 too, must be a hex digit of either case.
  if (text.size() != 30 || text[0] != '9' || text[1] != '8') return false;
  for (char c : text)
    if (HexValue(c) < 0) return false;
  return true;
}

bool ShortSerial(std::string& text) {
  if (!IsValidDeviceSN(text)) return false;
  text = text.substr(0, 8) + text.substr(24, 4);
  return true;
}

bool SerialTextToBytes(const std::string& text, uint8_t* out15) {
  if (!IsValidDeviceSN(text)) return false;
  for (int i = 0; i < 15; ++i) out15[i] = 0xFF;
  for (int i = 0; i < 15; ++i)
    out15[i] = static_cast<uint8_t>(HexValue(text[2 * i]) << 4 | HexValue(text[2 * i + 1]));
  return true;
}

bool SerialBytesToText(const uint8_t* bytes15, std::string& text) {
  if (bytes15[0] != 0x98) return false;
  std::string s;
  for (int i = 0; i < 15; ++i) {
    s += NibbleToHex(bytes15[i] >> 4);
    s += NibbleToHex(bytes15[i]);
  }
  text = s;
  return true;
}

std::string UpperAscii(const std::string& text) {
  std::string s = text;
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

void AppendZeroPadded(std::string& text, int64_t value, int width) {
  const std::string digits = std::to_string(value);
  // Longer digits are kept whole: 12345 at width 4 appends 12345, while 7 at width 3 appends 007.
  if (width > 0 && digits.size() < static_cast<size_t>(width))
    text.append(static_cast<size_t>(width) - digits.size(), '0');
  text += digits;
}

void FoldTimeStamp(SystemTime& st) {
  // Fields wrap rather than clamp: year 1999 becomes 2099, 2150 becomes 2050, month 13 becomes 1,
  // day 0 becomes 1 and day 32 becomes 2.
  if (st.wYear < 2000 || st.wYear > 2099) st.wYear = static_cast<uint16_t>(2000 + st.wYear % 100);
  if (st.wMonth < 1 || st.wMonth > 12) st.wMonth = static_cast<uint16_t>(st.wMonth % 13 + 1);
  if (st.wDay < 1 || st.wDay > 31) st.wDay = static_cast<uint16_t>(st.wDay % 31 + 1);
  st.wHour %= 24;
  st.wMinute %= 60;
  st.wSecond %= 60;
  st.wMilliseconds %= 1000;
}

bool ParseTimeStamp(const std::string& text, SystemTime& st) {
  std::string d;
  for (char c : text)
    if (c != '_') d += c;
  if (d.size() < 8) return false;
  // Any other character, a minus sign or a space too, rejects the text. Each field has at most
  // four digits, so stoi cannot fail.
  for (char c : d)
    if (c < '0' || c > '9') return false;
  auto field = [&](size_t from, size_t count) {
    return static_cast<uint16_t>(std::stoi(d.substr(from, count)));
  };
  st.wYear = field(0, 4);
  st.wMonth = field(4, 2);
  st.wDay = field(6, 2);
  st.wHour = st.wMinute = st.wSecond = st.wMilliseconds = 0;
  // Missing fields stay 0: 12 digits give hour and minute, while 15 or 16 digits leave
  // milliseconds at 0, since that field needs 17.
  if (d.size() >= 10) st.wHour = field(8, 2);
  if (d.size() >= 12) st.wMinute = field(10, 2);
  if (d.size() >= 14) st.wSecond = field(12, 2);
  if (d.size() >= 17) st.wMilliseconds = field(14, 3);
  FoldTimeStamp(st);
  return true;
}

bool FormatTimeStamp(std::string& text, SystemTime& st) {
  // The caller's record is folded too, which FormatTimeStampMs relies on to get a three-digit
  // millisecond field.
  FoldTimeStamp(st);
  std::string s;
  AppendZeroPadded(s, st.wYear, 4);
  AppendZeroPadded(s, st.wMonth, 2);
  AppendZeroPadded(s, st.wDay, 2);
  s += '_';
  AppendZeroPadded(s, st.wHour, 2);
  AppendZeroPadded(s, st.wMinute, 2);
  AppendZeroPadded(s, st.wSecond, 2);
  text = s;
  return true;
}

bool FormatTimeStampMs(std::string& text, SystemTime& st) {
  FormatTimeStamp(text, st);
  text += '_';
  AppendZeroPadded(text, st.wMilliseconds, 3);
  return true;
}

bool FileExistsA(const std::string& path, unsigned attributeMask) {
  std::string p = path;
  TrimTrailingBackslash(p);
  // A text of separators only, a lone slash included, trims to empty and counts as absent.
  if (p.empty()) return false;
  p = ForwardSlashes(p);
  const PatternParts parts = SplitPattern(p);
  fs::path first;
  if (HasWildcard(parts.mask)) {
    std::vector<std::string> names;
    std::error_code ec;
    // An unreadable folder lists nothing, like a folder without a match, and gives false.
    for (fs::directory_iterator it(parts.folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (fnmatch(parts.mask.c_str(), name.c_str(), FNM_CASEFOLD) == 0) names.push_back(name);
    }
    if (names.empty()) return false;
    SortNamesNoCase(names);
    first = fs::path(parts.folder) / names.front();
  } else {
    struct stat st;
    // lstat makes a link count as existing even when its target is missing.
    if (::lstat(p.c_str(), &st) != 0) return false;
    first = p;
  }
  return attributeMask == 0 || (AttributesOf(first) & attributeMask) != 0;
}

bool PathExists(const std::string& path) { return FileExistsA(path, 0); }

void TrimTrailingBackslash(std::string& text) {
  while (!text.empty() && IsPathSeparator(text.back())) text.pop_back();
}

void AddTrailingBackslash(std::string& text) {
  // Any run of trailing separators ends as one slash, and an empty text becomes a lone slash.
  TrimTrailingBackslash(text);
  text += '/';
}

int64_t WriteKeyFile(const std::string& path, const uint8_t* record, uint32_t length) {
  const fs::path p(ForwardSlashes(path));
  // A key folder that is refused (a link, a file) is never written through.
  if (p.has_parent_path() && !CreateKeyFolders(p.parent_path())) return -1;
  return WriteWholeFile(p.string(), record, length, kKeyFileMode);
}

int CopyKeyFiles(const std::string& source, const std::string& destination, int) {
  return CopyOrMove(source, destination, KeyFileAction::Copy);
}

int MoveKeyFiles(const std::string& source, const std::string& destination, int) {
  return CopyOrMove(source, destination, KeyFileAction::Move);
}

}  // namespace zel
