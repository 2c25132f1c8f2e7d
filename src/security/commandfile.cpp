#include "security/commandfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>

#include "crypto/secret.h"
#include "device/devicemodel.h"
#include "platform/ansi.h"
#include "security/container.h"
#include "security/devicecalls.h"
#include "security/filehelpers.h"
#include "security/keyrecords.h"
#include "security/pathnames.h"
#include "security/securitycontext.h"
#include "security/securityservices.h"
#include "util/byteorder.h"
#include "util/fd.h"
#include "util/files.h"
#include "util/pathparts.h"

namespace zel {
namespace {

constexpr uint32_t kSlots = 1000;
constexpr uint32_t kMaxEntries = kSlots + 2;
constexpr uint32_t kMaxRecords = (kMaxEntries + 1) / 2 + 1;  // of the key command file
constexpr uint32_t kRecord = kCfPayloadSize;

// The operation's fixed working memory: the command entries, and one area that holds first
// the slot table and then, once the runs are made, the payload of each command file.
struct Work {
  std::array<KeyCommandSector, kMaxEntries> entries;
  union {
    uint8_t slotTable[kSlots][96];
    uint8_t payload[kMaxRecords * kRecord];
  };
};

uint8_t* Bytes(KeyCommandSector& e) { return reinterpret_cast<uint8_t*>(&e); }
// Nonce 3: the 16 bytes 140..155, the random half and the stamp S0.
uint8_t* Nonce3(KeyCommandSector& e) { return Bytes(e) + offsetof(KeyCommandSector, nonce3); }

// The record header's fields (record 0 of a command file).
constexpr uint32_t kRecord0TagAt = 0;
constexpr uint32_t kRecord0LengthAt = 4;
constexpr uint32_t kRecord0DeviceIdAt = 32;
constexpr uint32_t kRecord0NameAt = 48;
constexpr uint32_t kRecord0NameSize = 256;
// A key command record: the record 0 head copied in front, then two entries.
constexpr uint32_t kKeyRecordHead = 16;
constexpr uint32_t kKeyEntrySize = sizeof(KeyCommandSector);
constexpr uint32_t kKeyEntriesPerRecord = 2;
// A counter command record: eight counter commands.
constexpr uint32_t kCounterEntrySize = sizeof(FileCounterCommand);
constexpr uint32_t kCountersPerRecord = 8;
// The name of the root use key ends in "<30-character serial>_RootKey.usekkf".
constexpr size_t kSerialFromEnd = 45;
constexpr size_t kSerialLength = 30;

// Record 0 of a command file: tag, payload length behind it, the programmer's identity and
// the file's own bare name.
void FillRecord0(const SecurityContext& ctx, uint8_t* rec, uint32_t tag, uint32_t records,
                 const std::string& path) {
  std::memset(rec, 0, kRecord);
  PutLE32(rec + kRecord0TagAt, tag);
  PutLE32(rec + kRecord0LengthAt, (records - 1) * kRecord);
  ctx.Device().GetDeviceId16(rec + kRecord0DeviceIdAt);
  const std::string name = Utf8ToAnsi(FileNameOf(path));
  CopyStringTail(reinterpret_cast<char*>(rec + kRecord0NameAt), name.c_str(), kRecord0NameSize, 1024);
}

// 1. The root use key: UseKeySourceDir (emptied), else the one the user opens; "" cancelled.
std::string ChooseRootUseKey(SecurityContext& ctx) {
  std::string usePath = ctx.UseKeySourceDir;
  ctx.UseKeySourceDir.clear();
  if (!usePath.empty()) return usePath;
  FileDialog& od1 = ctx.od1;
  od1.save = false;
  od1.SetTexts(ctx.LanguageIndex(), {"选择*RootKey.UseKkf", "文件格式UseKkf|*.UseKkf;"},
               {"Open *RootKey.UseKkf", "File format:UseKkf|*.UseKkf;"});
  od1.DefaultExt = "UseKkf";
  od1.FileName = "*RootKey.UseKkf";
  od1.InitialDir = ctx.ExeFolder() + "KKF";
  if (!od1.Execute(ctx)) return std::string();
  return od1.FileName;
}

// 3. The slot table: coarse key groups first, finer ones override them.
void BuildSlotTable(SecurityContext& ctx, Work& work, const std::string& serial) {
  std::memset(work.slotTable, 0, sizeof work.slotTable);
  const std::string toSet = ctx.ExeFolder() + "KKF/ToSet/" + serial + "/";
  std::vector<std::string> names;
  for (uint32_t c : {1000u, 100u, 10u, 1u}) {
    for (uint32_t f = 0; f < kSlots; f += c) {
      std::string pattern;
      AppendZeroPadded(pattern, f, 3);
      pattern += "_";
      AppendZeroPadded(pattern, f + c - 1, 3);
      pattern += "_????????_??????_????????_" + serial + "_FileKey.kkf";
      if (ListFiles(toSet + pattern, names) == 0) continue;
      if (names.size() > 1) {
        std::string line = "Multi Key!!!Only Set This: " + names[0].substr(0, 32);
        for (size_t i = 1; i < names.size(); ++i) line += "\r\n!!No Set:" + names[i].substr(0, 32);
        ctx.Log(line);
      }
      uint8_t rec[96];
      if (ReadKkfFile(toSet + names[0], rec) == 2)
        for (uint32_t s = f; s < f + c; ++s) std::memcpy(work.slotTable[s], rec, 96);
      Wipe(rec, sizeof rec);
    }
  }
}

// 4. Runs of slots whose keys agree (over record bytes 4..63) become entries 1..n; slot 1000
// ends the last run. Returns n.
uint32_t MakeRuns(Work& work) {
  static const uint8_t kZero[96] = {};
  auto slot = [&](uint32_t s) { return s < kSlots ? work.slotTable[s] : kZero; };
  uint32_t n = 0, runFirst = 0, runLast = 0;
  const uint8_t* run = slot(0);
  for (uint32_t s = 1; s <= kSlots; ++s) {
    const uint8_t* rec = slot(s);
    if (std::memcmp(rec + 4, run + 4, 60) == 0) {
      runLast = s;
      continue;
    }
    if (!IsAllZero(run + 4, 64)) {
      KeyCommandSector& e = work.entries[++n];
      std::memset(&e, 0, sizeof e);
      PutLE16(e.word, static_cast<uint16_t>(runFirst));
      PutLE16(e.lastSlot, static_cast<uint16_t>(runLast));
      std::memcpy(e.keyBlock, run + 4, 64);
    }
    run = rec;
    runFirst = runLast = s;
  }
  Wipe(work.slotTable, sizeof work.slotTable);
  return n;
}

// 6. Key commands: entry 0 begins, entries 1..n carry the runs, entry n + 1 commits; each is
// sealed under a working key derived from the root use key.
void SealKeyCommands(SecurityContext& ctx, Work& work, uint32_t n, const UseKkfRecord& root, uint64_t s0) {
  const uint8_t* rootBytes = reinterpret_cast<const uint8_t*>(&root);
  uint8_t key[32];
  for (uint32_t k = 0; k <= n + 1; ++k) {
    KeyCommandSector& e = work.entries[k];
    if (k == 0 || k == n + 1) {
      std::memset(&e, 0, sizeof e);
      PutLE16(e.word, k == 0 ? 0x55AA : 0x6699);
    }
    std::memcpy(key, root.useKey, 32);
    std::memcpy(Bytes(e), rootBytes + 96, 56);
    std::memcpy(e.nonce2, root.nonce, 16);
    ctx.env.RandomBytes(16, Nonce3(e));
    PutLE64(e.stamp2, s0);
    model::DeriveKey32(ctx.Device(), Nonce3(e), key);
    model::EncryptBlock64(ctx.Device(), e.keyBlock, key);
    model::SealCommandBody(ctx.Device(), Bytes(e), key);
  }
  Wipe(key, sizeof key);
}

// 7. "_SetFileKeys.CmdKpf": two entries per record behind the record's 16-byte head.
int WriteKeysFile(SecurityContext& ctx, Work& work, uint32_t n, const std::string& path) {
  const uint32_t keyRecords = DivCeil(n + 2, kKeyEntriesPerRecord) + 1;
  uint8_t* payload = work.payload;
  FillRecord0(ctx, payload, kCfTagSetFileKeys, keyRecords, path);
  for (uint32_t i = 1; i < keyRecords; ++i) {
    uint8_t* rec = payload + i * kRecord;
    std::memset(rec, 0xFF, kRecord);
    std::memcpy(rec, payload, kKeyRecordHead);
    for (uint32_t half = 0; half < kKeyEntriesPerRecord; ++half) {
      const uint32_t k = kKeyEntriesPerRecord * (i - 1) + half;
      if (k <= n + 1)
        std::memcpy(rec + kKeyRecordHead + kKeyEntrySize * half, &work.entries[k], kKeyEntrySize);
    }
  }
  return CfFileWrite(payload, sizeof work.payload, keyRecords * kRecord, path, path, 0);
}

// 8. Counter commands, each sealed under its run's file key, in place of entries 1..n.
void SealCounterCommands(SecurityContext& ctx, Work& work, uint32_t n, const UseKkfRecord& root,
                         uint64_t s0) {
  uint8_t key[32];
  for (uint32_t k = 1; k <= n; ++k) {
    KeyCommandSector& e = work.entries[k];
    std::memcpy(key, root.useKey, 32);
    model::DeriveKey32(ctx.Device(), Nonce3(e), key);
    model::DecryptBlock64(ctx.Device(), e.keyBlock, key);
  }
  uint64_t stamp = s0 + 1;
  for (uint32_t k = 1; k <= n; ++k) {
    KeyCommandSector& e = work.entries[k];
    FileCounterCommand c;
    PutLE16(c.firstSlot, GetLE16(e.word));
    PutLE16(c.lastSlot, GetLE16(e.lastSlot));
    ctx.env.RandomBytes(16, reinterpret_cast<uint8_t*>(&c) + 4);
    PutLE64(c.stamp, stamp++);
    PutLE64(c.value, s0);
    std::memcpy(key, e.keyBlock, 32);
    model::DeriveKey32(ctx.Device(), reinterpret_cast<uint8_t*>(&c) + 4, key);
    model::SealCommandHead(ctx.Device(), reinterpret_cast<uint8_t*>(&c), key);
    std::memcpy(&e, &c, sizeof c);
  }
  Wipe(key, sizeof key);
}

// 9. "_SetFileCounters.CmdKpf": eight counter commands per record, no tag.
int WriteCountersFile(SecurityContext& ctx, Work& work, uint32_t n, const std::string& path) {
  const uint32_t counterRecords = DivCeil(n, kCountersPerRecord) + 1;
  uint8_t* payload = work.payload;
  FillRecord0(ctx, payload, kCfTagSetFileCounters, counterRecords, path);
  std::memset(payload + kRecord, 0xFF, (counterRecords - 1) * kRecord);
  for (uint32_t k = 1; k <= n; ++k)
    std::memcpy(payload + kRecord * ((k + kCountersPerRecord - 1) / kCountersPerRecord) +
                    kCounterEntrySize * ((k - 1) % kCountersPerRecord),
                &work.entries[k], kCounterEntrySize);
  return CfFileWrite(payload, sizeof work.payload, counterRecords * kRecord, path, path, 0);
}

// Copies source over target whole; the programmer may be unplugged right after, so file and
// folder are on the disk when it returns true.
bool CopyToDisk(const std::string& source, const std::string& target) {
  return CopyWholeFile(source, target) == 0;
}

// 11. Onto the command disk, when a programmer answered the last root-key transfer. Only a
// complete joined file of this run goes there.
void CopyJoinedToCommandDisk(SecurityContext& ctx, CommandFileResult& result) {
  if (result.keysWrite != 0 || result.countersWrite != 0 || result.joined != 2) {
    ctx.Log(
        std::string(ctx.Text("命令文件不完整, 未复制到命令盘: ",
                             "The command files are incomplete and were not copied to the command disk: ")) +
        result.joinedPath);
  } else {
    const std::string joinedName = FileNameOf(result.joinedPath);
    ctx.Log(" Prepare to Copy File:[" + result.joinedPath + "]\r\nTo:" + ctx.CommandDiskFolder() + "/" +
            joinedName);
    for (int attempt = 0; attempt < 16; ++attempt) {
      ctx.Log(std::to_string(attempt) + " Wait Copying...");
      if (!ctx.Wait(0)) break;
      std::string target = ctx.CommandDiskFolder();
      TrimTrailingBackslash(target);
      if (!target.empty() && CopyToDisk(result.joinedPath, target + "/" + joinedName)) {
        result.copied = true;
        break;
      }
      if (!ctx.Wait(1000)) break;
    }
    ctx.Log(result.copied ? "Copy Files Ok..." : "Copy Failed...");
  }
  ctx.CommandDiskDrive.clear();
}

}  // namespace

int ConcatFiles(const std::vector<std::string>& inputs, const std::string& output) {
  // A new file of its own: an existing file or a link at output is an open failure.
  UniqueFd out = CreateNewFile(output, 0666);
  if (!out.Valid()) return -1;
  int whole = 0;
  for (const std::string& input : inputs) {
    const UniqueFd in = OpenForReading(input);
    if (!in.Valid()) continue;
    struct stat st;
    if (fstat(in.Get(), &st) != 0 || static_cast<uint64_t>(st.st_size) >= (uint64_t{1} << 32)) continue;
    if (AppendFile(in.Get(), out.Get())) ++whole;
  }
  if (!out.Close()) return 0;
  return whole;
}

CommandFileResult SetFileKeys(SecurityContext& ctx) {
  CommandFileResult result;
  const std::string usePath = ChooseRootUseKey(ctx);
  if (usePath.empty()) return result;
  UseKkfRecord root;
  if (ReadUseKkfFile(usePath, reinterpret_cast<uint8_t*>(&root)) != 3) return result;

  // 2. The programmer: the 30 characters in front of "_RootKey.usekkf".
  const std::string useName = FileNameOf(usePath);
  if (useName.size() < kSerialFromEnd) return result;
  if (!model::SetDeviceSerial(ctx.Device(), useName.substr(useName.size() - kSerialFromEnd, kSerialLength)))
    return result;
  std::string serial;
  SerialBytesToText(ctx.Device().DeviceId.data(), serial);

  std::unique_ptr<Work> work(new Work());
  BuildSlotTable(ctx, *work, serial);
  const uint32_t n = MakeRuns(*work);

  // 5. One clock reading names the files and stamps every command.
  SystemTime st{};
  ctx.env.UtcTime(st);
  std::string time;
  FormatTimeStamp(time, st);
  const uint64_t s0 = SystemTimeToMs2000(st);

  SealKeyCommands(ctx, *work, n, root, s0);
  const std::string dir = ctx.ExeFolder() + "CmdKpf/" + serial;
  // The command files carry key commands: their folders are key folders (a link or another
  // user's folder there is refused, and the writes below then fail).
  CreateKeyFolders(dir, &ctx);
  result.runs = static_cast<int>(n);
  result.keysPath = dir + "/" + time + "_" + serial + "_SetFileKeys.CmdKpf";
  result.keysWrite = WriteKeysFile(ctx, *work, n, result.keysPath);

  SealCounterCommands(ctx, *work, n, root, s0);
  result.countersPath = dir + "/" + time + "_" + serial + "_SetFileCounters.CmdKpf";
  result.countersWrite = WriteCountersFile(ctx, *work, n, result.countersPath);
  Wipe(work.get(), sizeof *work);
  Wipe(&root, sizeof root);

  // 10. The two joined, keys first.
  result.joinedPath =
      result.keysPath.substr(0, result.keysPath.size() - 18) + "SetFileKeys_SetFileCounters.CmdKpf";
  result.joined = ConcatFiles({result.keysPath, result.countersPath}, result.joinedPath);

  if (ctx.CommandDiskDrive.empty()) return result;
  CopyJoinedToCommandDisk(ctx, result);
  // 12. Without the copy the user finds the files in their folder.
  if (!result.copied) ctx.env.OpenFolder(dir);
  return result;
}

}  // namespace zel
