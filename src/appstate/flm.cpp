// The flash-algorithm (FLM) reader.
//
// ParseFlmImage checks every range it will read (section headers, the two
// string tables, the copied sections, the symbol table) against the file,
// and every part's end against 32 bits, before it writes a byte: a hostile
// file gives -1 and leaves the buffer as it was.
#include "appstate/flm.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "device/deviceprofile.h"
#include "util/byteorder.h"
#include "util/crc.h"
#include "util/files.h"

namespace zel {
namespace {

constexpr uint8_t kElfIdent[16] = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kSymbolSize = 16;
constexpr uint32_t kMaxSectionName = 64;
// Symbol names are cut here: they are only compared with the entry names and
// logged, and a hostile table must not make every symbol a huge text.
constexpr uint32_t kMaxSymbolName = 256;
constexpr uint32_t kTypeProgBits = 1;
constexpr uint32_t kTypeNoBits = 8;

struct Section {
  uint32_t name, type, addr, offset, size, link;
};

// A byte range [offset, offset + size) of the file; false when outside it.
bool InFile(uint64_t offset, uint64_t size, uint64_t fileSize) {
  return offset <= fileSize && size <= fileSize - offset;
}

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%X", v);
  return b;
}

// One code part ("PrgCode" or "PrgData", copied or zero-filled).
struct Part {
  bool code, copy;
  uint32_t addr, size, fileOffset;
};

class FlmReader {
 public:
  FlmReader(const uint8_t* file, uint64_t size) : f_(file), size_(size) {}

  // Reads and checks everything; false: the file is refused (-1).
  bool Scan() {
    if (size_ < 0x34 || std::memcmp(f_, kElfIdent, 16) != 0) return false;
    const uint32_t shoff = GetLE32(f_ + 0x20);
    const uint32_t shnum = GetLE16(f_ + 0x30);
    const uint32_t shstrndx = GetLE16(f_ + 0x32);
    if (shnum < 2) return true;  // no section beyond section 0
    if (!InFile(shoff, uint64_t{shnum} * kSectionHeaderSize, size_) || shstrndx >= shnum) return false;
    sections_.resize(shnum);
    for (uint32_t i = 0; i < shnum; ++i) {
      const uint8_t* h = f_ + shoff + uint64_t{i} * kSectionHeaderSize;
      sections_[i] = {GetLE32(h),      GetLE32(h + 4),  GetLE32(h + 12),
                      GetLE32(h + 16), GetLE32(h + 20), GetLE32(h + 24)};
    }
    const Section& names = sections_[shstrndx];
    if (!InFile(names.offset, names.size, size_)) return false;
    for (uint32_t i = 1; i < shnum; ++i) {
      const Section& s = sections_[i];
      std::string name;
      if (!Name(names, s.name, kMaxSectionName, name)) return false;
      if (name == ".symtab") {
        symtab_ = int(i);
      } else if (name == "DevDscr" && s.type == kTypeProgBits && s.size == kFlmDevDscrSize) {
        if (!InFile(s.offset, s.size, size_)) return false;
        devDscr_ = f_ + s.offset;
      } else if ((name == "PrgCode" || name == "PrgData") &&
                 (s.type == kTypeProgBits || s.type == kTypeNoBits)) {
        if (uint64_t{kFlmCodeOffset} + s.addr + s.size > 0xFFFFFFFFu) return false;
        const bool copy = s.type == kTypeProgBits;
        if (copy && !InFile(s.offset, s.size, size_)) return false;
        parts_.push_back({name == "PrgCode", copy, s.addr, s.size, s.offset});
      }
    }
    if (symtab_ < 0) return true;
    const Section& st = sections_[size_t(symtab_)];
    if (!InFile(st.offset, st.size, size_) || st.link >= shnum) return false;
    const Section& strings = sections_[st.link];
    if (!InFile(strings.offset, strings.size, size_)) return false;
    for (uint32_t k = 0; k < st.size / kSymbolSize; ++k) {
      const uint8_t* e = f_ + st.offset + uint64_t{k} * kSymbolSize;
      Symbol sym{{}, GetLE32(e + 4), GetLE32(e + 8), e[12], e[13], GetLE16(e + 14)};
      if (!Name(strings, GetLE32(e), kMaxSymbolName, sym.name)) return false;
      symbols_.push_back(std::move(sym));
    }
    return true;
  }

