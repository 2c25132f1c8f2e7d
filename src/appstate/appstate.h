// The App platform's shared state: the data segments (table, count,
// selection, file records), the App data pool, the simulator's bank store and
// memory map, and the texts of the App in use. The App platform (loading
// road, host calls) and the security manager (programming files, packages,
// data-file selection) reach it; both take its one lock (Lock()) around every
// read or change of its fields. The lock is recursive, so a routine that holds
// it may call another that takes it; nobody holds it across an App run or a
// dialog.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "util/byteorder.h"

namespace zel {

struct ThumbSim;

constexpr uint32_t kMaxDataSegments = 32;
constexpr uint32_t kSegmentDescriptorSize = 64;
// The lead area of a segment is at most this many KB for the lead gates.
constexpr uint32_t kMaxLeadKb = 16384;

// One data segment, 64 bytes little-endian in the loader image, the table,
// PRE_LOAD.DAT and the copy SvcSegmentSelect gives the App.
struct DataSegmentDescriptor {
  char Name[32];          // 0x00 zero-terminated unless it fills all 32 bytes
  uint32_t LoadedLength;  // 0x20 before placing: the fill byte in bits 7..0
  uint32_t StartAddress;  // 0x24 S
  uint32_t MaxLength;     // 0x28 M
  uint32_t PoolOffset;    // 0x2C O
  uint32_t LeadKb;        // 0x30 K
  uint32_t LeadOffset;    // 0x34
  uint8_t Unused[8];      // 0x38

  static DataSegmentDescriptor FromBytes(const uint8_t* p) {
    DataSegmentDescriptor d{};
    for (int i = 0; i < 32; ++i) d.Name[i] = char(p[i]);
    d.LoadedLength = GetLE32(p + 0x20);
    d.StartAddress = GetLE32(p + 0x24);
    d.MaxLength = GetLE32(p + 0x28);
    d.PoolOffset = GetLE32(p + 0x2C);
    d.LeadKb = GetLE32(p + 0x30);
    d.LeadOffset = GetLE32(p + 0x34);
    for (int i = 0; i < 8; ++i) d.Unused[i] = p[0x38 + i];
    return d;
  }
  void ToBytes(uint8_t* p) const {
    for (int i = 0; i < 32; ++i) p[i] = uint8_t(Name[i]);
    PutLE32(p + 0x20, LoadedLength);
    PutLE32(p + 0x24, StartAddress);
    PutLE32(p + 0x28, MaxLength);
    PutLE32(p + 0x2C, PoolOffset);
    PutLE32(p + 0x30, LeadKb);
    PutLE32(p + 0x34, LeadOffset);
    for (int i = 0; i < 8; ++i) p[0x38 + i] = Unused[i];
  }
};
static_assert(sizeof(DataSegmentDescriptor) == kSegmentDescriptorSize, "a segment descriptor is 64 bytes");

// One record per data segment, 128 bytes little-endian (PRE_LOAD.DAT offset
// 2048 + 128 n, and the programming file).
struct SegmentFileRecord {
  uint64_t CreationMs;    // 0x00 times of the chosen data file, ms since 2000-01-01 UTC
  uint64_t AccessMs;      // 0x08
  uint64_t WriteMs;       // 0x10 0 without a file
  uint8_t Zero18[8];      // 0x18
  uint32_t FirstAddress;  // 0x20 first address the file reader reported
  uint32_t Length;        // 0x24 length of the prepared data file
  uint32_t Crc;           // 0x28 Crc32Words over Length / 4 words, seed 0xFFFFFFFF
  uint32_t Index;         // 0x2C segment index
  char Name83[16];        // 0x30 8.3 name without the dot, zero-padded
  uint8_t Zero40[64];     // 0x40

