// App images: the first pass over an App file, the check of a loader image,
// and the main-App preparation that ends the loading road.
#include "appplatform/appimage.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "appplatform/appimage_internal.h"
#include "appplatform/appplatform.h"
#include "appplatform/runimage.h"
#include "crypto/chacha.h"
#include "device/deviceprofile.h"
#include "platform/ansi.h"
#include "security/filehelpers.h"
#include "security/securitycontext.h"
#include "util/byteorder.h"
#include "util/codefile.h"
#include "util/crc.h"
#include "util/hex.h"

namespace zel {
namespace appimage {

// Lays out the main App's map: flash from address 0, a second window over the common area from
// kSimCommonAreaStart to the end of the bank, mapped at the same offset, the main RAM, and a
// single bank; FlashSize is left for the load to set.
void SetMainAppMap(ThumbSim& sim) {
  SimMemoryMap& m = sim.Map;
  m.FlashBase = 0;
  m.Window2Base = kSimCommonAreaStart;
  m.Window2Size = kMainBankLength - kSimCommonAreaStart;
  m.Window2Offset = kSimCommonAreaStart;
  m.RamBase = kMainRamBase;
  m.RamSize = kMainRamSize;
  m.BankLength = kMainBankLength;
  sim.BankCount = 1;
}

void LogLine(AppPlatform& app, const std::string& line) { app.SecurityCtx().Log(line); }

const char* Text(AppPlatform& app, const char* zh, const char* en) { return app.SecurityCtx().Text(zh, en); }

// Fills bank 0's slot with 0xFF before loading, so bytes the file does not cover read as erased
// flash. Returns the loaded length, -1 when nothing could be read, or -2 when the file does not
// start at address 0.
int LoadMainBankZero(AppPlatform& app, const std::string& path) {
  ThumbSim& sim = app.Sim;
  std::fill_n(sim.SimFlashBacking.begin(), BankSlotSize, uint8_t{0xFF});
  uint32_t first = 0, last = 0;
  // The loaded length: the highest address loaded plus one (0 or less when
  // nothing of the window could be read).
  const int64_t n = int64_t(LoadCodeFile(path, sim.SimFlashBacking.data(), kMainBankLength, last, first)) + 1;
  if (n <= 0) {
    std::string hex;
    // A non-positive length is logged as its two's-complement bit pattern: one that fits in 32
    // bits gets 8 digits, any other 16, so n = 0 gives eight digits and n = -1 sixteen.
    const uint64_t v = uint64_t(n);
    const int digits = v > 0xFFFFFFFFu ? 16 : 8;
    for (int i = digits - 1; i >= 0; --i) hex.push_back(NibbleToHex(uint32_t(v >> (4 * i))));
    LogLine(app, "LoadAppSizeError" + hex);
    return -1;
  }
  if (first != 0) {
    LogLine(app, "LoadAppSize FLASH_START Error");
    return -2;
  }
  sim.Map.FlashSize = uint32_t(n);
  return int(n);
}

// Copies four texts out of bank 0 under the state lock: the 24-byte signature field and three
// 32-byte fields at 0x120, 0x140 and 0x160. They are stored even when the signature does not
// match, and the result is true only when the first 16 characters match kAppSignature.
bool ReadAppTexts(AppPlatform& app) {
  const uint8_t* slot0 = app.Sim.SimFlashBacking.data();
  std::array<std::string, 4> texts;
  BufToAnsiString(texts[0], slot0 + kAppSignatureOffset, 24);
  for (int k = 1; k < 4; ++k) BufToAnsiString(texts[k], slot0 + 0x100 + 0x20 * k, 32);
  {
    auto lock = app.State.Lock();
    app.State.AppImageTexts = texts;
  }
  return texts[0].compare(0, 16, kAppSignature) == 0;
}

// Loads banks 1 to kMainMaxBank from the same file, each into its own 0xFF-filled slot, with
// FlashBase set to k << 16 so the loader takes that bank's addresses. A bank that yields nothing
// is skipped without ending the scan. BankCount is the last bank loaded plus one for bank 0: with
// banks 1 and 3 loaded it is 4, and with none it is still 2.
uint32_t ScanBanks(ThumbSim& sim, const std::string& path) {
  uint8_t* backing = sim.SimFlashBacking.data();
  uint32_t highest = 1;
  for (uint32_t k = 1; k <= kMainMaxBank; ++k) {
    uint8_t* slot = backing + size_t(k) * BankSlotSize;
    std::fill_n(slot, BankSlotSize, uint8_t{0xFF});
    uint32_t first = k << 16, last = 0;
    sim.Map.FlashBase = first;
    if (LoadCodeFile(path, slot, kMainBankCodeLength, last, first) + 1 <= 0) continue;
    highest = k;
    // A bank whose first byte is not at its first address ends the scan,
    // counted but without the common kilobyte.
    if (first != (k << 16)) break;
    // A bank that starts at its first address gets bank 0's common area copied over its own, so
    // that area reads alike whichever bank is mapped.
    std::memcpy(slot + kSimCommonAreaStart, backing + kSimCommonAreaStart,
                kMainBankLength - kSimCommonAreaStart);
  }
  sim.Map.FlashBase = 0;
  sim.BankCount = highest + 1;
  return sim.BankCount;
}

// For each bank in the store, up to the slot count, copies the bank into the flash backing and
// maps it at its address (bank 0 with the full bank length, the others with the code length only).
// It then predecodes it and writes a keyed hash of the decode cache, two bytes per flash byte,
// into the bank's digest field. The flash backing is left holding the last bank.
void StampBankDigests(ThumbSim& sim) {
  for (uint32_t k = 0; k < sim.BankCount && k < kSimBankSlotCount; ++k) {
    uint8_t* slot = sim.SimBankStore.data() + size_t(k) * BankSlotSize;
    std::memcpy(sim.SimFlashBacking.data(), slot, BankSlotSize);
    sim.Map.FlashBase = k << 16;
    sim.Map.FlashSize = k == 0 ? kMainBankLength : kMainBankCodeLength;
    SimPredecodeFlash(sim);
    uint8_t digest[32];
    SecAppKeyedHash(reinterpret_cast<const uint8_t*>(sim.SimDecodeCache.data()), 2 * sim.Map.FlashSize,
                    digest);
    std::memcpy(slot + kBankDigestOffset, digest, sizeof digest);
  }
}

}  // namespace appimage

using namespace appimage;

// The first pass loads bank 0 only. It returns the load's error, -998 for a missing signature, 0
// for an image that asks for no securing or is already secured, and otherwise the result of
// writing a secured copy.
int LoadAppImage(AppPlatform& app, std::string& path) {
  ThumbSim& sim = app.Sim;
  auto lock = app.State.Lock();
  SetMainAppMap(sim);
  const int n = LoadMainBankZero(app, path);
  if (n < 0) return n;
  if (!ReadAppTexts(app)) return -998;
  const uint8_t* header = sim.SimFlashBacking.data() + kAppHeaderOffset;
  if ((GetLE32(header + kAppHeaderRequestTag) >> 16) != kSecRequestHigh) return 0;
  if ((GetLE32(header + kAppHeaderSecuredTag) >> 16) == kSecuredHigh) return 0;
  return WriteSecuredCopy(app, path);
}

// An image without the loader tag passes as 0. Otherwise the code from kSecLoaderCodeOffset is
// deciphered in place, in whole 64-byte blocks only, from the state held in the 16 words at
// kSecLoaderBlockOffset. The image passes when a CRC over all its words gives the fixed residue. A
// length 0x100 past the code offset deciphers 4 blocks, and a tail under 64 bytes stays as it is.
int CheckSecAppImage(AppPlatform& app, uint32_t length) {
  ThumbSim& sim = app.Sim;
  uint8_t* image = sim.SimFlashBacking.data();
  if (GetLE32(image + kSecLoaderTagOffset) != kSecLoaderTag) return 0;
  // A secured image has its code from 0x1000 on; a shorter one cannot be one.
  if (length < kSecLoaderCodeOffset || length > kSimFlashBackingSize) return -3;
  ChachaState state;
  for (int i = 0; i < 16; ++i) state.w[i] = GetLE32(image + kSecLoaderBlockOffset + 4 * i);
  ChachaXorBlocks(&state, image + kSecLoaderCodeOffset, (length - kSecLoaderCodeOffset) / 64);
  return Crc32WordsInit(image, length / 4) == kSecLoaderCrcResidue ? 0 : -3;
}

namespace {

// Reads the key file of a secured App into key: 0, -1 when none matches the
// key identity, else the read's negative result.
int ReadAppKeyFile(AppPlatform& app, const uint8_t keyId[16], uint8_t key[128]) {
  // The key file is found by name: the key identity as hex, then anything, then the suffix. The
  // first name listed is read, and a file shorter than kAppHeaderSize gives -1.
  const std::string folder = app.SecurityCtx().ExeFolder() + kAppKeyFolder + "/";
  std::string id;
  for (int i = 0; i < 16; ++i) AppendHexByte(id, keyId[i]);
  std::vector<std::string> names;
  if (ListFiles(folder + id + "*" + kAppKeySuffix, names) <= 0) return -1;
  const int64_t r = ReadFileRange(folder + names.front(), key, 0, kAppHeaderSize);
  if (r == int64_t(kAppHeaderSize)) return 0;
  return r < 0 ? int(r) : -1;
}

}  // namespace

// Works in two locked phases, with the lock released while the programming file is made. The first
// phase loads and scans the banks, copies them to the bank store and stamps digests for an
// unsecured App. The second deciphers a secured App's banks with its key file, maps bank 0 and
// logs the App's texts and bank count.
int PrepareMainApp(AppPlatform& app) {
  ThumbSim& sim = app.Sim;
  std::string path;
  int n = 0;
  bool secured = false;
  {
    auto lock = app.State.Lock();
    app.State.SelectedSegment = 0;
    path = app.State.AppPath;
    SetMainAppMap(sim);
    n = LoadMainBankZero(app, path);
    if (n < 0) return n;
    if (!ReadAppTexts(app)) return -998;
    ScanBanks(sim, path);
    // The store is taken from the whole backing, so it holds every scanned bank.
    std::copy(sim.SimFlashBacking.begin(), sim.SimFlashBacking.end(), sim.SimBankStore.begin());
    secured =
        (GetLE32(sim.SimBankStore.data() + kAppHeaderOffset + kAppHeaderSecuredTag) >> 16) == kSecuredHigh;
    // Only an unsecured App is stamped here, since a secured App's banks are still enciphered at
    // this point.
    if (!secured) StampBankDigests(sim);
    // StampBankDigests left the last bank mapped and in the backing, so the map goes back to bank
    // 0 and the backing is restored from the store.
    sim.Map.FlashSize = uint32_t(n);
    sim.Map.FlashBase = 0;
    std::copy(sim.SimBankStore.begin(), sim.SimBankStore.end(), sim.SimFlashBacking.begin());
  }

  // The programming file of this App (a secured App's banks still enciphered);
  // its result does not stop the road.
  (void)app.PackageServices().CreateKpfFile();

  auto lock = app.State.Lock();
  if (secured) {
    uint8_t key[kAppHeaderSize];
    const uint8_t* header = sim.SimBankStore.data() + kAppHeaderOffset;
    int r = ReadAppKeyFile(app, header + kAppHeaderKeyId, key);
    if (r == 0) {
      for (uint32_t k = 0; k < sim.BankCount && k < kSimBankSlotCount; ++k)
        CryptSecAppBank2(k, kSecBankCipherLength, key, sim.SimBankStore.data() + size_t(k) * BankSlotSize);
    }
    // The key is wiped whether or not the banks were deciphered.
    std::memset(key, 0, sizeof key);
    if (r != 0) {
      LogLine(app,
              std::string(Text(app, "下载App已加密，未能解密", "IspApp is SECURED, Unlock Fail")) + "\r\n");
      return r;
    }
    // The banks above 0 see bank 0's plain common kilobyte, not the copy the
    // scan made while it was still enciphered under bank 0's key stream.
    uint8_t* store = sim.SimBankStore.data();
    for (uint32_t k = 1; k < sim.BankCount && k < kSimBankSlotCount; ++k)
      std::memcpy(store + size_t(k) * BankSlotSize + kSimCommonAreaStart, store + kSimCommonAreaStart,
                  kMainBankLength - kSimCommonAreaStart);
    std::copy(sim.SimBankStore.begin(), sim.SimBankStore.end(), sim.SimFlashBacking.begin());
  }
  SimLoadBank(sim, 0);

  const std::array<std::string, 4> texts = app.State.AppImageTexts;
  std::string line = std::string(kSiteNamePrefix) + ":\r\n" + Text(app, "运行下载App:", "Run IspApp:") +
                     AnsiToUtf8(texts[1]) + "___" + AnsiToUtf8(texts[2]) + "___" + AnsiToUtf8(texts[3]) +
                     " [" + std::to_string(sim.BankCount) + "Page]\r\n";
  LogLine(app, line);
  app.OnGui([&app] { app.Host.log.SetLogHeaderText(app.Host.log.LogText()); });
  app.Engine.ClearOutputLines();
  return 0;
}

}  // namespace zel