  int32_t Build(uint8_t* seg, const FlmLog& log) {
    const uint32_t L = GetLE32(seg);
    const uint32_t tag = ActiveDeviceProfile().flmTagWord;
    uint32_t T = 0, I = 0, C = 0;
    if (devDscr_) std::memcpy(seg, devDscr_, kFlmDevDscrSize);
    for (const Part& p : parts_) {
      if (uint64_t{kFlmCodeOffset} + p.addr > L) continue;
      uint32_t n = p.size;
      if (uint64_t{kFlmCodeOffset} + p.addr + n > L) n = L - kFlmCodeOffset - p.addr;
      const uint32_t end = p.addr + n;
      T = std::max(T, end);
      if (p.code) I = std::max(I, end);
      if (p.code || p.copy) C = std::max(C, end);
      uint8_t* dst = seg + kFlmCodeOffset + p.addr;
      if (p.copy)
        std::memcpy(dst, f_ + p.fileOffset, n);
      else
        std::memset(dst, 0, n);
    }
    std::array<uint32_t, kFlmHeadSize / 4> head;
    head.fill(0xFFFFFFFFu);
    if (symtab_ < 0) return -2;

    int zelCal = 0;
    for (const Symbol& s : symbols_) {
      const uint32_t type = s.info & 0xF;
      if (type == 2) {
        for (uint32_t k = 0; k < 9; ++k) {
          if (s.name != FlmEntryNames[k]) continue;
          head[k] = s.value;
          head[16 + k] = s.size;
          if (s.name.compare(0, 6, "ZelCal") == 0) {
            if (log) log("Func[" + s.name + "]@" + Hex(s.value) + " Len" + Hex(s.size));
            ++zelCal;
          }
          break;
        }
      } else if (type == 1 && log) {
        log(s.name + "::1 " + Hex(s.value) + " " + Hex(s.size) + " " + Hex(s.info) + " " + Hex(s.other) +
            " " + Hex(s.shndx) + "\r\n");
      }
    }

    // The code dump shows the halfwords as they stand before scrambling.
    std::string dump;
    if (T > 0 && zelCal > 0 && log) {
      dump = "Code dump:Ins" + Hex(I) + ">Const" + Hex(C) + ">Total" + Hex(T) + "\r\n";
      for (uint32_t o = 0, count = 0; o < T; o += 2) {
        char b[32];
        if (o % 256 == 0) {
          std::snprintf(b, sizeof b, "\\\\offset:0x%06X\r\n", o);
          dump += b;
        }
        std::snprintf(b, sizeof b, "0x%04X,", Halfword(seg, L, o));
        dump += b;
        if (++count % 8 == 0) dump += "\r\n";
      }
    }

    for (uint32_t o = 0; o < T; o += 2) {
      const uint32_t ks = CheckZelCTag(o, tag);
      uint8_t* p = seg + kFlmCodeOffset + o;
      p[0] ^= uint8_t(ks);
      // An odd T at the very end of the buffer: its last halfword has only
      // its low byte inside.
      if (uint64_t{kFlmCodeOffset} + o + 1 < L) p[1] ^= uint8_t(ks >> 8);
    }
    for (uint32_t k = 0; k < 16; ++k) {
      head[k] ^= CheckZelCTag(k, tag);
      head[16 + k] ^= CheckZelCTag(head[k], tag);
    }
    head[0x1E0 / 4] = T;
    head[0x1EC / 4] = I;
    head[0x1F0 / 4] = C;
    head[0x1E4 / 4] = Crc32Words(seg + kFlmCodeOffset, T / 4, tag);
    head[0x1E8 / 4] = Crc32Words(seg, 0x480, tag);
    uint8_t* h = seg + kFlmHeadOffset;
    for (uint32_t k = 0; k < head.size(); ++k) PutLE32(h + 4 * k, head[k]);
    PutLE32(h + 0x1FC, Crc32Words(h, 127, tag));
    if (!dump.empty()) log(dump);
    return int32_t(kFlmCodeOffset + T);
  }

 private:
  struct Symbol {
    std::string name;
    uint32_t value, size;
    uint8_t info, other;
    uint16_t shndx;
  };

  // The name at offset of a string table (checked to lie in the file): up to
  // its zero byte, the table's end or max characters. False
  // when the offset is outside the table.
  bool Name(const Section& table, uint32_t offset, uint32_t max, std::string& out) const {
    out.clear();
    if (offset >= table.size) return false;
    uint64_t left = uint64_t{table.size} - offset;
    AppendBytesAsText(out, f_ + table.offset + offset, uint32_t(std::min<uint64_t>(left, max)));
    return true;
  }

  static uint16_t Halfword(const uint8_t* seg, uint32_t L, uint32_t o) {
    const uint8_t* p = seg + kFlmCodeOffset + o;
    return uint16_t(p[0] | (uint64_t{kFlmCodeOffset} + o + 1 < L ? p[1] << 8 : 0));
  }

  const uint8_t* f_;
  uint64_t size_;
  std::vector<Section> sections_;
  std::vector<Part> parts_;
  std::vector<Symbol> symbols_;
  const uint8_t* devDscr_ = nullptr;
  int symtab_ = -1;
};

}  // namespace

uint32_t CheckZelCTag(uint32_t value, uint32_t tagWord) {
  uint8_t words[8];
  PutLE32(words, value);
  PutLE32(words + 4, tagWord);
  return Fletcher32(words, 2);
}

uint32_t CheckZelCTag(uint32_t value) { return CheckZelCTag(value, ActiveDeviceProfile().flmTagWord); }

uint32_t AppendBytesAsText(std::string& text, const uint8_t* bytes, uint32_t n) {
  const uint32_t max = n == 0 ? 65536 : n;
  uint32_t i = 0;
  while (i < max && bytes[i] != 0) ++i;
  text.append(reinterpret_cast<const char*>(bytes), i);
  return i;
}

int32_t ParseFlmImage(const uint8_t* file, uint64_t fileSize, uint8_t* segment, const FlmLog& log) {
  if (GetLE32(segment) < kFlmCodeOffset) return -1;
  FlmReader reader(file, fileSize);
  if (!reader.Scan()) return -1;
  return reader.Build(segment, log);
}

int32_t LoadFlmFile(const std::string& path, uint8_t* buffer, const FlmLog& log) {
  // A FIFO or a device is refused at the open instead of holding the caller; a link the user
  // chose is followed.
  UniqueFd fd = OpenForReading(path, Links::kFollow);
  struct stat st;
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) return -101;
  if (st.st_size < 16) return -102;
  void* map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd.Get(), 0);
  if (map == MAP_FAILED) return -103;
  const int32_t r = ParseFlmImage(static_cast<const uint8_t*>(map), uint64_t(st.st_size), buffer, log);
  ::munmap(map, size_t(st.st_size));
  return r;
}

int32_t LoadFlmFile(const std::string& path, uint8_t* buffer) { return LoadFlmFile(path, buffer, {}); }

}  // namespace zel
