/*
 * Builds the key command sector that carries a new root key and delivers it, online through the
 * command disk or offline as a .CmdKpf file. Three builders differ only in how the head is made:
 * over the factory key, over a previous root key, or over a root use key. All three share SealBody
 * for nonce 3, the enciphered key block and the body tag. SendRootKey clears the command disk
 * state, then takes SendOnline or SendOffline depending on whether FindCommandDisk finds the disk.
 */
#include "security/rootkeytransfer.h"

#include <string.h>

#include <cstddef>
#include <cstring>
#include <filesystem>

#include "crypto/secret.h"
#include "device/devicemodel.h"
#include "platform/uiservices.h"
#include "security/commanddisk.h"
#include "security/devicecalls.h"
#include "security/disklist.h"
#include "security/filehelpers.h"
#include "security/keyrecords.h"
#include "security/pathnames.h"
#include "security/securitycontext.h"
#include "security/securityservices.h"
#include "security/usekeys.h"
#include "util/byteorder.h"

namespace zel {
namespace {

constexpr size_t kSerialBytesAt = 52;  // key records: serial bytes 1..14
constexpr size_t kCheckAt = 36;        // key records: the root key's check value

uint8_t* Bytes(KeyCommandSector& s) { return reinterpret_cast<uint8_t*>(&s); }
uint8_t* Nonce3(KeyCommandSector& s) { return Bytes(s) + offsetof(KeyCommandSector, nonce3); }

// The 15 serial bytes of a key record (0x98 and bytes 52..65).
void KeySerialBytes(const uint8_t* record, uint8_t out[15]) {
  out[0] = 0x98;
  std::memcpy(out + 1, record + kSerialBytesAt, 14);
}

// DeviceId := the key's serial; its text.
std::string SetDeviceIdFromKey(const uint8_t* record) {
  uint8_t serial[15];
  KeySerialBytes(record, serial);
  std::array<uint8_t, 16>& id = DeviceId();
  std::memcpy(id.data(), serial, 15);
  // The 16-byte id begins and ends with 0x98.
  id[15] = 0x98;
  // Run only once all 16 bytes of the id are in place.
  SetKeyPoolDeviceId();
  std::string text;
  SerialBytesToText(serial, text);
  return text;
}

std::string KeySerialText(const uint8_t* record) {
  uint8_t serial[15];
  KeySerialBytes(record, serial);
  std::string text;
  SerialBytesToText(serial, text);
  return text;
}

// The body behind a head and nonce 2: nonce 3 (8 random bytes, then the second stamp read), the
// new key's block enciphered under working key 3 (derived from key2 in place), the body tag.
template <typename SecondStamp>
void SealBody(SecurityContext& ctx, uint8_t key2[32], SecondStamp secondStamp, const uint8_t* newKey,
              KeyCommandSector& s) {
  ctx.env.RandomBytes(8, s.nonce3);
  PutLE64(s.stamp2, secondStamp());
  // Derives in place: the caller's key2 buffer holds working key 3 from here on, and both the
  // block cipher and the body seal use it.
  model::DeriveKey32(ctx.Device(), Nonce3(s), key2);
  // The block is bytes 4..67 of the new KkfRecord; its first 4 bytes are not sent.
  std::memcpy(s.keyBlock, newKey + 4, 64);
  model::EncryptBlock64(ctx.Device(), s.keyBlock, key2);
  model::SealCommandBody(ctx.Device(), Bytes(s), key2);
  // Filled only after the body tag is computed, so the tag was taken while these bytes were still
  // zero from the callers' memset.
  std::memset(s.zero188, 0x55, sizeof s.zero188);
}

// Head and body over key 0 held by the programmer: nonce 1, head tag under key 1, nonce 2,
// nonce 3, the new key's block under key 3, body tag. secondStamp gives the stamp at 148,
// read after nonce 3's random half.
template <typename SecondStamp>
void BuildFreshSector(SecurityContext& ctx, const uint8_t key0[32], uint64_t stamp, SecondStamp secondStamp,
                      const uint8_t* newKey, KeyCommandSector& s) {
  // Zeroed first so fields not set below are 0 when the seals are computed.
  std::memset(&s, 0, sizeof s);
  ctx.env.RandomBytes(16, s.nonce1);
  std::memset(s.word20, 0x55, sizeof s.word20);
  PutLE64(s.stamp, stamp);
  uint8_t key[32];
  // Copied so the caller's key0 is never changed; key becomes working key 1 here, then working key
  // 2 after nonce 2.
  std::memcpy(key, key0, 32);
  model::DeriveKey32(ctx.Device(), s.nonce1, key);
  model::SealCommandHead(ctx.Device(), Bytes(s), key);
  // Set after SealCommandHead, so the head tag is computed with these four bytes still zero.
  std::memset(Bytes(s) + 56, 0x55, 4);
  ctx.env.RandomBytes(16, s.nonce2);
  model::DeriveKey32(ctx.Device(), s.nonce2, key);
  SealBody(ctx, key, secondStamp, newKey, s);
  Wipe(key, sizeof key);
}

bool FolderExists(const std::string& path) { return FileExistsA(path, kAttrDirectory); }

void SetKeyDialog(SecurityContext& ctx, const char* zhTitle, const char* enTitle, const char* zhFilter,
                  const char* enFilter, const std::string& fileName, const std::string& initialDir) {
  FileDialog& od1 = ctx.od1;
  od1.save = false;
  od1.SetTexts(ctx.LanguageIndex(), {zhTitle, zhFilter}, {enTitle, enFilter});
  od1.DefaultExt = "KKF";
  od1.FileName = fileName;
  od1.InitialDir = initialDir;
}

constexpr const char* kRootKeyFilterZh = "文件格式KKF|*.KKF;";
constexpr const char* kRootKeyFilterEn = "File format:KKF|*.KKF;";

void SendOnline(SecurityContext& ctx) {
  const std::string exe = ctx.ExeFolder();
  const std::string serial = ctx.CommandDiskSerial;
  // Returns silently on an invalid serial or a missing KKF/<serial> folder; the dialog opens in
  // that folder.
  if (!IsValidDeviceSN(serial) || !FolderExists(exe + "KKF") || !FolderExists(exe + "KKF/" + serial)) return;
  SetKeyDialog(ctx, "选择*RootKey.KKF", "Open *RootKey.KKF", kRootKeyFilterZh, kRootKeyFilterEn,
               "*RootKey.KKF", exe + "KKF/" + serial);
  if (!ctx.od1.Execute(ctx)) return;
  const std::string keyPath = ctx.od1.FileName;
  KkfRecord key;
  uint8_t* keyBytes = reinterpret_cast<uint8_t*>(&key);
  // Only kind 1, a root key record, goes on; anything else ends the send.
  if (ReadKkfFile(keyPath, keyBytes) != 1) return;

  // The key goes only to the programmer it was made for.
  const std::string keySerial = KeySerialText(keyBytes);
  if (keySerial != serial) {
    ctx.Log(std::string(ctx.Text("根密钥属于另一台机器 ", "The root key belongs to another programmer ")) +
            keySerial + ctx.Text(", 已连接: ", ", connected: ") + serial);
    Wipe(&key, sizeof key);
    return;
  }
  // DeviceId is taken from the key file, and only after its serial has matched the connected one.
  SetDeviceIdFromKey(keyBytes);
  std::string shortSerial = keySerial;
  // ShortSerial changes the text in place; the short form names the SendKkf subfolder.
  ShortSerial(shortSerial);

  KeyCommandSector sector;
  BuildOnlineRootKeySector(ctx, keyBytes, sector);
  Wipe(&key, sizeof key);
  // The key record is wiped before sending; only the sealed sector is handed on.
  SendRootKeyToDevice(ctx, Bytes(sector));
  Wipe(&sector, sizeof sector);
  // An empty drive after sending ends the workflow: no copy is kept and no use keys are made.
  if (ctx.CommandDiskDrive.empty()) return;

  // The programmer holds the key now: keep a copy of what was sent (never over an older one).
  const std::filesystem::path source(keyPath);
  const std::string sendDir = exe + "SendKkf/" + shortSerial;
  const std::string sentCopy = sendDir + "/Send" + source.filename().string();
  std::error_code ec;
  // symlink_status makes a dangling link count as existing too, so the copy never goes through a
  // link.
  if (CreateKeyFolders(sendDir, &ctx) &&
      !std::filesystem::exists(std::filesystem::symlink_status(sentCopy, ec)))
    CopyWholeFile(keyPath, sentCopy, kKeyFileMode);

  // Set only for the two calls below and cleared right after.
  ctx.UseKeySourceDir = source.parent_path().string() + "/";
  GenerateUseKeys(ctx);
  SetFileKeys(ctx);
  ctx.UseKeySourceDir.clear();
}

void SendOffline(SecurityContext& ctx, const std::string& serial) {
  if (!IsValidDeviceSN(serial)) return;
  // Asked before any folder check; any answer other than Yes ends the workflow.
  if (MsgBox(ctx, "No Vandrellix Connected...Select Yes To Set New RootKey By RootKey Setted Before?", "Tips",
             MB_YESNO) != IDYES)
    return;
  const std::string exe = ctx.ExeFolder();
  if (!FolderExists(exe + "KKF") || !FolderExists(exe + "KKF/" + serial)) return;
  SetKeyDialog(ctx, "选择将被设置的*RootKey.KKF", "Open *RootKey.KKF To Set", kRootKeyFilterZh,
               kRootKeyFilterEn, "*RootKey.KKF", exe + "KKF/" + serial);
  if (!ctx.od1.Execute(ctx)) return;
  const std::string newPath = ctx.od1.FileName;
  // The second dialog looks in the whole KKF folder, not only this serial's, and also accepts a
  // root use key.
  SetKeyDialog(ctx, "选择已被设置进机器的的*RootKey.KKF,*RootKey.UseKkf",
               "Open *RootKey.KKF,*RootKey.UseKkf To Set", "文件格式KKF,UseKkf|*.KKF;*.UseKkf;",
               "File format:KKF,UseKkf|*.KKF;*.UseKkf;", "*RootKey.*", exe + "KKF");
  if (!ctx.od1.Execute(ctx)) return;
  SetUserRootKeyOffline(ctx, newPath, ctx.od1.FileName);
}

}  // namespace

void BuildOnlineRootKeySector(SecurityContext& ctx, const uint8_t* newKey, KeyCommandSector& sector) {
  // The factory key: the identity followed by the factory filler.
  uint8_t key0[32];
  ctx.Device().GetDeviceId16(key0);
  // The second half of the factory key is one profile filler byte repeated 16 times.
  std::memset(key0 + 16, ctx.Device().Profile().factoryKeyFillByte, 16);
  const uint64_t stamp = ctx.env.NowMs2000();
  BuildFreshSector(
      ctx, key0, stamp, [stamp] { return stamp; }, newKey, sector);
  Wipe(key0, sizeof key0);
}

void BuildRootKeySectorOverRoot(SecurityContext& ctx, const uint8_t* previousKey, const uint8_t* newKey,
                                KeyCommandSector& sector) {
  const uint64_t stamp = ctx.env.NowMs2000();
  // previousKey + 4 skips the record's first 4 bytes, as SealBody does for the new key; the stamp
  // at 148 is a fresh reading taken inside SealBody.
  BuildFreshSector(
      ctx, previousKey + 4, stamp, [&ctx] { return ctx.env.NowMs2000(); }, newKey, sector);
}

void BuildRootKeySectorOverUseKey(SecurityContext& ctx, const uint8_t* previousUseKey, const uint8_t* newKey,
                                  KeyCommandSector& s) {
  const UseKkfRecord& use = *reinterpret_cast<const UseKkfRecord*>(previousUseKey);
  std::memset(&s, 0, sizeof s);
  // The record's 56 bytes from blockFirst become the head as they stand; no head tag is computed
  // here.
  std::memcpy(Bytes(s), previousUseKey + offsetof(UseKkfRecord, blockFirst), 56);
  std::memset(Bytes(s) + 56, 0x55, 4);
  std::memcpy(s.nonce2, use.nonce, 16);
  uint8_t key[32];
  std::memcpy(key, use.useKey, 32);  // the use key is working key 2
  SealBody(
      ctx, key, [&ctx] { return ctx.env.NowMs2000(); }, newKey, s);
  Wipe(key, sizeof key);
}

std::string OfflineCommandFileName(const std::string& serial, uint32_t newCheck, uint32_t previousCheck) {
  auto hex8 = [](uint32_t v) {
    std::string s;
    // Eight nibbles from the top, leading zeros kept: 0xABCD gives eight digits, four of them
    // zeros.
    for (int shift = 28; shift >= 0; shift -= 4) s += NibbleToHex(v >> shift);
    return s;
  };
  return "Set_" + serial + "_" + hex8(newCheck) + "_By_" + hex8(previousCheck) + ".CmdKpf";
}

int SetUserRootKeyOffline(SecurityContext& ctx, const std::string& newPath, const std::string& previousPath) {
  const std::string ext = std::filesystem::path(previousPath).extension().string();
  // Compared case-sensitively: only the lower-case extensions ".usekkf" and ".kkf" are accepted.
  const bool useKey = ext == ".usekkf";
  if (!useKey && ext != ".kkf") return -2;
  uint8_t previous[kUseKkfRecordSize] = {};
  const int kind = useKey ? ReadUseKkfFile(previousPath, previous) : ReadKkfFile(previousPath, previous);
  // previous is sized kUseKkfRecordSize so it can hold either record; ReadUseKkfFile must report
  // kind 3 and ReadKkfFile kind 1.
  if (kind != (useKey ? 3 : 1)) return -1;
  uint8_t newKey[kKkfRecordSize];
  if (ReadKkfFile(newPath, newKey) != 1) return -2;
  // DeviceId changes here even when the serial check below fails.
  const std::string serial = SetDeviceIdFromKey(newKey);
  // The command is sealed for the new key's programmer: a previous key of another one cannot
  // have been set there.
  if (std::memcmp(previous + kSerialBytesAt, newKey + kSerialBytesAt, 14) != 0) return -2;

  KeyCommandSector sector;
  if (useKey)
    BuildRootKeySectorOverUseKey(ctx, previous, newKey, sector);
  else
    BuildRootKeySectorOverRoot(ctx, previous, newKey, sector);
  SerialTags tags;
  uint8_t id[16];
  ctx.Device().GetDeviceId16(id);
  // The tags come from the device's 16-byte id and its profile.
  ComputeSerialTags(id, ctx.Device().Profile(), tags);
  uint8_t block[kCommandBlockSize];
  BuildCommandBlock(block, tags, kCommandSetRootKey, Bytes(sector), sizeof sector);
  // The check values are read before the buffers are wiped; they name the file.
  const uint32_t newCheck = GetLE32(newKey + kCheckAt), previousCheck = GetLE32(previous + kCheckAt);
  Wipe(&sector, sizeof sector);
  Wipe(previous, sizeof previous);
  Wipe(newKey, sizeof newKey);

  const std::string dir = ctx.ExeFolder() + "CmdKpf/" + serial;
  // A key folder: a link or another user's folder there is refused, and the write below fails.
  CreateKeyFolders(dir, &ctx);
  const std::string path = dir + "/" + OfflineCommandFileName(serial, newCheck, previousCheck);
  if (WriteWholeFile(path, block, sizeof block) != static_cast<int64_t>(sizeof block)) {
    ctx.Log(std::string(ctx.Text("无法写入命令文件 ", "Cannot write the command file ")) + path);
    return -3;
  }
  ctx.env.OpenFolder(dir);
  ctx.Log("Please Copy " + path + " To Vandrellix!!! To Set Root Key Offline");
  return 0;
}

int FindZel350(SecurityContext& ctx, std::string& serialBox) {
  ctx.host.log.ClearLog();
  const int found = FindCommandDisk(ctx, serialBox);
  // Only a negative code counts as not found.
  if (found < 0) ctx.Log("No Found Zel350");
  return found;
}

void SendRootKey(SecurityContext& ctx, std::string& serialBox) {
  // Cleared before the search so neither workflow sees a serial or drive left from an earlier one.
  ctx.CommandDiskSerial.clear();
  ctx.CommandDiskDrive.clear();
  ctx.host.log.ClearLog();
  if (FindCommandDisk(ctx, serialBox) >= 0)
    SendOnline(ctx);
  else
    SendOffline(ctx, serialBox);
}

}  // namespace zel
