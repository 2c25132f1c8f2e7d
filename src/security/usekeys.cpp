/*
 * Turns the key files of one key-set folder into use-key files. GenerateUseKeys checks the
 * folder's place with SplitAtLastBackslash, sets the device serial and moves earlier use keys
 * aside. It then reads each root key and file key, builds a record with BuildUseKey, and writes it
 * through a lambda that makes the target folder once and counts successes. The source buffer and
 * the record are wiped at the end.
 */
#include "security/usekeys.h"

#include <cstring>
#include <optional>
#include <vector>

#include "crypto/secret.h"
#include "platform/uiservices.h"
#include "security/devicecalls.h"
#include "security/filehelpers.h"
#include "security/keyrecords.h"
#include "security/pathnames.h"
#include "security/securitycontext.h"
#include "security/securityservices.h"
#include "util/byteorder.h"
#include "util/crc.h"

namespace zel {
namespace {

constexpr unsigned kOwnerOnlyFileMode = 0600;
// "_" + short serial + "_RootKey.kkf": the tail that follows a root key's {stamp}_{check}.
constexpr size_t kRootKeyTail = 25;

// Builds the use key of a source key record: nonce A seals the use-key block, nonce B gives
// the stored key.
void BuildUseKey(SecurityContext& ctx, const uint8_t source[96], bool root, UseKkfRecord& use) {
  // The record is filled as raw bytes: its first 96 bytes copy the source, and its 56-byte use-key
  // block starts at offset 96.
  uint8_t* u = reinterpret_cast<uint8_t*>(&use);
  std::memcpy(u, source, 96);
  std::memcpy(use.tag, root ? "UseR" : "UseF", 4);
  // The block is filled before its named fields are set, so any block byte no field covers keeps
  // 0x55.
  std::memset(u + 96, 0x55, 56);
  // A root key covers blocks 0 to 999; a file key takes its range from the source's little-endian
  // words at offsets 88 and 90.
  PutLE16(use.blockFirst, root ? 0 : GetLE16(source + 88));
  PutLE16(use.blockLast, root ? 999 : GetLE16(source + 90));
  ctx.env.RandomBytes(16, use.blockNonce);
  std::memset(use.blockZero, 0, sizeof use.blockZero);
  std::memset(use.blockFF, 0xFF, sizeof use.blockFF);
  // The order matters: the key from blockNonce seals the block, and is then overwritten by the key
  // from nonce, so only the second key is stored.
  model::DeriveKey32(ctx.Device(), use.blockNonce, use.useKey);
  model::SealCommandHead(ctx.Device(), u + 96, use.useKey);
  ctx.env.RandomBytes(16, use.nonce);
  model::DeriveKey32(ctx.Device(), use.nonce, use.useKey);
  // The CRCs come last so that they cover the final bytes: offsets 4 to 83, and the sealed block.
  PutLE32(use.crc, Crc32(u + 4, 80));
  PutLE32(use.blockCrc, Crc32(u + 96, 56));
}

}  // namespace

int SplitAtLastBackslash(std::string& path, std::string& tail) {
  size_t cut = path.find_last_of("/\\");
  // Trailing separators go first, so "a/b/" leaves tail "b" and path "a" and returns 2; "//" ends
  // empty with -1.
  while (cut != std::string::npos && cut + 1 == path.size()) {
    path.erase(cut);
    cut = path.find_last_of("/\\");
  }
  if (cut == std::string::npos) {
    tail = path;
    return -1;
  }
  tail = path.substr(cut + 1);
  path.erase(cut);
  return static_cast<int>(cut) + 1;
}

int GenerateUseKeys(SecurityContext& ctx) {
  // exe is joined to "KKF" without a separator, so ExeFolder must end in one.
  const std::string exe = ctx.ExeFolder();
  const std::string keyRoot = exe + "KKF";
  if (!FileExistsA(keyRoot, kAttrDirectory)) return -1;

  std::string folder = ctx.UseKeySourceDir;
  if (folder.empty() || !FileExistsA(folder, kAttrDirectory)) {
    const std::optional<std::string> chosen =
        ctx.Ui().ChooseFolder("Select RootKey And FileKey Directory", keyRoot);
    if (!chosen || chosen->empty()) return -1;
    folder = *chosen;
  }
  TrimTrailingBackslash(folder);
  std::string rest = folder, setName, serial;
  // "<root>/KKF/<serial>/<set>" gives setName, then serial, leaving rest as the KKF path; fewer
  // than two separators refuse.
  if (SplitAtLastBackslash(rest, setName) < 0 || SplitAtLastBackslash(rest, serial) < 0) return -1;
  if (NormalProgramPath(ctx, rest) != NormalProgramPath(ctx, keyRoot) || !IsValidDeviceSN(serial) ||
      setName.size() != 24)
    return -1;

  model::SetDeviceSerial(ctx.Device(), serial);
  std::string shortSerial = serial;
  ShortSerial(shortSerial);
  // Cleared so that only a root key of this run can set it again.
  ctx.UseKeySourceDir.clear();

  const std::string toUse = keyRoot + "/ToUse/" + serial;
  // Old use keys leave first, so the folder ends up holding only this run's keys.
  if (PathExists(toUse)) MoveKeyFiles(toUse, exe + "OldKkf/ToUse/" + serial, 0);

  int written = 0;
  // Unset means not yet tried; a stored false makes every later write fail without trying to make
  // the folder again.
  std::optional<bool> folderMade;  // the key folder is made (or refused, with one line) once
  auto store = [&](const UseKkfRecord& use, const std::string& name) {
    const std::string path = toUse + "/" + name;
    if (!folderMade) folderMade = CreateKeyFolders(toUse, &ctx);
    const bool ok = *folderMade &&
                    WriteWholeFile(path, reinterpret_cast<const uint8_t*>(&use), kUseKkfRecordSize,
                                   kOwnerOnlyFileMode) == static_cast<int64_t>(kUseKkfRecordSize);
    if (ok)
      ++written;
    else
      ctx.Log(std::string(ctx.Text("无法写入工作密钥 ", "Cannot write the use key ")) + path);
    return ok;
  };

  uint8_t source[96];
  UseKkfRecord use;
  std::vector<std::string> names;
  ListFiles(folder + "/*_" + shortSerial + "_RootKey.kkf", names);
  for (const std::string& name : names) {
    if (ReadKkfFile(folder + "/" + name, source) != 1) continue;
    // Bytes 4 to 67 of the root key are stored as key slot 0 before its use key is built.
    std::memcpy(KeySlotBuf().data(), source + 4, 64);
    StoreKeySlot0();
    BuildUseKey(ctx, source, true, use);
    const std::string prefix = name.substr(0, name.size() - kRootKeyTail);
    const std::string useName = prefix + "_" + serial + "_RootKey.usekkf";
    // When several root keys carry setName in their prefix, the last one written wins.
    if (store(use, useName) && prefix.find(setName) != std::string::npos)
      ctx.UseKeySourceDir = toUse + "/" + useName;
  }

  ListFiles(folder + "/???_???_" + setName + "_" + serial + "_FileKey.kkf", names);
  for (const std::string& name : names) {
    // Only files that ReadKkfFile answers 2 for are taken as file keys.
    if (ReadKkfFile(folder + "/" + name, source) != 2) continue;
    BuildUseKey(ctx, source, false, use);
    std::string useName;
    // For blocks 5 to 12 the name becomes "005_012_<set>_<serial>_FileKey.usekkf".
    AppendZeroPadded(useName, GetLE16(source + 88), 3);
    useName += "_";
    AppendZeroPadded(useName, GetLE16(source + 90), 3);
    store(use, useName + "_" + setName + "_" + serial + "_FileKey.usekkf");
  }
  Wipe(source, sizeof source);
  Wipe(&use, sizeof use);

  // Without a command disk drive no use-key path is kept.
  if (ctx.CommandDiskDrive.empty()) ctx.UseKeySourceDir.clear();
  // A valid key set with no readable keys returns 0, not -1.
  return written;
}

}  // namespace zel
