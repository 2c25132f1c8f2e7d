#include "util/codefile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/ascii.h"
#include "util/fd.h"
#include "util/files.h"
#include "util/hex.h"
#include "util/pathparts.h"
#include "util/textfile.h"

namespace zel {
namespace {

// Byte of the two characters at s[0], s[1], or -1.
inline int HexByte(const char* s) { return HexPairValue(s[0], s[1]); }

// Decodes the n bytes of a record's hex pairs at s into rec: the low byte of their sum, or -1
// when a pair is not hex.
int DecodeRecord(const char* s, int n, uint8_t* rec) {
  unsigned sum = 0;
  for (int k = 0; k < n; ++k) {
    const int b = HexByte(s + 2 * k);
    if (b < 0) return -1;
    rec[k] = uint8_t(b);
    sum += unsigned(b);
  }
  return int(sum & 0xFF);
}

// Stores bytes into the window and keeps the lowest and highest address
// stored. Addresses are 64-bit so that neither the window end nor a record's
// address can wrap round: the window ends at 2^32 at the latest, and a record
// or TI-TXT address that runs past 0xFFFFFFFF falls outside instead of
// wrapping to 0.
class Window {
 public:
  Window(uint8_t* buf, uint32_t max, uint32_t start)
      : buf_(buf),
        start_(start),
        end_(std::min<uint64_t>(uint64_t(start) + max, uint64_t(1) << 32)),
        emptyFirst_(uint32_t(uint64_t(start) + max)) {}

  void Store(uint64_t address, uint8_t value) {
    if (address < start_ || address >= end_) return;
    buf_[address - start_] = value;
    if (address < low_) low_ = address;
    if (address > high_) high_ = address;
    stored_ = true;
  }
  bool Stored() const { return stored_; }
  // Lowest and highest as the text formats report them: an empty read gives
  // first = window start + max (in 32 bits), last = window start.
  uint32_t First() const { return stored_ ? uint32_t(low_) : emptyFirst_; }
  uint32_t Last() const { return stored_ ? uint32_t(high_) : start_; }
  uint32_t Start() const { return start_; }

