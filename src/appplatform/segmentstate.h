// The data segments as the host calls see them: the segment table with its
// count and selection, and the data pool the segments live in. A plain
// struct; the loading road fills it, the segment gates read it (and set the
// selection) on the thread that runs the App.
#pragma once

#include <array>
#include <cstdint>

#include "util/byteorder.h"

namespace zel {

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

struct SegmentState {
  std::array<DataSegmentDescriptor, kMaxDataSegments> SegmentTable{};
  uint32_t SegmentCount = 0;     // valid descriptors (the gates use at most 32)
  uint32_t SelectedSegment = 0;  // set by SvcSegmentSelect; 0 before the main App
  // The App data pool: SimBufferSize bytes (the mapped simulation buffer).
  uint8_t* SimDataPool = nullptr;
  uint64_t SimBufferSize = 0;
};

}  // namespace zel
