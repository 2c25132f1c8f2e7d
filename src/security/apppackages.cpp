// App packages and the App data-file selection.
//
// Both work on their own copies of PRE_LOAD.DAT's descriptor and record blocks
// and on a buffer of their own: the App platform's live segment tables and the
// data pool stay as the loading road left them, even while a main App runs.
// The App platform's state is read under its lock, never held across a dialog.
#include "security/apppackages.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "appstate/appstate.h"
#include "appstate/flm.h"
#include "platform/ansi.h"
#include "security/filehelpers.h"
#include "security/reportfile.h"
#include "security/securitycontext.h"
#include "security/zelpkg.h"
#include "util/byteorder.h"
#include "util/calendar.h"
#include "util/codefile.h"
#include "util/crc.h"
#include "util/fd.h"
#include "util/filetimes.h"
#include "util/pathparts.h"

namespace fs = std::filesystem;

namespace zel {
namespace {

// The smallest configured pool size; stands in while no pool is mapped.
constexpr uint64_t kMinPoolSize = 8388608;

// What the services read of the App platform's state, taken under its lock.
struct StateView {
  std::string appPath;
  std::string preLoadDatPath;
  uint64_t poolSize = kMinPoolSize;
};

StateView ReadState(const SecurityContext& ctx) {
  StateView v;
  AppState* state = ctx.AttachedAppState();
  if (!state) return v;
  auto lock = state->Lock();
  v.appPath = state->AppPath;
  v.preLoadDatPath = state->PreLoadDatPath;
  if (state->SimBufferSize != 0) v.poolSize = state->SimBufferSize;
  return v;
}

// The report folder (the folder of PRE_LOAD.DAT) with one trailing "/"; the
// program folder's "ReportFile/" before the first App load has set the path.
std::string ReportFolder(const SecurityContext& ctx, const std::string& preLoadDatPath) {
  if (preLoadDatPath.empty()) return ctx.ExeFolder() + "ReportFile/";
  const std::string folder = fs::path(preLoadDatPath).parent_path().string();
  return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

// Text up to its first zero byte, at most max bytes.
std::string CutAtZero(const std::string& s, size_t max) {
  const size_t n = std::min({s.find('\0'), s.size(), max});
  return s.substr(0, n);
}

// "PRELRD" + n as two upper-case hexadecimal digits + "DAT": the 8.3 name
// without its dot of segment n's pre-load data file.
std::string PreloadName11(uint32_t n) {
  char name[16];
  std::snprintf(name, sizeof name, "PRELRD%02XDAT", static_cast<unsigned>(n & 0xFF));
  return std::string(name, 11);
}

struct PreLoadBlocks {
  std::array<uint8_t, kPreLoadDescriptorsSize> descriptors{};
  std::array<uint8_t, kPreLoadRecordsSize> records{};
};

// Reads both blocks of PRE_LOAD.DAT: 0, or -889 / -888 when the descriptor /
// record block cannot be read.
int32_t ReadPreLoadBlocks(const std::string& path, PreLoadBlocks& b) {
  if (ReadFileRange(path, b.descriptors.data(), kPreLoadDescriptorsOffset, kPreLoadDescriptorsSize) < 0)
    return -889;
  if (ReadFileRange(path, b.records.data(), kPreLoadRecordsOffset, kPreLoadRecordsSize) < 0) return -888;
  return 0;
}

// The local date and time as YYYYMMDDhhmmss.
std::string LocalStamp() {
  SystemTime t{};
  GetLocalSystemTime(t);
  char s[32];
  std::snprintf(s, sizeof s, "%04u%02u%02u%02u%02u%02u", unsigned(t.wYear), unsigned(t.wMonth),
                unsigned(t.wDay), unsigned(t.wHour), unsigned(t.wMinute), unsigned(t.wSecond));
  return s;
}

// Sets the texts of od1 for the data-file selection.
void PrepareOpenDialog(SecurityContext& ctx, const std::string& prompt, const DataSegmentDescriptor& d,
                       uint32_t mode) {
  FileDialog& od = ctx.od1;
  const int language = ctx.LanguageIndex();
  const std::string p = AnsiToUtf8(prompt);
  if (mode == 0) {
    std::string t = p;
    if (p.empty()) {
      const std::string name = AnsiToUtf8(std::string(d.Name, strnlen(d.Name, sizeof d.Name)));
      char where[48];
      std::snprintf(where, sizeof where, "@%08X", d.StartAddress);
      char max[16];
      std::snprintf(max, sizeof max, "%X", d.MaxLength);
      t = HasTexts(language) ? name + where + PickLanguage(language, ",最长", ",MaxLen") + max : name;
    }
    if (HasTexts(language)) {
      od.Filter = PickLanguage(language, "文件格式hex、a79、s19、txt、bin|*.hex;*.a79;*.s19;*.txt;*.bin;",
                               "File format:hex,a79,s19,txt,bin|*.hex;*.a79;*.s19;*.txt;*.bin;");
      od.FileName = PickLanguage(language, "请选数据文件", "Select DataFile") + t;
      od.Title = PickLanguage(language, "选择包含:" + t + "的文件", "Open File[:" + t + "]");
    } else {
      od.FileName += t;
    }
  } else if (HasTexts(language)) {
    od.Filter = PickLanguage(language, "文件格式flm|*.flm;", "File format:flm|*.flm;");
    od.FileName = PickLanguage(language, "请选择App要使用的FLM文件", "Select The FLM File Need By App");
    od.Title = od.FileName + p;
  }
  od.DefaultExt.clear();
  od.InitialDir = ctx.DataFileFolder;
}

}  // namespace

int32_t UnpackZelPkg(SecurityContext& ctx, std::vector<std::string>& list) {
  if (list.empty()) return -1;
  const StateView state = ReadState(ctx);
  // An empty folder text would put the files in the working folder: the report folder then.
  const std::string folder =
      list.size() >= 2 && !list[1].empty() ? list[1] : ReportFolder(ctx, state.preLoadDatPath);
  const std::string package = list[0];
  auto refused = [&ctx](const std::string& name) {
    const std::string line =
        ctx.Text("ZelPkg文件名被拒绝:", "ZelPkg entry name refused:") + std::string("[") + name + "]";
    ctx.OnGui([&] { ctx.Log(line); });
  };
  std::vector<std::string> names;
  const int32_t r = UnpackPackage(package, folder, state.poolSize, names, refused);
  if (r < 0) return r;
  list = std::move(names);
  return r;
}

int32_t BuildZelPkg(SecurityContext& ctx, const std::string& names) {
  const StateView state = ReadState(ctx);
  // The save dialog sd1 belongs to the GUI thread, whose workflows use it too:
  // it is filled, run and read there, in one call.
  std::string target;
  ctx.OnGui([&] {
    FileDialog& sd = ctx.sd1;
    sd.SetTexts(ctx.LanguageIndex(), {"选择要保存的ZelPkg文件", "文件格式ZelPkg|*.ZelPkg;"},
                {"Select ZelPkg File To Save", "File format:ZelPkg|*.ZelPkg;"});
    sd.FileName = LocalStamp() + ".ZelPkg";
    sd.InitialDir = ParentFolderOf(state.appPath);
    if (!sd.InitialDir.empty()) {
      std::error_code ec;
      fs::create_directories(sd.InitialDir, ec);
    }
    if (sd.Execute(ctx)) target = sd.FileName;
  });
  if (target.empty()) return 0;

  PreLoadBlocks blocks;
  if (const int32_t r = ReadPreLoadBlocks(state.preLoadDatPath, blocks); r != 0) return r;
  std::array<SegmentFileRecord, kMaxDataSegments> records;
  SegmentRecordsFromBytes(blocks.records.data(), records);

  const std::string report = ReportFolder(ctx, state.preLoadDatPath);
  auto exists = [](const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
  };
  std::vector<std::string> files = {state.appPath, state.preLoadDatPath};
  for (uint32_t n = 0; n < kMaxDataSegments; ++n) {
    const std::string name11 = PreloadName11(n);
    const std::string path = report + name11.substr(0, 8) + "." + name11.substr(8);
    if (std::memcmp(records[n].Name83, name11.data(), 11) == 0 && exists(path)) files.push_back(path);
  }
  // The App's table: 16-byte entries up to its first zero byte; an entry names
  // a file when its first 11 bytes are all there (8 name and 3 extension
  // characters). Names that would leave the report folder are left out.
  const std::string table = CutAtZero(names, 512);
  for (size_t at = 0; at + 11 <= table.size(); at += 16) {
    const std::string name = AnsiToUtf8(table.substr(at, 8) + "." + table.substr(at + 8, 3));
    if (IsBareEntryName(name) && exists(report + name)) files.push_back(report + name);
  }
  return WritePackage(target, files, state.poolSize);
}

int32_t SelectAppDataFile(SecurityContext& ctx, const std::string& text, uint32_t n, uint32_t mode) {
  const StateView state = ReadState(ctx);
  PreLoadBlocks blocks;
  if (const int32_t r = ReadPreLoadBlocks(state.preLoadDatPath, blocks); r != 0) return r;
  if (mode > 1 || n >= kMaxDataSegments) return -1;
  std::array<DataSegmentDescriptor, kMaxDataSegments> table;
  std::array<SegmentFileRecord, kMaxDataSegments> records;
  SegmentTableFromBytes(blocks.descriptors.data(), table);
  SegmentRecordsFromBytes(blocks.records.data(), records);
  const DataSegmentDescriptor& d = table[n];

  // The open dialog od1 and DataFileFolder belong to the GUI thread, whose
  // workflows use them too: they are filled, run and read there, in one call.
  std::string chosen;
  ctx.OnGui([&] {
    PrepareOpenDialog(ctx, CutAtZero(text, 256), d, mode);
    if (!ctx.od1.Execute(ctx)) return;
    chosen = ctx.od1.FileName;
    ctx.DataFileFolder = ParentFolderOf(chosen);
  });
  if (chosen.empty()) return 0;

  const uint32_t maxLen = d.MaxLength;
  if (maxLen == 0 || maxLen > state.poolSize) return -9;
  // A buffer of its own, maxLen bytes of the fill byte: the pool keeps the
  // data a running App may be using.
  std::vector<uint8_t> buffer(std::max<uint32_t>(maxLen, 4), static_cast<uint8_t>(d.LoadedLength & 0xFF));
  int64_t len = 0;
  uint32_t first = d.StartAddress;
  if (mode == 0) {
    uint32_t last = 0;
    len = int64_t{LoadCodeFile(chosen, buffer.data(), maxLen, last, first)} + 1;
  } else {
    PutLE32(buffer.data(), maxLen);
    // The reader's report lines (8-bit text) go to the log memo.
    len = LoadFlmFile(chosen, buffer.data(), [&ctx](const std::string& line) {
      const std::string text = AnsiToUtf8(line);
      ctx.OnGui([&] { ctx.Log(text); });
    });
    first = d.StartAddress;
  }
  if (len <= 0 || static_cast<uint64_t>(len) > buffer.size()) return -11;
  const uint32_t length = static_cast<uint32_t>(len);
  const uint32_t crc = Crc32OverWords(buffer.data(), static_cast<int32_t>(length), 0xFFFFFFFFu);

  SegmentFileRecord& rec = records[n];
  const std::string name11 = PreloadName11(n);
  std::memset(rec.Name83, 0, sizeof rec.Name83);
  std::memcpy(rec.Name83, name11.data(), 11);
  if (OpenReportFile(ctx, length & 0x3FFFFFFFu, reinterpret_cast<const uint8_t*>(name11.data())) & 0xFF)
    return -19;
  if (WriteFileRange(ctx.CurrentReportFile().path, buffer.data(), 0, length) != int64_t{length}) return -19;

  // Creation (birth) time, else the last-write time; the last-access and last-write times.
  FileTimesMs2000 times;
  if (!ReadFileTimesMs2000(chosen, times)) return -12;
  rec.CreationMs = times.creation;
  rec.AccessMs = times.access;
  rec.WriteMs = times.write;
  rec.FirstAddress = first;
  rec.Length = length;
  rec.Crc = crc;
  rec.Index = n;
  SegmentRecordsToBytes(records, blocks.records.data());
  if (WriteFileRange(state.preLoadDatPath, blocks.records.data(), kPreLoadRecordsOffset,
                     kPreLoadRecordsSize) < 0)
    return -888;

  // Area n: the bare name (at most 256 bytes), a zero, the folder with its
  // trailing separator (at most 512 bytes), zeros.
  std::array<uint8_t, kPreLoadAreaSize> area{};
  const std::string bare = Utf8ToAnsi(fs::path(chosen).filename().string()).substr(0, 256);
  const std::string folder = Utf8ToAnsi(ParentFolderOf(chosen)).substr(0, 512);
  std::memcpy(area.data(), bare.data(), bare.size());
  std::memcpy(area.data() + bare.size() + 1, folder.data(), folder.size());
  if (WriteFileRange(state.preLoadDatPath, area.data(), kPreLoadAreasOffset + kPreLoadAreaSize * n,
                     kPreLoadAreaSize) < 0)
    return -888;

  ctx.OnGui([&] { ctx.Settings().SetSegmentFileName(n, chosen); });
  return 0;
}

}  // namespace zel