  static SegmentFileRecord FromBytes(const uint8_t* p) {
    SegmentFileRecord r{};
    r.CreationMs = GetLE64(p + 0x00);
    r.AccessMs = GetLE64(p + 0x08);
    r.WriteMs = GetLE64(p + 0x10);
    for (int i = 0; i < 8; ++i) r.Zero18[i] = p[0x18 + i];
    r.FirstAddress = GetLE32(p + 0x20);
    r.Length = GetLE32(p + 0x24);
    r.Crc = GetLE32(p + 0x28);
    r.Index = GetLE32(p + 0x2C);
    for (int i = 0; i < 16; ++i) r.Name83[i] = char(p[0x30 + i]);
    for (int i = 0; i < 64; ++i) r.Zero40[i] = p[0x40 + i];
    return r;
  }
  void ToBytes(uint8_t* p) const {
    PutLE64(p + 0x00, CreationMs);
    PutLE64(p + 0x08, AccessMs);
    PutLE64(p + 0x10, WriteMs);
    for (int i = 0; i < 8; ++i) p[0x18 + i] = Zero18[i];
    PutLE32(p + 0x20, FirstAddress);
    PutLE32(p + 0x24, Length);
    PutLE32(p + 0x28, Crc);
    PutLE32(p + 0x2C, Index);
    for (int i = 0; i < 16; ++i) p[0x30 + i] = uint8_t(Name83[i]);
    for (int i = 0; i < 64; ++i) p[0x40 + i] = Zero40[i];
  }
};
static_assert(sizeof(SegmentFileRecord) == 128, "a segment file record is 128 bytes");

// "PRE_LOAD.DAT": the descriptors, the records, then 32 areas of 1024 bytes
// (area n: the chosen file's name, a zero, its folder, zeros).
constexpr uint32_t kPreLoadDescriptorsOffset = 0;
constexpr uint32_t kPreLoadDescriptorsSize = kMaxDataSegments * kSegmentDescriptorSize;  // 2048
constexpr uint32_t kPreLoadRecordsOffset = 2048;
constexpr uint32_t kPreLoadRecordsSize = kMaxDataSegments * 128;  // 4096
constexpr uint32_t kPreLoadAreasOffset = 6144;
constexpr uint32_t kPreLoadAreaSize = 1024;
constexpr uint32_t kPreLoadDatSize = kPreLoadAreasOffset + kMaxDataSegments * kPreLoadAreaSize;  // 38912

// The descriptor and record blocks as they lie in PRE_LOAD.DAT.
void SegmentTableToBytes(const std::array<DataSegmentDescriptor, kMaxDataSegments>& t, uint8_t* out2048);
void SegmentTableFromBytes(const uint8_t* in2048, std::array<DataSegmentDescriptor, kMaxDataSegments>& t);
void SegmentRecordsToBytes(const std::array<SegmentFileRecord, kMaxDataSegments>& r, uint8_t* out4096);
void SegmentRecordsFromBytes(const uint8_t* in4096, std::array<SegmentFileRecord, kMaxDataSegments>& r);

struct AppState {
  // The one lock of the state (recursive): take it around every read or
  // change of the fields below, never across an App run or a dialog.
  std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock<std::recursive_mutex>(mu_); }

  // ---- Data segments
  std::array<DataSegmentDescriptor, kMaxDataSegments> SegmentTable{};
  uint32_t SegmentCount = 0;     // valid descriptors (consumers use at most 32)
  uint32_t SelectedSegment = 0;  // set by SvcSegmentSelect; 0 before the main App
  std::array<SegmentFileRecord, kMaxDataSegments> SegmentRecords{};
  // The path of each segment's prepared data file (the prepared stage).
  std::array<std::string, kMaxDataSegments> SegmentDataPaths;

  // ---- The App data pool (AppDataPool): the mapped simulation buffer
  // "ZelKpfSimBuffer.bin" of SimBufferSize bytes (AppDataPoolSize); null
  // with size 0 when no buffer is mapped.
  uint8_t* SimDataPool = nullptr;
  uint64_t SimBufferSize = 0;

  // ---- The simulator whose SimBankStore (the main App's banks, slot n at
  // n * BankSlotSize), memory map (flash base, flash length, the flash
  // behind the window) and BankCount are the App's; null until set.
  ThumbSim* Sim = nullptr;

  // ---- Texts of the App in use
  std::string ProjectText;     // at most 256 characters, set by a running App; emptied before runs
  std::string AppPath;         // the App file in use (AppFilePath)
  std::string PreLoadDatPath;  // full path of PRE_LOAD.DAT, set at the start of every load
  // The texts of the App's main image (the 24-byte first text at 0x100, then
  // the texts at 0x120, 0x140, 0x160) and of its loader image (0x200 + 32 k),
  // 8-bit, each cut at its first zero byte.
  std::array<std::string, 4> AppImageTexts;
  std::array<std::string, 4> LoaderTexts;

 private:
  mutable std::recursive_mutex mu_;
};

}  // namespace zel
