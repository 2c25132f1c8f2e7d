// Conversions of the earlier programmer's project files.
#include "security/rpfconvert.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <vector>

#include "appstate/appstate.h"
#include "platform/uiservices.h"
#include "security/container.h"
#include "security/filehelpers.h"
#include "security/rpffile.h"
#include "security/securitycontext.h"
#include "thumbsim1/sim.h"
#include "util/byteorder.h"
#include "util/crc.h"
#include "util/fd.h"
#include "util/files.h"

namespace zel {

namespace {

// The scratch file, mapped for reading and writing and zero from the start; unmapped and
// closed on every path out (an exception of the RSA service too). The file stays on disk.
class RpfTempBuffer {
 public:
  // 0, or -1 the file cannot be created, -2 it cannot be sized, -3 it cannot be mapped; a
  // failure is shown in a message box captioned with the file's path.
  int32_t Open(SecurityContext& ctx) {
    const std::string path = ctx.ExeFolder() + kRpfTempFileName;
    const char* failure = nullptr;
    int32_t code = 0;
    // The body is decrypted here: only the owner may read it.
    // Updated in place through its mapping, emptied first; never through a link.
    fd_ = OpenForUpdate(path, true, 0600);
    if (!fd_.Valid() || ::fchmod(fd_.Get(), 0600) != 0 || ::ftruncate(fd_.Get(), 0) != 0) {
      failure = "Create File FailedA!!!";
      code = -1;
    } else if (::ftruncate(fd_.Get(), kRpfTempMapSize) != 0) {
      failure = "Create File FailedB!!!";
      code = -2;
    } else {
      void* p = ::mmap(nullptr, kRpfTempMapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.Get(), 0);
      if (p == MAP_FAILED) {
        failure = "Create File FailedC!!!";
        code = -3;
      } else {
        view_ = static_cast<uint8_t*>(p);
      }
    }
    if (failure) {
      fd_.Reset();
      ctx.Ui().MessageBox(failure, path, MB_OK);
    }
    return code;
  }
  void Release() {
    if (view_) ::munmap(view_, kRpfTempMapSize);
    view_ = nullptr;
    fd_.Reset();
  }
  ~RpfTempBuffer() { Release(); }
  uint8_t* View() const { return view_; }

 private:
  UniqueFd fd_;
  uint8_t* view_ = nullptr;
};

std::string WithoutExtension(const std::string& path) {
  std::filesystem::path p(path);
  if (!p.has_extension()) return path;
  return p.replace_extension().string();
}

void LogCreated(SecurityContext& ctx, const std::string& outName, bool ok) {
  const int language = ctx.LanguageIndex();
  if (ok) {
    if (HasTexts(language)) ctx.Log(PickLanguage(language, "已产生文件:", "Created File:") + outName);
  } else {
    ctx.Log(ctx.Text("文件产生失败:", "Failed to create File:") + outName);
  }
}

// Reads the project into the scratch buffer and checks its lengths: 0 and body length B, or the
// conversion's code.
int32_t ReadProject(SecurityContext& ctx, const std::string& path, RpfTempBuffer& buffer, uint32_t& b) {
  if (!RpfKeysMissingMessage(ctx).empty()) {
    ctx.Ui().MessageBox(RpfKeysMissingMessage(ctx), "Zelvane", MB_OK | MB_ICONERROR);
    return -9;
  }
  if (const int32_t rc = buffer.Open(ctx); rc != 0) return rc;
  uint8_t header[kRpfHeaderSize];
  b = 0;
  if (ReadRpfFile(ctx, path, header, buffer.View(), kRpfBodyBufferSize, RsaPubKeyA(), RsaPrivKeyB(), b) < 0)
    return -1;
  if (b < kRpfProjectHeaderSize) return -2;
  if (uint64_t{GetLE32(buffer.View() + kRpfDataLengthAt)} + kRpfProjectHeaderSize != b) return -3;
  return 0;
}

// The main window's segment file names and slot box text, put back by Restore() or on the way
// out.
class SavedWindowTexts {
 public:
  explicit SavedWindowTexts(SecurityContext& ctx) : ctx_(ctx) {
    for (uint32_t i = 0; i < kMaxDataSegments; ++i)
      names_[i] = ctx.SegmentFileName(i);
    slot_ = ctx.SlotText();
  }
  ~SavedWindowTexts() { Restore(); }
  void Restore() {
    if (restored_) return;
    restored_ = true;
    for (uint32_t i = 0; i < kMaxDataSegments; ++i)
      ctx_.Settings().SetSegmentFileName(i, names_[i]);
    ctx_.SetSlotText(slot_);
  }

