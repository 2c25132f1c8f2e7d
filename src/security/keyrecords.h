// Key records and key files: the 96-byte KkfRecord (".kkf": root and file keys), the 156-byte
// UseKkfRecord (".usekkf": use keys), their readers, the programmer's serial number in text,
// byte and short forms, the time-stamp texts, path tests and copying or moving the contents of
// a key folder. Numbers in records are little-endian, read and written with the byte-order
// helpers.
#pragma once
#include <cstdint>
#include <string>

#include "util/calendar.h"

namespace zel {

// ---- Records ----------------------------------------------------------------------------

struct KkfRecord {
  char tag[4];           // "Root" or "File", no terminator
  uint8_t key[32];       // two Poly1305 tags of the key build: the key
  uint8_t check[4];      // check value of the root key (u32 at 36)
  uint8_t creator[8];    // creator text, zero-filled
  uint8_t stamp[4];      // u32 seconds since 2000-01-01
  uint8_t serial[14];    // serial bytes 1..14 (byte 0 is always 0x98)
  uint8_t fill55[2];     // 0x55 0x55
  uint8_t nonce[16];     // random
  uint8_t crc[4];        // u32 Crc32 of bytes 4..83
  uint8_t firstSlot[2];  // u16
  uint8_t lastSlot[2];   // u16
  uint8_t fill55b[4];    // 0x55 x 4
};
static_assert(sizeof(KkfRecord) == 96);

struct UseKkfRecord {
  char tag[4];             // "UseR" or "UseF"
  uint8_t useKey[32];      // the use key
  uint8_t source36[32];    // bytes 36..67 of the source KkfRecord
  uint8_t nonce[16];       // a new random nonce
  uint8_t crc[4];          // u32 Crc32 of bytes 4..83
  uint8_t source88[8];     // bytes 88..95 of the source record
  uint8_t blockFirst[2];   // use-key block (bytes 96..151): u16 first slot
  uint8_t blockLast[2];    // u16 last slot
  uint8_t blockNonce[16];  // random
  uint8_t blockZero[4];    // 0
  uint8_t blockFF[8];      // 0xFF x 8
  uint8_t blockTag[24];    // tag over the block
  uint8_t blockCrc[4];     // u32 Crc32 of bytes 96..151
};
static_assert(sizeof(UseKkfRecord) == 156);

constexpr size_t kKkfRecordSize = sizeof(KkfRecord);
constexpr size_t kUseKkfRecordSize = sizeof(UseKkfRecord);

// Reads a key file into buf (96 bytes): 1 "Root", 2 "File", 0 another tag; -1 missing or
// cannot be opened (a folder counts as missing), -2 shorter than the record, -3 CRC wrong.
int ReadKkfFile(const std::string& path, uint8_t* buf);
// Reads a use-key file into buf (156 bytes): 1 "Root", 2 "File", 3 "UseR", 4 "UseF", 0 other;
// -1, -2, -3 as above (both CRCs must match).
int ReadUseKkfFile(const std::string& path, uint8_t* buf);

// ---- Serial numbers ---------------------------------------------------------------------

// 30 hexadecimal digits (either case) beginning "98".
bool IsValidDeviceSN(const std::string& text);
// Digits 1..8 and 25..28 of a valid serial (text replaced); false and unchanged otherwise.
bool ShortSerial(std::string& text);
// The 15 bytes of a valid serial; false and out untouched otherwise.
bool SerialTextToBytes(const std::string& text, uint8_t* out15);
// 30 upper-case digits when bytes[0] is 0x98; false and text untouched otherwise.
bool SerialBytesToText(const uint8_t* bytes15, std::string& text);
// ASCII letters a..z made upper case (serials are kept upper-case where they enter).
std::string UpperAscii(const std::string& text);

// ---- Time stamps ------------------------------------------------------------------------

// Appends the decimal digits of value padded on the left with "0" to width characters.
void AppendZeroPadded(std::string& text, int64_t value, int width);
// Folds each field of the record into range (February 31 stays).
void FoldTimeStamp(SystemTime& st);
// Reads "YYYYMMDD[_hh[mm[ss[_mmm]]]]" (underscores anywhere ignored, at least 8 digits).
bool ParseTimeStamp(const std::string& text, SystemTime& st);
// Folds the record and writes YYYYMMDD_hhmmss (15 characters); always true.
bool FormatTimeStamp(std::string& text, SystemTime& st);
// As FormatTimeStamp with "_" and three millisecond digits (19 characters).
bool FormatTimeStampMs(std::string& text, SystemTime& st);

// ---- Paths ------------------------------------------------------------------------------

// Attribute bits FileExistsA tests, with the values the callers were written for.
enum FileAttributes : unsigned {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
};
// True when path (whose last component may hold "*" and "?") names something and, for a
// non-zero mask, the first match (in case-insensitive name order) has one of the mask's bits.
bool FileExistsA(const std::string& path, unsigned attributeMask);
bool PathExists(const std::string& path);
// Every trailing separator ("\" or "/") removed.
void TrimTrailingBackslash(std::string& text);
// Trailing separators removed, then one "/" appended.
void AddTrailingBackslash(std::string& text);

// Key folders and key files are the user's alone.
constexpr unsigned kKeyFolderMode = 0700;
constexpr unsigned kKeyFileMode = 0600;
// Writes a ".kkf" or ".usekkf" file with mode 0600, its missing folders with mode 0700:
// WriteWholeFile's codes.
int64_t WriteKeyFile(const std::string& path, const uint8_t* record, uint32_t length);

// Copies the files of source (and, recursively, of its subfolders) into destination: 1 done;
// 0 source missing or unreadable, or a copy failed. Names beginning with "." and symbolic
// links are skipped; folders made here get mode 0700 and copies keep their file's mode.
// MoveKeyFiles then deletes each copied file of source itself (subfolders are copied, not
// moved). The flag has no effect.
int CopyKeyFiles(const std::string& source, const std::string& destination, int flag);
int MoveKeyFiles(const std::string& source, const std::string& destination, int flag);

}  // namespace zel
