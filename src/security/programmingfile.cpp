// The programming file written at the end of every App load.
#include "security/programmingfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "appplatform/appstate.h"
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

namespace zel {
namespace {

// The whole file is assembled in a scratch mapping of at most this size.
constexpr uint64_t kScratchLimit = 0x8000000;  // 128 MiB
constexpr char kAppSignature[] = "ZelvaneIspAppSig";
constexpr uint32_t kAppTag = 0x55AA6699;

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

}  // namespace

int32_t CreateKpfFile(SecurityContext& ctx, const KpfSource& source) {
  AppState none;
  AppState& st = ctx.appState ? *ctx.appState : none;
  const DeviceProfile& profile = ActiveDeviceProfile();

  // File name: ProjectText (no folder parts in it), else segment 0's data file.
  std::string project = AnsiToUtf8(source.projectText);
  std::replace(project.begin(), project.end(), '/', '_');
  std::replace(project.begin(), project.end(), '\\', '_');
  std::string name;
  if (!project.empty() && project != "." && project != "..") {
    name = project + ".Kpf";
  } else {
    std::string data = PathTail(ctx.SegmentFileName(0));
    if (data.empty()) data = "Blankdata.hex";
    name = ChangeExt(data, ".Kpf");
  }
  std::string slotText;
  const uint32_t slot = TakeSlotNumber(ctx, &slotText);
  const std::string folder = ctx.ExeFolder() + "PubKpf";
  const std::string outPath = folder + "/" + slotText + "_" + name;
  auto fail = [&](const std::string& zh, const std::string& en) {
    ctx.Log(ctx.LanguageIndex() == 0 ? "创建Kpf文件失败:" + zh : "Create Kpf File Failed:" + en);
  };

  std::unique_lock<std::recursive_mutex> lock = st.Lock();
  // Plan the areas and the total before anything is copied.
  std::vector<AreaPlan> plan;
  uint64_t total = kKpfHeaderSize;
  const uint32_t count = std::min(st.SegmentCount, kMaxDataSegments);
  for (uint32_t i = 0; i < count; ++i) {
    const DataSegmentDescriptor& d = st.SegmentTable[i];
    AreaPlan a;
    a.record = i;
    a.length = d.LoadedLength;
    if (a.length > 0) {
      if (!st.SimDataPool || uint64_t{d.PoolOffset} + a.length > st.SimBufferSize) {
        fail("段" + std::to_string(i) + "不在数据池内",
             "segment " + std::to_string(i) + " lies outside the data pool");
        return -5;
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
  // The loader image's texts 1..3.
  const std::array<std::string, 3> texts = {st.LoaderTexts[1], st.LoaderTexts[2], st.LoaderTexts[3]};
  const ThumbSim* sim = source.withApp ? st.Sim : nullptr;
  if (sim) {
    const uint8_t* slot0 = sim->SimBankStore.data();
    if (std::memcmp(slot0 + 0x100, kAppSignature, 16) == 0 && GetLE32(slot0 + 0x118) == kAppTag) {
      AreaPlan a;
      a.record = kKpfAppRecord;
      a.app = true;
      a.data = slot0;
      a.length = std::min(sim->BankCount, kSimBankSlotCount) * BankSlotSize;
      const uint32_t leadKb = GetLE32(slot0 + 0x11C);
      if (leadKb >= 1 && leadKb <= 16384) a.lead = leadKb * 1024;
      total += a.lead + KpfAreaLength(a.length);
      plan.push_back(a);
    }
  }
  const uint64_t capacity = CfPaddedLength(total + kCfPayloadSize);
  if (capacity > kScratchLimit) {
    fail("文件超过128MiB", "the file would exceed 128 MiB");
    return -5;
  }

  // The scratch mapping the file is built in.
  Scratch scratch;
  const std::string scratchPath = ctx.ExeFolder() + "Zeltempbuf.bin";
  auto box = [&](const char* text, int code) {
    lock.unlock();
    MsgBox(ctx, text, scratchPath, 0);
    return code;
  };
  scratch.fd = ::open(scratchPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (scratch.fd < 0) return box("Create File FailedA!!!", -1);
  scratch.path = scratchPath;
  scratch.size = static_cast<size_t>(capacity);
  if (::ftruncate(scratch.fd, static_cast<off_t>(capacity)) != 0) {
    scratch.keep = true;  // it stays, empty
    return box("Create File FailedB!!!", -2);
  }
  void* m = ::mmap(nullptr, scratch.size, PROT_READ | PROT_WRITE, MAP_SHARED, scratch.fd, 0);
  if (m == MAP_FAILED) {
    scratch.keep = true;
    return box("Create File FailedC!!!", -3);
  }
  scratch.view = static_cast<uint8_t*>(m);
  uint8_t* view = scratch.view;

  // Header and container record.
  std::vector<uint8_t> header(kKpfHeaderSize, 0xFF);
  uint8_t* h = header.data();
  CfHeaderRecord record;
  std::memset(&record, 0xFF, sizeof record);
  PutLE32(record.tag, kCfTagKpf);
  std::memset(h + kKpfFileNameAt, 0, kKpfSectorSize);
  const std::string storedName = Utf8ToAnsi(PathTail(outPath));
  std::memcpy(h + kKpfFileNameAt, storedName.data(), std::min<size_t>(storedName.size(), kKpfFileNameSize));
  KpfStoreNameCrc(h);
  std::memcpy(h + 1026, profile.projectTag.data(), 30);
  PutLE32(h + kKpfSlotAt, slot);
  PutLE32(h + kKpfSecuredAt, 0);
  const uint64_t now = ctx.nowMs2000();
  PutLE64(h + 1208, now);
  PutLE64(h + 1200, now);
  KpfPublicNonce(h + 1152);
  KpfPublicNonce(h + 1168);
  KpfPublicNonce(h + kKpfHeaderNonceAt);
  const uint32_t textAt[3] = {1256, 1280, 1312}, textSize[3] = {24, 32, 32};
  for (int t = 0; t < 3; ++t) {
    std::memset(h + textAt[t], 0, textSize[t]);
    std::memcpy(h + textAt[t], texts[t].data(), std::min<size_t>(texts[t].size(), textSize[t]));
  }
  InstallKpfPublicKeys(false);
  std::memset(h + kKpfSerialAt, 0xFF, 16);

  // The areas, one behind the other.
  uint64_t p = kKpfHeaderSize;
  for (const AreaPlan& a : plan) {
    uint8_t* rec = h + kKpfAreasAt + 128 * a.record;
    if (a.lead > 0) {
      if (a.leadSource)
        std::memcpy(view + p, a.leadSource, a.lead);
      else if (a.app)
        std::memset(view + p, 0xFF, a.lead);
      else
        for (uint64_t o = p; o < p + a.lead; ++o) view[o] = static_cast<uint8_t>(o);
      p += a.lead;
      PutLE32(rec + 112, a.lead);
    }
    if (a.app) {
      std::memcpy(rec + 32, "ZelAppSegmentV00", 16);
      ctx.randomBytes(16, rec + 64);
      PutLE32(rec + 80, 0x6699AAAA);
      PutLE32(rec + 84, 0x55AA0000);
      PutLE32(rec + 88, sim->Map.FlashBase);
    } else {
      const DataSegmentDescriptor& d = st.SegmentTable[a.record];
      std::memcpy(rec + 32, d.Name, 32);
      KpfPublicNonce(rec + 64);
      PutLE64(rec + 80, st.SegmentRecords[a.record].WriteMs);
      PutLE32(rec + 88, d.StartAddress);
    }
    const uint64_t areaLength = KpfAreaLength(a.length);
    const uint32_t firstData = static_cast<uint32_t>(p / kKpfSectorSize);
    const uint32_t firstTable = firstData + static_cast<uint32_t>(RoundUp512(a.length) / kKpfSectorSize);
    PutLE32(rec + 92, a.length);
    PutLE32(rec + 96, static_cast<uint32_t>(areaLength));
    PutLE32(rec + 100, firstData);
    PutLE32(rec + 104, firstTable);
    PutLE32(rec + 108, 0);
    std::memset(view + p, 0xFF, areaLength);
    if (a.length > 0) std::memcpy(view + p, a.data, a.length);
    KpfSectorChecksums(view, firstData, firstTable, a.length);
    KpfDigest(rec + 64, view + p, a.length, rec);
    KpfStoreRecordCheck(rec);
    p += areaLength;
  }
  lock.unlock();

  // Seal and write.
  PutLE32(h + 1248, static_cast<uint32_t>(p));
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
  ctx.Log(ctx.LanguageIndex() == 0 ? "创建位置" + slotText + "的Kpf:" + outPath
                                   : "Create Kpf File @[" + slotText + "]:" + outPath);
  scratch.Release();
  KpfToSecKpf(ctx, outPath);
  return 0;
}

int32_t CreateKpfFile(SecurityContext& ctx) {
  std::string project;
  if (ctx.appState) {
    std::unique_lock<std::recursive_mutex> lock = ctx.appState->Lock();
    project = ctx.appState->ProjectText;
  }
  return CreateKpfFile(ctx, KpfSource{project, true});
}

}  // namespace zel
