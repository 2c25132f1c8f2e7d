// The data segments of the loading road.
//
// Every segment gets its area of the App data pool in table order: first its
// lead area (when it has one), then its data area, filled over its whole
// maximum length with its fill byte and then loaded. Placing sums in 64 bits,
// so a hostile maximum length cannot wrap past the pool's end.
//
// The stages take the state's lock around every read or change of it and let
// it go around the dialogs and the message box.
#include "appplatform/segments.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "appplatform/appimage.h"
#include "appplatform/appplatform.h"
#include "appstate/flm.h"
#include "platform/ansi.h"
#include "platform/uiservices.h"
#include "security/filehelpers.h"
#include "security/reportfile.h"
#include "security/securitycontext.h"
#include "security/securityservices.h"
#include "util/codefile.h"
#include "util/crc.h"
#include "util/filetimes.h"
#include "util/pathparts.h"

namespace fs = std::filesystem;

namespace zel {
namespace {

constexpr uint32_t kLoaderTableOffset = 0x300;
constexpr uint32_t kBlankSegmentMax = 4096;

std::string Hex(uint32_t v, int digits) {
  char b[16];
  std::snprintf(b, sizeof b, "%0*X", digits, v);
  return b;
}
std::string H8(uint32_t v) { return Hex(v, 8); }
std::string H6(uint32_t v) { return Hex(v, 6); }
std::string D8(uint32_t v) { return PadLeftNumber(v, 8); }
uint64_t RoundUp1024(uint64_t n) { return (n + 1023) / 1024 * 1024; }

// A descriptor's name (8-bit text, zero-terminated unless it fills 32 bytes).
std::string NameOf(const DataSegmentDescriptor& d) { return std::string(d.Name, strnlen(d.Name, 32)); }


class SegmentStage {
 public:
  explicit SegmentStage(AppPlatform& app) : app_(app), st_(app.State), ctx_(app.SecurityCtx()) {}

  // ---------------------------------------------------------------- texts
  const char* T(const char* zh, const char* en) const { return ctx_.Text(zh, en); }
  // line: UTF-8, added to the log memo (reResult) as the rest of the road
  // logs; a CR LF inside it starts a new memo line.
  void Log(const std::string& line) { ctx_.Log(line); }
  // Names of descriptors are 8-bit text.
  std::string Name(uint32_t i) const { return AnsiToUtf8(NameOf(st_.SegmentTable[i])); }
  void Banner() { Log(std::string(kSiteNamePrefix) + ":\r\n" + T("开始装载数据段:", "Start Loader Segments:")); }
  const char* DataFilter() const {
    return T("文件格式hex、a79、s19、txt、bin|*.hex;*.a79;*.s19;*.txt;*.bin;",
             "File format:hex,a79,s19,txt,bin|*.hex;*.a79;*.s19;*.txt;*.bin;");
  }
  std::string LoadedLine(const char* zh, const char* en, uint32_t i, uint32_t n) {
    return T(zh, en) + std::string("@") + H8(st_.SegmentTable[i].StartAddress) + "h Len:" + H6(n) + "h(" +
           D8(n) + ")[" + Name(i) + "]";
  }
  void LogFileError(const char* zh, const char* en, uint32_t i, const std::string& storedName) {
    Log(T(zh, en) + Name(i));
    Log("    [" + FileNameOf(storedName) + "]");
  }

  std::string StoredName(uint32_t i) const {
    return app_.Settings().SegmentFileName(i);
  }
  void SetStoredName(uint32_t i, const std::string& path) {
    app_.Settings().SetSegmentFileName(i, path);
  }
  void SetLastCodeDir(const std::string& dir) {
    app_.Settings().LastCodeDir = dir;
  }

