/*
 * Loads public programming files, writes them again under another slot, and secures them. Each
 * operation first runs OpenKpf, which copies the file into the program's folder, reads its
 * container record and maps the data with 1 KB of room behind it. Edits go into a header copy held
 * in a vector, and OpenedKpf::Write puts that copy back into the mapping before writing the
 * container file. KpfToSecKpf picks one use key per serial folder for the file's slot and calls
 * CreateSecKpf, which derives keys, enciphers every present area after a round-trip check, stamps
 * and seals. CreateSecKpf writes through the arrays returned by DeviceId() and CurrentFileKey(),
 * and the two test hooks live in function-local statics.
 */
#include "security/kpfsecure.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "crypto/secret.h"
#include "crypto/sha1.h"
#include "security/container.h"
#include "security/devicecalls.h"
#include "security/filehelpers.h"
#include "security/keyrecords.h"
#include "security/kpfformat.h"
#include "security/pathnames.h"
#include "security/securitycontext.h"
#include "security/securityservices.h"
#include "util/byteorder.h"
#include "util/files.h"

namespace zel {
namespace {

// A function-local static, so the hook exists on first use; it stays empty, and is never called,
// until SetKpfKeyObserver fills it.
std::function<void(int, const uint8_t*)>& KeyObserver() {
  static std::function<void(int, const uint8_t*)> f;
  return f;
}
// Same pattern as KeyObserver; empty until SetKpfRoundTripHook.
std::function<void(uint8_t*, uint64_t)>& RoundTripHook() {
  static std::function<void(uint8_t*, uint64_t)> f;
  return f;
}

// The decimal slot, "0" in front up to three digits.
std::string SlotDigits(int64_t slot) {
  // Worked: slot 7 gives "007" and 42 gives "042"; 1234 already has four digits and stays as it
  // is.
  std::string s = std::to_string(slot);
  while (s.size() < 3) s.insert(s.begin(), '0');
  return s;
}

// A programming file opened on its scratch copy: the unwrapped data mapped with 1 KB behind
// it, the container record and a working copy of the header. Released when it goes.
struct OpenedKpf {
  // -1 means not open; the destructor closes only a valid descriptor.
  int fd = -1;
  uint8_t* view = nullptr;
  // size + 1024, used both to unmap and as the buffer length handed to the container writer.
  size_t viewSize = 0;
  uint64_t size = 0;  // the unwrapped data
  // The container block copied from the scratch copy; its serial and slot are patched before
  // writing.
  CfHeaderRecord record{};
  // Edits land in the mapping only through HeaderToView, so Write must be the last step after all
  // header changes.
  std::vector<uint8_t> header;

