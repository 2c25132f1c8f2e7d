// Container files: the sealed 512-byte block CfBlock of which every file for the handheld
// programmer is made, and the writers and the reader of whole container files.
//
// A block carries 448 payload bytes, its number, the total payload length, a keyed digest of
// the whole padded payload (Poly1305 under the first 32 bytes of DeviceKeyText, then the
// Crc32 of the tag), the last 16 bytes of the file's name and a fixed signature. The payload
// is padded with 0xFF to a multiple of 448; a file of total length L has ceil(L / 448) blocks.
//
// Files are built and unwrapped in place through one read-write mapping of the whole file.
// Buffers come with their capacity: a capacity below what the call needs is a programming
// error (asserted), never an overrun.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace zel {

struct CfBlock {
  uint8_t crc16[2];       // Crc16 of bytes 2..511, little-endian
  uint8_t flags;          // the caller's (0 in every file this system writes)
  uint8_t xorByte;        // XOR of bytes 4..511
  uint8_t number[4];      // u32 0-based block position
  uint8_t total[4];       // u32 payload length before padding (the same in every block)
  uint8_t tag[16];        // Poly1305 tag of the padded payload
  uint8_t tagCrc[4];      // u32 Crc32 of the tag; bytes 12..31 are the payload digest
  uint8_t nameTail[16];   // the last 16 bytes of the name text, zero-filled behind
  uint8_t signature[16];  // "ZelIspCFVxVxZi<" and 0xC3
  uint8_t payload[448];   // payload bytes 448 * number .. 448 * number + 447
};
static_assert(sizeof(CfBlock) == 512);

constexpr uint32_t kCfBlockSize = 512;
constexpr uint32_t kCfPayloadSize = 448;
constexpr uint32_t kCfHeaderSize = 64;

// The header record of the record form: only bytes 64..511 are stored (they become payload
// bytes 0..447); after reading, bytes 0..63 hold block 0's header fields.
struct CfHeaderRecord {
  uint8_t blockHeader[64];  // not stored
  uint8_t tag[4];           // u32 record tag: the kind of file
  uint8_t dataLength[4];    // u32 length of the data behind the record
  uint8_t dataCrc[4];       // u32 Crc32 of that data
  uint8_t own76[36];        // the caller's
  uint8_t fileName[256];    // the output file's bare name (8-bit text, its last 256 bytes)
  uint8_t own368[144];      // the caller's
};
static_assert(sizeof(CfHeaderRecord) == 512);

// Record tags (u32 at payload offset 0).
constexpr uint32_t kCfTagKpf = 0x5A00;
constexpr uint32_t kCfTagKrpf = 0x5A0A;
constexpr uint32_t kCfTagSetFileKeys = 0x5A15;
constexpr uint32_t kCfTagSetFileCounters = 0x5A17;

// length rounded up to a multiple of 448 (the padded payload length).
uint64_t CfPaddedLength(uint64_t length);

// Completes a block whose bytes 2, 4..47 and 64..511 are filled: signature, XOR byte, CRC-16.
void CfBlockSeal(uint8_t* block);
// 0 valid; -1 signature differs; -2 XOR byte wrong; -3 CRC-16 wrong (checked in this order).
int CfBlockCheck(const uint8_t* block);

// Writes payload (length bytes; the buffer holds capacity bytes, at least the padded length,
// and gets the 0xFF padding) as a container file at path, replacing it. name gives the name
// tail, flags byte 2 of every block. 0; -1 the file cannot be created; -2 the file cannot be
// sized for its blocks (a zero-length payload among them: the empty file stays); -3 the file
// cannot be mapped.
int CfFileWrite(uint8_t* payload, size_t capacity, uint32_t length, const std::string& path,
                const std::string& name, uint8_t flags);

// Verifies the container file at path and unwraps it in place. On success block (capacity
// at least 512) holds block 0 (header at 0..63, the first 448 payload bytes at 64..511) and
// the file holds payload bytes 448 .. total - 1. Codes: -1 no such file; -14 cannot be opened
// (a folder too); -105 size not a multiple of 512, under 512 or 128 MiB and above; -15 cannot
// be mapped; -1011 no valid block in the first 64 KiB; -1001 block count does not match the
// total; -1002 a later block is invalid, out of order or disagrees with block 0; -1005 payload
// digest wrong. A file with foreign blocks in front is left shifted after a later failure.
int CfFileRead(const std::string& path, uint8_t* block, size_t capacity);

// Record form: buffer holds length data bytes and has capacity for length + 448 rounded up to
// a multiple of 448. Fills record's data length, data CRC and file name (the bare name of
// path, GBK, its last 256 bytes), stores record bytes 64..511 and the data through
// CfFileWrite and returns its result. The buffer is left holding the stored payload.
int CfFileWriteRecord(uint8_t* buffer, size_t capacity, CfHeaderRecord& record, uint32_t length,
                      const std::string& path);

}  // namespace zel
