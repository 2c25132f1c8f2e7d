// App images and secured Apps, and the main-App preparation that ends the
// loading road. All run on the load's own thread inside the loading road.
//
// An App file is Intel HEX with two images: the main image at 0 (bank 0 with
// the App header at 0x80 and the texts at 0x100, the common kilobyte at
// 0x1400, bank n at n << 16) and the loader image at 0x08000000. An App whose
// header asks for it is secured on its first load: LoadAppImage writes a copy
// "<name>_Sec.ZelApp" whose banks are enciphered under a key block that only
// the key file "AppDescryptKey/<identity>_<time>_<name>_Sec.AppKey" holds,
// and whose loader image is enciphered under a block it carries itself.
#pragma once

#include <cstdint>
#include <string>

namespace zel {

class AppPlatform;

// ---- The App header (128 bytes at main-image offset 0x80; words little-endian)
constexpr uint32_t kAppHeaderOffset = 0x80;
constexpr uint32_t kAppHeaderSize = 128;
constexpr uint32_t kAppHeaderRequestTag = 0x60;  // high half 0x5A69: make a secured copy
constexpr uint32_t kAppHeaderSecuredTag = 0x64;  // high half 0x56A9: a secured copy
constexpr uint32_t kAppHeaderMarker = 0x68;      // key block: 0x596A1230
constexpr uint32_t kAppHeaderKeyId = 0x70;       // 16 bytes: key identity
constexpr uint32_t kSecRequestHigh = 0x5A69;
constexpr uint32_t kSecuredHigh = 0x56A9;
constexpr uint32_t kSecRequestDerive = 0x5A690001;    // key derived with DeriveSecAppKey
constexpr uint32_t kSecRequestScramble = 0x5A6900F5;  // key derived with ScrambleBlock
constexpr uint32_t kSecAppKeyMarker = 0x596A1230;

// ---- The main image
constexpr uint32_t kAppSignatureOffset = 0x100;
inline constexpr const char* kAppSignature = "ZelvaneIspAppSig";
// Secured copy: bytes 0x3FC0..0x3FDF of a slot stay plain, 0x3FE0.. hold the
// bank's decode digest.
constexpr uint32_t kSecBankCipherLength = 0x3FC0;  // 16320
constexpr uint32_t kBankDigestOffset = 0x3FE0;

// ---- The loader image
constexpr uint32_t kSecLoaderTagOffset = 0x38;
constexpr uint32_t kSecLoaderTag = 0x5A691234;
constexpr uint32_t kSecLoaderCrcOffset = 0x3C;
constexpr uint32_t kSecLoaderBlockOffset = 0x40;
constexpr uint32_t kSecLoaderCodeOffset = 0x1000;
constexpr uint32_t kSecLoaderCrcResidue = 0x00000055;

// Folder of the key files (beside the program) and the key file's ending.
inline constexpr const char* kAppKeyFolder = "AppDescryptKey";
inline constexpr const char* kAppKeySuffix = "_Sec.AppKey";
// The site name before ":" on the first line of the main App's start line and
// of the data-segment banner.
inline constexpr const char* kSiteNamePrefix = "Zelvane Platform";

// Loads the App file at path (its main and loader images). 0 usable
// unchanged, 1 a secured copy was written (path then names the copy), -1 the
// main image (or, while securing, the loader image) cannot be loaded, or the
// key file or the copy cannot be written, -2 an image does not start where it
// must, -3 the loader image is shorter than 4096 bytes or its secured form
// fails its CRC, -998 the signature is missing.
int LoadAppImage(AppPlatform& app, std::string& path);

// Checks (and deciphers in place) the loader image at the start of
// SimFlashBacking with the given loaded length: 0 plain or deciphered and
// intact, -3 the CRC check fails or a secured image is shorter than 4096.
int CheckSecAppImage(AppPlatform& app, uint32_t length);

// ChaCha20 in place over one 16 KB bank slot under the key block header
// (128 bytes): 0 when the header's secured tag lacks 0x56A9, else the tag's
// low byte (1: the slot was enciphered or deciphered; the operation is its
// own inverse). Bank 0 leaves bytes 128..511 plain. The two are the same.
int CryptSecAppBank(uint32_t bank, uint32_t length, const uint8_t header[128], uint8_t* slot);
int CryptSecAppBank2(uint32_t bank, uint32_t length, const uint8_t header[128], uint8_t* slot);

// Fills bytes 64..127 of block (two Poly1305 tags of message under block bytes
// 0..31 and 32..63, then the first 32 characters of the salt) and scrambles
// the block. Returns 0.
int DeriveSecAppKey(uint8_t block[128], const uint8_t* message, uint32_t length);

// The 32-byte phrase-keyed digest (MacWithPhrase32).
void SecAppKeyedHash(const uint8_t* message, uint32_t length, uint8_t out[32]);

// The road's last stage: the main image of app.State.AppPath into the code
// banks, digests or unlock, the programming file, bank 0 mapped, the start
// line. 0, or -1, -2, -998, or the negative code of a failed unlock.
int PrepareMainApp(AppPlatform& app);

}  // namespace zel
