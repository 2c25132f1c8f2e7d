// Secured Apps: the bank cipher, the key derivation and the secured copy that
// LoadAppImage writes for an App whose header asks for it.
//
// The copy's banks are enciphered with ChaCha20 under a key block that only
// the key file holds; its header carries the key identity (the first 16
// bytes of the keyed digest of the key material), by which the loader finds
// the key file again. The copy's loader image is enciphered under a block it
// carries itself and guarded by a CRC forged to a fixed residue.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "appplatform/appimage.h"
#include "appplatform/appimage_internal.h"
#include "appplatform/appplatform.h"
#include "appplatform/runimage.h"
#include "crypto/chacha.h"
#include "crypto/poly1305.h"
#include "crypto/secret.h"
#include "device/deviceprofile.h"
#include "device/keyderive.h"
#include "security/filehelpers.h"
#include "security/keyrecords.h"
#include "security/pathnames.h"
#include "security/securitycontext.h"
#include "util/byteorder.h"
#include "util/calendar.h"
#include "util/codefile.h"
#include "util/crc.h"
#include "util/hex.h"

namespace zel {

namespace {

int CryptBank(uint32_t bank, uint32_t length, const uint8_t header[128], uint8_t* slot) {
  const uint32_t tag = GetLE32(header + kAppHeaderSecuredTag);
  if ((tag >> 16) != kSecuredHigh) return 0;
  if ((tag & 0xFF) != 1) return int(tag & 0xFF);
  length = std::min(length, kSecBankCipherLength);
  ChachaState state;
  for (int i = 0; i < 16; ++i) state.w[i] = GetLE32(header + 4 * i);
  state.w[12] = (bank << 14) ^ ActiveDeviceProfile().secAppBankCounter;
  if (bank == 0) {
    // The header, signature and texts (bytes 128..511) stay plain; the block
    // counter runs on across the gap.
    ChachaXorBlocks(&state, slot, std::min<uint32_t>(2, length / 64));
    if (length >= 512) ChachaXorBlocks(&state, slot + 512, (length - 512) / 64);
  } else {
    ChachaXorBlocks(&state, slot, length / 64);
  }
  Wipe(&state, sizeof state);
  return 1;
}

}  // namespace

int CryptSecAppBank(uint32_t bank, uint32_t length, const uint8_t header[128], uint8_t* slot) {
  return CryptBank(bank, length, header, slot);
}

int CryptSecAppBank2(uint32_t bank, uint32_t length, const uint8_t header[128], uint8_t* slot) {
  return CryptBank(bank, length, header, slot);
}

int DeriveSecAppKey(uint8_t block[128], const uint8_t* message, uint32_t length) {
  Poly1305Mac(block, message, length, block + 64);
  Poly1305Mac(block + 32, message, length, block + 80);
  std::memcpy(block + 96, ActiveDeviceProfile().secAppSalt.data(), 32);
  ScrambleBlock(block, 32);
  return 0;
}

void SecAppKeyedHash(const uint8_t* message, uint32_t length, uint8_t out[32]) {
  MacWithPhrase32(message, length, out);
}

namespace appimage {

namespace {

// The loader image of the file, secured: tag, cipher block and CRC word set,
// the code from 0x1000 enciphered. image holds the 1 MB window; L its length.
// 0, or -1 / -2 (not loadable / not at 0x08000000), -3 shorter than 4096
// bytes (short: true) or the CRC check fails.
int SecureLoaderImage(AppPlatform& app, const std::string& path, std::vector<uint8_t>& image, uint32_t& L,
                      bool& shortImage) {
  shortImage = false;
  image.assign(kLoaderFlashSize, 0xFF);
  uint32_t first = kLoaderFlashBase, last = 0;
  const int64_t n = int64_t(LoadCodeFile(path, image.data(), kLoaderFlashSize, last, first)) + 1;
  if (n <= 0) return -1;
  if (first != kLoaderFlashBase) return -2;
  if (n < int64_t(kSecLoaderCodeOffset)) {
    shortImage = true;
    return -3;
  }
  L = RoundUpToMultipleB(uint32_t(n), 64);
  uint8_t* p = image.data();
  app.SecurityCtx().env.RandomBytes(64, p + kSecLoaderBlockOffset);
  PutLE32(p + kSecLoaderTagOffset, kSecLoaderTag);
  // The CRC word at 0x3C takes the register after words 0..14 to the one the
  // words from 16 on need to end at the residue.
  uint8_t a[4], b[4], forged[4];
  PutLE32(a, Crc32Unwind(p + kSecLoaderBlockOffset, int32_t((L - 64) / 4), kSecLoaderCrcResidue));
  PutLE32(b, Crc32WordsInit(p, 15));
  Crc32Forge(b, a, forged);
  PutBE32(p + kSecLoaderCrcOffset, GetLE32(forged));
  if (Crc32WordsInit(p, L / 4) != kSecLoaderCrcResidue) return -3;
  ChachaState state;
  for (int i = 0; i < 16; ++i) state.w[i] = GetLE32(p + kSecLoaderBlockOffset + 4 * i);
  ChachaXorBlocks(&state, p + kSecLoaderCodeOffset, (L - kSecLoaderCodeOffset) / 64);
  return 0;
}

std::string KeyIdText(const uint8_t id[16]) {
  std::string s;
  for (int i = 0; i < 16; ++i) AppendHexByte(s, id[i]);
  return s;
}

// Everything but the last 7 characters (the length of ".ZelApp").
std::string CutSeven(const std::string& s) {
  return s.size() > 7 ? s.substr(0, s.size() - 7) : std::string();
}

void LogWriteError(AppPlatform& app, const std::string& path) {
  LogLine(app, std::string(Text(app, "App密钥文件写入失败:", "AppKey File Write Error:")) + path);
}

}  // namespace

int WriteSecuredCopy(AppPlatform& app, std::string& path) {
  ThumbSim& sim = app.Sim;
  SecurityContext& ctx = app.SecurityCtx();
  ScanBanks(sim, path);
  std::copy(sim.SimFlashBacking.begin(), sim.SimFlashBacking.end(), sim.SimBankStore.begin());
  uint8_t* store = sim.SimBankStore.data();

  // H: the copy's header; K: the key block, from the header as read.
  std::array<uint8_t, kAppHeaderSize> H, K;
  std::memcpy(H.data(), store + kAppHeaderOffset, kAppHeaderSize);
  K = H;
  const uint32_t request = GetLE32(H.data() + kAppHeaderRequestTag);
  PutLE32(H.data() + kAppHeaderSecuredTag,
          (kSecuredHigh << 16) | (GetLE32(H.data() + kAppHeaderSecuredTag) & 0xFFFF));
  SecretBuf<128> work;
  uint8_t random[64];
  if (request == kSecRequestDerive) {
    uint8_t T[32];
    SecAppKeyedHash(K.data(), 64, T);
    std::memcpy(H.data() + 0x40, T, 32);
    std::memcpy(K.data() + 0x40, T, 32);
    ctx.env.RandomBytes(64, random);
    std::memcpy(H.data(), random, 64);
    std::memset(work.b, 0, 128);
    std::memcpy(work.b, random, 64);
    DeriveSecAppKey(work.b, K.data(), 64);
    std::memcpy(K.data(), work.b, 64);
  } else if (request == kSecRequestScramble) {
    ctx.env.RandomBytes(64, random);
    std::memcpy(H.data(), random, 64);
    std::memcpy(work.b, K.data(), 64);
    std::memcpy(work.b + 64, random, 64);
    ScrambleBlock(work.b, 32);
    std::memcpy(K.data(), work.b, 64);
  }
  if (request == kSecRequestDerive || request == kSecRequestScramble) {
    std::memcpy(K.data() + kAppHeaderSecuredTag, H.data() + kAppHeaderSecuredTag, 4);
    PutLE32(K.data() + kAppHeaderMarker, kSecAppKeyMarker);
  }
  uint8_t T2[32];
  SecAppKeyedHash(K.data(), 64, T2);
  std::memcpy(H.data() + kAppHeaderKeyId, T2, 16);
  std::memcpy(K.data() + kAppHeaderKeyId, T2, 16);
  std::memcpy(store + kAppHeaderOffset, H.data(), kAppHeaderSize);

  StampBankDigests(sim);
  sim.Map.FlashBase = 0;
  sim.Map.FlashSize = kMainBankLength;
  for (uint32_t k = 0; k < sim.BankCount; ++k)
    CryptSecAppBank(k, kSecBankCipherLength, K.data(), store + size_t(k) * BankSlotSize);

  // The loader image is secured before anything is written, so one too short
  // to be enciphered leaves no key file behind.
  std::vector<uint8_t> loader;
  uint32_t L = 0;
  bool shortLoader = false;
  const int loaderResult = SecureLoaderImage(app, path, loader, L, shortLoader);
  if (shortLoader) {
    Wipe(K.data(), K.size());
    return -3;
  }

  const std::string securedPath = CutSeven(path) + "_Sec.ZelApp";
  const std::string securedName = securedPath.substr(securedPath.find_last_of('/') + 1);
  const std::string keyDir = ctx.ExeFolder() + kAppKeyFolder;
  SystemTime now{};
  GetLocalSystemTime(now);
  std::string stamp;
  FormatTimeStamp(stamp, now);
  const std::string keyPath = keyDir + "/" + KeyIdText(K.data() + kAppHeaderKeyId) + "_" + stamp + "_" +
                              CutSeven(securedName) + ".AppKey";
  const bool keyWritten = CreateKeyFolders(keyDir, &ctx) &&
                          WriteWholeFile(keyPath, K.data(), kAppHeaderSize, 0600) == kAppHeaderSize;
  Wipe(K.data(), K.size());
  if (!keyWritten) {
    // A copy without its key could never be unlocked: write none. A key file is written
    // whole or not at all, so nothing cut short is left.
    LogWriteError(app, keyPath);
    return -1;
  }

  std::vector<std::string> lines;
  for (uint32_t k = 0; k < sim.BankCount; ++k)
    WriteIntelHex(lines, store + size_t(k) * BankSlotSize, BankSlotSize, k << 16);
  std::copy(sim.SimBankStore.begin(), sim.SimBankStore.end(), sim.SimFlashBacking.begin());

  // The loader's map; the key file stays when the loader image fails.
  SimMemoryMap& m = sim.Map;
  m.FlashBase = kLoaderFlashBase;
  m.RamBase = kLoaderRamBase;
  m.RamSize = kLoaderRamSize;
  if (loaderResult != 0) {
    std::fill(sim.SimFlashBacking.begin(), sim.SimFlashBacking.end(), uint8_t{0xFF});
    return loaderResult;
  }
  std::copy(loader.begin(), loader.end(), sim.SimFlashBacking.begin());
  m.FlashSize = L;
  WriteIntelHex(lines, loader.data(), L, kLoaderFlashBase);
  lines.push_back("q");

  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  const int64_t written =
      WriteWholeFile(securedPath, reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
  if (written != int64_t(text.size())) {
    // The copy is written whole or not at all: an earlier copy stays as it was.
    LogWriteError(app, securedPath);
    return -1;
  }
  path = securedPath;
  return 1;
}

}  // namespace appimage
}  // namespace zel