  // ---------------------------------------------------------------- placing
  // The lead area and the filled data area of segment i at offset_. -100
  // when they do not fit the pool (nothing logged), else 0.
  int Place(uint32_t i) {
    DataSegmentDescriptor& d = st_.SegmentTable[i];
    const uint64_t max = d.MaxLength;
    if (d.LeadKb >= 2 && d.LeadKb <= 8191) {
      if (max + offset_ >= st_.SimBufferSize) return -100;
      d.LeadOffset = uint32_t(offset_);
      offset_ += uint64_t{d.LeadKb} * 1024;
    } else {
      d.LeadKb = 0xFFFFFFFFu;
      d.LeadOffset = 0xFFFFFFFFu;
    }
    if (max + offset_ >= st_.SimBufferSize) return -100;
    std::memset(st_.SimDataPool + offset_, uint8_t(d.LoadedLength), max);
    return 0;
  }
  void ClearTimes(uint32_t i) {
    SegmentFileRecord& r = st_.SegmentRecords[i];
    r.CreationMs = r.AccessMs = r.WriteMs = 0;
  }
  // The record's times from the file; false when it cannot be opened.
  bool SetTimes(uint32_t i, const std::string& path) {
    FileTimesMs2000 t;
    if (!ReadFileTimesMs2000(path, t)) return false;
    SegmentFileRecord& r = st_.SegmentRecords[i];
    r.CreationMs = t.creation;
    r.AccessMs = t.access;
    r.WriteMs = t.write;
    return true;
  }
  // Loaded length n at offset_; the next segment starts advance bytes later.
  void Finish(uint32_t i, uint32_t n, uint64_t advance) {
    DataSegmentDescriptor& d = st_.SegmentTable[i];
    d.LoadedLength = n;
    d.PoolOffset = uint32_t(offset_);
    offset_ += advance;
  }
  void NullSegment(uint32_t i) {
    const DataSegmentDescriptor& d = st_.SegmentTable[i];
    const uint32_t max = d.MaxLength;
    Finish(i, max, max);
    ClearTimes(i);
    Log(T("    空数据段", "     NULL_SEGMENT") + std::string("@0x") + H8(d.StartAddress) + " Len:0x" +
        H6(max) + "(" + D8(max) + ")");
  }
  bool IsNull(uint32_t i) const { return NameOf(st_.SegmentTable[i]) == "NULL_SEGMENT"; }

  // ---------------------------------------------------------------- PRE_LOAD.DAT blocks
  int ReadBlocks() {
    std::array<uint8_t, kPreLoadRecordsSize> buf{};
    if (ReadFileRange(st_.PreLoadDatPath, buf.data(), kPreLoadDescriptorsOffset, kPreLoadDescriptorsSize) < 0)
      return -889;
    SegmentTableFromBytes(buf.data(), st_.SegmentTable);
    if (ReadFileRange(st_.PreLoadDatPath, buf.data(), kPreLoadRecordsOffset, kPreLoadRecordsSize) < 0)
      return -888;
    SegmentRecordsFromBytes(buf.data(), st_.SegmentRecords);
    return 0;
  }
  int WriteBlocks() {
    std::array<uint8_t, kPreLoadRecordsSize> buf{};
    SegmentTableToBytes(st_.SegmentTable, buf.data());
    if (WriteFileRange(st_.PreLoadDatPath, buf.data(), kPreLoadDescriptorsOffset, kPreLoadDescriptorsSize) <
        0)
      return -889;
    SegmentRecordsToBytes(st_.SegmentRecords, buf.data());
    if (WriteFileRange(st_.PreLoadDatPath, buf.data(), kPreLoadRecordsOffset, kPreLoadRecordsSize) < 0)
      return -888;
    return 0;
  }
  // Table rows from the loader image in SimFlashBacking: up to the first
  // whose maximum length is 0 (or, with checkPool, beyond the pool).
  void TableFromLoader(bool checkPool) {
    st_.SegmentCount = 0;
    while (st_.SegmentCount < kMaxDataSegments) {
      const uint32_t n = st_.SegmentCount;
      DataSegmentDescriptor& d = st_.SegmentTable[n];
      d = DataSegmentDescriptor::FromBytes(app_.Sim.SimFlashBacking.data() + kLoaderTableOffset +
                                           n * kSegmentDescriptorSize);
      if (d.MaxLength == 0 || (checkPool && d.MaxLength > st_.SimBufferSize)) break;
      ++st_.SegmentCount;
    }
  }
  void ClearTable() {
    st_.SegmentTable.fill(DataSegmentDescriptor{});
    st_.SegmentRecords.fill(SegmentFileRecord{});
  }