 private:
  uint8_t* buf_;
  uint32_t start_;
  uint64_t end_;
  uint32_t emptyFirst_;
  uint64_t low_ = UINT64_MAX;
  uint64_t high_ = 0;
  bool stored_ = false;
};

int Finish(const Window& w, uint32_t& last, uint32_t& first) {
  first = w.First();
  last = w.Last();
  return int(last - w.Start());
}

}  // namespace

int ParseIntelHex(std::string_view text, uint8_t* buf, uint32_t max, uint32_t& last, uint32_t& first) {
  Window w(buf, max, first);
  uint64_t linearBase = 0;
  uint64_t segmentBase = 0;
  bool linear = true;
  int error = 0;
  uint8_t rec[255 + 5];
  ForEachTextLine(text, [&](std::string_view line) {
    // Lines the format cannot begin are skipped silently (positions below
    // count from 0; ':' is at 0 and the count at 1..2).
    if (line.size() < 10 || line[0] != ':') return true;
    const int count = HexByte(line.data() + 1);
    if (count < 0 || line.size() != size_t(2 * count + 11)) return true;
    // The bytes from the count to the checksum sum to 0 (mod 256).
    if (DecodeRecord(line.data() + 1, count + 5, rec) != 0) {
      error = kHexBadRecord;
      return false;
    }
    const unsigned address = (unsigned(rec[1]) << 8) | rec[2];
    const unsigned type = rec[3];
    const uint8_t* data = rec + 4;
    if (type > 5) {
      error = kHexBadType;
      return false;
    }
    switch (type) {
      case 0:
        for (int j = 0; j < count; ++j) {
          if (linear)
            w.Store(linearBase + address + unsigned(j), data[j]);
          else
            w.Store(segmentBase + ((address + unsigned(j)) & 0xFFFF), data[j]);
        }
        break;
      case 1:
        linearBase = 0;
        segmentBase = 0;
        break;
      case 2:
      case 4:
        // An address record carries exactly two bytes; anything else would
        // read past its body.
        if (count != 2) {
          error = kHexBadRecord;
          return false;
        }
        if (type == 2) {
          segmentBase = uint64_t((unsigned(data[0]) << 8) | data[1]) * 16;
          linear = false;
        } else {
          linearBase = uint64_t((unsigned(data[0]) << 8) | data[1]) << 16;
          linear = true;
        }
        break;
      default:
        break;  // 3 and 5: start addresses, not needed
    }
    return true;
  });
  if (error) return error;
  if (!w.Stored()) return kHexNoData;
  return Finish(w, last, first);
}

int ParseSRecord(std::string_view text, uint8_t* buf, uint32_t max, uint32_t& last, uint32_t& first) {
  Window w(buf, max, first);
  int error = 0;
  uint8_t rec[256];
  ForEachTextLine(text, [&](std::string_view line) {
    if (line.size() < 10 || line[0] != 'S') return true;
    if (line[1] < '0' || line[1] > '9') return true;
    const int count = HexByte(line.data() + 2);
    if (count < 0 || line.size() != size_t(2 * count + 4)) return true;
    // The bytes from the count to the checksum sum to 0xFF (mod 256).
    if (DecodeRecord(line.data() + 2, count + 1, rec) != 0xFF) {
      error = kHexBadRecord;
      return false;
    }
    int addrLen = 0;
    switch (line[1]) {
      case '1':
        addrLen = 2;
        break;
      case '2':
        addrLen = 3;
        break;
      case '3':
        addrLen = 4;
        break;
      case '4':
      case '6':
        error = kHexBadType;
        return false;
      default:
        return true;  // S0, S5, S7, S8, S9: header, counts and start addresses
    }
    // The count covers address, data and checksum; one too small to hold the
    // address and checksum is a broken record, not a negative data length.
    if (count < addrLen + 1) {
      error = kHexBadRecord;
      return false;
    }
    uint64_t address = 0;
    for (int k = 1; k <= addrLen; ++k) address = (address << 8) | rec[k];
    const int n = count - addrLen - 1;
    for (int j = 0; j < n; ++j) w.Store(address + unsigned(j), rec[1 + addrLen + j]);
    return true;
  });
  if (error) return error;
  return Finish(w, last, first);
}

int ParseTiTxt(std::string_view text, uint8_t* buf, uint32_t max, uint32_t& last, uint32_t& first) {
  Window w(buf, max, first);
  uint64_t address = first;
  int result = kTiTxtNoEnd;
  ForEachTextLine(text, [&](std::string_view line) {
    if (!line.empty() && line[0] == '@') {
      if (line.size() == 1) {
        result = kTiTxtNoEnd;
        return false;
      }
      // More than eight digits cannot be a 32-bit address.
      if (line.size() - 1 > 8) {
        result = kTiTxtBadAddress;
        return false;
      }
      uint64_t a = 0;
      for (size_t k = 1; k < line.size(); ++k) {
        const int v = HexDigitValue(line[k]);
        if (v < 0) {
          result = kTiTxtBadAddress;
          return false;
        }
        a = (a << 4) | unsigned(v);
      }
      address = a;
      return true;
    }
    if (!line.empty() && (line[0] == 'q' || line[0] == 'Q')) {
      result = Finish(w, last, first);
      return false;
    }
    if (line.empty() || HexDigitValue(line[0]) < 0) return true;
    if (line.size() >= 96) {
      result = kTiTxtLineTooLong;
      return false;
    }
    size_t k = 0;
    while (k + 2 <= line.size()) {
      const char c0 = line[k], c1 = line[k + 1];
      k += 2;
      if (k < line.size()) {
        if (line[k] != ' ') {
          result = kTiTxtNoSpace;
          return false;
        }
        ++k;
      }
      const int b = HexPairValue(c0, c1);
      if (b < 0) {
        result = kTiTxtBadDigit;
        return false;
      }
      w.Store(address, uint8_t(b));
      ++address;
    }
    return true;
  });
  return result;
}

int LoadIntelHexFile(const std::string& path, uint8_t* buf, uint32_t max, uint32_t& last, uint32_t& first) {
  std::string data;
  if (!ReadWholeFile(path, data, Links::kFollow)) return kCodeFileNotFound;
  return ParseIntelHex(data, buf, max, last, first);
}

int LoadSRecordFile(const std::string& path, uint8_t* buf, uint32_t max, uint32_t& last, uint32_t& first) {
  std::string data;
  if (!ReadWholeFile(path, data, Links::kFollow)) return kCodeFileNotFound;
  return ParseSRecord(data, buf, max, last, first);
}

int LoadTiTxtFile(const std::string& path, uint8_t* buf, uint32_t max, uint32_t& last, uint32_t& first) {
  std::string data;
  if (!ReadWholeFile(path, data, Links::kFollow)) return kCodeFileNotFound;
  return ParseTiTxt(data, buf, max, last, first);
}

int LoadBinFile(const std::string& path, uint8_t* buf, uint32_t max, uint32_t& last, uint32_t& first) {
  const UniqueFd fd = OpenForReading(path, Links::kFollow);
  // Something there that is no regular file (a FIFO, a device, a folder) has no size to read.
  if (!fd.Valid()) return errno == EINVAL || errno == EISDIR ? kBinSizeUnknown : kCodeFileNotFound;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return kBinSizeUnknown;
  const uint64_t size = uint64_t(st.st_size);
  const uint32_t n = size < max ? uint32_t(size) : max;
  if (n == 0) return kBinNothingToRead;
  if (ReadAll(fd.Get(), buf, n) != ssize_t(n)) return kBinReadFailed;
  last = first + n - 1;
  return int(n - 1);
}

int LoadCodeFile(const std::string& path, uint8_t* buf, uint32_t max, uint32_t& last, uint32_t& first) {
  const std::string ext = LowerExtensionAfterLastDot(path);
  if (ext == ".zelvaneapp" || ext == ".zelapp" || ext == ".zapp" || ext == ".zap" || ext == ".hex" ||
      ext == ".a79")
    return LoadIntelHexFile(path, buf, max, last, first);
  if (ext == ".s19" || ext == ".s28") return LoadSRecordFile(path, buf, max, last, first);
  if (ext == ".txt") return LoadTiTxtFile(path, buf, max, last, first);
  if (ext == ".bin") return LoadBinFile(path, buf, max, last, first);
  return kCodeFileBadExtension;
}

uint32_t FormatIntelHexRecord(uint8_t* record, std::string& line, uint32_t length, uint16_t address,
                              uint8_t type) {
  if (length >= 33) {
    line = "HexError";
    return 0;
  }
  record[0] = uint8_t(length);
  record[1] = uint8_t(address >> 8);
  record[2] = uint8_t(address);
  record[3] = type;
  unsigned sum = 0;
  for (uint32_t k = 0; k < length + 4; ++k) sum += record[k];
  record[4 + length] = uint8_t(0x100 - (sum & 0xFF));
  line = ":" + EncodeHex(record, length + 5);
  return length;
}

uint32_t WriteIntelHex(std::vector<std::string>& lines, const uint8_t* buf, uint32_t length, uint32_t base) {
  uint8_t rec[16 + 5];
  std::string line;
  auto extended = [&](uint32_t upper) {
    rec[4] = uint8_t(upper >> 8);
    rec[5] = uint8_t(upper);
    FormatIntelHexRecord(rec, line, 2, 0, 4);
    lines.push_back(line);
  };
  uint32_t upper = base >> 16;
  extended(upper);
  uint32_t records = 0;
  uint32_t offset = 0;
  while (offset < length) {
    const uint32_t address = base + offset;
    uint32_t n = length - offset < 16 ? length - offset : 16;
    // A record never runs across a 64 KiB boundary: with a base that is not a
    // multiple of 16 it ends at the boundary and the next one starts there.
    const uint32_t room = 0x10000u - (address & 0xFFFFu);
    if (n > room) n = room;
    if ((address >> 16) != upper) {
      upper = address >> 16;
      extended(upper);
    }
    std::memcpy(rec + 4, buf + offset, n);
    FormatIntelHexRecord(rec, line, n, uint16_t(address & 0xFFFF), 0);
    lines.push_back(line);
    ++records;
    offset += n;
  }
  return records;
}

uint32_t BufToAnsiString(std::string& out, const uint8_t* bytes, uint32_t length) {
  const uint32_t n = length < 8192 ? length : 8192;
  uint32_t len = 0;
  while (len < n && bytes[len] != 0) ++len;
  out.assign(reinterpret_cast<const char*>(bytes), len);
  return len;
}

}  // namespace zel
