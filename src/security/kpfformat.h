// The programming file (".Kpf", and its secured form ".SecKpf"): a container file whose data
// is a 32 KB header followed by one area per data segment and one for the App. An area is an
// optional lead area, its data sectors and a table of one CRC-32 per data sector. Tag pairs
// (two chained Poly1305 tags) cover every area's data and the header's sectors; a seal made of
// a tag pair and eight raw SHA-512 compressions covers the header's key fields.
//
// Every tag pair and the seal are keyed with CurrentFileKey, DeviceId and a nonce given with
// the call. Public files use the public key material of the device profile; secured files a
// header key derived from a programmer's use key.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/poly1305.h"

namespace zel {

class SecurityContext;

constexpr uint32_t kKpfSectorSize = 512;
constexpr uint32_t kKpfHeaderSize = 32768;
constexpr uint32_t kKpfHeaderSectors = kKpfHeaderSize / kKpfSectorSize;  // 64: the first data sector
constexpr uint32_t kKpfAreaRecords = 33;                                 // 32 data segments and the App
constexpr uint32_t kKpfAppRecord = 32;
// Record slots a secured copy looks at (the ones behind 32 are always 0xFF in our files).
constexpr uint32_t kKpfRecordSlots = 48;
constexpr uint32_t kKpfNoLeadArea = 0xFFFFFFFF;
// Files of this size and above are written but not loaded again.
constexpr uint64_t kKpfMaxLoadSize = 0x2000000;  // 32 MiB

// One area record (128 bytes, little-endian numbers; bytes not listed stay 0xFF).
struct KpfAreaRecord {
  uint8_t tagPair[32];          // KpfDigest of the data sectors under the area nonce
  uint8_t name[32];             // the segment's name; "ZelAppSegmentV00" for the App
  uint8_t nonce[16];            // area nonce
  uint8_t fileTime[8];          // u64 last-write time of the data file; App: two marker words
  uint8_t startAddress[4];      // u32
  uint8_t dataLength[4];        // u32 L
  uint8_t areaLength[4];        // u32 data sectors plus checksum table (no lead area)
  uint8_t firstDataSector[4];   // u32
  uint8_t firstTableSector[4];  // u32
  uint8_t flags[4];             // u32 bit 0: data sectors enciphered
  uint8_t leadLength[4];        // u32 bytes, or 0xFFFFFFFF without a lead area
  uint8_t unused116[8];         // 0xFF
  uint8_t check[4];             // u32 Crc16Double of bytes 0..123
};
static_assert(sizeof(KpfAreaRecord) == 128);

// The header (32,768 bytes, sectors 0..63 of the file data; bytes not listed stay 0xFF).
struct KpfHeader {
  uint8_t unused0[1024];                 // covered by no check
  uint8_t headerCrc[2];                  // 1024 Crc16 of bytes 1026..1535
  uint8_t projectTag[30];                // 1026 the first 30 characters of the project tag text
  uint8_t seal[64];                      // 1056 KpfSealHeader
  uint8_t sectorsTag[32];                // 1120 KpfDigestSectors
  uint8_t keyFieldA[16];                 // 1152 public nonce, or the use key's block nonce
  uint8_t keyFieldB[16];                 // 1168 public nonce, or the use key's record nonce
  uint8_t headerNonce[16];               // 1184
  uint8_t stamp[8];                      // 1200 u64 ms since 2000: creation, or the time of securing
  uint8_t created[8];                    // 1208 u64 ms since 2000: creation
  uint8_t progCountStamp[8];             // 1216 u64 MakeProgCountStamp (KpfInfoBlock starts here)
  uint8_t slot[4];                       // 1224 u32 0..999
  uint8_t secured[4];                    // 1228 u32 0 public, 1 secured
  uint8_t serial[16];                    // 1232 0xFF in a public file; the programmer's serial block
  uint8_t dataLength[4];                 // 1248 u32 header plus all areas
  uint8_t unused1252[4];                 // 1252
  uint8_t loaderText1[24];               // 1256 zero-filled behind
  uint8_t loaderText2[32];               // 1280
  uint8_t loaderText3[32];               // 1312
  uint8_t unused1344[192];               // 1344
  uint8_t fileName[506];                 // 1536 the file's bare name, zero-filled behind
  uint8_t nameCrc[2];                    // 2042 Crc16 of bytes 1536..2041
  uint8_t zero2044[4];                   // 2044 0
  KpfAreaRecord areas[kKpfAreaRecords];  // 2048
  uint8_t unused6272[kKpfHeaderSize - 6272];
};
static_assert(sizeof(KpfHeader) == kKpfHeaderSize);

// Byte offsets inside the header (what the sealing routines and the container record use).
constexpr uint32_t kKpfHeaderCrcAt = 1024;
constexpr uint32_t kKpfSealAt = 1056;
constexpr uint32_t kKpfSectorsTagAt = 1120;
constexpr uint32_t kKpfKeyFieldsAt = 1152;
constexpr uint32_t kKpfHeaderNonceAt = 1184;
constexpr uint32_t kKpfInfoBlockAt = 1216;
constexpr uint32_t kKpfInfoBlockSize = 128;
constexpr uint32_t kKpfSlotAt = 1224;
constexpr uint32_t kKpfSecuredAt = 1228;
constexpr uint32_t kKpfSerialAt = 1232;
constexpr uint32_t kKpfFileNameAt = 1536;
constexpr uint32_t kKpfFileNameSize = 506;
constexpr uint32_t kKpfNameCrcAt = 2042;
constexpr uint32_t kKpfAreasAt = 2048;
static_assert(offsetof(KpfHeader, headerCrc) == kKpfHeaderCrcAt);
static_assert(offsetof(KpfHeader, seal) == kKpfSealAt);
static_assert(offsetof(KpfHeader, sectorsTag) == kKpfSectorsTagAt);
static_assert(offsetof(KpfHeader, keyFieldA) == kKpfKeyFieldsAt);
static_assert(offsetof(KpfHeader, headerNonce) == kKpfHeaderNonceAt);
static_assert(offsetof(KpfHeader, progCountStamp) == kKpfInfoBlockAt);
static_assert(offsetof(KpfHeader, slot) == kKpfSlotAt);
static_assert(offsetof(KpfHeader, secured) == kKpfSecuredAt);
static_assert(offsetof(KpfHeader, serial) == kKpfSerialAt);
static_assert(offsetof(KpfHeader, dataLength) == 1248);
static_assert(offsetof(KpfHeader, loaderText1) == 1256);
static_assert(offsetof(KpfHeader, loaderText3) == 1312);
static_assert(offsetof(KpfHeader, fileName) == kKpfFileNameAt);
static_assert(offsetof(KpfHeader, nameCrc) == kKpfNameCrcAt);
static_assert(offsetof(KpfHeader, areas) == kKpfAreasAt);
static_assert(offsetof(KpfAreaRecord, leadLength) == 112 && offsetof(KpfAreaRecord, check) == 124);

// The header's other fields, as the programming-file writer fills them.
constexpr uint32_t kKpfProjectTagAt = offsetof(KpfHeader, projectTag);
constexpr uint32_t kKpfProjectTagSize = sizeof(KpfHeader::projectTag);
constexpr uint32_t kKpfKeyFieldBAt = offsetof(KpfHeader, keyFieldB);
constexpr uint32_t kKpfStampAt = offsetof(KpfHeader, stamp);
constexpr uint32_t kKpfCreatedAt = offsetof(KpfHeader, created);
constexpr uint32_t kKpfDataLengthAt = offsetof(KpfHeader, dataLength);
constexpr uint32_t kKpfLoaderTextAt[3] = {offsetof(KpfHeader, loaderText1), offsetof(KpfHeader, loaderText2),
                                          offsetof(KpfHeader, loaderText3)};
constexpr uint32_t kKpfLoaderTextSize[3] = {sizeof(KpfHeader::loaderText1), sizeof(KpfHeader::loaderText2),
                                            sizeof(KpfHeader::loaderText3)};
static_assert(kKpfKeyFieldBAt == 1168 && kKpfStampAt == 1200 && kKpfCreatedAt == 1208);

// Byte offsets inside an area record.
constexpr uint32_t kKpfAreaRecordSize = sizeof(KpfAreaRecord);
constexpr uint32_t kKpfAreaNameAt = offsetof(KpfAreaRecord, name);
constexpr uint32_t kKpfAreaNonceAt = offsetof(KpfAreaRecord, nonce);
constexpr uint32_t kKpfAreaFileTimeAt = offsetof(KpfAreaRecord, fileTime);
constexpr uint32_t kKpfAreaStartAt = offsetof(KpfAreaRecord, startAddress);
constexpr uint32_t kKpfAreaDataLengthAt = offsetof(KpfAreaRecord, dataLength);
constexpr uint32_t kKpfAreaLengthAt = offsetof(KpfAreaRecord, areaLength);
constexpr uint32_t kKpfAreaFirstDataAt = offsetof(KpfAreaRecord, firstDataSector);
constexpr uint32_t kKpfAreaFirstTableAt = offsetof(KpfAreaRecord, firstTableSector);
constexpr uint32_t kKpfAreaFlagsAt = offsetof(KpfAreaRecord, flags);
constexpr uint32_t kKpfAreaLeadAt = offsetof(KpfAreaRecord, leadLength);
static_assert(kKpfAreaFileTimeAt == 80 && kKpfAreaDataLengthAt == 92 && kKpfAreaFirstDataAt == 100 &&
              kKpfAreaFlagsAt == 108);

// Container record fields of a programming file (besides the tag, length, CRC and name).
constexpr uint32_t kKpfRecordSlotAt = 80;    // 0xFFFFFFFF, or the new slot after a slot change
constexpr uint32_t kKpfRecordSerialAt = 96;  // a copy of the header's serial field

// ---- Key material -----------------------------------------------------------------------

// The public key value, serial block and nonce (each one byte of the device profile repeated).
void KpfPublicKey(uint8_t out[32]);
void KpfPublicSerial(uint8_t out[16]);
void KpfPublicNonce(uint8_t out[16]);
// Installs the public key value into CurrentFileKey (and, with work, CurrentFileKeyWork) and
// the public serial block into DeviceId.
void InstallKpfPublicKeys(bool work);

// ---- Checks and seals -------------------------------------------------------------------

// Prepares the two Poly1305 contexts of a tag pair from the nonce, CurrentFileKey and DeviceId.
void KpfKeySchedule(const uint8_t nonce[16], Poly1305State* a, Poly1305State* b);
// The tag pair over RoundUp512(length) bytes of data (the buffer holds them). Returns 32.
int KpfDigest(const uint8_t nonce[16], const uint8_t* data, uint32_t length, uint8_t out[32]);
// The sectors tag pair of a 32,768-byte header. Returns 32.
int KpfDigestSectors(const uint8_t* header, uint8_t out[32]);
// The 64-byte seal of a 32,768-byte header; the header is not changed apart from out. Returns 64.
int KpfSealHeader(const uint8_t* header, uint8_t out[64]);
// The STM32 CRC unit's CRC-32 over length / 4 little-endian words from 0xFFFFFFFF.
uint32_t KpfSectorCrc(const uint8_t* buffer, uint32_t length);
// Fills one area's checksum table. Returns RoundUp512(length).
uint64_t KpfSectorChecksums(uint8_t* fileData, uint32_t firstDataSector, uint32_t firstTableSector,
                            uint32_t length);
// Data sectors plus checksum table of an area of L data bytes (64-bit: no wrap).
uint64_t KpfAreaLength(uint32_t length);
// Header CRC, name CRC and record check, stored in place.
void KpfStoreHeaderCrc(uint8_t* header);
void KpfStoreNameCrc(uint8_t* header);
void KpfStoreRecordCheck(uint8_t* record);
// The sealing of a header whose areas, length and program-count stamp are complete: sectors
// tag pair, seal, header CRC (each covers the steps before it).
void KpfSealAll(uint8_t* header);

// ---- Texts of the security manager's boxes ----------------------------------------------

// The slot text rule: the last 3 characters of a longer text, "0" in front up to 3 characters,
// every character that is no decimal digit made '0'.
std::string NormaliseSlotText(const std::string& text);
// Normalises edSlotNo's text, shows it there again and returns its value (0..999).
uint32_t TakeSlotNumber(SecurityContext& ctx, std::string* normalised = nullptr);
// The program count of an edProgCount text: empty counts as "0", non-digits become '0', the
// value's low 20 bits. False when the digits are no number in the signed 32-bit range.
bool ProgCountOfText(const std::string& text, uint32_t* count);
// stamp := (now << 20) + the program count of edProgCount. The count (0..0xFFFFF), or -1 with
// the stamp untouched when the text is no number in the signed 32-bit range.
int32_t MakeProgCountStamp(SecurityContext& ctx, uint8_t stamp[8]);
// The message box a refused edProgCount text gets (the operation then returns -4).
void ShowProgCountError(SecurityContext& ctx);

// ---- Sector cipher ----------------------------------------------------------------------

// Enciphers RoundUp512(length) bytes of buffer in place: AES-256 ECB under the area key XOR the
// AES mask, then ChaCha20 under the area key XOR the ChaCha mask, nonce DeviceId bytes 0..11,
// block counter 0 at the buffer's first byte. Returns RoundUp512(length).
uint64_t KpfEncryptSectors(const uint8_t areaKey[32], uint8_t* buffer, uint32_t length);
// The inverse, in place.
uint64_t KpfDecryptSectors(const uint8_t areaKey[32], uint8_t* buffer, uint32_t length);

}  // namespace zel