  // The prepared file of a record: the folder of PRE_LOAD.DAT + its 8.3
  // name; empty when the name is not 11 characters or would leave the
  // folder.
  std::string PreparedPath(const SegmentFileRecord& r) const {
    if (StrNLen(r.Name83, 16) != 11) return "";
    const std::string name(r.Name83, 8), ext(r.Name83 + 8, 3);
    if (name.find_first_of("/\\") != std::string::npos || ext.find_first_of("/\\") != std::string::npos)
      return "";
    const std::string joined = AnsiToUtf8(name + "." + ext);
    if (joined == "." || joined == "..") return "";
    const fs::path path = fs::path(st_.PreLoadDatPath).parent_path() / joined;
    std::error_code ec;
    return fs::exists(path, ec) ? path.string() : "";
  }

  // ---------------------------------------------------------------- the dialog
  // A stored file of segment i (an absolute path that exists) or the one the
  // user picks; empty when the dialog is cancelled. Runs without the lock.
  std::string ChooseFile(uint32_t i) {
    const std::string stored = StoredName(i);
    std::error_code ec;
    if (!stored.empty() && fs::path(stored).is_absolute() && fs::exists(stored, ec)) return stored;
    FileDialog& od1 = ctx_.od1;
    if (!od1.Execute(ctx_)) od1.FileName.clear();
    return od1.FileName;
  }

  AppPlatform& app_;
  AppState& st_;
  SecurityContext& ctx_;
  uint64_t offset_ = 0;
};

// The interactive stage of a V0 road: stored names or the open dialog per
// segment, FLM segments through the FLM reader.
class Interactive : public SegmentStage {
 public:
  using SegmentStage::SegmentStage;

  int Run() {
    auto lock = st_.Lock();
    Banner();
    // The table and the records are not cleared first: every descriptor
    // below the count comes from the loader image and every counted record
    // gets its three times here. What lies beyond the count, and the record
    // fields from 0x18 on, stay as an earlier road left them. The programming
    // file takes only each counted segment's write time, a segment can be
    // selected only below the count, and this road writes no PRE_LOAD.DAT;
    // the segment calls check every pool range whatever descriptor they use.
    TableFromLoader(false);
    // The open dialog od1 belongs to the GUI thread, whose workflows use it too.
    ctx_.OnGui([this] {
      ctx_.od1.DefaultExt.clear();
      ctx_.od1.Filter = DataFilter();
    });
    offset_ = 0;
    for (uint32_t i = 0; i < st_.SegmentCount; ++i) {
      failedSegment_ = i;
      if (int r = Place(i)) return r;
      int r = 0;
      if (IsNull(i))
        NullSegment(i);
      else if (NameOf(st_.SegmentTable[i]) == "FLMV0_SEGMENT")
        r = FlmSegment(i, lock);
      else
        r = DataSegment(i, lock);
      if (r) return r;
    }
    return 0;
  }

  // The segment a failed Run stopped at.
  uint32_t FailedSegment() const { return failedSegment_; }

 private:
  using Lock = std::unique_lock<std::recursive_mutex>;

  std::string Label(const DataSegmentDescriptor& d, const char* lengthText, const std::string& length) const {
    return AnsiToUtf8(NameOf(d)) + "@" + H8(d.StartAddress) + lengthText + length;
  }

  // Step for both kinds: the chosen file or the blank segment. The open dialog od1 belongs to
  // the GUI thread, whose workflows use it too: it is filled (fill), run and read there, in one
  // call, and after (then).
  std::string Choose(uint32_t i, Lock& lock, const std::function<void(FileDialog&)>& fill,
                     const std::function<void(FileDialog&)>& then = {}) {
    lock.unlock();
    std::string file;
    ctx_.OnGui([&] {
      fill(ctx_.od1);
      file = ChooseFile(i);
      if (then) then(ctx_.od1);
    });
    lock.lock();
    return file;
  }

