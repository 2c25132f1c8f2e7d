/*
 * Computes the checks, tag pairs, seal and sector cipher of the programming file, and the texts of
 * its slot and program-count boxes. Tag pairs and the seal read CurrentFileKey and DeviceId when
 * called, so the key material must be in place first, for a public file through
 * InstallKpfPublicKeys. KpfSealAll fixes the order: sectors tag at 1120, then the seal at 1056
 * over 1120..1535, then the header CRC at 1024 over 1026..1535. Each input already holds the
 * result stored before it.
 */
#include "security/kpfformat.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "crypto/blocks.h"
#include "crypto/chacha.h"
#include "crypto/secret.h"
#include "device/deviceprofile.h"
#include "platform/uiservices.h"
#include "security/securitycontext.h"
#include "security/securityservices.h"
#include "util/byteorder.h"
#include "util/crc.h"

namespace zel {
namespace {

constexpr uint8_t kInnerPad = 0x36;
constexpr uint8_t kOuterPad = 0x5C;

// Feeds n bytes in 64-byte updates (how the message is cut does not change the tag).
void Feed(Poly1305State* st, const uint8_t* p, uint64_t n) {
  // The last update takes the remainder: 130 bytes go as 64, 64 and 2, and zero bytes feed
  // nothing.
  for (uint64_t at = 0; at < n; at += 64)
    Poly1305Update(st, p + at, static_cast<size_t>(std::min<uint64_t>(64, n - at)));
}

// Ends a tag pair whose contexts have been fed the message: tag A, then tag A into B, tag B.
void FinishPair(Poly1305State* a, Poly1305State* b, uint8_t out[32]) {
  uint8_t tagA[16];
  Poly1305Finish(a, tagA);
  Poly1305Update(b, tagA, sizeof tagA);
  Poly1305Finish(b, out + 16);
  std::memcpy(out, tagA, sizeof tagA);
}

// The two keys of the sector cipher: the area key XOR the AES mask and XOR the ChaCha mask.
struct SectorKeys {
  SecretBuf<32> aes, chacha;
  explicit SectorKeys(const uint8_t areaKey[32]) {
    const DeviceProfile& p = ActiveDeviceProfile();
    for (int i = 0; i < 32; ++i) {
      aes.b[i] = areaKey[i] ^ p.aesMaskByte;
      chacha.b[i] = areaKey[i] ^ p.chachaMaskByte;
    }
  }
};

// XORs the ChaCha20 stream (nonce DeviceId bytes 0..11, block counter 0 at the first byte).
void ChachaSectors(const uint8_t key[32], uint8_t* buffer, uint64_t n) {
  ChachaState st;
  ChachaKeySetup(&st, key);
  ChachaIvSetup(&st, DeviceId().data(), nullptr);
  // n is a multiple of 512, so n / 64 whole blocks reach every byte.
  ChachaXorBlocks(&st, buffer, static_cast<size_t>(n / 64));
  Wipe(&st, sizeof st);
}

}  // namespace

// ---- Key material -----------------------------------------------------------------------

void KpfPublicKey(uint8_t out[32]) { std::memset(out, ActiveDeviceProfile().publicKeyByte, 32); }
void KpfPublicSerial(uint8_t out[16]) { std::memset(out, ActiveDeviceProfile().publicSerialByte, 16); }
void KpfPublicNonce(uint8_t out[16]) { std::memset(out, ActiveDeviceProfile().publicNonceByte, 16); }

void InstallKpfPublicKeys(bool work) {
  KpfPublicKey(CurrentFileKey().data());
  if (work) KpfPublicKey(CurrentFileKeyWork().data());
  KpfPublicSerial(DeviceId().data());
}

// ---- Checks and seals -------------------------------------------------------------------

void KpfKeySchedule(const uint8_t nonce[16], Poly1305State* a, Poly1305State* b) {
  const uint8_t* k = CurrentFileKey().data();
  const uint8_t* d = DeviceId().data();
  SecretBuf<32> keyA, keyB;
  for (int i = 0; i < 32; ++i) {
    // The 16-byte nonce repeats over the 32 key bytes, so key byte 20 mixes nonce byte 4. Key A
    // takes 0x5C and key B 0x36, while the DeviceId blocks below take the opposite pads.
    keyA.b[i] = nonce[i % 16] ^ k[i] ^ kOuterPad;
    keyB.b[i] = nonce[i % 16] ^ k[i] ^ kInnerPad;
  }
  Poly1305Init(a, keyA.b);
  Poly1305Init(b, keyB.b);
  uint8_t da[16], db[16];
  for (int j = 0; j < 16; ++j) {
    da[j] = d[j] ^ kInnerPad;
    db[j] = d[j] ^ kOuterPad;
  }
  Poly1305Update(a, da, sizeof da);
  Poly1305Update(b, db, sizeof db);
}

int KpfDigest(const uint8_t nonce[16], const uint8_t* data, uint32_t length, uint8_t out[32]) {
  Poly1305State a, b;
  KpfKeySchedule(nonce, &a, &b);
  // The padded length is fed, so length 1 tags 512 bytes and data must hold them all.
  const uint64_t n = RoundUp512(length);
  Feed(&a, data, n);
  Feed(&b, data, n);
  FinishPair(&a, &b, out);
  return 32;
}

int KpfDigestSectors(const uint8_t* header, uint8_t out[32]) {
  Poly1305State a, b;
  KpfKeySchedule(header + kKpfHeaderNonceAt, &a, &b);
  auto both = [&](const uint8_t* p, uint64_t n) {
    Feed(&a, p, n);
    Feed(&b, p, n);
  };
  const uint8_t* keys = header + kKpfKeyFieldsAt;
  // 384 bytes: the key fields, nonce and info block up to the file name.
  const uint32_t keysLength = kKpfFileNameAt - kKpfKeyFieldsAt;  // 1152..1535
  both(keys, keysLength);
  // Sectors 63 down to 3, bytes 1536..32767 holding the name and area records, go in descending
  // order between two feeds of the key fields. The loop stops at s = 2. No input reaches 1120, so
  // the tag can be stored at the place it covers.
  for (uint32_t s = kKpfHeaderSectors - 1; s >= 3; --s) both(header + s * kKpfSectorSize, kKpfSectorSize);
  both(keys, keysLength);
  uint8_t tags[32];
  FinishPair(&a, &b, tags);
  std::memcpy(out, tags, sizeof tags);
  return 32;
}

int KpfSealHeader(const uint8_t* header, uint8_t out[64]) {
  const uint8_t* nonce = header + kKpfHeaderNonceAt;
  const uint8_t* covered = header + kKpfSectorsTagAt;  // 1120..1535
  // 416 bytes from the sectors tag to the name. The seal at 1056 is outside them, so storing it
  // leaves its own input unchanged.
  const uint32_t coveredLength = kKpfFileNameAt - kKpfSectorsTagAt;
  uint8_t pair[32];
  {
    Poly1305State a, b;
    KpfKeySchedule(nonce, &a, &b);
    Feed(&a, covered, coveredLength);
    Feed(&b, covered, coveredLength);
    FinishPair(&a, &b, pair);
  }
  // B = key, serial block, nonce, 32 filler bytes, header 1120..1535; the hash is the chaining
  // state after B with its first 64 bytes XOR 0x36, then B with them XOR 0x5C.
  SecretBuf<1024> twice;
  uint8_t* b = twice.b;
  std::memcpy(b, CurrentFileKey().data(), 32);
  std::memcpy(b + 32, DeviceId().data(), 16);
  std::memcpy(b + 48, nonce, 16);
  std::memset(b + 64, ActiveDeviceProfile().sealFillByte, 32);
  // 96 + 416 fills exactly the first 512 bytes, which are copied to the second half before the
  // pads are applied.
  std::memcpy(b + 96, covered, coveredLength);
  std::memcpy(b + 512, b, 512);
  for (int i = 0; i < 64; ++i) {
    b[i] ^= kInnerPad;
    b[512 + i] ^= kOuterPad;
  }
  uint64_t state[8];
  // Eight 128-byte blocks, all 1024 bytes, are compressed, and the state words are then written
  // little-endian.
  Sha512Chain(b, 8, state);
  uint8_t hash[64];
  for (int i = 0; i < 8; ++i) PutLE64(hash + 8 * i, state[i]);
  // Seal bytes 0..31 are the pair XOR the hash, and bytes 32..63 are the hash's own.
  for (int i = 0; i < 32; ++i) out[i] = pair[i] ^ hash[i];
  std::memcpy(out + 32, hash + 32, 32);
  Wipe(state, sizeof state);
  Wipe(hash, sizeof hash);
  return 64;
}

uint32_t KpfSectorCrc(const uint8_t* buffer, uint32_t length) {
  // Clearing the low two bits drops a partial word: length 514 gives 128 words.
  return Crc32OverWords(buffer, static_cast<int32_t>(length & 0x7FFFFFFC), 0xFFFFFFFF);
}

uint64_t KpfSectorChecksums(uint8_t* fileData, uint32_t firstDataSector, uint32_t firstTableSector,
                            uint32_t length) {
  const uint64_t n = RoundUp512(length);
  uint8_t* data = fileData + uint64_t{firstDataSector} * kKpfSectorSize;
  uint8_t* table = fileData + uint64_t{firstTableSector} * kKpfSectorSize;
  for (uint64_t o = 0, j = 0; o < n; o += kKpfSectorSize, ++j)
    PutLE32(table + (j / 128) * kKpfSectorSize + (j % 128) * 4, KpfSectorCrc(data + o, kKpfSectorSize));
  return n;
}

uint64_t KpfAreaLength(uint32_t length) {
  const uint64_t data = RoundUp512(length);
  const uint64_t sectors = data / kKpfSectorSize;
  // Length 1000 gives 1024 data bytes and 2 sectors; the 8-byte table is padded to 512, so the
  // area is 1536 bytes.
  return data + (sectors * 4 + kKpfSectorSize - 1) / kKpfSectorSize * kKpfSectorSize;
}

void KpfStoreHeaderCrc(uint8_t* header) {
  PutLE16(header + kKpfHeaderCrcAt,
          Crc16(header + kKpfHeaderCrcAt + 2, kKpfFileNameAt - kKpfHeaderCrcAt - 2));
}

void KpfStoreNameCrc(uint8_t* header) {
  PutLE16(header + kKpfNameCrcAt, Crc16(header + kKpfFileNameAt, kKpfFileNameSize));
}

// The u32 at 124 covers bytes 0..123 of one area record.
void KpfStoreRecordCheck(uint8_t* record) { PutLE32(record + 124, Crc16Double(record, 124)); }

void KpfSealAll(uint8_t* header) {
  KpfDigestSectors(header, header + kKpfSectorsTagAt);
  KpfSealHeader(header, header + kKpfSealAt);
  KpfStoreHeaderCrc(header);
}

// ---- Texts ------------------------------------------------------------------------------

std::string NormaliseSlotText(const std::string& text) {
  // 12345 gives 345, 7 gives 007, a1 gives 0a1 and then 001, and an empty text gives 000.
  std::string s = text.size() > 3 ? text.substr(text.size() - 3) : text;
  while (s.size() < 3) s.insert(s.begin(), '0');
  for (char& c : s)
    if (c < '0' || c > '9') c = '0';
  return s;
}

uint32_t TakeSlotNumber(SecurityContext& ctx, std::string* normalised) {
  const std::string s = NormaliseSlotText(ctx.SlotText());
  ctx.SetSlotText(s);
  if (normalised) *normalised = s;
  // Three digits always parse, so stoul cannot throw and the value is 0..999.
  return static_cast<uint32_t>(std::stoul(s));
}

bool ProgCountOfText(const std::string& text, uint32_t* count) {
  std::string s = text.empty() ? "0" : text;
  for (char& c : s)
    if (c < '0' || c > '9') c = '0';
  int32_t value = 0;
  // A minus sign has already become '0', so the value is never negative, and 1048577 masks to 1.
  if (!TryStrToInt(s, &value)) return false;
  *count = static_cast<uint32_t>(value) & 0xFFFFF;
  return true;
}

int32_t MakeProgCountStamp(SecurityContext& ctx, uint8_t stamp[8]) {
  const uint64_t shifted = ctx.env.NowMs2000() << 20;
  uint32_t count = 0;
  if (!ProgCountOfText(ctx.ProgCountText(), &count)) return -1;
  // The count fits the 20 bits freed by the shift, so adding it never carries into the time.
  PutLE64(stamp, shifted + count);
  return static_cast<int32_t>(count);
}

void ShowProgCountError(SecurityContext& ctx) {
  std::string s = ctx.ProgCountText();
  for (char& c : s)
    if (c < '0' || c > '9') c = '0';
  // Shows the same digit-replaced text that ProgCountOfText parsed.
  MsgBox(ctx, NotAnIntegerText(s), "ZelvanetPlatform", MB_OK | MB_ICONERROR);
}

// ---- Sector cipher ----------------------------------------------------------------------

uint64_t KpfEncryptSectors(const uint8_t areaKey[32], uint8_t* buffer, uint32_t length) {
  const uint64_t n = RoundUp512(length);
  const SectorKeys keys(areaKey);
  // AES runs first on encipher and last on decipher, so the decrypt order inverts it. The buffer
  // must hold RoundUp512(length) bytes.
  Aes256EncryptBlocks(keys.aes.b, buffer, static_cast<int>(n / 16));
  ChachaSectors(keys.chacha.b, buffer, n);
  return n;
}

uint64_t KpfDecryptSectors(const uint8_t areaKey[32], uint8_t* buffer, uint32_t length) {
  const uint64_t n = RoundUp512(length);
  const SectorKeys keys(areaKey);
  ChachaSectors(keys.chacha.b, buffer, n);
  Aes256DecryptBlocks(keys.aes.b, buffer, static_cast<int>(n / 16));
  return n;
}

}  // namespace zel
