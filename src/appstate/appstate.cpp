// The descriptor and record blocks of PRE_LOAD.DAT.
#include "appstate/appstate.h"

namespace zel {

// All 32 slots are written, not just SegmentCount of them, at 64-byte steps, so out must hold 2048
// bytes; unused slots go out as they stand.
void SegmentTableToBytes(const std::array<DataSegmentDescriptor, kMaxDataSegments>& t, uint8_t* out) {
  for (uint32_t i = 0; i < kMaxDataSegments; ++i) t[i].ToBytes(out + i * kSegmentDescriptorSize);
}

void SegmentTableFromBytes(const uint8_t* in, std::array<DataSegmentDescriptor, kMaxDataSegments>& t) {
  for (uint32_t i = 0; i < kMaxDataSegments; ++i)
    t[i] = DataSegmentDescriptor::FromBytes(in + i * kSegmentDescriptorSize);
}

// Each record is 128 bytes, so out must hold 4096 bytes; SegmentRecordsFromBytes reads the same
// layout back.
void SegmentRecordsToBytes(const std::array<SegmentFileRecord, kMaxDataSegments>& r, uint8_t* out) {
  for (uint32_t i = 0; i < kMaxDataSegments; ++i) r[i].ToBytes(out + i * 128);
}

void SegmentRecordsFromBytes(const uint8_t* in, std::array<SegmentFileRecord, kMaxDataSegments>& r) {
  for (uint32_t i = 0; i < kMaxDataSegments; ++i) r[i] = SegmentFileRecord::FromBytes(in + i * 128);
}

}  // namespace zel