  int FlmSegment(uint32_t i, Lock& lock) {
    const DataSegmentDescriptor& d = st_.SegmentTable[i];
    const std::string initialDir = app_.Settings().LastCodeDir;
    const std::string title = T("选择:", "Open:") + Label(d, ",Len", H6(d.MaxLength));
    const std::string before = StoredName(i);
    const std::string file = Choose(
        i, lock,
        [&](FileDialog& od1) {
          od1.FileName = T("请选择App要使用的FLM文件", "Select The FLM File Need By App");
          od1.InitialDir = initialDir;
          od1.Title = title;
          od1.DefaultExt.clear();
          od1.Filter = T("文件格式flm|*.flm;", "File format:flm|*.flm;");
        },
        [&](FileDialog& od1) { od1.Filter = DataFilter(); });
    if (file.empty()) return BlankSegment(i, lock);

    SetLastCodeDir(FolderBeforeLastSlash(file));
    uint8_t* seg = st_.SimDataPool + offset_;
    PutLE32(seg, d.MaxLength);
    // The reader's lines are 8-bit text.
    const int32_t r = LoadFlmFile(file, seg, [this](const std::string& line) { Log(AnsiToUtf8(line)); });
    if (r <= 0) {
      LogFileError("  装入flm文件出错:", "  LoadFlmFile Error:", i, before);
      return -1;
    }
    if (!SetTimes(i, file)) return -1;
    const uint64_t at = offset_;
    Finish(i, uint32_t(r), RoundUp1024(uint32_t(r)));
    CompleteFlmDataSegment(i, st_.SimDataPool + at);
    SetStoredName(i, file);
    Log(LoadedLine("  装.flm文件", "  Load [.Flm] File", i, uint32_t(r)));
    Log("    [" + FileNameOf(file) + "] {" + FolderBeforeLastSlash(file) + "}");
    return 0;
  }

  // The descriptor after an FLM segment named "Flm_DataSegment..." takes the
  // device's name, and its address, size and erased value when the size is
  // 1..0x3FFFFF, from the device description at seg.
  void CompleteFlmDataSegment(uint32_t i, const uint8_t* seg) {
    if (i + 1 >= st_.SegmentCount || std::strncmp(st_.SegmentTable[i + 1].Name, "Flm_DataSegment", 13) != 0)
      return;
    DataSegmentDescriptor& next = st_.SegmentTable[i + 1];
    std::memset(next.Name, 0, sizeof next.Name);
    for (uint32_t k = 0; k < 30; ++k) {
      const uint8_t c = seg[2 + k];
      if (c < 0x20 || c == 0xFF) break;
      next.Name[k] = char(c);
    }
    const uint32_t size = GetLE32(seg + 0x88);
    if (size >= 1 && size <= 0x3FFFFF) {
      next.StartAddress = GetLE32(seg + 0x84);
      next.MaxLength = size;
      next.LoadedLength = seg[0x94];
    }
  }

  int DataSegment(uint32_t i, Lock& lock) {
    const DataSegmentDescriptor& d = st_.SegmentTable[i];
    const std::string select = T("请选数据文件", "Select DataFile");
    const std::string initialDir = app_.Settings().LastCodeDir;
    const std::string label = Label(d, T(",最长", ",MaxLen"), Hex(d.MaxLength, 1));
    const std::string title =
        PickLanguage(ctx_.LanguageIndex(), "选择包含:" + label + "的文件", "Open File[:" + label + "]");
    const std::string before = StoredName(i);
    const std::string file = Choose(i, lock, [&](FileDialog& od1) {
      od1.InitialDir = initialDir;
      od1.FileName = select + label;
      od1.Title = title;
    });
    if (file.empty()) return BlankSegment(i, lock);

    SetLastCodeDir(FolderBeforeLastSlash(file));
    uint32_t first = d.StartAddress, last = 0;
    const int64_t n = int64_t{LoadCodeFile(file, st_.SimDataPool + offset_, d.MaxLength, last, first)} + 1;
    if (n <= 0) {
      LogFileError("  装入数据段出错:", "  LoadDataSegment Error:", i, before);
      return -1;
    }
    if (!SetTimes(i, file)) return -1;
    Finish(i, uint32_t(n), RoundUp1024(uint64_t(n)));
    SetStoredName(i, file);
    Log(LoadedLine("  装入数据段", "  Load DataSegment", i, uint32_t(n)));
    Log("    [" + FileNameOf(file) + "] {" + FolderBeforeLastSlash(file) + "}");
    return 0;
  }

