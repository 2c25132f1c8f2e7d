// The programming file written at the end of every App load.
#include "security/programmingfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "appstate/appstate.h"
#include "device/devicemodel.h"
#include "device/deviceprofile.h"
#include "platform/ansi.h"
#include "security/container.h"
#include "security/kpfformat.h"
#include "security/kpfsecure.h"
#include "security/pathnames.h"
#include "security/securitycontext.h"
#include "security/securityservices.h"
#include "thumbsim1/sim.h"
#include "util/byteorder.h"
#include "util/files.h"

namespace zel {
namespace {

// The whole file is assembled in a scratch mapping of at most this size.
constexpr uint64_t kScratchLimit = 0x8000000;  // 128 MiB
constexpr char kAppSignature[] = "ZelvaneIspAppSig";
constexpr uint32_t kAppTag = 0x55AA6699;
// Where bank slot 0 of an App holds its signature, its tag and its lead area's size in KiB.
constexpr uint32_t kAppSignatureAt = 0x100;
constexpr uint32_t kAppTagAt = 0x118;
constexpr uint32_t kAppLeadKbAt = 0x11C;

// The name with its extension (from its last dot) replaced by ext.
std::string ChangeExt(const std::string& name, const std::string& ext) {
  const size_t dot = name.find_last_of('.');
  return (dot == std::string::npos ? name : name.substr(0, dot)) + ext;
}

// One area of the file: where its lead area and data come from and where they go.
struct AreaPlan {
  uint32_t record = 0;                  // area record index
  const uint8_t* data = nullptr;        // L source bytes (null only for L = 0)
  uint32_t length = 0;                  // L
  uint32_t lead = 0;                    // lead-area bytes, 0 for none
  const uint8_t* leadSource = nullptr;  // null: the filler pattern (segments) or 0xFF (App)
  bool app = false;
};

// A scratch file mapped read-write; unmapped, closed and (unless kept) deleted when it goes.
struct Scratch {
  std::string path;
  int fd = -1;
  uint8_t* view = nullptr;
  size_t size = 0;
  bool keep = false;
  void Release() {
    if (view) ::munmap(view, size);
    if (fd >= 0) ::close(fd);
    if (!keep && !path.empty()) ::unlink(path.c_str());
    view = nullptr;
    fd = -1;
    path.clear();
  }
  ~Scratch() { Release(); }
};

// The file's name: ProjectText (no folder parts in it), else segment 0's data file's name, with
// ".Kpf" for its extension.
std::string KpfFileName(const SecurityContext& ctx, const KpfSource& source) {
  std::string project = AnsiToUtf8(source.projectText);
  std::replace(project.begin(), project.end(), '/', '_');
  std::replace(project.begin(), project.end(), '\\', '_');
  if (!project.empty() && project != "." && project != "..") return project + ".Kpf";
  std::string data = FileNameOf(ctx.SegmentFileName(0));
  if (data.empty()) data = "Blankdata.hex";
  return ChangeExt(data, ".Kpf");
}

// The App in bank slot 0, when it carries its signature and tag.
bool HasApp(const uint8_t* slot0) {
  return std::memcmp(slot0 + kAppSignatureAt, kAppSignature, 16) == 0 &&
         GetLE32(slot0 + kAppTagAt) == kAppTag;
}

// The areas and the file's total length, planned before anything is copied (under the App
// state's lock): the data segments, then the App when sim holds one. False (with the reason
// in failure) when a segment lies outside the data pool.
bool PlanAreas(const AppState& st, const ThumbSim* sim, std::vector<AreaPlan>& plan, uint64_t& total,
               uint32_t& failedSegment) {
  total = kKpfHeaderSize;
  const uint32_t count = std::min(st.SegmentCount, kMaxDataSegments);
  for (uint32_t i = 0; i < count; ++i) {
    const DataSegmentDescriptor& d = st.SegmentTable[i];
    AreaPlan a;
    a.record = i;
    a.length = d.LoadedLength;
    if (a.length > 0) {
      if (!st.SimDataPool || uint64_t{d.PoolOffset} + a.length > st.SimBufferSize) {
        failedSegment = i;
        return false;
      }
      a.data = st.SimDataPool + d.PoolOffset;
    }
    if (d.LeadKb >= 2 && d.LeadKb <= 8191) {
      a.lead = d.LeadKb * 1024;
      if (st.SimDataPool && uint64_t{d.LeadOffset} + a.lead <= st.SimBufferSize)
        a.leadSource = st.SimDataPool + d.LeadOffset;
    }
    total += a.lead + KpfAreaLength(a.length);
    plan.push_back(a);
  }
  if (sim && HasApp(sim->SimBankStore.data())) {
    const uint8_t* slot0 = sim->SimBankStore.data();
    AreaPlan a;
    a.record = kKpfAppRecord;
    a.app = true;
    a.data = slot0;
    a.length = std::min(sim->BankCount, kSimBankSlotCount) * BankSlotSize;
    const uint32_t leadKb = GetLE32(slot0 + kAppLeadKbAt);
    if (leadKb >= 1 && leadKb <= 16384) a.lead = leadKb * 1024;
    total += a.lead + KpfAreaLength(a.length);
    plan.push_back(a);
  }
  return true;
}

// The scratch file the whole file is built in, mapped read-write with capacity bytes: 0, or
// the message and code of the step that failed.
int OpenScratch(Scratch& scratch, const std::string& path, uint64_t capacity, const char** message) {
  // Updated in place through its mapping; a link or anything but a regular file at its name is
  // refused.
  scratch.fd = OpenForUpdate(path, true, 0600).Release();
  if (scratch.fd < 0) {
    *message = "Create File FailedA!!!";
    return -1;
  }
  scratch.path = path;
  scratch.size = static_cast<size_t>(capacity);
  // Emptied first, so the parts the file does not fill read as zeros.
  if (::ftruncate(scratch.fd, 0) != 0 || ::ftruncate(scratch.fd, static_cast<off_t>(capacity)) != 0) {
    scratch.keep = true;  // it stays, empty
    *message = "Create File FailedB!!!";
    return -2;
  }
  void* m = ::mmap(nullptr, scratch.size, PROT_READ | PROT_WRITE, MAP_SHARED, scratch.fd, 0);
  if (m == MAP_FAILED) {
    scratch.keep = true;
    *message = "Create File FailedC!!!";
    return -3;
  }
  scratch.view = static_cast<uint8_t*>(m);
  return 0;
}

// The header's fixed fields of a public file: its stored name, project tag, slot, times,
// public nonces, the loader texts and an empty serial.
void FillHeader(SecurityContext& ctx, uint8_t* h, const std::string& outPath, uint32_t slot,
                const std::array<std::string, 3>& texts) {
  const DeviceProfile& profile = ctx.Device().Profile();
  std::memset(h + kKpfFileNameAt, 0, kKpfSectorSize);
  const std::string storedName = Utf8ToAnsi(FileNameOf(outPath));
  std::memcpy(h + kKpfFileNameAt, storedName.data(), std::min<size_t>(storedName.size(), kKpfFileNameSize));
  KpfStoreNameCrc(h);
  std::memcpy(h + kKpfProjectTagAt, profile.projectTag.data(), kKpfProjectTagSize);
  PutLE32(h + kKpfSlotAt, slot);
  PutLE32(h + kKpfSecuredAt, 0);
  const uint64_t now = ctx.env.NowMs2000();
  PutLE64(h + kKpfCreatedAt, now);
  PutLE64(h + kKpfStampAt, now);
  KpfPublicNonce(h + kKpfKeyFieldsAt);
  KpfPublicNonce(h + kKpfKeyFieldBAt);
  KpfPublicNonce(h + kKpfHeaderNonceAt);
  for (int t = 0; t < 3; ++t) {
    std::memset(h + kKpfLoaderTextAt[t], 0, kKpfLoaderTextSize[t]);
    std::memcpy(h + kKpfLoaderTextAt[t], texts[t].data(),
                std::min<size_t>(texts[t].size(), kKpfLoaderTextSize[t]));
  }
  InstallKpfPublicKeys(false);
  std::memset(h + kKpfSerialAt, 0xFF, 16);
}

// One area behind the others at p of the view: its lead area, its record in the header, its
// data sectors and checksum table. Returns where the next area begins.
uint64_t CopyArea(SecurityContext& ctx, const AppState& st, const ThumbSim* sim, const AreaPlan& a,
                  uint8_t* h, uint8_t* view, uint64_t p) {
  uint8_t* rec = h + kKpfAreasAt + kKpfAreaRecordSize * a.record;
  if (a.lead > 0) {
    if (a.leadSource)
      std::memcpy(view + p, a.leadSource, a.lead);
    else if (a.app)
      std::memset(view + p, 0xFF, a.lead);
    else
      for (uint64_t o = p; o < p + a.lead; ++o) view[o] = static_cast<uint8_t>(o);
    p += a.lead;
    PutLE32(rec + kKpfAreaLeadAt, a.lead);
  }
  if (a.app) {
    std::memcpy(rec + kKpfAreaNameAt, "ZelAppSegmentV00", 16);
    ctx.env.RandomBytes(16, rec + kKpfAreaNonceAt);
    PutLE32(rec + kKpfAreaFileTimeAt, 0x6699AAAA);
    PutLE32(rec + kKpfAreaFileTimeAt + 4, 0x55AA0000);
    PutLE32(rec + kKpfAreaStartAt, sim->Map.FlashBase);
  } else {
    const DataSegmentDescriptor& d = st.SegmentTable[a.record];
    std::memcpy(rec + kKpfAreaNameAt, d.Name, 32);
    KpfPublicNonce(rec + kKpfAreaNonceAt);
    PutLE64(rec + kKpfAreaFileTimeAt, st.SegmentRecords[a.record].WriteMs);
    PutLE32(rec + kKpfAreaStartAt, d.StartAddress);
  }
  const uint64_t areaLength = KpfAreaLength(a.length);
  const uint32_t firstData = static_cast<uint32_t>(p / kKpfSectorSize);
  const uint32_t firstTable = firstData + static_cast<uint32_t>(RoundUp512(a.length) / kKpfSectorSize);
  PutLE32(rec + kKpfAreaDataLengthAt, a.length);
  PutLE32(rec + kKpfAreaLengthAt, static_cast<uint32_t>(areaLength));
  PutLE32(rec + kKpfAreaFirstDataAt, firstData);
  PutLE32(rec + kKpfAreaFirstTableAt, firstTable);
  PutLE32(rec + kKpfAreaFlagsAt, 0);
  std::memset(view + p, 0xFF, areaLength);
  if (a.length > 0) std::memcpy(view + p, a.data, a.length);
  KpfSectorChecksums(view, firstData, firstTable, a.length);
  KpfDigest(rec + kKpfAreaNonceAt, view + p, a.length, rec);
  KpfStoreRecordCheck(rec);
  return p + areaLength;
}

}  // namespace

int32_t CreateKpfFile(SecurityContext& ctx, const KpfSource& source) {
  AppState none;
  AppState* attached = ctx.AttachedAppState();
  AppState& st = attached ? *attached : none;

  const std::string name = KpfFileName(ctx, source);
  std::string slotText;
  const uint32_t slot = TakeSlotNumber(ctx, &slotText);
  const std::string folder = ctx.ExeFolder() + "PubKpf";
  const std::string outPath = folder + "/" + slotText + "_" + name;
  auto fail = [&](const std::string& zh, const std::string& en) {
    ctx.Log(PickLanguage(ctx.LanguageIndex(), "创建Kpf文件失败:" + zh, "Create Kpf File Failed:" + en));
  };

  std::unique_lock<std::recursive_mutex> lock = st.Lock();
  const ThumbSim* sim = source.withApp ? st.Sim : nullptr;
  std::vector<AreaPlan> plan;
  uint64_t total = 0;
  uint32_t badSegment = 0;
  if (!PlanAreas(st, sim, plan, total, badSegment)) {
    fail("段" + std::to_string(badSegment) + "不在数据池内",
         "segment " + std::to_string(badSegment) + " lies outside the data pool");
    return -5;
  }
  // The loader image's texts 1..3.
  const std::array<std::string, 3> texts = {st.LoaderTexts[1], st.LoaderTexts[2], st.LoaderTexts[3]};
  const uint64_t capacity = CfPaddedLength(total + kCfPayloadSize);
  if (capacity > kScratchLimit) {
    fail("文件超过128MiB", "the file would exceed 128 MiB");
    return -5;
  }

  Scratch scratch;
  const std::string scratchPath = ctx.ExeFolder() + "Zeltempbuf.bin";
  const char* message = nullptr;
  if (const int r = OpenScratch(scratch, scratchPath, capacity, &message); r < 0) {
    lock.unlock();
    MsgBox(ctx, message, scratchPath, 0);
    return r;
  }
  uint8_t* view = scratch.view;

  std::vector<uint8_t> header(kKpfHeaderSize, 0xFF);
  uint8_t* h = header.data();
  CfHeaderRecord record;
  std::memset(&record, 0xFF, sizeof record);
  PutLE32(record.tag, kCfTagKpf);
  FillHeader(ctx, h, outPath, slot, texts);
  uint64_t p = kKpfHeaderSize;
  for (const AreaPlan& a : plan) p = CopyArea(ctx, st, sim, a, h, view, p);
  lock.unlock();

  // Seal and write.
  PutLE32(h + kKpfDataLengthAt, static_cast<uint32_t>(p));
  if (MakeProgCountStamp(ctx, h + kKpfInfoBlockAt) < 0) {
    ShowProgCountError(ctx);
    return kKpfProgCountError;
  }
  KpfSealAll(h);
  uint8_t* rec = reinterpret_cast<uint8_t*>(&record);
  std::memcpy(rec + kKpfRecordSerialAt, h + kKpfSerialAt, 16);
  std::memcpy(ctx.KpfInfoBlock.data(), h + kKpfInfoBlockAt, kKpfInfoBlockSize);
  std::memcpy(view, h, kKpfHeaderSize);

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (CfFileWriteRecord(view, scratch.size, record, static_cast<uint32_t>(p), outPath) < 0) {
    fail(outPath, outPath);
    return kKpfWriteFailed;
  }
  ctx.Log(PickLanguage(ctx.LanguageIndex(), "创建位置" + slotText + "的Kpf:" + outPath,
                       "Create Kpf File @[" + slotText + "]:" + outPath));
  scratch.Release();
  KpfToSecKpf(ctx, outPath);
  return 0;
}

int32_t CreateKpfFile(SecurityContext& ctx) {
  std::string project;
  if (AppState* state = ctx.AttachedAppState()) {
    std::unique_lock<std::recursive_mutex> lock = state->Lock();
    project = state->ProjectText;
  }
  return CreateKpfFile(ctx, KpfSource{project, true});
}

}  // namespace zel