 private:
  SecurityContext& ctx_;
  std::array<std::string, kMaxDataSegments> names_;
  std::string slot_;
  bool restored_ = false;
};

// Asks for a slot; false when the chooser was cancelled.
bool ChooseSlot(SecurityContext& ctx, int32_t& slot, const char* purpose, const std::string& extraLine) {
  int chosen = slot;
  const int result = ctx.SelectSlot(chosen, purpose, extraLine);
  if (result != IDOK) return false;
  slot = chosen;
  return true;
}

}  // namespace

int32_t ConvertRpfToKrpf(SecurityContext& ctx, const std::string& path) {
  RpfTempBuffer buffer;
  uint32_t b = 0;
  if (const int32_t rc = ReadProject(ctx, path, buffer, b); rc != 0) return rc;
  const uint8_t* p = buffer.View();
  std::string outName = WithoutExtension(path);
  int32_t n = static_cast<int32_t>(GetLE32(p + kRpfSlotAt));
  if (n == 0 && !ChooseSlot(ctx, n, kKrpfPurpose, outName)) return -5;
  if (n <= 0) return -4;
  const uint32_t index = static_cast<uint32_t>(n - 1) % 128;

  CfHeaderRecord record;
  std::memset(&record, 0xFF, sizeof record);
  uint8_t* r = reinterpret_cast<uint8_t*>(&record);
  PutLE32(r + 64, kCfTagKrpf);
  PutLE32(r + 80, index);
  std::memcpy(r + 96, p + kRpfTransferTagAt, 16);
  outName += "_" + std::to_string(index + 1) + ".Krpf";
  const int written = CfFileWriteRecord(buffer.View(), kRpfTempMapSize, record, b, outName);
  buffer.Release();
  LogCreated(ctx, outName, written == 0);
  return written == 0 ? 0 : -8;
}

int32_t ConvertRpfToKpf(SecurityContext& ctx, const std::string& path, const KpfWriter& writer) {
  RpfTempBuffer buffer;
  uint32_t b = 0;
  if (const int32_t rc = ReadProject(ctx, path, buffer, b); rc != 0) return rc;
  uint8_t* p = buffer.View();
  if (GetLE32(p + kRpfKindAt) != 0) return -4;
  const std::string outName = WithoutExtension(path);
  const uint32_t d = b - kRpfProjectHeaderSize;

  // Sector check words: every word starts as 0x55AA6699, then word i takes the CRC of sector i
  // as it stands after the words before it were written (the words lie in sector 1).
  for (uint32_t i = 0; i < 32; ++i) PutLE32(p + kRpfSectorWordsAt + 4 * i, 0x55AA6699);
  for (uint32_t i = 0; i < 24; ++i)
    PutLE32(p + kRpfSectorWordsAt + 4 * i, Crc32OverWords(p + 512 * i, 512, 0xFFFFFFFF));

  // The project header becomes the lead area (pool bytes 0..16383), the data follow it.
  constexpr uint32_t kLeadSize = 16384;
  const uint64_t needed = uint64_t{RoundUpToMultiple(d, 1024)} + kLeadSize;
  AppState* state = ctx.AttachedAppState();
  {
    std::unique_lock<std::recursive_mutex> lock;
    if (state) lock = state->Lock();
    if (!state || !state->SimDataPool || needed > state->SimBufferSize) {
      ctx.Log(ctx.Text("工程数据超出数据缓冲区大小, 未产生文件:",
                       "Project data do not fit into the data pool, no file made:") +
              path);
      return -6;
    }
  }

  int32_t slot = static_cast<int32_t>(GetLE32(p + kRpfSlotAt));
  if (slot != 0)
    slot = static_cast<int32_t>((int64_t{slot} - 1) % 128 + 1);
  else if (!ChooseSlot(ctx, slot, kKpfPurpose, outName))
    return -5;
  if (ctx.host.run.AppRunActive()) return -7;

  // The slot box and the segment file names are the user's: they show what they showed before
  // once the file is written, also when the writer raises.
  SavedWindowTexts saved(ctx);
  for (uint32_t i = 0; i < kMaxDataSegments; ++i)
    ctx.Settings().SetSegmentFileName(i, "");
  ctx.SetSlotText(std::to_string(slot));

  {
    auto lock = state->Lock();
    std::array<uint8_t, kPreLoadRecordsSize> ff;
    ff.fill(0xFF);
    SegmentTableFromBytes(ff.data(), state->SegmentTable);
    SegmentRecordsFromBytes(ff.data(), state->SegmentRecords);
    state->SegmentCount = 0;
    uint8_t* pool = state->SimDataPool;
    std::memset(pool, 0xFF, kLeadSize);
    std::memcpy(pool, p, kRpfProjectHeaderSize);

    ctx.Settings().SetSegmentFileName(0, path);
    DataSegmentDescriptor& desc = state->SegmentTable[0];
    std::memcpy(desc.Name, kRpfCompatibleTag, 32);
    desc.LoadedLength = d;
    desc.StartAddress = GetLE32(p + kRpfStartAddressAt);
    desc.MaxLength = RoundUpToMultiple(d, 1024);
    desc.PoolOffset = kLeadSize;
    desc.LeadKb = kLeadSize / 1024;
    desc.LeadOffset = 0;
    std::memcpy(pool + kLeadSize, p + kRpfProjectHeaderSize, d);
    uint8_t rec[128];
    std::memset(rec, 0xFF, sizeof rec);
    const uint32_t words[] = {0x90001111, 0x055AA669, 0x90002222, 0x055AA669, 0x90003333, 0x055AA669};
    for (uint32_t i = 0; i < 6; ++i) PutLE32(rec + 4 * i, words[i]);
    state->SegmentRecords[0] = SegmentFileRecord::FromBytes(rec);
    state->SegmentCount = 1;

    // A converted project has no App: the flash window shrinks to one erased 4 KiB page; the
    // code banks stay as they are (the writer is told to leave the App part out).
    if (ThumbSim* sim = state->Sim) {
      sim->Map.FlashBase = 0x20000000;
      sim->Map.FlashSize = 4096;
      std::memset(sim->SimFlashBacking.data(), 0xFF, 4096);
    }
  }
  {
    // The loader texts behind the signature, which the programming file carries.
    const char* text = reinterpret_cast<const char*>(p + kRpfProjectTextAt);
    auto lock = state->Lock();
    state->LoaderTexts[1] = std::string(text, strnlen(text, 16));
    state->LoaderTexts[2] = kRpfCompatibleTag;
    state->LoaderTexts[3] = "Zandur";
  }
  buffer.Release();

  // The project's own text names nothing: an empty ProjectText, the App's value untouched.
  const int32_t written = writer ? writer(ctx, KpfSource{"", false}) : -1;

  saved.Restore();
  LogCreated(ctx, outName, written >= 0);
  return written >= 0 ? 0 : -8;
}

int32_t ConvertRpfToKpf(SecurityContext& ctx, const std::string& path) {
  return ConvertRpfToKpf(
      ctx, path, [](SecurityContext& c, const KpfSource& source) { return CreateKpfFile(c, source); });
}

namespace {

constexpr const char* kBatchCaption = "Select Directory Include RPF files,And Convert them to KRPF Files";

int RunBatch(SecurityContext& ctx, std::string& lastDir, bool kpf,
             const std::function<int32_t(const std::string&)>& convert) {
  if (const std::string missing = RpfKeysMissingMessage(ctx); !missing.empty()) {
    ctx.Ui().MessageBox(missing, "Zelvane", MB_OK | MB_ICONERROR);
    return 0;
  }
  const auto appRuns = [&ctx] { return ctx.host.run.AppRunActive(); };
  const std::string appMessage = ctx.Text("App正在运行: 请先停止App再转换工程文件",
                                          "An App is running: stop it before converting project files");
  if (kpf && appRuns()) {
    ctx.Ui().MessageBox(appMessage, "Zelvane", MB_OK | MB_ICONWARNING);
    return 0;
  }
  const std::optional<std::string> folder = ctx.Ui().ChooseFolder(kBatchCaption, lastDir);
  if (!folder) return 0;
  lastDir = *folder;
  std::vector<std::string> names;
  ListFiles(*folder + "/*.rpf", names);
  int converted = 0;
  try {
    for (const std::string& name : names) {
      const int32_t rc = convert((std::filesystem::path(*folder) / name).string());
      if (rc == 0) ++converted;
      if (rc == -7) {
        ctx.Ui().MessageBox(appMessage, "Zelvane", MB_OK | MB_ICONWARNING);
        break;
      }
    }
  } catch (const std::exception& e) {
    ctx.Ui().MessageBox(e.what(), "Zelvane", MB_OK | MB_ICONERROR);
  }
  return converted;
}

}  // namespace

int RpfToKrpfBatch(SecurityContext& ctx, std::string& lastDir) {
  return RunBatch(ctx, lastDir, false,
                  [&ctx](const std::string& path) { return ConvertRpfToKrpf(ctx, path); });
}

int RpfToKpfBatch(SecurityContext& ctx, std::string& lastDir, const KpfWriter& writer) {
  return RunBatch(ctx, lastDir, true, [&ctx, &writer](const std::string& path) {
    return writer ? ConvertRpfToKpf(ctx, path, writer) : ConvertRpfToKpf(ctx, path);
  });
}

}  // namespace zel
