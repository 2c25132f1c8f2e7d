/*
 * Builds root and file keys in one shared, mutex-guarded working block and drives the key-set
 * creation workflow. BuildKey fills the 512-byte block from the record, slot range, key text and
 * the profile's pass phrase, then for each tag masks the block's first 256 bytes and the Poly1305
 * key with one profile mask, computes the tag and unmasks again; the tags become the record's key.
 * CreateNewKeys checks the serial, moves old ToSet keys aside, makes the folders, builds and
 * writes the root key (its check value names the set), stores it in key slot 0, writes one file
 * key per slot group into both the set folder and ToSet, and then runs use-key generation on the
 * set.
 */
#include "security/keybuild.h"

#include <cstring>
#include <mutex>

#include "crypto/poly1305.h"
#include "crypto/secret.h"
#include "device/devicemodel.h"
#include "platform/ansi.h"
#include "security/devicecalls.h"
#include "security/filehelpers.h"
#include "security/pathnames.h"
#include "security/securitycontext.h"
#include "security/securityservices.h"
#include "security/usekeys.h"
#include "util/byteorder.h"
#include "util/crc.h"

namespace zel {
namespace {

// Key files are created readable and writable by the owner only; WriteWholeFile sets this mode
// exactly.
constexpr unsigned kOwnerOnlyFileMode = 0600;

// The one working block and Poly1305 context of the builders; a build holds the lock.
struct KeyBuilder {
  std::mutex lock;
  KeyBuildBlock block;
  Poly1305State poly;
  // Replaced under the same lock, so it never changes during a build.
  std::function<void(int, const uint8_t*, const uint8_t*)> observer;
};
KeyBuilder& Builder() {
  // Function-local static: built on first use and shared by every caller of both builders.
  static KeyBuilder builder;
  return builder;
}

// A 64-byte field: 0x55, then the text's first bytes (at most 64).
void FillField(uint8_t field[64], const char* text, size_t length) {
  std::memset(field, 0x55, 64);
  std::memcpy(field, text, length < 64 ? length : 64);
}

int BuildKey(SecurityContext& ctx, KkfRecord& record, const std::string& keyText, bool root) {
  KeyBuilder& b = Builder();
  std::lock_guard<std::mutex> hold(b.lock);
  const DeviceProfile& profile = ctx.Device().Profile();
  // Root and file keys use different phrases, so the same record and key text give different keys.
  const auto& passPhrase = root ? profile.rootKeyPhrase : profile.fileKeyPhrase;
  uint8_t phrase[64];
  FillField(phrase, passPhrase.data(), passPhrase.size());

  uint8_t* r = reinterpret_cast<uint8_t*>(&record);
  std::memcpy(record.tag, root ? "Root" : "File", 4);
  KeyBuildBlock& k = b.block;
  std::memset(&k, 0x55, sizeof k);
  // Record bytes 40..67 fill the block's first 28 bytes; the tag just written at bytes 0..3 is not
  // part of the block.
  std::memcpy(k.recordBytes, r + 40, sizeof k.recordBytes);
  // The 16-bit slot numbers are widened to 32 bits; example: firstSlot 100 becomes 64 00 00 00.
  PutLE32(k.firstSlot, GetLE16(record.firstSlot));
  PutLE32(k.lastSlot, GetLE16(record.lastSlot));
  FillField(k.keyText, keyText.data(), keyText.size());
  std::memcpy(k.phrase, phrase, sizeof phrase);
  // copy0 sits at bytes 192..255, so it and the record bytes, slots, key text and phrase all fall
  // inside the 256 masked and tagged bytes; tags at 256 lie outside them.
  std::memcpy(k.copy0, &k, sizeof k.copy0);

  uint8_t* block = reinterpret_cast<uint8_t*>(&k);
  // Root keys compute a third tag, which supplies the check value.
  const int tags = root ? 3 : 2;
  for (int i = 0; i < tags; ++i) {
    const uint8_t m = profile.keyTagMask[i];
    // Only the first 32 bytes of phrase serve as the Poly1305 key, so only those are masked.
    for (int j = 0; j < 32; ++j) phrase[j] ^= m;
    for (int j = 0; j < 256; ++j) block[j] ^= m;
    // Called while the builder lock is held, so an observer that calls SetKeyBuildObserver or a
    // builder would block on the same std::mutex.
    if (b.observer) b.observer(i + 1, block, phrase);
    Poly1305Init(&b.poly, phrase);
    Poly1305Update(&b.poly, block, 256);
    Poly1305Finish(&b.poly, k.tags[i]);
    // XOR with the same mask undoes the masking, so the next tag starts from the unmasked block
    // and phrase.
    for (int j = 0; j < 32; ++j) phrase[j] ^= m;
    for (int j = 0; j < 256; ++j) block[j] ^= m;
  }
  // The first two tags, 32 bytes, form the key; a root key's check value is the first 4 bytes of
  // its third tag.
  std::memcpy(record.key, k.tags, 32);
  if (root) std::memcpy(record.check, k.tags[2], 4);
  // The nonce is random, so the record's bytes differ between builds even when the key bytes
  // repeat.
  ctx.env.RandomBytes(16, record.nonce);
  // The CRC covers bytes 4..83, key, check, record fields and nonce, so it must come after all of
  // them.
  PutLE32(record.crc, Crc32(r + 4, 80));
  // The block held the key text and the keys: nothing of them stays behind.
  Wipe(&k, sizeof k);
  Wipe(phrase, sizeof phrase);
  return 0;
}

// The first count characters of a UTF-8 text.
std::string FirstCharacters(const std::string& text, size_t count) {
  size_t at = 0;
  // Each step passes one lead byte and its continuation bytes (10xxxxxx); example: "Äbcdefghij"
  // with count 8 ends after "h", at 9 bytes.
  for (size_t chars = 0; at < text.size() && chars < count; ++chars) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

// Eight hex digits, most significant nibble first; example: 0x1A2B gives four leading zeros and
// then its four digits.
std::string Hex8(uint32_t v) {
  std::string s;
  for (int shift = 28; shift >= 0; shift -= 4) s += NibbleToHex(v >> shift);
  return s;
}

}  // namespace

int BuildRootKey(SecurityContext& ctx, KkfRecord& record, const std::string& keyText) {
  return BuildKey(ctx, record, keyText, true);
}

int BuildFileKey(SecurityContext& ctx, KkfRecord& record, const std::string& keyText) {
  return BuildKey(ctx, record, keyText, false);
}

// Takes the builder lock, so it waits for a running build to finish.
void SetKeyBuildObserver(std::function<void(int, const uint8_t*, const uint8_t*)> observer) {
  KeyBuilder& b = Builder();
  std::lock_guard<std::mutex> hold(b.lock);
  b.observer = std::move(observer);
}

// Example: item 1 gives 100 slots, so CreateNewKeys writes ten file keys, 000_099 through 900_999.
uint32_t KeyGroupSlots(int itemIndex) {
  switch (itemIndex) {
    case 0:
      return 1000;
    case 1:
      return 100;
    case 2:
      return 10;
    case 3:
      return 1;
    default:
      return 100;
  }
}

std::string KeySetFolderName(const std::string& stamp, const std::string& checkText) {
  return stamp + "_" + checkText;
}

std::string RootKeyFileName(const std::string& stamp, const std::string& checkText,
                            const std::string& shortSerial) {
  return stamp + "_" + checkText + "_" + shortSerial + "_RootKey.kkf";
}

std::string FileKeyFileName(uint32_t first, uint32_t last, const std::string& stamp,
                            const std::string& checkText, const std::string& serial) {
  std::string name;
  AppendZeroPadded(name, first, 3);
  name += "_";
  AppendZeroPadded(name, last, 3);
  return name + "_" + stamp + "_" + checkText + "_" + serial + "_FileKey.kkf";
}

int CreateNewKeys(SecurityContext& ctx, KeySetInputs& in,
                  const std::function<void(const KeySetInputs&)>& shown) {
  // Cleared at the start of every creation, even one that then fails on the serial.
  ctx.CommandDiskDrive.clear();
  const std::string keyText = Utf8ToAnsi(in.keyText);
  const std::string serial = in.serial;
  in.creator = FirstCharacters(in.creator, 8);
  if (shown) shown(in);
  const std::string creator = Utf8ToAnsi(in.creator);
  // The serial is checked only after the creator is cut and shown, so a -1 still leaves in.creator
  // cut.
  if (!IsValidDeviceSN(serial)) return -1;

  model::SetDeviceSerial(ctx.Device(), serial);
  std::string shortSerial = serial;
  ShortSerial(shortSerial);

  // A step that fails ends the key creation with one line naming its path: a half-made set
  // must not reach the programmer's ToSet folder or use-key generation.
  auto stop = [&](const char* zh, const char* en, const std::string& path) {
    ctx.Log(std::string(ctx.Text(zh, en)) + path);
    return -2;
  };
  const std::string exe = ctx.ExeFolder();
  const std::string keyRoot = exe + "KKF";
  const std::string toSet = keyRoot + "/ToSet/" + serial;
  const std::string oldToSet = exe + "OldKkf/ToSet/" + serial + "/";
  // MoveKeyFiles returning 0 counts as failure here; without an old ToSet folder nothing is moved.
  if (PathExists(toSet) && MoveKeyFiles(toSet, oldToSet, 0) == 0)
    return stop("密钥生成已停止, 旧的待设置密钥无法移到 ",
                "Key creation stopped: the old ToSet keys could not be moved to ", oldToSet);
  const std::string serialDir = keyRoot + "/" + serial;
  for (const std::string& dir : {toSet, serialDir})
    if (!CreateKeyFolders(dir, &ctx))
      return stop("密钥生成已停止, 无法创建文件夹 ", "Key creation stopped: cannot create the folder ", dir);

  SystemTime st{};
  // A date that does not parse falls back to the current UTC time, which then becomes the shown
  // stamp.
  if (!ParseTimeStamp(in.dateTime, st)) ctx.env.UtcTime(st);
  std::string stamp;
  FormatTimeStamp(stamp, st);
  in.dateTime = stamp;
  if (shown) shown(in);
  const uint64_t ms = SystemTimeToMs2000(st);

  KkfRecord record;
  // The 0x55 fill covers unused record bytes; creator bytes behind the name are zero instead.
  std::memset(&record, 0x55, sizeof record);
  // The record's serial bytes come from DeviceId starting at its second byte, read after
  // SetDeviceSerial above.
  std::memcpy(record.serial, ctx.Device().DeviceId.data() + 1, sizeof record.serial);
  std::memset(record.creator, 0, sizeof record.creator);
  std::memcpy(record.creator, creator.data(), creator.size() < 8 ? creator.size() : 8);
  // The root key spans slots 0..999; the loop below overwrites the range for each file key.
  PutLE16(record.firstSlot, 0);
  PutLE16(record.lastSlot, 999);
  // Milliseconds are stored as whole seconds.
  PutLE32(record.stamp, static_cast<uint32_t>(ms / 1000));
  const uint32_t slots = KeyGroupSlots(in.keyGroup);

  BuildRootKey(ctx, record, keyText);
  const std::string check = Hex8(GetLE32(record.check));
  const std::string setDir = serialDir + "/" + KeySetFolderName(stamp, check);
  if (!CreateKeyFolders(setDir, &ctx))
    return stop("密钥生成已停止, 无法创建文件夹 ", "Key creation stopped: cannot create the folder ", setDir);
  auto write = [&](const std::string& path) {
    return WriteWholeFile(path, reinterpret_cast<const uint8_t*>(&record), kKkfRecordSize,
                          kOwnerOnlyFileMode) == static_cast<int64_t>(kKkfRecordSize);
  };
  const std::string rootPath = setDir + "/" + RootKeyFileName(stamp, check, shortSerial);
  if (!write(rootPath))
    return stop("密钥生成已停止, 无法写入密钥文件 ", "Key creation stopped: cannot write the key file ",
                rootPath);
  // Record bytes 4..67 (key, check and record fields) go to key slot 0 before the loop rebuilds
  // the record as file keys.
  std::memcpy(KeySlotBuf().data(), reinterpret_cast<const uint8_t*>(&record) + 4, 64);
  StoreKeySlot0();

  // With 1000 slots one file key 000_999 is written; with 1 slot a thousand of them.
  for (uint32_t first = 0; first < 1000; first += slots) {
    const uint32_t last = first + slots - 1;
    PutLE16(record.firstSlot, static_cast<uint16_t>(first));
    PutLE16(record.lastSlot, static_cast<uint16_t>(last));
    // The record is reused, so each file key keeps the root key's check value in bytes 36..39.
    BuildFileKey(ctx, record, keyText);
    const std::string name = FileKeyFileName(first, last, stamp, check, serial);
    // Each key goes to the set folder first, then to ToSet; a failure stops before the remaining
    // keys.
    for (const std::string& dir : {setDir, toSet}) {
      const std::string path = dir + "/" + name;
      if (!write(path))
        return stop("密钥生成已停止, 无法写入密钥文件 ", "Key creation stopped: cannot write the key file ",
                    path);
    }
  }
  Wipe(&record, sizeof record);

  // UseKeySourceDir is set only for this GenerateUseKeys call and cleared after it; the call's
  // outcome does not change the return value.
  ctx.UseKeySourceDir = setDir;
  GenerateUseKeys(ctx);
  ctx.UseKeySourceDir.clear();
  return 0;
}

}  // namespace zel