  // Fields left unset by a failed OpenKpf are skipped, so an early return still releases exactly
  // what was acquired.
  ~OpenedKpf() {
    if (view) ::munmap(view, viewSize);
    if (fd >= 0) ::close(fd);
  }
  uint32_t Get32(uint32_t at) const { return GetLE32(header.data() + at); }
  void Put32(uint32_t at, uint32_t v) { PutLE32(header.data() + at, v); }
  void HeaderToView() { std::memcpy(view, header.data(), kKpfHeaderSize); }
  // Writes the data (the header copied back first) as a container file at path.
  int Write(const std::string& path) {
    HeaderToView();
    // The data length is narrowed to 32 bits; OpenKpf keeps it below kKpfMaxLoadSize.
    return CfFileWriteRecord(view, viewSize, record, static_cast<uint32_t>(size), path);
  }
};

// Returns 0 or one of the opening codes; k keeps whatever was acquired, for its destructor to
// release.
int OpenKpf(SecurityContext& ctx, const std::string& path, const char* scratchName, OpenedKpf& k) {
  std::error_code ec;
  const std::filesystem::path source(path);
  if (!std::filesystem::exists(source, ec) || std::filesystem::is_directory(source, ec)) return kKpfNoFile;
  // The old copy goes first: a copy that fails leaves nothing behind to be read as this file.
  const std::string scratch = ctx.ExeFolder() + scratchName;
  std::filesystem::remove(scratch, ec);
  CopyWholeFile(path, scratch);
  uint8_t block[kCfBlockSize];
  if (CfFileRead(scratch, block, sizeof block) < 0) return kKpfNotContainer;
  std::memcpy(&k.record, block, sizeof block);
  if (GetLE32(k.record.tag) != kCfTagKpf) return kKpfWrongTag;

  // Release hands the descriptor over to k, so only k's destructor closes it.
  k.fd = OpenForUpdate(scratch).Release();
  if (k.fd < 0) return kKpfCannotOpen;
  struct stat st;
  if (::fstat(k.fd, &st) != 0) return kKpfBadSize;
  k.size = static_cast<uint64_t>(st.st_size);
  // The data must be whole sectors, at least one header long, and below the load limit.
  if (k.size >= kKpfMaxLoadSize || k.size % kKpfSectorSize != 0 || k.size < kKpfHeaderSize)
    return kKpfBadSize;
  // The file is lengthened by 1 KB first, so that the shared mapping of viewSize bytes lies inside
  // the file.
  k.viewSize = static_cast<size_t>(k.size + 1024);
  if (::ftruncate(k.fd, static_cast<off_t>(k.viewSize)) != 0) return kKpfCannotMap;
  void* m = ::mmap(nullptr, k.viewSize, PROT_READ | PROT_WRITE, MAP_SHARED, k.fd, 0);
  if (m == MAP_FAILED) return kKpfCannotView;
  k.view = static_cast<uint8_t*>(m);
  // Taken after mapping, so the header copy reflects the scratch copy's data.
  k.header.assign(k.view, k.view + kKpfHeaderSize);
  return 0;
}

// The area record at slot i of a header.
uint8_t* Record(std::vector<uint8_t>& header, uint32_t i) { return header.data() + kKpfAreasAt + 128 * i; }

// One warning line: the key names' first 32 characters, the first used and the others not.
void LogKeysNotUsed(SecurityContext& ctx, const std::string& head, const std::vector<std::string>& keys) {
  // Both callers pass at least two names, so keys[0] exists.
  std::string text = head + "\r\nOnly use this:" + keys[0].substr(0, 32);
  for (size_t i = 1; i < keys.size(); ++i) text += "\r\nNot use:" + keys[i].substr(0, 32) + "  ";
  ctx.Log(text);
}

// The SHA-1 chaining state over whole 64-byte blocks (no padding, no length).
void Sha1State(const uint8_t* data, uint64_t n, uint8_t out[20]) {
  Sha1Context c;
  Sha1Init(&c);
  for (uint64_t at = 0; at < n; at += 64) Sha1Block(&c, data + at);
  Sha1Output(&c, out);
}

}  // namespace

// An empty function turns the observer off.
void SetKpfKeyObserver(std::function<void(int area, const uint8_t key[32])> keys) {
  KeyObserver() = std::move(keys);
}
void SetKpfRoundTripHook(std::function<void(uint8_t* data, uint64_t length)> roundTrip) {
  RoundTripHook() = std::move(roundTrip);
}

int LoadKpfFile(SecurityContext& ctx, const std::string& path, int32_t newSlot) {
  OpenedKpf k;
  const int opened = OpenKpf(ctx, path, "1LoadPubKpfBuf.buf", k);
  if (opened < 0) return opened;
  // A secured file is refused with -1 before any log line.
  if (k.Get32(kKpfSecuredAt) != 0) return -1;
  const uint32_t slot = k.Get32(kKpfSlotAt);
  std::string oldText = SlotDigits(slot);
  ctx.Log(PickLanguage(ctx.LanguageIndex(), "导入位置" + oldText + "的Kpf:" + path,
                       "Load Kpf File @[" + oldText + "]:" + path));
  // A negative newSlot only reads the file and reports its slot.
  if (newSlot < 0) return static_cast<int>(slot);

  std::string newText = SlotDigits(newSlot);
  InstallKpfPublicKeys(true);
  // The stored name's first three bytes become the new slot digits, so its CRC is stored again.
  std::memcpy(k.header.data() + kKpfFileNameAt, newText.data(), 3);
  KpfStoreNameCrc(k.header.data());
  k.Put32(kKpfSlotAt, static_cast<uint32_t>(newSlot));
  KpfSealAll(k.header.data());
  // The container record gets the header's serial and the new slot, so both agree in the written
  // file.
  uint8_t* rec = reinterpret_cast<uint8_t*>(&k.record);
  std::memcpy(rec + kKpfRecordSerialAt, k.header.data() + kKpfSerialAt, 16);
  PutLE32(rec + kKpfRecordSlotAt, static_cast<uint32_t>(newSlot));

  oldText += "_";
  newText += "_";
  std::string name = FileNameOf(path);
  // Worked: old slot 7 and new slot 12 turn "007_Motor.Kpf" into "012_Motor.Kpf"; a name without
  // the prefix, "Motor.Kpf", also becomes "012_Motor.Kpf".
  if (name.compare(0, oldText.size(), oldText) == 0) name.erase(0, oldText.size());
  const std::string newPath = FolderWithSeparatorOf(path) + newText + name;
  if (k.Write(newPath) == 0) {
    ctx.Log(PickLanguage(ctx.LanguageIndex(), "创建位置" + newText + "的Kpf:" + newPath,
                         "Create Kpf@[" + newText + "]:" + newPath));
  } else {
    ctx.Log(PickLanguage(ctx.LanguageIndex(), "创建Kpf失败:" + newPath, "Create Kpf Failed:" + newPath));
  }
  // The old slot is returned whether or not the copy was written.
  return static_cast<int>(slot);
}

int KpfToSecKpf(SecurityContext& ctx, const std::string& path) {
  const int slot = LoadKpfFile(ctx, path, -1);
  if (slot < 0) return -1;
  const std::string useKeys = ctx.ExeFolder() + "KKF/ToUse/";
  std::vector<std::string> folders;
  // Serial folders of "KKF/ToUse" whose 30-character names begin with "98".
  ListDirEntries(useKeys + "98" + std::string(28, '?'), folders);
  for (const std::string& f : folders) {
    const std::string dir = useKeys + f + "/";
    std::vector<std::string> chosen;
    // Ranges widen tenfold. For slot 357 the masks are 357_357, 350_359, 300_399 and 000_999; the
    // first name of each range found is kept, so chosen[0] is the narrowest.
    for (int k = 1; k <= 1000; k *= 10) {
      const int first = slot / k * k, last = first + k - 1;
      std::vector<std::string> keys;
      ListFiles(dir + SlotDigits(first) + "_" + SlotDigits(last) + "_????????_??????_????????_" + f +
                    "_FileKey.usekkf",
                keys);
      if (keys.empty()) continue;
      if (keys.size() > 1) LogKeysNotUsed(ctx, "Warnning!!!Multi UseKey For Same Range " + dir, keys);
      chosen.push_back(keys[0]);
    }
    if (chosen.empty()) continue;
    if (chosen.size() > 1) LogKeysNotUsed(ctx, "Warnning!!!Multi UseKey For multi Range " + dir, chosen);
    const std::string key = dir + chosen[0];
    ctx.Log(PickLanguage(ctx.LanguageIndex(), "创建SecKpf:从" + path + "\r\n  和:" + key,
                         "Create SecKpf:From " + path + "\r\n  With:" + key));
    const int r = CreateSecKpf(ctx, path, key);
    if (r < 0) {
      ctx.Log(PickLanguage(ctx.LanguageIndex(), "创建SecKpf失败(" + std::to_string(r) + "):" + key,
                           "Create SecKpf Failed(" + std::to_string(r) + "):" + key));
    }
    // Other failures are logged and the next folder is tried.
    if (r == kKpfProgCountError) return r;
  }
  return 0;
}

int CreateSecKpf(SecurityContext& ctx, const std::string& pubPath, const std::string& useKeyPath) {
  SecretBuf<kUseKkfRecordSize> u;
  // ReadUseKkfFile must report 4 for a usable key.
  if (ReadUseKkfFile(useKeyPath, u.b) != 4) return -1;
  // The device id array is rewritten in place; the serial text comes from byte 0x98 and the use
  // key's bytes 52..65.
  std::array<uint8_t, 16>& id = DeviceId();
  id[0] = 0x98;
  std::memcpy(id.data() + 1, u.b + 52, 14);
  std::string serial;
  SerialBytesToText(id.data(), serial);
  const std::string expected = ctx.ExeFolder() + "KKF/ToUse/" + serial;
  // Both sides are normalised, so separators and trailing slashes do not decide the match.
  if (NormalProgramPath(ctx, FolderWithSeparatorOf(useKeyPath)) != NormalProgramPath(ctx, expected))
    return -2;
  const std::string outFolder = ctx.ExeFolder() + "SecKpf/" + serial;
  // Made as a key folder: a link or another user's folder there is refused, and the write of
  // the secured file then fails.
  CreateKeyFolders(outFolder, &ctx);

  OpenedKpf k;
  const int opened = OpenKpf(ctx, pubPath, "1CipherBuf.buf", k);
  if (opened < 0) return opened;
  // Already secured: 0 and nothing written.
  if (k.Get32(kKpfSecuredAt) != 0) return 0;
  // Every present area must lie behind the header and inside the data before it is touched.
  for (uint32_t i = 0; i < kKpfRecordSlots; ++i) {
    const uint8_t* rec = Record(k.header, i);
    // A length of 0xFFFFFFFF marks an unused record; offset 100 holds the first data sector.
    const uint32_t length = GetLE32(rec + 92);
    if (length == 0xFFFFFFFF) continue;
    const uint64_t first = GetLE32(rec + 100);
    // Worked: an area of length 1000 starting at sector f needs f * kKpfSectorSize + 1024 <= size.
    if (first < kKpfHeaderSectors || first * kKpfSectorSize + RoundUp512(length) > k.size) return kKpfBadSize;
  }
  // Only the header copy changes here; the scratch data stay untouched until the areas are
  // enciphered.
  k.Put32(kKpfSecuredAt, 1);

  uint8_t* h = k.header.data();
  PutLE64(h + 1200, ctx.env.NowMs2000());
  uint8_t* nonce = h + kKpfHeaderNonceAt;
  ctx.env.RandomBytes(16, nonce);
  std::memcpy(h + 1152, u.b + 100, 16);
  std::memcpy(h + 1168, u.b + 68, 16);
  // Byte 15 is set only now, after the serial text was built from bytes 0..14.
  id[15] = 0x98;
  std::memcpy(h + kKpfSerialAt, id.data(), 16);
  std::array<uint8_t, 32>& key = CurrentFileKey();
  // The file key starts as the use key's bytes 4..35 and is then derived in place with the header
  // nonce.
  std::memcpy(key.data(), u.b + 4, 32);
  model::DeriveKey32(ctx.Device(), nonce, key.data());
  if (KeyObserver()) KeyObserver()(-1, key.data());

  for (uint32_t i = 0; i < kKpfRecordSlots; ++i) {
    uint8_t* rec = Record(k.header, i);
    const uint32_t length = GetLE32(rec + 92);
    if (length == 0xFFFFFFFF) continue;
    // Bit 0 of the record's flags marks the area as enciphered.
    PutLE32(rec + 108, GetLE32(rec + 108) | 1);
    uint8_t* areaNonce = rec + 64;
    ctx.env.RandomBytes(16, areaNonce);
    SecretBuf<32> a;
    std::memcpy(a.b, key.data(), 32);
    // Each area key comes from the file key and that area's fresh nonce, so no two areas share a
    // key.
    model::DeriveKey32(ctx.Device(), areaNonce, a.b);
    if (KeyObserver()) KeyObserver()(static_cast<int>(i), a.b);
    uint8_t* data = k.view + uint64_t{GetLE32(rec + 100)} * kKpfSectorSize;
    // The digest is taken over the plaintext, before any enciphering.
    KpfDigest(areaNonce, data, length, rec);
    // The cipher must give the plaintext back before the data are enciphered for good.
    uint8_t s1[20], s2[20];
    const uint64_t n = RoundUp512(length);
    Sha1State(data, n, s1);
    KpfEncryptSectors(a.b, data, length);
    // A hook that alters the enciphered data makes the comparison below fail.
    if (RoundTripHook()) RoundTripHook()(data, n);
    KpfDecryptSectors(a.b, data, length);
    Sha1State(data, n, s2);
    if (std::memcmp(s1, s2, sizeof s1) != 0) {
      ctx.Log("Cipher Error");
      return kKpfCipherError;
    }
    // Enciphered a second time, now for good, after the round trip matched.
    KpfEncryptSectors(a.b, data, length);
    // Stored last, after every change to this record.
    KpfStoreRecordCheck(rec);
  }

  // A non-negative count is also written into the output name.
  const int32_t count = MakeProgCountStamp(ctx, h + kKpfInfoBlockAt);
  if (count < 0) {
    ShowProgCountError(ctx);
    return kKpfProgCountError;
  }
  KpfSealAll(h);
  std::memcpy(reinterpret_cast<uint8_t*>(&k.record) + kKpfRecordSerialAt, h + kKpfSerialAt, 16);

  std::string name = FileNameOf(pubPath);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.erase(dot);
  // Worked: count 3 and "Motor.Kpf" give the serial's first 14 characters, then
  // "_3T_Motor.SecKpf"; a count of 0 leaves out "3T_".
  std::string outName = serial.substr(0, 14) + "_";
  if (count != 0) outName += std::to_string(count) + "T_";
  outName += name + ".SecKpf";
  if (k.Write(outFolder + "/" + outName) < 0) return kKpfWriteFailed;
  return 0;
}

void KpfFolderToSecKpf(SecurityContext& ctx) {
  const std::string folder = ctx.ExeFolder() + "PubKpf";
  std::vector<std::string> names;
  // Every "*.Kpf" of PubKpf; only a program-count failure stops the loop.
  ListFiles(folder + "/*.Kpf", names);
  for (const std::string& name : names)
    if (KpfToSecKpf(ctx, folder + "/" + name) == kKpfProgCountError) return;
}

void ChangeKpfSlotNo(SecurityContext& ctx) {
  FileDialog& d = ctx.od1;
  d.SetTexts(ctx.LanguageIndex(), {"选择Kpf文件", "文件格式KpfF|*.Kpf;"},
             {"Open Kpf Fiel To Change", "File format:KpfF|*.Kpf;"});
  d.DefaultExt = "Kpf";
  d.FileName = "*.Kpf";
  d.InitialDir = ctx.ExeFolder() + "PubKpf";
  // A cancelled dialog leaves everything unchanged.
  if (!d.Execute(ctx)) return;
  // The file is copied under this slot beside the chosen file.
  const uint32_t slot = TakeSlotNumber(ctx);
  LoadKpfFile(ctx, d.FileName, static_cast<int32_t>(slot));
}

}  // namespace zel