  int BlankSegment(uint32_t i, Lock& lock) {
    // A stop of the load ended the file dialog: no blank segment is loaded, and the log says
    // none was (the road ends at the stop).
    if (app_.Sim.Map.SimStopRequest.load() & 1) return -1;
    const uint32_t length = std::min(st_.SegmentTable[i].MaxLength, kBlankSegmentMax);
    Finish(i, length, length);
    ClearTimes(i);
    const std::string line = LoadedLine("  装空数据段", "  LoadBlankSegment", i, length);
    Log(line);
    Log(T("    [未曾选择文件]", "    [No File Selected]"));
    const std::string caption = T("提示，按确认装入空的文件：", "Tips,OK to Load Blank File:");
    lock.unlock();
    const int answer = MsgBox(ctx_, line, caption, MB_OKCANCEL);
    lock.lock();
    return answer == IDOK ? 0 : -1;
  }

  uint32_t failedSegment_ = 0;
};

}  // namespace

int BuildSegmentTable(AppPlatform& app) {
  SegmentStage s(app);
  uint8_t name[11];
  std::memcpy(name, "PRE_LOADDAT", 11);
  if (OpenReportFile(s.ctx_, kPreLoadDatSize, name) != 0) return -9;
  auto lock = s.st_.Lock();
  s.ClearTable();
  s.TableFromLoader(true);
  return s.WriteBlocks();
}

int PreparedSegmentStage(AppPlatform& app) {
  SegmentStage s(app);
  AppState& st = s.st_;
  auto lock = st.Lock();
  if (int r = s.ReadBlocks()) return r;
  st.SegmentCount = 0;
  while (st.SegmentCount < kMaxDataSegments) {
    const uint32_t max = st.SegmentTable[st.SegmentCount].MaxLength;
    if (max == 0 || max > st.SimBufferSize) break;
    ++st.SegmentCount;
  }
  std::vector<std::string> names(st.SegmentCount);
  for (uint32_t i = 0; i < st.SegmentCount; ++i) {
    if (s.IsNull(i)) continue;
    const std::string path = s.PreparedPath(st.SegmentRecords[i]);
    if (path.empty()) {
      s.Log(s.T("数据未准备好，段:", "Data Not Ok,Segment:") + Hex(i, 1) + "(Dec:" + std::to_string(i) + ")");
      return -887;
    }
    st.SegmentDataPaths[i] = path;
    uint8_t area[kPreLoadAreaSize];
    if (ReadFileRange(st.PreLoadDatPath, area, kPreLoadAreasOffset + kPreLoadAreaSize * i, kPreLoadAreaSize) <
        0)
      return -889;
    // The area holds the chosen file's name (8-bit text); only its last
    // component is kept, so an edited area cannot name a path elsewhere.
    std::string text;
    BufToAnsiString(text, area, 256);
    names[i] = FileNameOf(AnsiToUtf8(text));
    s.SetStoredName(i, names[i]);
  }

  s.Banner();
  s.offset_ = 0;
  for (uint32_t i = 0; i < st.SegmentCount; ++i) {
    if (int r = s.Place(i)) return r;
    if (s.IsNull(i)) {
      s.NullSegment(i);
      continue;
    }
    DataSegmentDescriptor& d = st.SegmentTable[i];
    uint32_t first = d.StartAddress, last = 0;
    uint8_t* at = st.SimDataPool + s.offset_;
    const int64_t n = int64_t{LoadBinFile(st.SegmentDataPaths[i], at, d.MaxLength, last, first)} + 1;
    if (n <= 0) {
      s.LogFileError("  装入数据段出错:", "  LoadDataSegment Error:", i, names[i]);
      return -1;
    }
    if (Crc32OverWords(at, int32_t(n), 0xFFFFFFFFu) != st.SegmentRecords[i].Crc) {
      s.Log(s.T("  装入数据段Crc错误", "  Load DataSegment CrcError"));
      return -881;
    }
    s.Finish(i, uint32_t(n), RoundUp1024(uint64_t(n)));
    s.Log(s.LoadedLine("  装入数据段", "  Load DataSegment", i, uint32_t(n)));
  }
  return 0;
}

int InteractiveSegmentStage(AppPlatform& app) {
  uint32_t failedSegment = 0;
  return InteractiveSegmentStage(app, &failedSegment);
}

int InteractiveSegmentStage(AppPlatform& app, uint32_t* failedSegment) {
  Interactive stage(app);
  const int r = stage.Run();
  if (r != 0) *failedSegment = stage.FailedSegment();
  return r;
}

}  // namespace zel
